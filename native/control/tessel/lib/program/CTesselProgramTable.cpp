/*
 * Holds the engine side of the programme guide: 64 segments in two halves of 32, each with
 * sections of basic and extended events. notify() calls the registered observers and marks the
 * segment as collected in the judge, whose IsComplete() compares those marks with the segments
 * still due. clearTable() resets the judge, the sections and then the observers' copies. Locks are
 * taken in one order, observer lock before segment lock, because observers lock segments while
 * they are being called.
 */
#include "native/control/tessel/lib/program/CTesselProgramTable.h"

#include <new>
#include <vector>

#include "native/control/tessel/lib/base/TesselResult.h"

namespace {

// Four days of eight intervals, and also the number of bits in one collect mask, so the two must
// change together.
constexpr uint32_t kSegmentsPerHalf = 32;

// Anything but SECOND, the value for both halves included, selects index 0.
int halfIndex(eTesselProgramTableDuration half) {
  return half == eTesselProgramTableDuration_SECOND ? 1 : 0;
}

}  // namespace

CTesselProgramSection::CTesselProgramSection() {
  events_.initialize(true);
  extensions_.initialize(true);
}

void CTesselProgramSection::clear() {
  events_.clearAllObjects();
  extensions_.clearAllObjects();
}

// The number counts within the half, 0 to 31; getDate() needs the half as well to find the day.
void CTesselProgramSegment::setPlace(uint32_t number, eTesselProgramTableDuration half) {
  number_ = number;
  half_ = half;
}

ITesselProgramSection* CTesselProgramSegment::getSectionAt(uint32_t index) {
  return index < kSections ? &sections_[index] : nullptr;
}

eTesselProgramTableTimeInterval CTesselProgramSegment::getTimeInterval() const {
  // The half can be left out because 32 is a multiple of 8: number 13 gives interval 5 in either
  // half.
  return static_cast<eTesselProgramTableTimeInterval>(number_ % 8);
}

eTesselProgramTableDate CTesselProgramSegment::getDate() const {
  // Number 13 is day 13 / 8 = 1 in the first half and day 45 / 8 = 5 in the second.
  uint32_t n = number_ + (half_ == eTesselProgramTableDuration_SECOND ? kSegmentsPerHalf : 0);
  return static_cast<eTesselProgramTableDate>(n / 8);
}

// ---- judge ----

uint32_t CTableJudge::daysFor(int32_t serviceType) {
  // Eight, three or two days mean 64, 24 or 16 segments to wait for; 0 makes IsComplete() answer
  // true at once.
  switch (serviceType) {
    case 0:  // TV
    case 7:  // promotion video
      return 8;
    case 1:  // audio
    case 8:  // promotion audio
      return 3;
    case 2:   // data
    case 9:   // promotion data
    case 10:  // advance-storage data
    case 12:  // bookmark data
      return 2;
    default:
      return 0;
  }
}

void CTableJudge::setServiceType(int32_t serviceType) {
  std::lock_guard lock(mutex_);
  serviceType_ = serviceType;
  days_ = daysFor(serviceType);
}

int32_t CTableJudge::getServiceType() const {
  std::lock_guard lock(mutex_);
  return serviceType_;
}

uint32_t CTableJudge::getDays() const {
  std::lock_guard lock(mutex_);
  return days_;
}

// Lasts only until the next setServiceType() or clearJudgeState(), which derive the days from the
// service type again.
void CTableJudge::setDays(uint32_t days) {
  std::lock_guard lock(mutex_);
  days_ = days;
}

void CTableJudge::setScheduleFlag(bool announced) {
  std::lock_guard lock(mutex_);
  schedule_ = announced;
}

void CTableJudge::setLinkedDescriptionFlag(bool received) {
  std::lock_guard lock(mutex_);
  linkedDescription_ = received;
}

void CTableJudge::setCollectStatus(eTesselProgramTableDuration half, uint32_t number,
                                   bool extended) {
  // A shift by 32 or more is undefined on a 32-bit value. Number 5 of the second half sets 0x20 in
  // masks[1].
  if (number >= kSegmentsPerHalf) return;
  std::lock_guard lock(mutex_);
  uint32_t* masks = extended ? extended_ : basic_;
  masks[halfIndex(half)] |= 1u << number;
}

uint32_t CTableJudge::getCollectStatus(eTesselProgramTableDuration half, bool extended) const {
  std::lock_guard lock(mutex_);
  return (extended ? extended_ : basic_)[halfIndex(half)];
}

bool CTableJudge::isEmpty(bool extended) const {
  std::lock_guard lock(mutex_);
  const uint32_t* masks = extended ? extended_ : basic_;
  return masks[0] == 0 && masks[1] == 0;
}

// Records whether nothing basic has arrived so far, which lets IsComplete() stop waiting. The flag
// is not updated by later segments, only by another call or clearJudgeState(). The answer is
// non-zero once an extended segment has been collected in either half.
uint32_t CTableJudge::checkTimeout() {
  std::lock_guard lock(mutex_);
  noBasic_ = basic_[0] == 0 && basic_[1] == 0;
  noExtended_ = extended_[0] == 0 && extended_[1] == 0;
  return extended_[0] | extended_[1];
}

// True means there is nothing more to wait for, which covers null arguments too. dateTime must
// have at least three readable bytes.
bool CTableJudge::IsComplete(const CTesselProgramTable* table,
                             const unsigned char* dateTime) const {
  if (!table || !dateTime) return true;
  std::lock_guard lock(mutex_);
  if (days_ == 0 || !schedule_ || noBasic_) return true;
  // The hour is the third byte, BCD; an undefined time cannot place the first segment.
  unsigned char h = dateTime[2];
  if ((h >> 4) > 9 || (h & 0x0F) > 9) return false;
  uint32_t hour = (h >> 4) * 10u + (h & 0x0Fu);
  if (hour > 23) return false;
  // Intervals of today that are already over are not demanded. At 14 h with three days, first is 4
  // and last is 23, so 20 segments must be present.
  uint32_t first = hour / 3;
  uint32_t last = days_ * 8 - 1;
  uint64_t range = 0;
  // setDays() accepts any number, so the bound of 64 keeps the shift defined.
  for (uint32_t n = first; n <= last && n < 64; ++n) range |= uint64_t{1} << n;
  // Puts the second half in bits 32 to 63, so that bit n stands for segment n counted from today's
  // first interval.
  auto both = [](const uint32_t* m) { return uint64_t{m[0]} | (uint64_t{m[1]} << 32); };
  if ((both(basic_) & range) != range) return false;
  constexpr int32_t kCs = 3;  // TesselBroadcastType CS
  bool cs = table->getBroadcastType() == kCs;
  bool extendedSeen = (extended_[0] | extended_[1]) != 0;
  // Extended segments are demanded only after one has been seen; a service that sends none is
  // complete with its basic segments. CS is judged by the linked description flag instead.
  if (table->isWithExtension() && extendedSeen && !cs && (both(extended_) & range) != range)
    return false;
  if (cs && table->isWithExtension() && !linkedDescription_) return false;
  return true;
}

void CTableJudge::clearJudgeState() {
  std::lock_guard lock(mutex_);
  // Assumes a schedule until setScheduleFlag(false) says otherwise; starting from false would make
  // a freshly cleared table complete.
  schedule_ = true;
  // The days follow the service type: a cleared table still waits for its days.
  days_ = daysFor(serviceType_);
  basic_[0] = basic_[1] = 0;
  extended_[0] = extended_[1] = 0;
  linkedDescription_ = noBasic_ = noExtended_ = false;
}

void CTableJudge::clearAll() {
  {
    // The inner block releases the mutex before clearJudgeState() locks it again. The type is
    // reset first because the days are derived from it there.
    std::lock_guard lock(mutex_);
    serviceType_ = kServiceTypeNone;
  }
  clearJudgeState();
}

// ---- table ----

CTesselProgramTable::CTesselProgramTable(int32_t broadcastType, uint16_t transportStreamId,
                                         uint16_t serviceId, eTesselProgramTableDuration duration,
                                         bool withExtension)
    : broadcastType_(broadcastType),
      transportStreamId_(transportStreamId),
      serviceId_(serviceId),
      duration_(duration),
      withExtension_(withExtension) {
  // Observers belong to whoever registered them, as CProgramTable does with its own, so this list
  // is not set up to own its entries.
  observers_.initialize(false);
  for (uint32_t i = 0; i < kSegments; ++i) {
    // Index 37 becomes number 5 of the second half.
    segments_[i].setPlace(i % kSegmentsPerHalf, i < kSegmentsPerHalf
                                                    ? eTesselProgramTableDuration_FIRST
                                                    : eTesselProgramTableDuration_SECOND);
  }
}

CTesselProgramTable::~CTesselProgramTable() {
  CLLocker lock(&observerLock_);
  observers_.clearAllObjects();
}

ITesselProgramSegment* CTesselProgramTable::getSegmentFor(eTesselProgramTableDuration duration,
                                                          uint32_t index) {
  if (index >= kSegmentsPerHalf) return nullptr;
  // duration_ works as a bit set, 1 for the first half, 2 for the second and 3 for both. A half
  // that was not asked for gives null although its segments exist.
  if (duration == eTesselProgramTableDuration_FIRST && (duration_ & 1u)) return &segments_[index];
  if (duration == eTesselProgramTableDuration_SECOND && (duration_ & 2u))
    return &segments_[kSegmentsPerHalf + index];
  return nullptr;
}

// Counts through both halves, 0 to 63, and ignores duration_, so a segment can be locked for any
// cell of the receiver's grid.
ITesselProgramSegment* CTesselProgramTable::getSegmentFor(uint32_t index) {
  return index < kSegments ? &segments_[index] : nullptr;
}

void CTesselProgramTable::notify(eTesselProgramTableDuration duration, uint32_t number,
                                 eTesselProgramTableEvent type) {
  ITesselProgramSegment* segment = getSegmentFor(duration, number);
  // Stays held during the callbacks, so removeObserver() on another thread returns only after the
  // round and the observer can then be deleted. An observer removing itself enters this lock a
  // second time on the same thread.
  CLLocker lock(&observerLock_);
  // A snapshot, so that an observer may remove itself while it is called.
  std::vector<ITesselProgramTableObserver*> observers;
  try {
    // Reserving first means push_back() cannot throw while the iterator is open. Without the
    // memory this notification is dropped.
    observers.reserve(observers_.getSize());
  } catch (const std::bad_alloc&) {
    return;
  }
  IUIteratorHandle* it = observers_.createIterator();
  if (it) {
    do {
      observers.push_back(
          static_cast<ITesselProgramTableObserver*>(observers_.getIteratorObject(it)));
    } while (observers_.iteratorNext(&it) == 0);
    observers_.disposeIterator(it);
  }
  for (ITesselProgramTableObserver* observer : observers) {
    observer->notify(segment, type, this);
    // Marked after the observer has run, so its copy is rebuilt before the segment counts as
    // collected. Setting the same bit for several observers changes nothing.
    if (type == eTesselProgramTableEvent_BASIC) judge_.setCollectStatus(duration, number, false);
    if (type == eTesselProgramTableEvent_EXTENDED) judge_.setCollectStatus(duration, number, true);
  }
}

uint32_t CTesselProgramTable::addObserver(ITesselProgramTableObserver* observer) {
  if (!observer) return zeph::tessel::kErrorNullArgument;
  CLLocker lock(&observerLock_);
  return observers_.addObjectAtLast(observer);
}

uint32_t CTesselProgramTable::removeObserver(ITesselProgramTableObserver* observer) {
  CLLocker lock(&observerLock_);
  return observers_.removeObjectAt(observer);
}

void CTesselProgramTable::clearTable() {
  judge_.clearJudgeState();
  for (CTesselProgramSegment& segment : segments_) {
    segment.lock();
    for (uint32_t s = 0; s < CTesselProgramSegment::kSections; ++s)
      static_cast<CTesselProgramSection*>(segment.getSectionAt(s))->clear();
    // Must be released before the observers are told, since their clearTable() locks the same
    // segments.
    segment.unlock();
  }
  CLLocker lock(&observerLock_);
  IUIteratorHandle* it = observers_.createIterator();
  if (!it) return;
  // Walks the live list, not a snapshot as in notify(), so an observer must not add or remove
  // observers from its clearTable().
  do {
    static_cast<ITesselProgramTableObserver*>(observers_.getIteratorObject(it))->clearTable();
  } while (observers_.iteratorNext(&it) == 0);
  observers_.disposeIterator(it);
}

// ---- allocation ----

uint32_t TesselProgramTableAllocate(int32_t broadcastType, uint16_t transportStreamId,
                                    uint16_t serviceId, eTesselProgramTableDuration duration,
                                    bool withExtension, ITesselProgramTable** out) {
  if (!out) return zeph::tessel::kErrorNullArgument;
  *out = nullptr;
  // Turns the exception into a result code for callers of this plain function interface; *out is
  // still null then.
  try {
    *out = new CTesselProgramTable(broadcastType, transportStreamId, serviceId, duration,
                                   withExtension);
  } catch (const std::bad_alloc&) {
    return zeph::tessel::kErrorProgramTableNoMemory;
  }
  return zeph::tessel::kResultOk;
}

// Observers must be removed beforehand, as CProgramTable::finalize() does, because removal needs a
// living table. Null is accepted and does nothing.
void TesselProgramTableDeallocate(ITesselProgramTable* table) { delete table; }
