// The broadcast date and time: keeps the JST_time of the latest TOT and tells its observers
// (notification center keys 0 and 1) when a TOT arrived (type 0) and when TOTs stopped
// arriving (type 1).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/CoreArib/Collector/LockedNotificationCenter.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotification.h"

class CCoreAribFactory;
class CSectionServer;
class CCoreAribTotReceiver;

// The TOT's JST_time as broadcast: 16-bit MJD (high byte first), then hour, minute and second
// in BCD. All 0xFF before the first TOT.
struct CCoreAribDateTimeInformation {
  unsigned char bytes[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

class ICoreAribTotReceiver : public ICoreComponentBase {
 public:
  virtual uint32_t startReceive() = 0;
  virtual uint32_t stopReceive() = 0;
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  // Copies the latest date and time into *out (the record is rewritten on the section
  // thread, so readers get a copy); 0xC0030005 for a null out.
  virtual uint32_t getLatestDateTimeInformation(CCoreAribDateTimeInformation* out) = 0;
};

class CCoreAribTotEventListener : public IEventObserver {
 public:
  explicit CCoreAribTotEventListener(CCoreAribTotReceiver* owner) : owner_(owner) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  uint32_t timeout(ISectionManager* manager, unsigned short, unsigned char) override;

 private:
  CCoreAribTotReceiver* owner_;
};

class CCoreAribTotReceiver : public CCoreComponentBase {
 public:
  static const CCoreComponentType kType;  // {0, 10, "CoreArib::TotReceiver"}
  enum eNotification : uint32_t { NOTIFY_RECEIVED = 0, NOTIFY_TIMEOUT = 1 };

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override { return running_; }

  // ICoreAribTotReceiver, forwarded by the interface object.
  uint32_t startReceive();
  uint32_t stopReceive();
  IUNotificationCenter* getNotificationCenter() { return center_.get(); }
  uint32_t getLatestDateTimeInformation(CCoreAribDateTimeInformation* out);

  // Section events, on the dispatch thread.
  uint32_t onTot(ISectionManager* manager);
  uint32_t onTimeout();

 private:
  CCoreAribTotReceiver(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribTotReceiver() override;
  void post(uint32_t type);

  [[maybe_unused]] CCoreAribFactory* factory_;
  CSectionServer* server_;
  std::unique_ptr<CCoreAribTotEventListener> listener_;
  std::unique_ptr<zeph::core::LockedNotificationCenter> center_;
  std::unique_ptr<CUNotification> notification_;  // used on the dispatch thread only
  CLMutex record_lock_;                           // guards record_
  CCoreAribDateTimeInformation record_;
  CLMutex state_lock_;  // start and stop, one at a time
  std::atomic<bool> running_{false};
};

class CCoreAribTotReceiverInterface
    : public CCoreComponentInterfaceT<ICoreAribTotReceiver, CCoreAribTotReceiver> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  uint32_t startReceive() override { return component_->startReceive(); }
  uint32_t stopReceive() override { return component_->stopReceive(); }
  IUNotificationCenter* getNotificationCenter() override {
    return component_->getNotificationCenter();
  }
  uint32_t getLatestDateTimeInformation(CCoreAribDateTimeInformation* out) override {
    return component_->getLatestDateTimeInformation(out);
  }
};
