#include "native/stream/src/AVPlayer/CFilePlayTime.h"

#include <algorithm>

using KvlThreadLib::AutoLock;

CFilePlayTime::CFilePlayTime() { lock_.Initialize(); }

void CFilePlayTime::Initialize() {
  AutoLock lock(lock_);
  started_ = false;
  seek_base_ = seek_target_ = 0;
  first_ = last_ = -1;
  position_ = 0;
  accumulated_ = 0;
}

void CFilePlayTime::SetSeekTime(long long base, long long target) {
  AutoLock lock(lock_);
  started_ = false;
  seek_base_ = base;
  seek_target_ = target;
  first_ = last_ = -1;
  accumulated_ = 0;
  position_ = base;
}

void CFilePlayTime::SetTimeStamp(IMediaSample* sample) {
  long long t = 0;
  if (!sample || !MediaSucceeded(sample->GetSampleTime(&t))) return;
  AutoLock lock(lock_);
  if (!started_) {
    first_ = t;
    started_ = true;
  } else if (t < last_) {
    // A wrap or a jump back: the run so far counts, a new one begins.
    if (last_ >= first_) accumulated_ += last_ - first_;
    first_ = t;
    position_ = accumulated_ / 27000 + seek_base_;
  } else {
    position_ = accumulated_ / 27000 + (t - first_) / 27000 + seek_base_;
  }
  last_ = t;
}

long long CFilePlayTime::GetCurTimeMsec() {
  AutoLock lock(lock_);
  return std::max(seek_target_, position_);
}
