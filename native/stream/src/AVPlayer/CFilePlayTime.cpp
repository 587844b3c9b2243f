#include "native/stream/src/AVPlayer/CFilePlayTime.h"

#include <algorithm>

#include "native/stream/src/AVSync/AVSync.h"

using KvlThreadLib::AutoLock;

namespace {

constexpr long long kTicksPerMs = 27000;
constexpr long long kPcrRange = 0x25800000000LL;  // 2^33 x 300
// A distance between the clock and the presentation times beyond this is no multiplexing delay
// (time stamps that jumped): the clock alone counts then.
constexpr long long kMaxLead = 10000LL * kTicksPerMs;
// With nothing presented this long after the seek (no stream chosen, a decoder that shows
// nothing), the position follows the clock rather than stand still.
constexpr long long kPresentationWait = 5000LL * kTicksPerMs;
// The recorder's index: a clock gone back, or on by more than 269,999 ticks of 90 kHz, has
// jumped; the index's time carries on from the clock's last value before the jump.
constexpr long long kIndexMaxStep = 269999LL * 300;
// Presented time stamps never go back in a stretch by more than this.
constexpr long long kBackSlack = 500LL * kTicksPerMs;

// a - b over the clock's wrap, in (-range/2, range/2].
long long wrapDiff(long long a, long long b) {
  long long d = (a - b) % kPcrRange;
  if (d < 0) d += kPcrRange;
  if (d > kPcrRange / 2) d -= kPcrRange;
  return d;
}

}  // namespace

long long CFilePlayTime::Stretch::timeOf(long long t) const { return time + wrapDiff(t, clock); }

CFilePlayTime::CFilePlayTime() { lock_.Initialize(); }

void CFilePlayTime::Initialize() {
  AutoLock lock(lock_);
  picture_origin_ = -1;
  SetSeekTime(0, 0);
}

void CFilePlayTime::SetPictureOrigin(long long time) {
  AutoLock lock(lock_);
  picture_origin_ = time < 0 ? -1 : time % kPcrRange;
}

void CFilePlayTime::SetSeekTime(long long base, long long target) {
  AutoLock lock(lock_);
  started_ = false;
  seek_base_ = base;
  seek_target_ = target;
  origin_ = first_ = last_ = -1;
  elapsed_ = 0;
  accumulated_ = 0;
  presented_ = Presented::kNone;
  presented_time_ = latest_time_ = 0;
  reported_ = 0;
  indexed_ = false;
  ahead_.clear();
  ++run_;
}

void CFilePlayTime::SetIndexOrigin(long long clock) {
  AutoLock lock(lock_);
  index_origin_ = clock < 0 ? -1 : clock % kPcrRange;
}

void CFilePlayTime::SetIndexEntry(long long time, long long clock) {
  AutoLock lock(lock_);
  indexed_ = time >= 0 && clock >= 0;
  clock_ = shown_ = Stretch{clock % kPcrRange, time};
  entry_reached_ = false;
  ahead_.clear();
}

uint64_t CFilePlayTime::Run() {
  AutoLock lock(lock_);
  return run_;
}

void CFilePlayTime::SetPresented(Presented kind, long long time, uint64_t run) {
  AutoLock lock(lock_);
  if (run != run_) return;
  SetPresented(kind, time);
}

void CFilePlayTime::SetTimeStamp(IMediaSample* sample) {
  long long t = 0;
  if (!sample || !MediaSucceeded(sample->GetSampleTime(&t))) return;
  AutoLock lock(lock_);
  if (!started_) {
    origin_ = first_ = t;
    started_ = true;
  } else if (t < last_) {
    // A wrap or a jump back: the run so far counts, a new one begins.
    if (last_ >= first_) accumulated_ += last_ - first_;
    first_ = t;
    elapsed_ = accumulated_;
  } else {
    elapsed_ = accumulated_ + (t - first_);
  }
  last_ = t;
  if (indexed_) indexClock(t);
}

void CFilePlayTime::indexClock(long long t) {
  if (!entry_reached_) {
    // Reading begins with the block that holds the entry's packet: the clock before the entry
    // may lie on another stretch and is not counted.
    const long long d = wrapDiff(t, clock_.clock);
    if (d < 0 || d > kIndexMaxStep) return;
    entry_reached_ = true;
  } else {
    const long long d = wrapDiff(t, index_last_);
    if (d < 0 || d > kIndexMaxStep) {
      // A jump: a new stretch, where the presentation will follow.
      clock_ = Stretch{t, clock_.timeOf(index_last_)};
      ahead_.push_back(clock_);
    }
  }
  index_last_ = t;
}

void CFilePlayTime::SetPresented(Presented kind, long long time) {
  AutoLock lock(lock_);
  if (kind < presented_) return;
  if (indexed_ && !ahead_.empty()) {
    if (presented_ == Presented::kNone) {
      // The first presentation of the run: on the stretch whose start it lies just after (time
      // stamps lead the clock by less than a jump).
      while (!ahead_.empty()) {
        const long long d = wrapDiff(time, ahead_.front().clock);
        if (d < -kBackSlack || d > kIndexMaxStep) break;
        shown_ = ahead_.front();
        ahead_.pop_front();
      }
    } else if (kind == presented_) {
      // Presented time stamps that jumped belong to the clock's next stretch.
      const long long d = wrapDiff(time, latest_time_);
      if (d < -kBackSlack || d > kIndexMaxStep) {
        shown_ = ahead_.front();
        ahead_.pop_front();
      }
    }
  }
  if (kind > presented_) presented_time_ = time;
  presented_ = kind;
  latest_time_ = time;
}

long long CFilePlayTime::positionLocked() const {
  // Until something of the new place is presented the target holds (a loaded machine's decoder
  // may lag the clock after a seek, and the position never goes back within a run): only after
  // 5 s with nothing presented does the clock count.
  if (presented_ == Presented::kNone && elapsed_ < kPresentationWait &&
      (picture_origin_ >= 0 || indexedLocked()))
    return 0;
  if (indexedLocked() && (started_ || presented_ != Presented::kNone)) {
    // The index's time of the time stamp presented last (before anything is, of the clock),
    // less that of the first picture.
    const long long first = wrapDiff(picture_origin_, index_origin_);
    const long long at =
        presented_ != Presented::kNone ? shown_.timeOf(latest_time_) : clock_.timeOf(last_);
    return std::max(0LL, at - first) / kTicksPerMs;
  }
  if (picture_origin_ >= 0 && (started_ || presented_ != Presented::kNone)) {
    // The time stamp presented last, or before anything is, the clock's value, since the first
    // picture's time stamp, forward over a wrap. Pictures are presented as the sound is heard,
    // which may be a good part of a second behind the clock.
    long long since =
        ((presented_ != Presented::kNone ? latest_time_ : origin_) - picture_origin_) % kPcrRange;
    if (since < 0) since += kPcrRange;
    if (since > kPcrRange - kMaxLead) since -= kPcrRange;  // before the first picture
    if (presented_ == Presented::kNone) since += elapsed_;
    return std::max(0LL, since) / kTicksPerMs;
  }
  if (!started_) return seek_base_;
  long long lead = elapsed_;  // nothing presented yet: held at the base
  if (presented_ != Presented::kNone) {
    lead = AVSync::CalcWraparoundDiff(presented_time_, origin_);
    if (lead < 0 || lead > kMaxLead) lead = 0;
  } else if (elapsed_ >= kPresentationWait) {
    lead = 0;
  }
  return seek_base_ + std::max(0LL, elapsed_ - lead) / kTicksPerMs;
}

long long CFilePlayTime::GetCurTimeMsec() {
  AutoLock lock(lock_);
  // The target is shown until something of the new place is: the place read from may lie up
  // to a GOP before it.
  const long long held = presented_ == Presented::kNone ? seek_target_ : 0;
  reported_ = std::max(reported_, positionLocked());
  return std::max(held, reported_);
}
