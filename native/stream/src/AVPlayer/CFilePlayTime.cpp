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

}  // namespace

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
  ++run_;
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
}

void CFilePlayTime::SetPresented(Presented kind, long long time) {
  AutoLock lock(lock_);
  if (kind < presented_) return;
  if (kind > presented_) presented_time_ = time;
  presented_ = kind;
  latest_time_ = time;
}

long long CFilePlayTime::positionLocked() const {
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
