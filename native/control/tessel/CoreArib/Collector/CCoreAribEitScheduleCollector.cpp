/*
 * Routes schedule sections from the section server into programme tables, and BIT and SDT data to
 * one observer. start() derives up to four section types from a table and hands them to a handler,
 * whose partial() then rebuilds one segment's lists per delivery and notifies the table.
 * onSection() serves the second path, which startOtherSection() opens and stopOtherSection()
 * closes. Sections arrive on the dispatch thread while other threads start and stop, so the
 * handler list, the observer and the segments each have a lock. A table must be stopped before it
 * is destroyed, because its handler keeps a plain pointer to it.
 */
#include "CCoreAribEitScheduleCollector.h"

#include <new>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/CoreArib/CoreAribComponentUtil.h"
#include "native/control/tessel/CoreArib/SectionServer/CEitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/CSiTables.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"

namespace core = zeph::core;

const CCoreComponentType CCoreAribEitScheduleCollector::kType{0, 14,
                                                              "CoreArib::EitScheduleCollector"};

namespace {

// A usable slot is one whose data call succeeds and gives at least one byte. partial() relies on
// this both to find a section to number the segment by and to choose what to append.
bool holdsSection(const CEit* eit) {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  return eit && eit->getSectionData(&data, &length) == 0 && length > 0;
}

// Appends a new event for every event of the section, in loop order.
void appendEvents(const CEit* eit, IUList* list) {
  const unsigned int count = eit->getNumberOfLoopEntities();
  for (unsigned int j = 0; j < count; ++j) {
    // The event belongs to this loop until addObjectAtLast() accepts it, so the failing paths
    // before that delete it.
    auto* event = new (std::nothrow) CEPGEvent;
    if (!event) continue;  // this one is skipped
    if (event->initialize() != 0) {
      delete event;
      return;  // and so is the rest of the section
    }
    core::fillEPGEventFromEit(eit, j, event);
    if (list->addObjectAtLast(event) != 0) delete event;
  }
}

}  // namespace

// ---- table handler

CCoreAribEPGEventTableHandler::CCoreAribEPGEventTableHandler(CSectionServer* server,
                                                             ITesselProgramTable* table,
                                                             const TesselSectionType (&types)[4])
    : server_(server), table_(table), key_(table->getServiceId()) {
  // Copied, since the array passed in is a local of the collector's start().
  for (int i = 0; i < 4; ++i) types_[i] = types[i];
}

// Subscribes slot by slot and rolls back on failure: if slot 2 fails, slots 0 and 1 are
// unsubscribed and the error of slot 2 is returned, so the collector drops the handler without
// calling stop().
uint32_t CCoreAribEPGEventTableHandler::start() {
  const unsigned short key = key_;
  for (int i = 0; i < 4; ++i) {
    if (types_[i] == kUnused) continue;
    const uint32_t r = server_->subscribe(types_[i], this, key);
    if (core::failed(r)) {
      for (int k = 0; k < i; ++k)
        if (types_[k] != kUnused) server_->unsubscribe(types_[k], this, key);
      return r;
    }
  }
  return core::kOk;
}

uint32_t CCoreAribEPGEventTableHandler::stop() {
  const unsigned short key = key_;
  uint32_t result = core::kOk;
  // Goes on after a failed unsubscribe, so one error does not keep the remaining types from being
  // unsubscribed.
  for (TesselSectionType type : types_)
    if (type != kUnused) result = server_->unsubscribe(type, this, key);
  return result;
}

uint32_t CCoreAribEPGEventTableHandler::partial(ISectionManager* manager, unsigned short,
                                                unsigned char) {
  constexpr unsigned kSections = 8;
  // Starts out all null, so an entry the manager does not fill counts as empty below.
  const CEit* slots[kSections] = {};
  const CEit** array = slots;
  unsigned int delivered = 0;
  TesselSectionType type{};
  if (!manager || manager->getSection(&array, &delivered) != 0 ||
      manager->getSectionType(&type) != 0)
    return core::kOk;
  int kind = -1;
  // The position in types_, not the value of the type, says what the sections are. Actual and
  // other networks therefore share the code below: types 9 and 13 both sit in slot 1, the basic
  // second part.
  for (int k = 0; k < 4; ++k)
    if (types_[k] != kUnused && types_[k] == type) kind = k;
  if (kind < 0) return core::kOk;
  const CEit* first = nullptr;
  for (const CEit* s : slots)
    if (holdsSection(s)) {
      first = s;
      break;
    }
  if (!first) return core::kOk;
  // Eight sections make a segment, so whichever section is present gives the same index: numbers
  // 24 to 31 all yield 3.
  const uint32_t index = first->getSectionNumber() / 8u;
  // Even slots hold the first part of the schedule and odd ones the second, while slots 2 and 3
  // are the extended ones. Slot 3 thus reports SECOND and EXTENDED.
  const auto duration =
      kind % 2 == 0 ? eTesselProgramTableDuration_FIRST : eTesselProgramTableDuration_SECOND;
  const bool extended = kind >= static_cast<int>(kExtendedFirst);
  ITesselProgramSegment* segment = table_->getSegmentFor(duration, index);
  if (!segment) return core::kOk;

  bool had = false;
  segment->lock();
  for (uint32_t i = 0; i < kSections; ++i) {
    ITesselProgramSection* section = segment->getSectionAt(i);
    IUList* list = section ? (extended ? section->extensions() : section->events()) : nullptr;
    // Cleared for all eight sections, delivered or not, so events of a section that the new
    // version lacks disappear. With delivered at 2, lists 0 and 1 are refilled and lists 2 to 7
    // stay empty.
    if (list) list->clearAllObjects();
    if (i >= delivered) continue;
    had = true;
    if (list && holdsSection(slots[i]) && list->isOwner()) appendEvents(slots[i], list);
  }
  segment->unlock();
  // Sent after the unlock, so that nothing notify() calls runs under the segment lock taken here.
  if (had)
    table_->notify(duration, index,
                   extended ? eTesselProgramTableEvent_EXTENDED : eTesselProgramTableEvent_BASIC);
  return core::kOk;
}

uint32_t CCoreAribEitScheduleSectionEventListener::update(ISectionManager* manager,
                                                          unsigned short key, unsigned char) {
  return owner_->onSection(manager, key);
}

// ---- life cycle

CCoreComponentBase* CCoreAribEitScheduleCollector::create(CCoreAribFactory* factory,
                                                          CSectionServer* server) {
  return new (std::nothrow) CCoreAribEitScheduleCollector(factory, server);
}

CCoreAribEitScheduleCollector::CCoreAribEitScheduleCollector(CCoreAribFactory* factory,
                                                             CSectionServer* server)
    : CCoreComponentBase(kType,
                         &core::createInterfaceOf<CCoreAribEitScheduleCollectorInterface,
                                                  CCoreAribEitScheduleCollector>,
                         &core::destroyInterfaceObject),
      factory_(factory),
      server_(server) {}

CCoreAribEitScheduleCollector::~CCoreAribEitScheduleCollector() { fin(); }

// The listener serves the BIT and SDT path alone; without it startOtherSection() answers
// kWrongState.
uint32_t CCoreAribEitScheduleCollector::init() {
  const uint32_t r = CCoreComponentBase::init();
  if (core::failed(r)) return r;
  listener_.reset(new (std::nothrow) CCoreAribEitScheduleSectionEventListener(this));
  return listener_ ? core::kOk : core::kNoMemory;
}

// Ends both paths before freeing what they deliver to. The destructor calls this too, so it must
// bear a second run: the observer is then null and the handler list empty, and both steps fall
// through.
uint32_t CCoreAribEitScheduleCollector::fin() {
  // Subscriptions left behind would name the freed listener and handlers.
  stopOtherSection();
  std::vector<std::unique_ptr<CCoreAribEPGEventTableHandler>> left;
  {
    // The handlers are moved out under the lock and stopped outside it, since unsubscribing waits
    // for running deliveries. They are destroyed only after the loop has stopped them.
    std::lock_guard<std::mutex> g(handlers_lock_);
    left.swap(handlers_);
  }
  for (auto& h : left) h->stop();
  left.clear();
  listener_.reset();
  return CCoreComponentBase::fin();
}

bool CCoreAribEitScheduleCollector::isRunning() {
  std::lock_guard<std::mutex> g(handlers_lock_);
  return !handlers_.empty();
}

// ---- programme tables

uint32_t CCoreAribEitScheduleCollector::setBroadcastType(TesselBroadcastType type) {
  std::lock_guard<std::mutex> g(handlers_lock_);
  // The type decides whether start() accepts other networks, so it stays fixed while a table is
  // collected; a change could contradict a handler already running.
  if (!handlers_.empty()) return core::kWrongState;
  if (type < 0 || type == TesselBroadcastType_MOBILE_MULTIMEDIA || type > TesselBroadcastType_CS)
    return core::kNotFollowed;
  broadcast_type_ = type;
  return core::kOk;
}

uint32_t CCoreAribEitScheduleCollector::start(ITesselProgramTable* table, bool other) {
  if (!table) return core::kNullPointer;
  if (!server_) return core::kWrongState;
  const uint32_t duration = table->getDuration();
  if (duration < 1 || duration > 3) return core::kNotFollowed;
  const auto unused = CCoreAribEPGEventTableHandler::kUnused;
  TesselSectionType types[4] = {unused, unused, unused, unused};
  const int base = other ? 12 : 8;  // 0x60.. for other networks, 0x50.. for the actual one
  if (other) {
    std::lock_guard<std::mutex> g(handlers_lock_);
    if (broadcast_type_ == TesselBroadcastType_TERRESTRIAL) return core::kNotFollowed;
  }
  // Bit 0 of the duration asks for the first part and bit 1 for the second. Duration 3 on the
  // actual network with extension gives types 8, 9, 10 and 11; duration 2 on other networks
  // without extension fills only slot 1, with type 13.
  if (duration & 1) types[0] = static_cast<TesselSectionType>(base);
  if (duration & 2) types[1] = static_cast<TesselSectionType>(base + 1);
  if (table->isWithExtension()) {
    if (duration & 1) types[2] = static_cast<TesselSectionType>(base + 2);
    if (duration & 2) types[3] = static_cast<TesselSectionType>(base + 3);
  }
  std::unique_ptr<CCoreAribEPGEventTableHandler> made(
      new (std::nothrow) CCoreAribEPGEventTableHandler(server_, table, types));
  if (!made) return core::kNoMemory;
  CCoreAribEPGEventTableHandler* handler = made.get();
  {
    // The handler is listed before it subscribes. If the table is listed already, the new handler
    // is dropped without having subscribed and the answer is kOk, even when the other flag differs
    // from the first call.
    std::lock_guard<std::mutex> g(handlers_lock_);
    // A table collected already keeps its one collection: a second handler would outlive the
    // stop that ends the first, and with it the table.
    for (const auto& h : handlers_)
      if (h->table() == table) return core::kOk;
    try {
      handlers_.push_back(std::move(made));
    } catch (const std::bad_alloc&) {
      return core::kNoMemory;
    }
  }
  // Called without handlers_lock_, because a failing start() unsubscribes, and that must not
  // happen under the lock.
  const uint32_t r = handler->start();
  if (!core::failed(r)) return r;
  std::lock_guard<std::mutex> g(handlers_lock_);
  // Searched by address, since the list may have changed while the lock was free.
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
    if (it->get() == handler) {
      handlers_.erase(it);
      break;
    }
  return r;
}

// Takes the handler out of the list first, so of two callers stopping the same table only one
// unsubscribes. A table that is not listed gives kOk.
uint32_t CCoreAribEitScheduleCollector::stop(ITesselProgramTable* table) {
  std::unique_ptr<CCoreAribEPGEventTableHandler> handler;
  {
    std::lock_guard<std::mutex> g(handlers_lock_);
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if ((*it)->table() == table) {
        handler = std::move(*it);
        handlers_.erase(it);
        break;
      }
    }
  }
  // Unsubscribing waits until no delivery to the handler runs: then it may go.
  return handler ? handler->stop() : core::kOk;
}

// ---- BIT and SDT

uint32_t CCoreAribEitScheduleCollector::startOtherSection(ITableJudgeConditionObserver* observer) {
  if (!observer) return core::kNullPointer;
  if (!server_ || !listener_) return core::kWrongState;
  // Held to the end of the call, also while the component lock is free again, so no stop or second
  // start slips in before the BIT subscription is undone. The order is other_lock_ first, then the
  // component lock.
  std::lock_guard<std::mutex> serial(other_lock_);
  uint32_t r = core::kOk;
  {
    // Stored before subscribing: a BIT the manager holds already is delivered at once.
    CLLocker lock(getLock());
    // One observer at a time; the same one passed again is refused too.
    if (observer_) return core::kWrongState;
    observer_ = observer;
    r = server_->subscribe(TesselSectionType_BIT, listener_.get(), 0);
    if (core::failed(r)) {
      observer_ = nullptr;
      return r;
    }
    r = server_->subscribe(TesselSectionType_SDT_ACTUAL, listener_.get(), 0);
    if (!core::failed(r)) return r;
    observer_ = nullptr;
  }
  // The BIT subscription of this call goes too, without the lock (this waits for the section
  // thread, whose listener takes it).
  server_->unsubscribe(TesselSectionType_BIT, listener_.get(), 0);
  return r;
}

uint32_t CCoreAribEitScheduleCollector::stopOtherSection() {
  std::lock_guard<std::mutex> serial(other_lock_);
  {
    CLLocker lock(getLock());
    if (!observer_) return core::kOk;
    // Cleared before unsubscribing, so a section delivered in between finds no observer and
    // returns early.
    observer_ = nullptr;
  }
  server_->unsubscribe(TesselSectionType_SDT_ACTUAL, listener_.get(), 0);
  return server_->unsubscribe(TesselSectionType_BIT, listener_.get(), 0);
}

uint32_t CCoreAribEitScheduleCollector::onSection(ISectionManager* manager, unsigned short key) {
  TesselSectionType type{};
  if (!manager || manager->getSectionType(&type) != 0) return core::kOk;
  // Held through the observer calls, so stopOtherSection() cannot clear the observer while another
  // thread is calling it.
  CLLocker lock(getLock());
  if (!observer_) return core::kOk;
  if (type == TesselSectionType_BIT) {
    const CBit* bit = nullptr;
    CSiParameterDescriptor parameters;
    // A BIT without the descriptor ends here and reports no days.
    if (manager->getSection(&bit) != 0 || !bit || bit->getDescriptor(&parameters) != 0)
      return core::kOk;
    observer_->updateCollectDay(parameters.get_EIT_ScheduleBasicRange(1),
                                parameters.get_EIT_ScheduleBasicRange(2),
                                parameters.get_EIT_ScheduleBasicRange(3));
  } else if (type == TesselSectionType_SDT_ACTUAL) {
    const CSdt** sdts = nullptr;
    unsigned int count = 0;
    if (manager->getSection(&sdts, &count, key, 0) != 0 || !sdts) return core::kOk;
    for (unsigned int i = 0; i < count; ++i) {
      const CSdt* sdt = sdts[i];
      // The key of the delivery names the stream; an SDT with another table id extension is passed
      // over.
      if (!sdt || sdt->getTableIdExtension() != key) continue;
      for (unsigned int n = 0; n < sdt->getNumberOfServiceLoopEntities(); ++n) {
        // Each service is looked up with a new handle, which then gives both its id and its flag.
        // A failed lookup ends this SDT only; the next one is still read.
        LoopHandle h = kFreshLoopHandle;
        if (sdt->getServiceLoopHandle(n, &h) != 0) break;
        observer_->updateEitScheduleFlag(sdt->getServiceId(&h), sdt->getEITScheduleFlag(&h) != 0);
      }
    }
  }
  return core::kOk;
}
