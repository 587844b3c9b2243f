// The service scanner: the channel records of the transport stream being received, built from
// the NIT and completed with the SDT's service names and the BIT's broadcaster data by a merge
// every 500 ms; each step is reported on its notification center (key 0 progress, key 1
// failure).
#pragma once

#include <cstdint>
#include <memory>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CLTimer.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

class CCoreAribFactory;
class CSectionServer;

class ICoreAribServiceScanner : public ICoreComponentBase {
 public:
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  virtual uint32_t start(TesselBroadcastType type) = 0;
  virtual uint32_t stop() = 0;
  virtual IUList* list() = 0;
  virtual uint32_t lock() = 0;
  virtual uint32_t unlock() = 0;
  virtual uint32_t setRemoconTable(RemoconTable const* table, unsigned int count) = 0;
};

class CCoreAribServiceScanner : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  // Received flags, and the values of the progress notification.
  enum : uint8_t { kNitTaken = 1, kSdtActualTaken = 2, kSdtOtherTaken = 4, kBitTaken = 8 };
  static constexpr unsigned kMergePeriodMs = 500;

  class CCoreAribServiceScannerSectionEventListener : public IEventObserver {
   public:
    explicit CCoreAribServiceScannerSectionEventListener(CCoreAribServiceScanner* owner)
        : owner_(owner) {}
    uint32_t update(ISectionManager* manager, unsigned short ext, unsigned char) override;

   private:
    CCoreAribServiceScanner* owner_;
  };

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  CCoreAribServiceScanner(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribServiceScanner() override;

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  // The interface object answers false; this is the running flag.
  bool isRunnig();

  IUNotificationCenter* getNotificationCenter();
  uint32_t start(TesselBroadcastType type);
  uint32_t stop();
  IUList* list();
  uint32_t lock();
  uint32_t unlock();
  uint32_t setRemoconTable(RemoconTable const* table, unsigned int count);

  // The steps (dispatch thread), and the merge (timer thread).
  void nitStep(const CNit* nit);
  void sdtStep(const CSdt* const* sdts, unsigned int count, bool actual);
  void bitStep(const CBit* bit);
  void mergeStep();

 private:
  static void onTimer(void* self);
  uint32_t subscribeAll(TesselBroadcastType type, int* done);
  void unsubscribe(TesselBroadcastType type, int done);
  void setFlag(uint8_t flag);
  bool takeFlag(uint8_t flag, bool clear);
  void post(uint32_t key, uint32_t value);
  uint32_t remoteControlNumber(unsigned short serviceId) const;

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  CCoreAribServiceScannerSectionEventListener listener_{this};
  std::unique_ptr<CUNotificationCenter> center_;
  CUNotification notifications_[2];
  std::unique_ptr<CLTimer> timer_;
  TesselBroadcastType type_ = static_cast<TesselBroadcastType>(-1);
  // Guarded by the list lock (held while notifications are posted).
  CLMutex list_lock_;
  std::unique_ptr<CUList> nit_list_, sdt_actual_list_, sdt_other_list_, bit_list_;
  CLMutex flag_lock_;
  uint8_t flags_ = 0;
  CLMutex state_lock_;
  bool running_ = false;
  RemoconTable const* remocon_ = nullptr;
  unsigned int remocon_count_ = 0;
};

class CCoreAribServiceScannerInterface
    : public CCoreComponentInterfaceT<ICoreAribServiceScanner, CCoreAribServiceScanner> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  bool isRunning() override { return false; }
  IUNotificationCenter* getNotificationCenter() override;
  uint32_t start(TesselBroadcastType type) override;
  uint32_t stop() override;
  IUList* list() override;
  uint32_t lock() override;
  uint32_t unlock() override;
  uint32_t setRemoconTable(RemoconTable const* table, unsigned int count) override;
};
