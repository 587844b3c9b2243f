/*
 * Collects the programme guide: it builds one programme table per channel, gathers the events that
 * arrive into a list per service, and tells an observer once the guide is filled. Tables from
 * setChannelList() report back through update(), which rebuilds the affected list, marks the
 * received segment and may notify; prepare() builds tables from a stored channel list instead.
 * Rebuilding is serialised by listMutex_, while readers and update() share tablesMutex_, which a
 * rebuild takes exclusively to switch the tables off and on. Zero stands for an unknown time, and
 * event lists handed to callers hold copies.
 */
#include "native/control/Main/common/TesselClient/ProgramScanner.h"

#include <ctime>
#include <new>
#include <vector>

#include "native/control/Main/common/TesselClient/LiveRecordStream.h"
#include "native/control/tessel/Tessel/System/ITesselPreferenceManager.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "native/control/tessel/lib/epg/CEPGParser.h"
#include "platform/text/japan_time.h"

using namespace zeph::receiver;

namespace {

constexpr uint8_t kEventGroupTag = 0xD6;

// Copies the descriptors (without event group descriptors when asked) and the fixed fields.
uint32_t copyEvent(CEPGEvent* target, const CEPGEvent& source, bool skipGroups) {
  CDescriptor* d = nullptr;
  for (uint32_t i = 0; source.getDescriptorObject(i, &d) == 0 && d; ++i) {
    if (skipGroups && d->getDescriptorTag() == kEventGroupTag) continue;
    const unsigned char* bytes = nullptr;
    unsigned int length = 0;
    if (d->getPrivateData(&bytes, &length) != 0) return kNotReady;
    if (isError(target->setDescriptor(bytes, length))) return kNotReady;
  }
  target->setStartTime(source.getStartTime());
  target->setDuration(source.getDuration());
  target->setPresence(source.getPresence());
  target->setFreeCAMode(source.getFreeCAMode());
  // With skipGroups the target keeps its own service and event IDs, because the content is
  // borrowed from another service's event.
  if (!skipGroups) {
    target->setServiceId(source.getServiceId());
    target->setEventId(source.getEventId());
  }
  return kOk;
}

// The caller owns the copy. Null stands for a failed allocation, initialisation or copy, so a
// half-filled event never gets out.
CEPGEvent* newCopy(const CEPGEvent& source) {
  auto* e = new (std::nothrow) CEPGEvent();
  if (!e) return nullptr;
  if (e->initialize() != 0 || copyEvent(e, source, false) != kOk) {
    delete e;
    return nullptr;
  }
  return e;
}

// Segments are three hours long and numbered 0 to 7, here by the device's time zone: 14:30 gives
// 14 / 3 = 4.
uint32_t localInterval(uint64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  return static_cast<uint32_t>(tm.tm_hour / 3);
}

uint32_t utcInterval(uint64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return static_cast<uint32_t>(tm.tm_hour / 3);
}

// The schedule's three-hour segment of the day in Japan that holds the instant.
uint32_t japanInterval(uint64_t seconds) {
  // Does not depend on the device's zone: instant 0 is 09:00 in Japan, so segment 3, where
  // utcInterval() gives 0.
  return static_cast<uint32_t>(zeph::text::JapanTime::fromUnix(static_cast<int64_t>(seconds)).hour /
                               3);
}

}  // namespace

ProgramScanner::_EpgEvents::~_EpgEvents() { clear(); }

// Deletes the events as well as the array, and takes no lock itself: for a list others can reach,
// the caller holds its lock.
void ProgramScanner::_EpgEvents::clear() {
  for (uint32_t i = 0; i < count; ++i) delete events[i];
  delete[] events;
  events = nullptr;
  count = 0;
}

ProgramScanner::ProgramScanner() {
  for (auto& p : programs_) p.reset(new Programs());
}

ProgramScanner::~ProgramScanner() { term(); }

uint64_t ProgramScanner::startTimeOf(const CEPGEvent& event) {
  CEPGParser parser;
  if (isError(parser.setEpgEvent(&event)) || !parser.startDateTime) return 0;
  return secondsOf(*parser.startDateTime);
}

uint64_t ProgramScanner::secondsOf(const CUDateTime& japanTime) {
  zeph::text::CivilTime t;
  t.year = japanTime.year;
  t.month = japanTime.month;
  t.day = japanTime.day;
  t.hour = japanTime.hour;
  t.minute = japanTime.minute;
  t.second = japanTime.second;
  const int64_t seconds = zeph::text::JapanTime::toUnix(t);
  // Times before 1970 would wrap to huge unsigned values, so they become 0.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

uint64_t ProgramScanner::endTimeOf(const CEPGEvent& event) {
  CEPGParser parser;
  if (isError(parser.setEpgEvent(&event)) || !parser.duration) return 0;
  const uint64_t start = startTimeOf(event);
  if (start == 0) return 0;
  // A duration of 1:30:15 adds 3600 + 1800 + 15 = 5415 seconds.
  return start + parser.duration->hour * 3600 + parser.duration->minute * 60 +
         parser.duration->second;
}

uint32_t ProgramScanner::init(ITesselProgramScanner* scanner,
                              ITesselPreferenceManager* preferences) {
  if (!scanner || !preferences) return kBadParameter;
  scanner_ = scanner;
  preferences_ = preferences;
  return kOk;
}

// Callers hold listMutex_, so no other rebuild runs meanwhile. The exclusive lock cannot be held
// across finalize(): the notification it waits for may itself be waiting for tablesMutex_ in
// update().
void ProgramScanner::finalizeTables(Programs& programs) {
  // Updates stop first: one in flight ends before the flag is cleared, later ones find it
  // cleared and return.
  {
    std::unique_lock g(tablesMutex_);
    programs.accepting = false;
  }
  // Outside the lock: finalising waits for the engine's notification in flight on the table.
  for (uint32_t k = 0; k < kTables; ++k) programs.tables[k].finalize();
  std::unique_lock g(tablesMutex_);
  // Covers all kTables slots, not count, because a table whose initialize() failed is not counted.
  for (uint32_t k = 0; k < kTables; ++k) {
    // A table built for another service must not show this one's events.
    programs.tables[k].clearEpgDayTable();
    std::lock_guard e(programs.events[k].lock);
    programs.events[k].clear();
  }
  programs.count = 0;
}

uint32_t ProgramScanner::term() {
  {
    std::lock_guard l(listMutex_);
    for (auto& p : programs_) finalizeTables(*p);
  }
  scanner_ = nullptr;
  preferences_ = nullptr;
  std::lock_guard g(pfMutex_);
  present_.reset();
  following_.reset();
  pfServiceId_ = kNoService;
  return kOk;
}

uint32_t ProgramScanner::addObserver(IReceiverObserver* observer) {
  if (!observer) return kBadParameter;
  std::lock_guard g(observerMutex_);
  if (observer_) return kBusy;
  observer_ = observer;
  return kOk;
}

uint32_t ProgramScanner::setChannelList(const CTesselChannel* channels, uint32_t count) {
  if (!channels) return kBadParameter;
  std::lock_guard l(listMutex_);
  // The old list is gone from here on, even if building the new one fails.
  resetLocked();
  Programs& p = *programs_[0];
  if (count > kTables) count = kTables;
  // Built outside tablesMutex_ (each table takes its engine table's observer lock, which the
  // engine holds while it updates); readers see none of them until they are counted.
  uint32_t built = 0;
  uint32_t r = kOk;
  for (; built < count; ++built) {
    if (isError(p.tables[built].initialize(0, channels[built].getTransportStreamID(),
                                           channels[built].getServiceID(),
                                           eTesselProgramTableDuration_ALL, true, this))) {
      r = kBadParameter;  // the tables before it stay counted
      break;
    }
  }
  {
    // Present and following events of a service outside the new list are another station's:
    // kept, they would hold back every segment of this one from the guide's completion.
    std::lock_guard f(pfMutex_);
    bool listed = false;
    for (uint32_t k = 0; k < count && !listed; ++k)
      listed = channels[k].getServiceID() == pfServiceId_;
    if (!listed) {
      present_.reset();
      following_.reset();
      pfServiceId_ = kNoService;
    }
  }
  // Taken once pfMutex_ is free: update() locks tablesMutex_ first and pfMutex_ inside it, so
  // nesting them the other way round here could deadlock.
  std::unique_lock g(tablesMutex_);
  p.count = built;
  p.accepting = true;
  return r;
}

uint32_t ProgramScanner::prepare(uint32_t type) {
  Programs* p = programsOf(type);
  if (!p) return kBadParameter;
  if (!preferences_) return kNotReady;
  std::lock_guard l(listMutex_);
  finalizeTables(*p);
  // The stored list is copied under its lock; the tables are built outside it.
  std::vector<CTesselChannel> channels;
  const auto t = static_cast<TesselBroadcastType>(type);
  // If the list cannot be locked or is missing, channels stays empty and the call ends with kOk
  // and no tables.
  if (accepted(preferences_->lockChannelList(t))) {
    const IUList* list = nullptr;
    if (accepted(preferences_->getChannelList(t, &list)) && list) {
      IUIteratorHandle* it = list->createIterator();
      if (it) {
        do {
          auto* c = dynamic_cast<const CTesselChannel*>(list->getIteratorObject(it));
          if (c && channels.size() < kTables) channels.push_back(*c);
        } while (channels.size() < kTables && list->iteratorNext(&it) == 0);
        list->disposeIterator(it);
      }
    }
    preferences_->unlockChannelList(t);
  }
  uint32_t built = 0;
  uint32_t r = kOk;
  for (; built < channels.size(); ++built) {
    if (isError(p->tables[built].initialize(
            static_cast<int32_t>(type), channels[built].getTransportStreamID(),
            channels[built].getServiceID(), eTesselProgramTableDuration_ALL, false, nullptr))) {
      r = kBadParameter;
      break;
    }
  }
  std::unique_lock g(tablesMutex_);
  p->count = built;
  p->accepting = true;
  return r;
}

uint32_t ProgramScanner::resetChannelList() {
  std::lock_guard l(listMutex_);
  resetLocked();
  return kOk;
}

// The caller holds listMutex_. Finalising comes first, since an update still running could mark a
// segment again after the map was cleared.
void ProgramScanner::resetLocked() {
  finalizeTables(*programs_[0]);
  std::lock_guard g(mapMutex_);
  complete_ = false;
  for (auto& day : received_)
    for (bool& r : day) r = false;
}

bool ProgramScanner::isGuideComplete() const {
  std::lock_guard g(mapMutex_);
  return complete_;
}

ProgramScanner::Programs* ProgramScanner::programsOf(uint32_t type) {
  return type > 3 ? nullptr : programs_[type].get();
}

// The caller holds tablesMutex_. With a service listed twice, the first table is found.
int32_t ProgramScanner::indexOf(const Programs& programs, uint16_t serviceId) {
  for (uint32_t k = 0; k < programs.count; ++k)
    if (programs.tables[k].getServiceId() == serviceId) return static_cast<int32_t>(k);
  return -1;
}

// Hands out the array itself, and the lock covers just the reading. The caller must keep the list
// from being rebuilt while it walks the tables.
uint32_t ProgramScanner::getProgramTable(uint32_t type, CProgramTable** first, uint32_t& count) {
  Programs* p = programsOf(type);
  if (!p || !first) return kBadParameter;
  std::shared_lock g(tablesMutex_);
  *first = p->tables;
  count = p->count;
  return kOk;
}

uint32_t ProgramScanner::setPFEvent(const CEPGEvent* present, const CEPGEvent* following,
                                    uint16_t serviceId) {
  if (!present && !following) return kBadParameter;
  // Copied before the lock, which then covers only the swap. Both stored events are replaced, so a
  // null argument or a failed copy clears that one.
  std::unique_ptr<CEPGEvent> p(present ? newCopy(*present) : nullptr);
  std::unique_ptr<CEPGEvent> f(following ? newCopy(*following) : nullptr);
  std::lock_guard g(pfMutex_);
  present_ = std::move(p);
  following_ = std::move(f);
  pfServiceId_ = serviceId;
  return kOk;
}

uint32_t ProgramScanner::setTOT(uint32_t seconds) {
  std::lock_guard g(pfMutex_);
  tot_ = seconds;
  return kOk;
}

// The caller holds pfMutex_. The time from setTOT() wins, then the present event's start, and
// segment 0 is the last resort.
uint32_t ProgramScanner::currentInterval() {
  if (tot_ != 0) return japanInterval(tot_);
  if (present_) {
    const uint64_t start = startTimeOf(*present_);
    if (start != 0) return japanInterval(start);
  }
  return 0;
}

// Rebuilds a service's event list from the first unbroken run of filled segments, starting at the
// current one. With segment 2 current and 3, 4 and 6 filled, it skips 2, takes 3 and 4 and stops
// at 5. update() calls it with tablesMutex_ shared, which keeps the tables in place.
void ProgramScanner::refreshNearest(CProgramTable* table) {
  Programs* p = programsOf(static_cast<uint32_t>(table->getBroadcastType()));
  if (!p) return;
  const int32_t k = indexOf(*p, table->getServiceId());
  if (k < 0) return;
  CProgramTable& t = p->tables[k];
  uint32_t c;
  {
    std::lock_guard g(pfMutex_);
    c = currentInterval();
  }
  std::vector<CEPGEvent*> copies;
  bool started = false;
  ITesselProgramTable* engine = t.getTesselProgramTable();
  for (uint32_t slot = c; slot < 64; ++slot) {
    // Eight segments a day over eight days: slot 13 is day 1, interval 5.
    const uint32_t day = slot / 8, interval = slot % 8;
    CEpgSegment* cell = t.getEpgSegment(static_cast<eTesselProgramTableDate>(day),
                                        static_cast<eTesselProgramTableTimeInterval>(interval));
    ITesselProgramSegment* segment = engine ? engine->getSegmentFor(slot) : nullptr;
    if (segment) segment->lock();
    IUList* list = cell ? cell->basicContents() : nullptr;
    const uint32_t size = list ? list->getSize() : 0;
    if (size > 0) {
      IUIteratorHandle* it = list->createIterator();
      if (it) {
        do {
          auto* content = dynamic_cast<CEpgContent*>(list->getIteratorObject(it));
          if (content)
            if (CEPGEvent* e = newCopy(*content->getEvent())) copies.push_back(e);
        } while (list->iteratorNext(&it) == 0);
        list->disposeIterator(it);
      }
    }
    if (segment) segment->unlock();
    if (size == 0 && started) break;  // the first gap after events ends the run
    if (size > 0) started = true;
  }
  _EpgEvents& events = p->events[k];
  std::lock_guard g(events.lock);
  events.clear();
  if (copies.empty()) return;
  events.events = new (std::nothrow) CEPGEvent*[copies.size()];
  if (!events.events) {
    for (CEPGEvent* e : copies) delete e;
    return;
  }
  for (size_t i = 0; i < copies.size(); ++i) events.events[i] = copies[i];
  events.count = static_cast<uint32_t>(copies.size());
}

// True when this segment completes the guide, or is new after completion. Bounds are checked
// first, as day and interval index received_.
bool ProgramScanner::isNeedEpgNotify(CProgramTable* table, uint32_t day, uint32_t interval) {
  if (interval > 7 || day > 7 || !table) return false;
  uint16_t sid;
  uint32_t c, e;
  {
    std::lock_guard g(pfMutex_);
    sid = pfServiceId_;
    c = currentInterval();
    const CEPGEvent* last = following_ ? following_.get() : present_.get();
    const uint64_t end = last ? endTimeOf(*last) : 0;
    // The end of the following event, or of the present one without it, shows how far ahead is
    // already known. If it is unknown, e equals c and excuses nothing.
    e = end == 0 ? c : japanInterval(end);
  }
  if (sid != kNoService && sid != table->getServiceId()) return false;
  std::lock_guard g(mapMutex_);
  if (complete_) {
    // A segment first come after the guide was complete (the current interval's, which
    // completion does not wait for): told once more, else the guide would never hold its
    // programmes.
    if (received_[day][interval]) return false;
    received_[day][interval] = true;
    return true;
  }
  received_[day][interval] = true;
  // Today's segments before c are past and not required. With c = 6, segment 7 and all 56 of the
  // next seven days are, and 6 as well unless excused below.
  for (uint32_t i = c; i < 8; ++i) {
    if (received_[0][i]) continue;
    // The current segment may be missing if the known events reach beyond it, past midnight
    // included (c = 7, e = 0). At 19:30, c is 6: an end at 21:10 gives e = 7 and excuses it, one
    // at 20:50 gives 6 and does not.
    if (i == c && (e > c || (c == 7 && e == 0))) continue;
    return false;
  }
  for (uint32_t d = 1; d < 8; ++d)
    for (uint32_t i = 0; i < 8; ++i)
      if (!received_[d][i]) return false;
  complete_ = true;
  return true;
}

void ProgramScanner::update(CProgramTable* table, eTesselProgramTableDate date,
                            eTesselProgramTableTimeInterval interval, bool) {
  if (!table) return;
  // Held to the end, so finalizeTables() cannot clear the flag or the tables until this update is
  // over.
  std::shared_lock tables(tablesMutex_);
  const Programs* p = programsOf(static_cast<uint32_t>(table->getBroadcastType()));
  if (!p || !p->accepting) return;  // the tables are being finalised
  if (interval <= 7) refreshNearest(table);
  if (!isNeedEpgNotify(table, date, interval)) return;
  std::lock_guard g(observerMutex_);
  if (!observer_) return;
  note_msg_t m;
  m.kind = 17;
  m.param1 = 1;
  m.param2 = table->getTransportStreamId();
  // Runs with tablesMutex_ shared and observerMutex_ held: an observer must not call
  // setChannelList(), prepare(), resetChannelList(), term() or addObserver() from inside it.
  observer_->notify(&m);
}

// The caller owns the returned list, which may be empty with kOk. A maximum of 0 means no limit,
// and until counts only when from is above 0.
uint32_t ProgramScanner::getProgramList(uint32_t type, _EpgEvents** out, uint16_t serviceId,
                                        uint32_t maximum, uint64_t until, uint64_t from) {
  Programs* p = programsOf(type);
  if (!p || !out) return kBadParameter;
  *out = nullptr;
  std::shared_lock tables(tablesMutex_);
  const int32_t k = indexOf(*p, serviceId);
  if (k < 0) return kBadParameter;
  std::unique_ptr<_EpgEvents> list(new (std::nothrow) _EpgEvents());
  if (!list) return kNotReady;
  std::vector<CEPGEvent*> copies;
  {
    _EpgEvents& events = p->events[k];
    std::lock_guard g(events.lock);
    for (uint32_t i = 0; i < events.count; ++i) {
      const CEPGEvent* e = events.events[i];
      if (!e) break;
      const uint64_t start = startTimeOf(*e);
      // Relies on ascending start times. With from 1000 and until 2000, starts of 900, 1000, 1900
      // and 2100 yield the second and third.
      if (from > 0 && start > until) break;
      if (start < from) continue;
      CEPGEvent* copy = newCopy(*e);
      if (!copy) {
        for (CEPGEvent* c : copies) delete c;
        return kNotReady;
      }
      copies.push_back(copy);
      if (maximum != 0 && copies.size() >= maximum) break;
    }
  }
  if (!copies.empty()) {
    list->events = new (std::nothrow) CEPGEvent*[copies.size()];
    if (!list->events) {
      for (CEPGEvent* c : copies) delete c;
      return kNotReady;
    }
    for (size_t i = 0; i < copies.size(); ++i) list->events[i] = copies[i];
    list->count = static_cast<uint32_t>(copies.size());
    // Done after events.lock is released, because fillSharedEvent() locks the list of another
    // service; tablesMutex_ stays held for it.
    for (uint32_t i = 0; i < list->count; ++i) fillSharedEvent(list->events[i]);
  }
  *out = list.release();
  return kOk;
}

void ProgramScanner::clearEpgEvents(_EpgEvents* events) {
  if (!events) return;
  std::lock_guard g(events->lock);
  events->clear();
}

// Fills an event that refers to another service's event from that service's list in the type 0
// tables, following the last entry of the group. A group naming event 77 of service 1024, found on
// an event of service 1025, brings over the descriptors and times of 77.
void ProgramScanner::fillSharedEvent(CEPGEvent* event) {
  for (uint32_t n = 0;; ++n) {
    CEventGroupDescriptor* group = event->getEventGroupDescriptor(n);
    if (!group) return;
    if (group->getGroupType() != 1 || group->getEventCount() == 0) continue;
    const uint32_t count = group->getEventCount();
    bool own = false;
    for (uint32_t i = 0; i < count && !own; ++i)
      own = group->getServiceId(i) == event->getServiceId();
    if (own) continue;
    const uint16_t sid = group->getServiceId(count - 1), eid = group->getEventId(count - 1);
    Programs& p = *programs_[0];
    const int32_t k = indexOf(p, sid);
    if (k < 0) continue;
    _EpgEvents& events = p.events[k];
    std::lock_guard g(events.lock);
    for (uint32_t i = 0; i < events.count; ++i) {
      if (events.events[i] && events.events[i]->getEventId() == eid) {
        copyEvent(event, *events.events[i], true);
        return;
      }
    }
  }
}

ProgramScanner::Programs* ProgramScanner::getPrograms(uint32_t type) { return programsOf(type); }

uint32_t ProgramScanner::getServiceIndex(Programs* programs, uint16_t serviceId) const {
  if (!programs) return 0xFFFFFFFF;
  std::shared_lock g(tablesMutex_);
  const int32_t k = indexOf(*programs, serviceId);
  return k < 0 ? 0xFFFFFFFF : static_cast<uint32_t>(k);
}

uint32_t ProgramScanner::timeToDaySegment(uint64_t seconds, bool local) {
  return local ? localInterval(seconds) : utcInterval(seconds);
}

// complete_ keeps its value, unlike in resetLocked(): after a completed guide, each segment that
// comes again is notified once more.
void ProgramScanner::clearIsSegmentReceivedList() {
  std::lock_guard g(mapMutex_);
  for (auto& day : received_)
    for (bool& r : day) r = false;
}
