// The playback position of a recording in milliseconds, on the time of its pictures: the time
// stamp of the picture presented last (the sound's where no picture is shown) less that of the
// recording's first picture; before anything of a new place is presented, the clock's value less
// it (the PCR, over wraps and jumps back). Without the first picture's time stamp, the seek base
// plus how far the clock ran past the first picture presented after the seek (the first sound
// where no picture is shown). The seek target is held until something of the new place is
// presented; the position never goes back within one run.
#pragma once

#include <cstdint>

#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

class CFilePlayTime {
 public:
  // What was presented: a picture outranks sound, since the position names the shown picture.
  enum class Presented { kNone, kAudio, kVideo };

  CFilePlayTime();
  void Initialize();
  // The recording's first picture's time stamp (27 MHz), or a negative value when unknown.
  void SetPictureOrigin(long long time);
  void SetSeekTime(long long base, long long target);
  void SetTimeStamp(IMediaSample* sample);
  // A picture shown or a sound frame played, with its time stamp (27 MHz).
  void SetPresented(Presented kind, long long time);
  // The same for a presentation decided during the run `run` (Run() read before it was): one
  // decided before a seek and arriving after it belongs to the old place and is ignored.
  void SetPresented(Presented kind, long long time, uint64_t run);
  // Each seek begins a new run.
  uint64_t Run();
  long long GetCurTimeMsec();

 private:
  long long positionLocked() const;

  KvlThreadLib::KvlRecursiveMutex lock_;
  long long picture_origin_ = -1;
  bool started_ = false;
  long long seek_base_ = 0;
  long long seek_target_ = 0;
  long long origin_ = -1;  // the first PCR after the seek
  long long first_ = -1;   // the first PCR of the current run (a wrap begins a new one)
  long long last_ = -1;
  long long elapsed_ = 0;  // PCR ticks since origin_
  long long accumulated_ = 0;
  Presented presented_ = Presented::kNone;
  long long presented_time_ = 0;  // the first presentation's time stamp of that kind
  long long latest_time_ = 0;     // the last one's
  long long reported_ = 0;
  uint64_t run_ = 0;
};
