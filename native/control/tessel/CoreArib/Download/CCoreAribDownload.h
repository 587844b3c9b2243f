// The common-download component: keeps the download triggers (SDTT) of the broadcast type it
// runs for, and the station logos that the SDT's logo transmission descriptors select from
// the CDT, and tells its observers of each through its notification center (keys 0 to 3).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "native/control/tessel/lib/download/CDownloadData.h"

class CCoreAribFactory;
class CSectionServer;

class ICoreAribDownload : public ICoreComponentBase {
 public:
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  virtual uint32_t start(TesselBroadcastType type, bool flag) = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t getDownloadTriggerInfo(TesselBroadcastType type, bool flag,
                                          CDownloadTriggerInfo** out) = 0;
  virtual uint32_t getDownloadedModuleSize(TesselDownloadType type, uint32_t* size,
                                           unsigned short logoId) = 0;
  virtual uint32_t getDownloadedModule(TesselDownloadType type, CDownloadedModule* module,
                                       unsigned short logoId) = 0;
};

// The section events the component takes.
class IDownloadEventHandler {
 public:
  virtual ~IDownloadEventHandler() {}
  virtual uint32_t updateSdt(const CSdt* sdt) = 0;
  virtual uint32_t updateSdtt(const CSdtt* sdtt) = 0;
  virtual uint32_t updateCdt(const CCdt* cdt) = 0;
};

class CCoreAribDownload : public CCoreComponentBase, public IDownloadEventHandler {
 public:
  static const CCoreComponentType s_componentType_;
  // Notification types posted (the center has keys 0 to 3).
  enum : uint32_t { kTriggerStored = 2, kLogoStored = 3 };
  static constexpr unsigned kMaxLogos = 48;
  static constexpr unsigned kMaxServices = 48;
  static constexpr unsigned kLogoSlots = 6;
  static constexpr unsigned kMaxLogoBytes = 1500;

  class CEventListener : public IEventObserver {
   public:
    explicit CEventListener(IDownloadEventHandler* handler) : handler_(handler) {}

   protected:
    IDownloadEventHandler* handler_;
  };
  // The SDT entry of the transport stream whose event this is.
  class CSdtListener : public CEventListener {
   public:
    using CEventListener::CEventListener;
    uint32_t update(ISectionManager* manager, unsigned short ext, unsigned char) override;
  };
  class CSdttListener : public CEventListener {
   public:
    using CEventListener::CEventListener;
    uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  };
  class CSdttStrongListener : public CSdttListener {
   public:
    using CSdttListener::CSdttListener;
  };
  // The CDT section of the event's section number, on update and partial events.
  class CCdtListener : public CEventListener {
   public:
    using CEventListener::CEventListener;
    uint32_t update(ISectionManager* manager, unsigned short, unsigned char number) override;
    uint32_t partial(ISectionManager* manager, unsigned short ext, unsigned char number) override {
      return update(manager, ext, number);
    }
  };

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  CCoreAribDownload(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribDownload() override;

  // ---- CCoreComponentBase
  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  // ---- ICoreAribDownload, forwarded by the interface object
  IUNotificationCenter* getNotificationCenter();
  uint32_t start(TesselBroadcastType type, bool flag);
  uint32_t stop();
  uint32_t getDownloadTriggerInfo(TesselBroadcastType type, bool flag, CDownloadTriggerInfo** out);
  uint32_t getDownloadedModuleSize(TesselDownloadType type, uint32_t* size, unsigned short logoId);
  uint32_t getDownloadedModule(TesselDownloadType type, CDownloadedModule* module,
                               unsigned short logoId);

  // ---- IDownloadEventHandler (dispatch thread)
  uint32_t updateSdt(const CSdt* sdt) override;
  uint32_t updateSdtt(const CSdtt* sdtt) override;
  uint32_t updateCdt(const CCdt* cdt) override;

 private:
  struct Service {
    unsigned short original_network_id;
    unsigned short transport_stream_id;
    unsigned short service_id;
    bool operator==(const Service&) const = default;
  };
  struct LogoSlot {
    unsigned short length = 0;
    std::array<unsigned char, kMaxLogoBytes> bytes;
  };
  struct LogoRecord {
    unsigned short logo_id = 0;
    unsigned short logo_version = 0;
    unsigned short download_data_id = 0;
    bool subscribed = false;  // the CDT of download_data_id is subscribed for this record
    std::vector<Service> services;
    std::array<LogoSlot, kLogoSlots> slots;
  };
  enum TriggerIndex { kBs, kCs, kTerrestrial, kTerrestrialStrong, kTriggerCount };
  struct Subscription {
    TesselSectionType type;
    unsigned short key;
    IEventObserver* observer;
  };

  // The SDTT subscriptions of a start with this type and flag, in order.
  std::vector<Subscription> sdttSubscriptions(TesselBroadcastType type, bool flag);
  LogoRecord* findLogo(unsigned short logoId);
  const LogoRecord* findLogo(unsigned short logoId) const;
  // Subscribes the CDT of every record not yet subscribed; the first failure is given.
  uint32_t subscribeCdts();
  void post(uint32_t type, uint32_t value);

  [[maybe_unused]] CCoreAribFactory* factory_;
  CSectionServer* server_;
  CSdtListener sdt_listener_{this};
  CSdttListener sdtt_listener_{this};
  CSdttStrongListener sdtt_strong_listener_{this};
  CCdtListener cdt_listener_{this};
  std::unique_ptr<CUNotificationCenter> center_;
  CUNotification notification_;  // posted on the dispatch thread only
  // Everything below is guarded by data_lock_. Subscriptions are never changed with it held:
  // unsubscribing waits for the dispatch thread, whose handlers take it.
  mutable CLMutex data_lock_;
  bool running_ = false;
  TesselBroadcastType type_ = static_cast<TesselBroadcastType>(-1);
  bool flag_ = false;
  std::array<CDownloadTriggerInfo, kTriggerCount> triggers_;
  std::vector<std::unique_ptr<LogoRecord>> logos_;
};

class CCoreAribDownloadInterface
    : public CCoreComponentInterfaceT<ICoreAribDownload, CCoreAribDownload> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);

  IUNotificationCenter* getNotificationCenter() override;
  uint32_t start(TesselBroadcastType type, bool flag) override;
  uint32_t stop() override;
  uint32_t getDownloadTriggerInfo(TesselBroadcastType type, bool flag,
                                  CDownloadTriggerInfo** out) override;
  uint32_t getDownloadedModuleSize(TesselDownloadType type, uint32_t* size,
                                   unsigned short logoId) override;
  uint32_t getDownloadedModule(TesselDownloadType type, CDownloadedModule* module,
                               unsigned short logoId) override;
};
