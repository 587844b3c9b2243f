// The playback position of a recording in milliseconds, on the time of its pictures: the time
// stamp of the picture presented last (the sound's where no picture is shown) less that of the
// recording's first picture; before anything of a new place is presented the target holds, and
// only after 5 s with nothing presented the clock's value less it (the PCR, over wraps and jumps
// back) counts. Without the first picture's time stamp, the seek base plus how far the clock ran
// past the first picture presented after the seek (the first sound where no picture is shown).
// The seek target is held until something of the new place is
// presented; the position never goes back within one run.
// Where the recording's PCR index is known (the clock of its first entry and of the entry each
// run reads from), times are counted as the index counts them: within a stretch of the clock the
// index's time runs with it; a jump (back, or on by more than 3 s) begins a new stretch that
// carries on from the index's time of the clock's last value before it, as the recorder's index
// does. Presented time stamps move to the next stretch when they jump too, so positions, seeks
// and the length agree across the recording's discontinuities.
#pragma once

#include <cstdint>
#include <deque>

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
  // The clock value (27 MHz) of the PCR index's first entry, or a negative value when unknown.
  void SetIndexOrigin(long long clock);
  // The PCR-index entry the run (begun by the last SetSeekTime) reads from: its index time and
  // the clock value its packet carried (27 MHz each).
  void SetIndexEntry(long long time, long long clock);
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
  // A place on the index's time: a clock value, and the index's time there.
  struct Stretch {
    long long clock = 0;
    long long time = 0;
    long long timeOf(long long t) const;
  };

  long long positionLocked() const;
  void indexClock(long long t);
  bool indexedLocked() const { return indexed_ && index_origin_ >= 0 && picture_origin_ >= 0; }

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
  long long index_origin_ = -1;
  bool indexed_ = false;
  bool entry_reached_ = false;
  long long index_last_ = 0;   // the clock's last value counted on the index
  Stretch clock_;              // the clock's stretch
  std::deque<Stretch> ahead_;  // stretches the clock began that the presentation has not reached
  Stretch shown_;              // the presented time stamps' stretch
};
