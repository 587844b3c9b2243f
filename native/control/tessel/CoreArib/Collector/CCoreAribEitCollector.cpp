/*
 * Follows the present/following event tables of services and converts them to CEPGEvent objects on
 * request. startCollection() makes a record and subscribes its listener with the section server.
 * When a table is complete, the listener leads to onPartial(), which copies the sections into the
 * record and posts a notification; when it changes, onUpdate() empties the record and posts the
 * other one. Queries read only these copies, under the lock_ the handlers also take. Unsubscribing
 * must happen with lock_ free, because it waits for the section thread, whose handlers may be
 * waiting for that lock.
 */
#include "CCoreAribEitCollector.h"

#include <algorithm>
#include <new>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribEitCollector::kType{0, 8, "CoreArib::EitCollector"};

namespace {

// Indexes into a record's sections; the order must match the slots the section manager fills in
// onPartial().
enum Slot : unsigned { kPresent = 0, kFollowing = 1, kThird = 2, kFourth = 3 };

// A partial-reception (one-segment) service: its events come in the L-EIT.
bool isPartialReception(unsigned short serviceId) {
  // Bits 7 and 8 must both be set within the range: 0x0580 & 0x180 is 0x180 and passes, 0x0500
  // gives 0x100 and does not. 0xFFF0 has both bits but lies above the range.
  return serviceId >= 0x0400 && serviceId <= 0xFFEF && (serviceId & 0x180) == 0x180;
}

}  // namespace

// ---- conversion

uint32_t core::fillEPGEventFromEit(const CEit* eit, unsigned int index, CEPGEvent* event) {
  LoopHandle h = kFreshLoopHandle;
  event->clearAllEPGEventInfo();
  // Set before the entry is looked up, so an index past the last event leaves a cleared event
  // marked as holding none.
  event->setPresence(CEPGEvent::kPresenceNoEvent);
  if (eit->getLoopHandle(index, &h) != 0) return core::kNotFollowed;
  unsigned char length = 0;
  // A start time shorter than five bytes is skipped, and the event keeps its cleared value.
  if (const unsigned char* start = eit->getStartTime(&h, &length); start && length >= 5)
    event->setStartTime(start);
  // Reset so that the length of the start time cannot pass for that of the duration.
  length = 0;
  if (const unsigned char* duration = eit->getDuration(&h, &length); duration && length >= 3)
    event->setDuration(duration);
  event->setServiceId(eit->getServiceId());
  event->setEventId(eit->getEventId(&h));
  event->setPresence(CEPGEvent::kPresenceEvent);
  event->setFreeCAMode(eit->getFreeCAMode(&h));
  uint32_t result = core::kOk;
  unsigned int count = 0;
  // Without a descriptor count the event still stands with its times and ids, so this counts as
  // success.
  if (eit->getLengthOfDescriptorsLoopInEvent(&h, &count) != 0) return result;
  for (unsigned int k = 0; k < count; ++k) {
    const unsigned char* data = nullptr;
    unsigned int n = 0;
    if (eit->getDescriptorSet(&h, k, &data, &n)) result = event->setDescriptor(data, n);
  }
  return result;
}

uint32_t CoreAribEitUtility_getEPGEventsFromEit(const CEit* eit, CEPGEvent* events,
                                                uint32_t count) {
  if (!eit || !events || count == 0) return core::kNullPointer;
  const unsigned int held = eit->getNumberOfLoopEntities();
  uint32_t result = core::kOk;
  for (uint32_t i = 0; i < count; ++i) {
    // With one event in the section and a count of 3, events[0] is filled and events[1] and
    // events[2] are cleared; the result stays that of events[0].
    if (i < held) {
      result = core::fillEPGEventFromEit(eit, i, &events[i]);
    } else {
      events[i].clearAllEPGEventInfo();
      events[i].setPresence(CEPGEvent::kPresenceNoEvent);
    }
  }
  return result;
}

// ---- records and listeners

CCoreAribEitCollectorCurrentNextEvent::CCoreAribEitCollectorCurrentNextEvent(
    CCoreAribEitCollector* owner, unsigned short id, bool isOther)
    : serviceId(id), other(isOther), listener(owner, this) {}

uint32_t CCoreAribEitCollectorEitEventListener::update(ISectionManager*, unsigned short key,
                                                       unsigned char) {
  return owner_->onUpdate(record_, key);
}

uint32_t CCoreAribEitCollectorEitEventListener::partial(ISectionManager* manager,
                                                        unsigned short key, unsigned char) {
  return owner_->onPartial(record_, manager, key);
}

// ---- life cycle

CCoreComponentBase* CCoreAribEitCollector::create(CCoreAribFactory* factory,
                                                  CSectionServer* server) {
  return new (std::nothrow) CCoreAribEitCollector(factory, server);
}

CCoreAribEitCollector::CCoreAribEitCollector(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(
          kType, &core::createInterfaceOf<CCoreAribEitCollectorInterface, CCoreAribEitCollector>,
          &core::destroyInterfaceObject),
      factory_(factory),
      server_(server) {}

CCoreAribEitCollector::~CCoreAribEitCollector() { fin(); }

uint32_t CCoreAribEitCollector::init() {
  bus_.reset(new (std::nothrow) CCoreAribEitCollectorBus);
  complete_.reset(new (std::nothrow) CUNotification);
  changed_.reset(new (std::nothrow) CUNotification);
  // The bus is initialised only if all three allocations succeeded; otherwise the short circuit
  // leaves kNoMemory.
  uint32_t r = bus_ && complete_ && changed_ ? bus_->initialize(2, 0) : core::kNoMemory;
  if (r == core::kOk) r = CCoreComponentBase::init();
  if (r != core::kOk) {
    bus_.reset();
    complete_.reset();
    changed_.reset();
    // A result that is neither kOk nor a failure code becomes kNoMemory, so the caller sees a
    // failure whenever the bus has been torn down.
    return core::failed(r) ? r : core::kNoMemory;
  }
  complete_->setSender(getInterface());
  complete_->setType(NOTIFY_COMPLETE);
  changed_->setSender(getInterface());
  changed_->setType(NOTIFY_CHANGED);
  return core::kOk;
}

uint32_t CCoreAribEitCollector::fin() {
  // Services still followed end here: their subscriptions name listeners freed below.
  std::vector<std::unique_ptr<CCoreAribEitCollectorCurrentNextEvent>> left;
  {
    CLLocker lock(&lock_);
    // Emptying the list under the lock makes handlers still running find their record gone and
    // leave without touching it.
    left.swap(records_);
  }
  // Records exist only if startCollection() found a server, so unsubscribeAll() can use server_
  // without a test.
  for (auto& record : left) unsubscribeAll(record.get());
  left.clear();
  const uint32_t r = CCoreComponentBase::fin();
  CLLocker lock(&lock_);
  // Freed under the lock because post() tests and uses these objects while its callers hold it.
  bus_.reset();
  complete_.reset();
  changed_.reset();
  return r;
}

// ---- following services

std::vector<TesselSectionType> CCoreAribEitCollector::sectionTypesFor(unsigned short serviceId,
                                                                      bool other) const {
  const TesselStandard standard =
      factory_ ? static_cast<ICoreFactory*>(factory_)->getTesselStandard() : TesselStandard{};
  // This standard is decided first: such a service is followed in all three types, whatever its id
  // or the other flag.
  if (static_cast<int>(standard) == 2)
    return {TesselSectionType_N_EIT, TesselSectionType_M_EIT, TesselSectionType_W_EIT};
  // The other flag has no effect on a partial-reception service.
  if (isPartialReception(serviceId)) return {TesselSectionType_L_EIT};
  return {other ? TesselSectionType_EIT_PF_OTHER : TesselSectionType_EIT_PF_ACTUAL};
}

CCoreAribEitCollectorCurrentNextEvent* CCoreAribEitCollector::find(unsigned short id) const {
  for (auto& r : records_)
    if (r->serviceId == id) return r.get();
  return nullptr;
}

// Compares addresses only and never reads through the pointer, so a record already taken out of
// the list can be asked about.
bool CCoreAribEitCollector::holds(const CCoreAribEitCollectorCurrentNextEvent* record) const {
  for (auto& r : records_)
    if (r.get() == record) return true;
  return false;
}

bool CCoreAribEitCollector::detach(const CCoreAribEitCollectorCurrentNextEvent* record) {
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->get() == record) {
      // Must come before the erase, which would otherwise delete the record the caller is about to
      // own.
      it->release();  // the caller owns it from here
      records_.erase(it);
      return true;
    }
  }
  return false;
}

uint32_t CCoreAribEitCollector::unsubscribeAll(CCoreAribEitCollectorCurrentNextEvent* record) {
  uint32_t result = core::kOk;
  for (TesselSectionType type : record->types) {
    // A failure does not end the loop, so the remaining types are still unsubscribed.
    const uint32_t r = server_->unsubscribe(type, &record->listener, record->serviceId);
    if (core::failed(r)) result = r;
  }
  return result;
}

uint32_t CCoreAribEitCollector::startCollection(unsigned short serviceId, bool other) {
  if (!server_) return core::kWrongState;
  // Declared outside the locked block so that a record whose subscription failed outlives the lock
  // and is freed only after unsubscribeAll().
  std::unique_ptr<CCoreAribEitCollectorCurrentNextEvent> failed;
  uint32_t result = core::kOk;
  {
    CLLocker lock(&lock_);
    // One record per service id: a second start is refused even if its other flag differs.
    if (find(serviceId)) return core::kAlreadyFollowed;
    std::unique_ptr<CCoreAribEitCollectorCurrentNextEvent> record(
        new (std::nothrow) CCoreAribEitCollectorCurrentNextEvent(this, serviceId, other));
    if (!record) return core::kNoMemory;
    try {
      record->types = sectionTypesFor(serviceId, other);
      // The empty place is made first, while the local pointer still owns the record. If growing
      // the list throws, nothing is lost; the move that follows cannot throw. The lock hides the
      // null entry from find().
      records_.push_back(nullptr);
    } catch (const std::bad_alloc&) {
      return core::kNoMemory;
    }
    records_.back() = std::move(record);
    CCoreAribEitCollectorCurrentNextEvent* made = records_.back().get();
    // Subscribing never waits for the section thread, so it may run under the lock.
    for (TesselSectionType type : made->types) {
      result = server_->subscribe(type, &made->listener, serviceId);
      // The first failure ends the attempt: if the second of three types fails, the third is not
      // tried and the whole record is undone.
      if (core::failed(result)) break;
    }
    if (!core::failed(result)) return result;
    detach(made);
    failed.reset(made);
  }
  // Unsubscribing waits for the section thread, whose handlers take the lock: undo the
  // subscriptions without it. Types never subscribed answer an error that is ignored.
  unsubscribeAll(failed.get());
  return result;
}

uint32_t CCoreAribEitCollector::stopCollection(unsigned short serviceId) {
  std::unique_ptr<CCoreAribEitCollectorCurrentNextEvent> record;
  {
    CLLocker lock(&lock_);
    CCoreAribEitCollectorCurrentNextEvent* found = find(serviceId);
    if (!found) return core::kNotFollowed;
    // Taken out before unsubscribing, so a handler that gets the lock in between fails the holds()
    // test and posts nothing for this service.
    detach(found);
    record.reset(found);
  }
  // Once unsubscribed no event reaches the record's listener: it may go.
  return unsubscribeAll(record.get());
}

// ---- section events

void CCoreAribEitCollector::post(CUNotification* notification, unsigned short serviceId) {
  // There is no bus before init() or after fin(); the event is then dropped silently.
  if (!bus_ || !notification) return;
  // One notification object per type serves all services, so the value and the post must stay
  // together under the lock held by the caller.
  notification->setValue(serviceId);
  bus_->postNotification(notification);
}

uint32_t CCoreAribEitCollector::onUpdate(CCoreAribEitCollectorCurrentNextEvent* record,
                                         unsigned short) {
  CLLocker lock(&lock_);
  if (!holds(record)) return core::kOk;
  for (unsigned i = 0; i < CCoreAribEitCollectorCurrentNextEvent::kSections; ++i) {
    // Pointer, length and bytes are cleared together under the lock, since the wrapper reads
    // through data and length and must not see freed bytes.
    record->sections[i] = nullptr;
    record->held[i].data = nullptr;
    record->held[i].length = 0;
    record->held[i].bytes.clear();
  }
  post(changed_.get(), record->serviceId);
  return core::kOk;
}

uint32_t CCoreAribEitCollector::onPartial(CCoreAribEitCollectorCurrentNextEvent* record,
                                          ISectionManager* manager, unsigned short) {
  constexpr unsigned kSections = CCoreAribEitCollectorCurrentNextEvent::kSections;
  const CEit* slots[kSections] = {};
  const CEit** array = slots;
  unsigned int count = 0;
  // If the manager gives no sections, the copies already held stay and nothing is posted.
  if (!manager || manager->getSection(&array, &count) != 0) return core::kOk;
  // Copies first, without the lock: the manager's sections belong to this thread now.
  std::vector<unsigned char> copies[kSections];
  try {
    for (unsigned i = 0; i < kSections; ++i) {
      const unsigned char* data = nullptr;
      unsigned int length = 0;
      // A missing, unreadable or empty section leaves its copy empty, which makes the slot null
      // below.
      if (slots[i] && slots[i]->getSectionData(&data, &length) == 0 && length > 0)
        copies[i].assign(data, data + length);
    }
  } catch (const std::bad_alloc&) {
    // Returns before the record is touched, so the earlier copies stay usable.
    return core::kNoMemory;
  }
  CLLocker lock(&lock_);
  // The service may have been stopped while the copies were made, so this is tested only once the
  // lock is held.
  if (!holds(record)) return core::kOk;
  for (unsigned i = 0; i < kSections; ++i) {
    CCoreAribEitCollectorCurrentNextEvent::Held& held = record->held[i];
    // Swapping needs no memory and so cannot fail halfway. The old bytes move to copies, which is
    // destroyed after the lock is released.
    held.bytes.swap(copies[i]);
    // The wrapper was built on the addresses of data and length, so renewing these two is enough
    // for it to read the new bytes.
    held.data = held.bytes.empty() ? nullptr : held.bytes.data();
    held.length = static_cast<unsigned int>(held.bytes.size());
    record->sections[i] = held.data ? &held.wrapper : nullptr;
  }
  post(complete_.get(), record->serviceId);
  return core::kOk;
}

// ---- queries

uint32_t CCoreAribEitCollector::createOne(unsigned short serviceId, unsigned slot,
                                          CEPGEvent* event) {
  if (!event) return core::kNullPointer;
  CLLocker lock(&lock_);
  const CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  // An unfollowed service and a section not yet held look the same to the caller: presence none
  // and kNotFollowed.
  if (!record || !record->sections[slot]) {
    event->setPresence(CEPGEvent::kPresenceNone);
    return core::kNotFollowed;
  }
  // Converted while the lock is held, because the wrapper reads bytes that the handlers replace.
  return CoreAribEitUtility_getEPGEventsFromEit(record->sections[slot], event, 1);
}

uint32_t CCoreAribEitCollector::createCurrentEventInformation(unsigned short serviceId,
                                                              CEPGEvent* event) {
  return createOne(serviceId, kPresent, event);
}

uint32_t CCoreAribEitCollector::createNextEventInformation(unsigned short serviceId,
                                                           CEPGEvent* event) {
  return createOne(serviceId, kFollowing, event);
}

uint32_t CCoreAribEitCollector::getFollowingNextEventInformation(unsigned short serviceId,
                                                                 uint32_t& count) {
  CLLocker lock(&lock_);
  const CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  // Leaves count untouched for an unfollowed service; a followed one without a third section gives
  // 0 and success.
  if (!record) return core::kNotFollowed;
  count = 0;
  if (const CEit* third = record->sections[kThird]) {
    count = third->getNumberOfLoopEntities();
    // With 3 events in the third section and 2 in the fourth, count becomes 5. The fourth counts
    // only when the third is held.
    if (const CEit* fourth = record->sections[kFourth]) count += fourth->getNumberOfLoopEntities();
  }
  return core::kOk;
}

uint32_t CCoreAribEitCollector::createFollowingNextEventInformation(unsigned short serviceId,
                                                                    CEPGEvent* events,
                                                                    uint32_t count) {
  if (!events) return core::kNullPointer;
  CLLocker lock(&lock_);
  const CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  if (!record || !record->sections[kThird]) return core::kNotFollowed;
  const CEit* third = record->sections[kThird];
  const CEit* fourth = record->sections[kFourth];
  const uint32_t inThird = third->getNumberOfLoopEntities();
  // Also keeps the unsigned subtraction below from wrapping.
  if (inThird > count) return core::kNotFollowed;
  const uint32_t rest = count - inThird;
  // The remainder must match the fourth section exactly. With 3 and 2 events held, a count of 5
  // takes both sections, 3 takes the third alone, and 4 is refused. A null fourth section counts
  // as 0, so it never reaches the conversion below.
  if (rest > 0 && (fourth ? fourth->getNumberOfLoopEntities() : 0) != rest)
    return core::kNotFollowed;
  // An empty third section is skipped because the conversion answers a count of 0 with an error.
  uint32_t result = inThird ? CoreAribEitUtility_getEPGEventsFromEit(third, events, inThird) : 0;
  // Written right after the events of the third section; its result replaces the earlier one.
  if (rest > 0) result = CoreAribEitUtility_getEPGEventsFromEit(fourth, events + inThird, rest);
  return result;
}
