// The playback position of a recording in milliseconds, derived from the PCR: the seek base plus
// the time the PCR has run since, over wraps and jumps back, never below the seek target.
#pragma once

#include <cstdint>

#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

class CFilePlayTime {
 public:
  CFilePlayTime();
  void Initialize();
  void SetSeekTime(long long base, long long target);
  void SetTimeStamp(IMediaSample* sample);
  long long GetCurTimeMsec();

 private:
  KvlThreadLib::KvlRecursiveMutex lock_;
  bool started_ = false;
  long long seek_base_ = 0;
  long long seek_target_ = 0;
  long long first_ = -1;
  long long last_ = -1;
  long long position_ = 0;
  long long accumulated_ = 0;
};
