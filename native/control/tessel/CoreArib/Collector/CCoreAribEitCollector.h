// Present/following events: follows the EIT present/following tables of any number of
// services and, on request, converts a service's current, next and further events into
// CEPGEvent objects the caller owns. Tells its bus (keys 0 and 1) when a service's table is
// complete (type 0) and when it changed and was forgotten (type 1), with the service id as
// value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/CoreArib/Collector/LockedNotificationCenter.h"
#include "native/control/tessel/CoreArib/SectionServer/CEitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotification.h"

class CCoreAribFactory;
class CSectionServer;
class CEPGEvent;
class CCoreAribEitCollector;

// Converts the events of one EIT section into `count` consecutive events: positions beyond
// the section's events are cleared with presence 1. 0xC0030005 for a null section or events
// or a count of 0; else 0 or the result of the last descriptor taken.
uint32_t CoreAribEitUtility_getEPGEventsFromEit(const CEit* eit, CEPGEvent* events, uint32_t count);

namespace zeph::core {
// Fills `event` (initialised) from event loop entry `index` of `eit`, presence 2; gives 0 or
// the result of the last descriptor taken.
uint32_t fillEPGEventFromEit(const CEit* eit, unsigned int index, CEPGEvent* event);
}  // namespace zeph::core

class ICoreAribEitCollector : public ICoreComponentBase {
 public:
  virtual uint32_t startCollection(unsigned short serviceId, bool other) = 0;
  virtual uint32_t stopCollection(unsigned short serviceId) = 0;
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  virtual uint32_t createCurrentEventInformation(unsigned short serviceId, CEPGEvent* event) = 0;
  virtual uint32_t createNextEventInformation(unsigned short serviceId, CEPGEvent* event) = 0;
  virtual uint32_t createFollowingNextEventInformation(unsigned short serviceId, CEPGEvent* events,
                                                       uint32_t count) = 0;
  virtual uint32_t getFollowingNextEventInformation(unsigned short serviceId, uint32_t& count) = 0;
};

// The collector's notification center: locked, so that observers come and go while the
// section thread posts.
class CCoreAribEitCollectorBus : public zeph::core::LockedNotificationCenter {};

class CCoreAribEitCollectorCurrentNextEvent;

// Forwards one followed service's section events to the collector. Each service has its own,
// because unsubscribing on the section thread drops the listener's pending events.
class CCoreAribEitCollectorEitEventListener : public IEventObserver {
 public:
  CCoreAribEitCollectorEitEventListener(CCoreAribEitCollector* owner,
                                        CCoreAribEitCollectorCurrentNextEvent* record)
      : owner_(owner), record_(record) {}
  uint32_t update(ISectionManager* manager, unsigned short key, unsigned char) override;
  uint32_t partial(ISectionManager* manager, unsigned short key, unsigned char) override;

 private:
  CCoreAribEitCollector* owner_;
  CCoreAribEitCollectorCurrentNextEvent* record_;
};

// One followed service. The sections are copies taken when the table became complete: the
// manager rewrites its own on the section thread while readers convert.
class CCoreAribEitCollectorCurrentNextEvent : public IUContainerContent {
 public:
  static constexpr unsigned kSections = 4;

  CCoreAribEitCollectorCurrentNextEvent(CCoreAribEitCollector* owner, unsigned short serviceId,
                                        bool other);
  bool operator==(IUContainerContent const& other) const override { return this == &other; }

  // One held section: its bytes and a wrapper reading them.
  struct Held {
    std::vector<unsigned char> bytes;
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    CEit wrapper{&data, &length};
  };

  unsigned short serviceId;
  bool other;
  // present, following, third, fourth: the held wrappers, or null.
  const CEit* sections[kSections] = {};
  Held held[kSections];
  std::vector<TesselSectionType> types;  // the section types it is followed in
  CCoreAribEitCollectorEitEventListener listener;
};

class CCoreAribEitCollector : public CCoreComponentBase {
 public:
  static const CCoreComponentType kType;  // {0, 8, "CoreArib::EitCollector"}
  enum eNotification : uint32_t { NOTIFY_COMPLETE = 0, NOTIFY_CHANGED = 1 };

  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override { return false; }

  // ICoreAribEitCollector, forwarded by the interface object.
  uint32_t startCollection(unsigned short serviceId, bool other);
  uint32_t stopCollection(unsigned short serviceId);
  IUNotificationCenter* getNotificationCenter() { return bus_.get(); }
  uint32_t createCurrentEventInformation(unsigned short serviceId, CEPGEvent* event);
  uint32_t createNextEventInformation(unsigned short serviceId, CEPGEvent* event);
  uint32_t createFollowingNextEventInformation(unsigned short serviceId, CEPGEvent* events,
                                               uint32_t count);
  uint32_t getFollowingNextEventInformation(unsigned short serviceId, uint32_t& count);

  // The section types a service is followed in, for the factory's standard.
  std::vector<TesselSectionType> sectionTypesFor(unsigned short serviceId, bool other) const;

  // Section events of one record, on the dispatch thread.
  uint32_t onUpdate(CCoreAribEitCollectorCurrentNextEvent* record, unsigned short key);
  uint32_t onPartial(CCoreAribEitCollectorCurrentNextEvent* record, ISectionManager* manager,
                     unsigned short key);

 private:
  CCoreAribEitCollector(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribEitCollector() override;
  // The record of a service (lock held), or null.
  CCoreAribEitCollectorCurrentNextEvent* find(unsigned short serviceId) const;
  bool holds(const CCoreAribEitCollectorCurrentNextEvent* record) const;
  // Takes the record out of the list (lock held); false when it was not there.
  bool detach(const CCoreAribEitCollectorCurrentNextEvent* record);
  // Unsubscribes every type of the record (lock not held: this waits for the section
  // thread); gives the last failure or 0.
  uint32_t unsubscribeAll(CCoreAribEitCollectorCurrentNextEvent* record);
  uint32_t createOne(unsigned short serviceId, unsigned slot, CEPGEvent* event);
  void post(CUNotification* notification, unsigned short serviceId);

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  std::unique_ptr<CCoreAribEitCollectorBus> bus_;
  std::unique_ptr<CUNotification> complete_;  // type 0
  std::unique_ptr<CUNotification> changed_;   // type 1
  // Guards the records and the notifications. Order: this lock, then the bus's.
  mutable CLMutex lock_;
  std::vector<std::unique_ptr<CCoreAribEitCollectorCurrentNextEvent>> records_;
};

class CCoreAribEitCollectorInterface
    : public CCoreComponentInterfaceT<ICoreAribEitCollector, CCoreAribEitCollector> {
 public:
  using CCoreComponentInterfaceT::CCoreComponentInterfaceT;
  uint32_t startCollection(unsigned short serviceId, bool other) override {
    return component_->startCollection(serviceId, other);
  }
  uint32_t stopCollection(unsigned short serviceId) override {
    return component_->stopCollection(serviceId);
  }
  IUNotificationCenter* getNotificationCenter() override {
    return component_->getNotificationCenter();
  }
  uint32_t createCurrentEventInformation(unsigned short serviceId, CEPGEvent* event) override {
    return component_->createCurrentEventInformation(serviceId, event);
  }
  uint32_t createNextEventInformation(unsigned short serviceId, CEPGEvent* event) override {
    return component_->createNextEventInformation(serviceId, event);
  }
  uint32_t createFollowingNextEventInformation(unsigned short serviceId, CEPGEvent* events,
                                               uint32_t count) override {
    return component_->createFollowingNextEventInformation(serviceId, events, count);
  }
  uint32_t getFollowingNextEventInformation(unsigned short serviceId, uint32_t& count) override {
    return component_->getFollowingNextEventInformation(serviceId, count);
  }
};
