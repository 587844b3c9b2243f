// The stream player's control operations: identifiers, output and sound, trick play.
#include <cstdlib>
#include <limits>
#include <system_error>

#include "native/stream/src/StreamPlayer/StreamPlayer.h"
#include "platform/sync/clock.h"

using namespace stream_player_result;
using KvlThreadLib::AutoLock;

namespace {

// A result counts as success when its top two bits are clear and as an error when both are set.
// Values from 0x40000000 to 0xBFFFFFFF are neither, so !controlOk(r) is a wider test than
// controlIsError(r), and swapping one for the other changes which results stop an operation.
bool controlOk(uint32_t r) { return r <= 0x3FFFFFFF; }
bool controlIsError(uint32_t r) { return r >= 0xC0000000; }

}  // namespace

// ---- forwarding

uint32_t StreamPlayer::IsCrcAvailable(bool* available) {
  return demuxer_->IsCrcAvailable(available);
}
uint32_t StreamPlayer::CreateSectionFilter() { return demuxer_->CreateSectionFilter(); }
uint32_t StreamPlayer::TerminateSectionFilter() { return demuxer_->TerminateSectionFilter(); }
uint32_t StreamPlayer::SetSectionFilter(const IsdbDemuxerSectionHandlerInfoList& list) {
  return demuxer_->SetSectionFilter(list);
}
uint32_t StreamPlayer::SetSubtitlePid(uint16_t pid) { return demuxer_->SetSubtitlePid(pid); }
uint32_t StreamPlayer::SetTextSuperPid(uint16_t pid) { return demuxer_->SetTextSuperPid(pid); }
uint32_t StreamPlayer::SetTotBcd(TotData tot) { return av_player_->SetTotBcd(tot); }
uint32_t StreamPlayer::GetVideoOutputPosition(void** surface, KvRect* input, KvRect* dest,
                                              KvRect* output, VideoAngle* angle) {
  return av_player_->GetVideoOutputPosition(surface, input, dest, output, angle);
}
uint32_t StreamPlayer::SetVideoQualityOption(bool first, bool second) {
  return av_player_->SetVideoQualityOption(first, second);
}
uint32_t StreamPlayer::SetFullsegSubtitleOutputPosition(void* surface, const KvRect& rect,
                                                        FullsegCaptionLayout layout) {
  return av_player_->SetFullsegSubtitleOutputPosition(surface, rect, layout);
}
uint32_t StreamPlayer::SetFullsegTextSuperOutputPosition(void* surface, const KvRect& rect,
                                                         FullsegCaptionLayout layout) {
  return av_player_->SetFullsegTextSuperOutputPosition(surface, rect, layout);
}
uint32_t StreamPlayer::SetOnesegSubtitleOutputPosition(void* surface, const KvRect& rect,
                                                       OnesegSubtitleLayout layout, uint32_t first,
                                                       uint32_t second) {
  return av_player_->SetOnesegSubtitleOutputPosition(surface, rect, layout, first, second);
}
uint32_t StreamPlayer::SetAudioDownMix(bool on) { return av_player_->SetAudioDownMix(on); }
uint32_t StreamPlayer::GetAudioDownMix(bool* on) { return av_player_->GetAudioDownMix(on); }
uint32_t StreamPlayer::SetStereoMode(AudioStereoMode mode) {
  return av_player_ ? av_player_->SetStereoMode(mode) : kNoAvPlayer;
}
uint32_t StreamPlayer::SetAudioDelay(int64_t delay) {
  return av_player_ ? av_player_->SetAudioDelay(delay) : kNoAvPlayer;
}
// Without an AV player the caption calls from here to GetTextSuperInfo answer success and do
// nothing, and the two getters leave *info unwritten. The sound calls above answer kNoAvPlayer
// instead.
uint32_t StreamPlayer::EnableSubtitle(bool on) {
  return av_player_ ? av_player_->EnableSubtitle(on) : kAvOk;
}
uint32_t StreamPlayer::EnableTextSuper(bool on) {
  return av_player_ ? av_player_->EnableTextSuper(on) : kAvOk;
}
uint32_t StreamPlayer::SetSubtitleLanguage(LanguageTag tag) {
  return av_player_ ? av_player_->SetSubtitleLanguage(tag) : kAvOk;
}
uint32_t StreamPlayer::SetTextSuperLanguage(LanguageTag tag) {
  return av_player_ ? av_player_->SetTextSuperLanguage(tag) : kAvOk;
}
uint32_t StreamPlayer::GetSubtitleInfo(CaptionInfo* info) {
  return av_player_ ? av_player_->GetSubtitleInfo(info) : kAvOk;
}
uint32_t StreamPlayer::GetTextSuperInfo(CaptionInfo* info) {
  return av_player_ ? av_player_->GetTextSuperInfo(info) : kAvOk;
}
uint32_t StreamPlayer::SetFontData(CaptionFontType type, const uint8_t* bytes, uint32_t length) {
  return av_player_->SetFontData(type, bytes, length);
}
uint32_t StreamPlayer::SetPlayerOrder(bool first) { return av_player_->SetPlayerOrder(first); }
uint32_t StreamPlayer::SetDualMonoMode(DualMonoMode mode) {
  AutoLock l(player_lock_);
  return av_player_ ? av_player_->SetDualMonoMode(mode) : kNoAvPlayer;
}
uint32_t StreamPlayer::GetDualMonoMode(DualMonoMode* mode) {
  AutoLock l(player_lock_);
  // The player is checked before the pointer, so a null mode without an AV player gives
  // kNoAvPlayer, not kAvBadArgument.
  if (!av_player_) return kNoAvPlayer;
  if (mode == nullptr) return kAvBadArgument;
  return av_player_->GetDualMonoMode(mode);
}
uint32_t StreamPlayer::GetMute(bool* mute) {
  return mute ? av_player_->GetMute(mute) : kBadArgument;
}
uint32_t StreamPlayer::GetVolume(float* volume) {
  return volume ? av_player_->GetVolume(volume) : kBadArgument;
}
uint32_t StreamPlayer::GetPreviewingPcr(uint64_t* pcr) {
  if (pcr == nullptr) return kThreadFailed;
  // A local takes the value because uint64_t need not be the same type as unsigned long long, and
  // pointers to the two do not convert. The caller's value is written even when the call fails.
  unsigned long long value = 0;
  const uint32_t r = av_player_->GetPcr(&value);
  *pcr = value;
  return r;
}
uint32_t StreamPlayer::GetReferenceClock(uint64_t* clock) {
  unsigned long long value = 0;
  const uint32_t r = av_player_->GetReferenceClock(&value);
  if (clock) *clock = r;  // the AV player answers the clock as its result (always 0)
  return kAvOk;
}
// These three calls are accepted and ignored: they answer success without looking at their
// arguments.
uint32_t StreamPlayer::SetFullsegInitializePath(const char*) { return kAvOk; }
uint32_t StreamPlayer::RequestFrameData() { return kAvOk; }
uint32_t StreamPlayer::SetStartStreamingState(int64_t, bool) { return kAvOk; }

// ---- stream identifiers

uint32_t StreamPlayer::SetPcrPid(uint16_t pid) {
  AutoLock l(player_lock_);
  // 0xFFFF is still handed on below, but it does not replace the remembered PID or mark one as
  // chosen.
  if (pid != 0xFFFF) {
    pcr_pid_ = pid;
    pcr_pid_set_ = true;
  }
  uint32_t r = av_player_->SetPcrPid(pid);
  // The AV player is asked first, and the demultiplexer gets the PID when the AV player answers an
  // error. The recorder follows after a success from either, and its answer then becomes the
  // result.
  if (controlIsError(r)) r = demuxer_->SetPcrPid(pid);
  if (controlOk(r) && fsRecorderReady() && fsRecorderWanted()) r = fs_rec_->SetPcrPid(pid);
  return r;
}

uint32_t StreamPlayer::SetAudioPid(uint16_t pid) {
  AutoLock l(player_lock_);
  if (pid != 0xFFFF) {
    // The re-read comes before the new PID is handed on, so that the chosen sound starts from the
    // place where playback began. It runs under player_lock_, which seekInternal expects of this
    // caller.
    if (reread_) rereadFromStart();
    audio_pid_ = pid;
    audio_pid_set_ = true;
  }
  const uint32_t r = av_player_->SetAudioPid(pid);
  if (!controlIsError(r)) return r;
  // In a one-segment recording, readPositionSeek may already have given the demultiplexer this PID
  // from the recorder's list. A PID it already has is then reported as done instead of being set
  // again.
  if (mode_ == kStreamLayerModeOnesegFile && sd_rec_) {
    uint16_t current = 0xFFFF;
    if (controlOk(demuxer_->GetAudioPid(&current)) && current == pid) return kOk;
  }
  return demuxer_->SetAudioPid(pid);
}

uint32_t StreamPlayer::SetVideoPid(uint16_t pid) {
  AutoLock l(player_lock_);
  if (pid != 0xFFFF) {
    if (reread_) rereadFromStart();
    video_pid_ = pid;
    video_pid_set_ = true;
  }
  const uint32_t r = av_player_->SetVideoPid(pid);
  if (!controlIsError(r)) return r;
  // Same shortcut as in SetAudioPid: a PID the demultiplexer already took from the recorder's list
  // is not set a second time.
  if (mode_ == kStreamLayerModeOnesegFile && sd_rec_) {
    uint16_t current = 0xFFFF;
    if (controlOk(demuxer_->GetVideoPid(&current)) && current == pid) return kOk;
  }
  return demuxer_->SetVideoPid(pid);
}

uint32_t StreamPlayer::SetTsId(uint16_t id) {
  AutoLock l(player_lock_);
  // Full-segment playback stores 0xFFFF whatever id the caller gives; the other modes keep the id.
  ts_id_ = mode_ == kStreamLayerModeFullsegFile ? 0xFFFF : id;
  ts_id_set_ = true;
  if (fsRecorderReady() && fsRecorderWanted()) fs_rec_->SetTsId(ts_id_);
  return kAvOk;
}

uint32_t StreamPlayer::GetPcr(uint64_t* pcr, int64_t* second) {
  IMediaSample* raw = nullptr;
  uint32_t r = demuxer_->GetPcr(&raw);
  if (!controlOk(r)) return r;
  CComPtr<IMediaSample> sample;
  // Attach takes over the reference that GetPcr handed out, so the sample is released on every
  // return below.
  sample.Attach(raw);
  // Success without a sample is possible here: the result is passed on and the caller's values
  // stay unwritten.
  if (!sample) return r;
  long long time = 0;
  r = sample->GetSampleTime(&time);
  if (!controlOk(r)) return r;
  if (pcr) *pcr = static_cast<uint64_t>(time);
  if (second) *second = 0;
  return r;
}

// ---- output, sound and decoder activation

void StreamPlayer::activateDecoders(bool on) {
  if (isFilePlayback()) return;
  demuxer_->ActivateDecoders(on);
  av_player_->ActivateDecoders(on);
}

uint32_t StreamPlayer::SetVideoOutputPosition(void* surface, const KvRect& input,
                                              const KvRect& dest, const KvRect& output,
                                              VideoAngle angle) {
  AutoLock l(output_lock_);
  if (surface != nullptr) {
    if (!surface_set_) {
      surface_set_ = true;
      // With sound audible the decoders are already on, so a new surface switches them on just for
      // a silent player.
      if (!audible_) activateDecoders(true);
    }
  } else {
    surface_set_ = false;
    if (!audible_) activateDecoders(false);
  }
  return av_player_->SetVideoOutputPosition(surface, input, dest, output, angle);
}

uint32_t StreamPlayer::SetMute(bool mute) {
  AutoLock l(output_lock_);
  // The two flags have opposite senses, so equality means a change: mute = true while audible_ is
  // true turns the sound off. A repeated call with the same value leaves the decoders alone but is
  // still forwarded.
  if (mute == audible_) {
    audible_ = !mute;
    if (!surface_set_) activateDecoders(!mute);
  }
  uint32_t r = av_player_->SetMute(mute);
  if (controlOk(r)) r = demuxer_->SetMute(mute);
  return r;
}

uint32_t StreamPlayer::SetVolume(float volume) {
  AutoLock l(output_lock_);
  // Volume 0 counts as inaudible, through the same flag that SetMute uses, so it can switch the
  // decoders off when no surface is set.
  const bool audible = volume != 0.0f;
  if (audible != audible_) {
    audible_ = audible;
    if (!surface_set_) activateDecoders(audible);
  }
  return av_player_->SetVolume(volume);
}

// ---- trick play

uint32_t StreamPlayer::Play() {
  AutoLock l(player_lock_);
  // Fast forward is ended and its thread joined before the state is touched, because that thread
  // pauses, seeks and plays without holding player_lock_.
  terminateFastForwardLoop(true);
  return playInternal(true, false);
}

uint32_t StreamPlayer::Pause() {
  AutoLock l(player_lock_);
  terminateFastForwardLoop(true);
  const uint32_t r = pauseInternal(true);
  // A demultiplexer that did not come to rest leaves the player playing: say so.
  return controlIsError(r) ? r : kAvOk;
}

uint32_t StreamPlayer::SetPlayRate(uint32_t rate) {
  AutoLock l(player_lock_);
  // The rate can be changed while a recording is paused or stopped, not while it plays.
  if (isFilePlayback() && (play_state_ == 1 || play_state_ == 2))
    return av_player_->SetPlayRate(rate);
  return kNotAllowed;
}

uint32_t StreamPlayer::FastForward(int32_t seconds_per_step) {
  AutoLock l(player_lock_);
  terminateFastForwardLoop(true);
  int64_t position = 0, duration = 0;
  // GetCurrentPosition refuses everything but file playback, so a live player leaves here with
  // kNotAllowed. player_lock_ is recursive, which lets these public calls be used under it.
  uint32_t r = GetCurrentPosition(&position);
  if (!controlOk(r)) return r;
  r = GetDuration(&duration);
  if (!controlOk(r)) return r;
  // The start values and state 1 are set before the thread exists, and the thread's first step is
  // to take this mutex, so it sees them complete. The earlier terminateFastForwardLoop has joined
  // any old thread; assigning to a std::thread that is still joinable would end the program.
  std::lock_guard<std::mutex> f(ff_mutex_);
  ff_step_ = seconds_per_step;
  ff_position_ = position;
  ff_duration_ = duration;
  ff_state_ = 1;
  try {
    ff_thread_ = std::thread(&StreamPlayer::fastForwardLoop, this);
  } catch (const std::system_error&) {
    ff_state_ = 0;
    return kThreadFailed;
  }
  return r;
}

uint32_t StreamPlayer::Seek(AVPlayerSeekReferencePosition reference, int64_t milliseconds) {
  AutoLock l(player_lock_);
  terminateFastForwardLoop(true);
  int64_t landed = 0;
  const uint32_t r = seekInternal(reference, milliseconds, false, true, &landed);
  if (controlOk(r)) {
    start_position_ = landed;  // where reading started again
    std::lock_guard<std::recursive_mutex> c(callback_lock_);
    // After a seek the end can be reached again, so its notification is armed anew.
    eos_notified_ = false;
  }
  return r;
}

uint32_t StreamPlayer::recorderDuration(uint32_t* duration, bool* available) {
  *duration = 0;
  *available = false;
  if (mode_ == kStreamLayerModeOnesegFile && sd_rec_) {
    *available = true;
    return sd_rec_->GetDurationMsec(duration);
  }
  if (mode_ == kStreamLayerModeFullsegFile && fsRecorderReady()) {
    *available = true;
    return fs_rec_->GetDurationMsec(duration);
  }
  // With no usable recorder the answer is success with a duration of 0 and *available false.
  // Callers that must tell this from an empty recording have to look at the flag.
  return kAvOk;
}

uint32_t StreamPlayer::GetCurrentPosition(int64_t* milliseconds) {
  AutoLock l(player_lock_);
  if (!isFilePlayback() || play_state_ > 2) return kNotAllowed;
  if (milliseconds == nullptr) return kAvOk;
  uint32_t duration = 0;
  bool available = false;
  const uint32_t r = recorderDuration(&duration, &available);
  if (!controlOk(r)) return r;
  long long position = 0;
  // The position is capped at the recorder's duration: 61000 ms in a recording of 60000 ms is
  // reported as 60000. Without a usable recorder the duration is 0, so the answer is never above
  // 0.
  av_player_->GetCurrentPosition(&position);
  *milliseconds = std::min<int64_t>(position, duration);
  return r;
}

uint32_t StreamPlayer::GetDuration(int64_t* milliseconds) {
  AutoLock l(player_lock_);
  if (!isFilePlayback()) return kNotAllowed;
  uint32_t duration = 0;
  bool available = false;
  const uint32_t r = recorderDuration(&duration, &available);
  // Without a usable recorder the caller's value stays unwritten although the result is a success.
  if (available && milliseconds) *milliseconds = duration;
  return r;
}

uint32_t StreamPlayer::GetResumePosition(int64_t* milliseconds) {
  AutoLock l(player_lock_);
  if (!isFilePlayback()) return kNotAllowed;
  uint32_t position = 0;
  uint32_t r = kAvOk;
  if (mode_ == kStreamLayerModeOnesegFile && sd_rec_)
    r = sd_rec_->GetResumePosMsec(&position);
  else if (mode_ == kStreamLayerModeFullsegFile && fsRecorderReady())
    r = fs_rec_->GetResumePosMsec(&position);
  else
    return kAvOk;
  if (milliseconds) *milliseconds = position;
  return r;
}

uint32_t StreamPlayer::GetCurrentPMTPID(uint16_t* pid) {
  AutoLock l(player_lock_);
  if (!isFilePlayback()) return kNotAllowed;
  if (pid) *pid = 0xFFFF;
  if (mode_ == kStreamLayerModeOnesegFile) {
    if (!sd_rec_) return kAvOk;
    SdCurrentPIDList list{};
    const uint32_t r = sd_rec_->GetCurrentPIDList(&list);
    // Entry 0 of the recorder's list is the PMT PID; readPositionSeek uses further entries of the
    // same list for the streams.
    if (controlOk(r) && pid) *pid = list.pids[0];
    return r;
  }
  if (fsRecorderReady()) return kNotPresent;
  return kAvOk;
}

uint32_t StreamPlayer::GetStopStreamingPosition(int64_t* milliseconds) {
  AutoLock l(player_lock_);
  if (milliseconds) *milliseconds = stop_position_;
  return kAvOk;
}

uint32_t StreamPlayer::SetResumePosition(AVPlayerSeekReferencePosition reference,
                                         int64_t milliseconds) {
  AutoLock l(player_lock_);
  // A negative stop_position_ means that no stop has stored a place yet, so there is nothing to
  // move.
  if (!isFilePlayback() || streaming_ || stop_position_ < 0) return kNotAllowed;
  uint32_t duration = 0;
  bool available = false;
  const uint32_t r = recorderDuration(&duration, &available);
  if (!available) return kNotAllowed;
  if (!controlOk(r)) return r;
  const int64_t base = reference == kSeekFromCurrent ? stop_position_ : 0;
  const int64_t most = std::numeric_limits<int64_t>::max();
  // The sum is held at the largest int64_t instead of overflowing. base is never negative here, so
  // neither the subtraction nor adding a negative offset can overflow.
  const int64_t place = milliseconds > most - base ? most : base + milliseconds;
  // With a stop at 40000 in a recording of 60000 ms, +15000 from the current place gives 55000,
  // while +25000 gives 65000, which is past the end and becomes 0. The result is below a 32-bit
  // duration, so the casts below lose nothing.
  const int64_t resume = place < 0 || place >= duration ? 0 : place;
  const uint32_t w = mode_ == kStreamLayerModeOnesegFile
                         ? sd_rec_->SetResumePosMsec(static_cast<uint32_t>(resume))
                         : fs_rec_->SetResumePosMsec(static_cast<uint32_t>(resume));
  // The stored place becomes the new base, so a second move relative to the current place starts
  // from this one.
  if (controlOk(w)) stop_position_ = resume;
  return w;
}

// Stops the run loop and the decode workers, keeping what is queued.
uint32_t StreamPlayer::pauseInternal(bool pause_av) {
  {
    AutoLock pause(pause_lock_);
    {
      std::lock_guard<std::mutex> l(run_mutex_);
      // With the run loop already stopped this is a success that changes nothing, play_state_
      // included.
      if (run_stop_ == 1) return kSourceOk;
      // Cancelling the wait for a free input sample lets a blocked run loop return; without it the
      // join below could wait forever. The cancel is withdrawn after the join, as earlier the loop
      // could start waiting again.
      demuxer_->CancelGetInputSample(true);
      run_stop_ = 1;
    }
    demuxer_->SwitchStreamingState(ISDBDemuxer::kPaused);
    // run_mutex_ is released by now, so that a run loop reading its flags under it can still
    // finish.
    if (run_thread_.joinable()) run_thread_.join();
    demuxer_->CancelGetInputSample(false);
    // The input under way is finished first, however long a loaded machine takes; 2 s
    // without any progress means the demultiplexer is stuck.
    const uint32_t r = demuxer_->WaitSleepProcessTsPacket(2000);
    if (controlIsError(r)) {
      // Stuck: the player plays on, so its run loop comes back.
      demuxer_->SwitchStreamingState(ISDBDemuxer::kStreaming);
      std::lock_guard<std::mutex> l(run_mutex_);
      run_stop_ = 0;
      try {
        run_thread_ = std::thread(&StreamPlayer::runLoop, this);
      } catch (const std::system_error&) {
        run_stop_ = 1;
      }
      return r;
    }
  }
  // Reached once the demultiplexer is at rest. The stuck path above returns earlier, so there the
  // workers, the AV player and play_state_ stay as they were.
  stopWorkers();
  if (pause_av) av_player_->Pause();
  play_state_ = 1;
  return kAvOk;
}

uint32_t StreamPlayer::playInternal(bool resume_av, bool video_only) {
  uint32_t r = kAvOk;
  {
    AutoLock pause(pause_lock_);
    {
      std::lock_guard<std::mutex> l(run_mutex_);
      // A run loop that is already wanted is left alone, and neither the AV player nor the workers
      // are started again.
      if (run_stop_ != 1) return kSourceOk;
    }
    // A thread that has finished stays joinable until it is joined, and assigning a new thread
    // over it would end the program.
    if (run_thread_.joinable()) run_thread_.join();
    demuxer_->SwitchStreamingState(ISDBDemuxer::kStreaming);
    std::lock_guard<std::mutex> l(run_mutex_);
    run_stop_ = 0;
    try {
      run_thread_ = std::thread(&StreamPlayer::runLoop, this);
    } catch (const std::system_error&) {
      run_stop_ = 1;
      return kThreadFailed;
    }
  }
  // Seeks pass false: while playing, seekInternal has already called the AV player's Seek, and a
  // single picture is shown without resuming playback.
  if (resume_av) {
    r = av_player_->Play();
    if (!controlOk(r)) return r;
  }
  startWorkers(video_only);
  play_state_ = 0;
  return r;
}

// The recording read ahead before the first stream was chosen (its sections were needed to
// choose it) is read again from where playback started: the clock had run on with it, so its
// sound and pictures, handed over now, would come too late and be dropped. Nothing of them was
// decoded yet, so the restart shows nothing twice.
void StreamPlayer::rereadFromStart() {
  // Cleared before anything else, so one choice of a stream uses it up even when the player is not
  // playing or the seek fails.
  reread_ = false;
  if (play_state_ != 0) return;
  int64_t landed = 0;
  if (controlOk(seekInternal(kSeekFromStart, start_position_, false, false, &landed))) {
    std::lock_guard<std::recursive_mutex> c(callback_lock_);
    // Reading ahead may already have reached the end, so its notification is armed for the second
    // pass.
    eos_notified_ = false;
  }
}

uint32_t StreamPlayer::validSeekPosition(AVPlayerSeekReferencePosition reference, int64_t offset,
                                         int64_t* target) {
  uint32_t duration = 0;
  bool available = false;
  const uint32_t r = recorderDuration(&duration, &available);
  long long current = 0;
  av_player_->GetCurrentPosition(&current);
  const int64_t c = static_cast<uint32_t>(current);
  const int64_t d = duration;
  // In a recording of 5000 ms or less an offset other than 0 leaves *target untouched.
  // seekInternal starts it at 0, so such a seek goes to the beginning: duration 4000 and offset
  // 2000 give 0.
  if (offset != 0 && d < 5001) return kAvOk;
  int64_t t = offset + (reference == kSeekFromCurrent ? c : 0);
  if (t < 0) t = 0;
  // Seeks stay at least 5 s before the end. At 50000 in a recording of 60000 ms, +10000 gives
  // 60000 and is pulled back to 55000.
  if (d >= 5000 && t > d - 5000) t = d - 5000;
  *target = t;
  return r;
}

uint32_t StreamPlayer::seekInternal(AVPlayerSeekReferencePosition reference, int64_t offset,
                                    bool from_fast_forward, bool search, int64_t* landed) {
  *landed = offset;
  if (!isFilePlayback() || play_state_ > 2) return kNotAllowed;
  // The state on entry is kept because pauseInternal and playInternal change play_state_; it
  // decides below whether to show one picture, play on or do neither.
  const int entry = play_state_;
  int64_t target = 0;
  uint32_t r = validSeekPosition(reference, offset, &target);
  if (entry != 2 && controlOk(r)) {
    r = pauseInternal(true);
    // A pause that timed out leaves the player playing: its buffers stay (clearing them would
    // also wait for the demultiplexer that is still busy).
    if (controlOk(r)) {
      demuxer_->ClearBuffers();
      emptyQueues();
    }
  }
  // readPositionSeek replaces target with the place where the recorder landed. The AV player is
  // told both that place and the one asked for.
  const int64_t requested = target;
  IndexEntry index;
  if (controlOk(r)) {
    r = readPositionSeek(&target, search);
    index = indexEntryAt(target);
    if (!from_fast_forward) {
      // After a clock sample of the old position still being handed on, never before it.
      std::lock_guard<std::mutex> g(pcr_lock_);
      av_player_->SetSeekMsec(target, requested);
      av_player_->SetIndexEntry(index.time, index.clock);
    }
  }
  if (play_state_ != 2) {
    if (entry == 1) {
      // A paused seek shows the picture at the new place. Full-segment playback skips this when
      // its video decoder is inactive, since no picture would come.
      const bool show = mode_ != kStreamLayerModeFullsegFile || av_player_->IsVideoDecoderActive();
      // presentCurrentOnePicture can release player_lock_ while it waits, so a stop may run in
      // between. Comparing the count of stops reveals it even if the player has been started again
      // since.
      const uint64_t stops = stops_;
      if (show) {
        if (!from_fast_forward) av_player_->StartSkipDecode();
        av_player_->PresentOnePicture();
        if (controlOk(r)) r = presentCurrentOnePicture(target, from_fast_forward);
      }
      if (stops_ != stops) {
        // Stopped while the picture was awaited.
        *landed = target;
        return kNotAllowed;
      }
      if (from_fast_forward) {
        // Fast forward sets the AV player's position here, after the picture, and not before it as
        // an ordinary seek does.
        av_player_->SetSeekMsec(target, requested);
        av_player_->SetIndexEntry(index.time, index.clock);
      } else if (show) {
        av_player_->StopSkipDecode();
      }
    } else if (entry == 0) {
      if (controlOk(r)) {
        // Once playing, the samples of the old place are gone, so the AV player is moved to the
        // landing place before the run loop and workers start again.
        r = av_player_->Seek(kSeekFromStart, target);
        if (controlOk(r)) r = playInternal(false, false);
      }
      if (from_fast_forward) {
        av_player_->SetSeekMsec(target, requested);
        av_player_->SetIndexEntry(index.time, index.clock);
      }
    }
  }
  *landed = target;
  if (controlOk(r)) {
    for (Validation* v : {&video_check_, &audio_check_}) {
      std::lock_guard<std::mutex> lv(v->lock);
      // The sample times jump with the seek, so both checks must take a new base; against the old
      // one, good samples could count as late or backward.
      v->times.rebase = true;
    }
  }
  return r;
}

StreamPlayer::IndexEntry StreamPlayer::indexEntryAt(int64_t milliseconds) {
  const auto ms = static_cast<uint32_t>(std::max<int64_t>(0, milliseconds));
  uint64_t time = 0, clock = 0;
  bool known = false;
  if (mode_ == kStreamLayerModeFullsegFile && fsRecorderReady())
    known = fs_rec_->IndexEntryClock(ms, &time, &clock);
  else if (mode_ == kStreamLayerModeOnesegFile && sd_rec_)
    known = sd_rec_->IndexEntryClock(ms, &time, &clock);
  if (!known) return {};
  // The recorder counts in 90 kHz ticks and the AV player in 27 MHz, hence the factor 300: 900000
  // ticks (10 s) become 270000000.
  return {static_cast<long long>(time) * 300, static_cast<long long>(clock) * 300};
}

uint32_t StreamPlayer::readPositionSeek(int64_t* position, bool search) {
  auto clamp = [](int64_t v) { return static_cast<uint32_t>(std::max<int64_t>(0, v)); };
  if (mode_ == kStreamLayerModeFullsegFile && fsRecorderReady()) {
    const int64_t requested = *position;
    // The two-way correction is for ordinary searching seeks; fast-forward steps take a single
    // SeekPosition call with the caller's search flag.
    const bool correct = !fastForwardRunning() && search;
    uint32_t p = clamp(requested);
    uint32_t r;
    bool taken = false;
    if (correct) {
      r = fs_rec_->SeekPosition(&p, false);
      if (!controlOk(r)) {
        *position = p;
        return r;
      }
      // A plain seek is tried first and kept if it lands over 2 s late. For a request of 30000,
      // landing at 33000 is kept, while 30500 leads to a second seek with search on.
      taken = p > requested + 2000;
    }
    if (!taken) {
      p = clamp(requested);
      r = fs_rec_->SeekPosition(&p, search);
      if (!controlOk(r)) {
        *position = p;
        return r;
      }
      // If the search lands over 2 s early, the plain seek is repeated and its landing used. For a
      // request of 30000, 27000 is given up and 29000 is kept.
      if (correct && p + 2000 < requested) {
        p = clamp(requested);
        r = fs_rec_->SeekPosition(&p, false);
        if (!controlOk(r)) {
          *position = p;
          return r;
        }
      }
    }
    // The position itself is not used; the read serves to make the seek fail when the recorder
    // cannot tell where it is.
    uint32_t current = 0;
    const uint32_t rc = fs_rec_->GetCurrentPosMsec(&current);
    if (!controlOk(rc)) {
      *position = p;
      return rc;
    }
    uint16_t pid = 0xFFFF;
    // The PCR PID can differ at the new place, so the demultiplexer is told before reading goes
    // on. A recorder that does not know it does not fail the seek.
    if (controlOk(fs_rec_->GetSeekPcrPid(&pid)) && pid != 0xFFFF) demuxer_->SetPcrPid(pid);
    *position = p;
    return r;
  }
  if (mode_ == kStreamLayerModeOnesegFile && sd_rec_) {
    uint32_t p = clamp(*position);
    const uint32_t r = sd_rec_->SeekPosition(&p, search);
    *position = p;
    if (!controlOk(r)) return r;
    SdCurrentPIDList list{};
    if (controlOk(sd_rec_->GetCurrentPIDList(&list))) {
      // 0 and 0xFFFF stand for a stream that is not given, and the demultiplexer then keeps the
      // PID it has. Entries 1, 2, 3 and 5 are PCR, video, sound and subtitles.
      auto give = [](uint16_t pid) { return pid != 0 && pid != 0xFFFF; };
      if (give(list.pids[1])) demuxer_->SetPcrPid(list.pids[1]);
      if (give(list.pids[2])) demuxer_->SetVideoPid(list.pids[2]);
      if (give(list.pids[3])) demuxer_->SetAudioPid(list.pids[3]);
      if (give(list.pids[5])) demuxer_->SetSubtitlePid(list.pids[5]);
    }
    return r;
  }
  return kAvOk;
}

uint32_t StreamPlayer::presentCurrentOnePicture(int64_t position, bool from_fast_forward) {
  {
    AutoLock q(queue_lock_);
    presenting_one_picture_ = true;
  }
  // Reset before playback starts; done later, it could wipe out the signal of a picture that
  // arrived at once.
  picture_event_.Reset();
  const uint64_t stops = stops_;
  uint32_t r = playInternal(false, true);
  if (controlOk(r)) {
    // Other control calls may run while the picture is awaited.
    if (!from_fast_forward) player_lock_.Unlock();
    // A picture that does not come within 2 s is no failure: the steps below run the same way.
    picture_event_.Wait(2000);
    if (!from_fast_forward) player_lock_.Lock();
    // A stop in the meantime ends the seek: nothing of the player is started again.
    if (stops_ != stops) {
      AutoLock q(queue_lock_);
      presenting_one_picture_ = false;
      return kNotAllowed;
    }
    r = pauseInternal(false);
  }
  // To show one picture the run loop has read past it. What it read is dropped and the recorder is
  // set back to the position, so that later playback starts there and not further on.
  demuxer_->ClearBuffers();
  emptyQueues();
  if (controlOk(r)) {
    int64_t p = position;
    r = readPositionSeek(&p, false);
  }
  AutoLock q(queue_lock_);
  presenting_one_picture_ = false;
  return r;
}

bool StreamPlayer::fastForwardRunning() {
  std::lock_guard<std::mutex> f(ff_mutex_);
  return ff_state_ == 1;
}

void StreamPlayer::terminateFastForwardLoop(bool quiet) {
  {
    std::lock_guard<std::mutex> f(ff_mutex_);
    // State 0 means there is no thread. A loop that ended by itself is in state 2 and still has to
    // be joined here.
    if (ff_state_ == 0) return;
    if (ff_state_ == 1) {
      ff_state_ = 2;
      ff_quiet_ = quiet;
    }
  }
  ff_cond_.notify_all();
  // ff_mutex_ is free during the join because the loop needs it to finish. Callers hold
  // player_lock_ here, so code run by the loop must not wait for that lock, or both threads would
  // hang.
  if (ff_thread_.joinable()) ff_thread_.join();
  std::lock_guard<std::mutex> f(ff_mutex_);
  ff_state_ = 0;
  ff_quiet_ = false;
}

// One step per second of monotonic time: the wait is measured on the clock, not on the
// processor time the process spent.
void StreamPlayer::fastForwardLoop() {
  int64_t position, duration, step;
  {
    std::lock_guard<std::mutex> f(ff_mutex_);
    position = ff_position_;
    duration = ff_duration_;
    step = static_cast<int64_t>(ff_step_) * 1000;
  }
  uint32_t r = pauseInternal(true);
  // Skip decoding stays on for the whole run; seekInternal leaves it alone for fast-forward steps,
  // and it ends after the loop.
  av_player_->StartSkipDecode();
  auto& clock = zeph::sync::Clock::current();
  auto last = clock.now();
  while (controlOk(r) && step != 0) {
    position += step;
    enum { kNone, kEnd, kStart } mark = kNone;
    int64_t target = position;
    // Seeks cannot go past duration - 5000, so a step that reaches this zone is the last one. With
    // 60000 ms, going from 50000 by +10 s gives 60000, which is at least 55000, and marks the end.
    if (step > 0 && position >= duration - 5000) {
      target = duration;
      mark = kEnd;
    } else if (step < 0 && position < 5001) {
      target = 0;
      mark = kStart;
    }
    int64_t landed = 0;
    r = seekInternal(kSeekFromStart, target, true, step < 0, &landed);
    if (!controlOk(r)) break;
    // Landing over 2 s off in the way of travel means there is nothing further to step to: aiming
    // forward at 40000 and landing at 37000 marks the end, aiming back at 30000 and landing at
    // 33000 marks the start. Smaller differences are ignored and the next step counts from the
    // target, so they do not add up.
    if (std::llabs(target - landed) >= 2001) {
      if (step > 0 && target > landed) mark = kEnd;
      if (step < 0 && target < landed) mark = kStart;
      position = landed;
    } else {
      position = target;
    }
    if (mark == kEnd) {
      bool quiet;
      {
        std::lock_guard<std::mutex> f(ff_mutex_);
        quiet = ff_quiet_;
      }
      // A control call that ends fast forward quietly must not be answered with an end-of-stream
      // event.
      if (!quiet) raise(kStreamEventEndOfStream, 1);
      break;
    }
    if (mark == kStart) {
      StreamCallbackInstance(kStreamEventStartOfStream, nullptr);
      break;
    }
    std::unique_lock<std::mutex> f(ff_mutex_);
    // The time the seek took counts towards the second: after 300 ms of seeking the wait is 700
    // ms, and after more than 1 s the next step follows at once. Leaving state 1 ends the wait
    // early.
    const auto deadline =
        zeph::sync::Deadline::after(last + std::chrono::seconds(1) - clock.now(), clock);
    zeph::sync::waitUntil(ff_cond_, f, deadline, [&] { return ff_state_ != 1; });
    last = clock.now();
    if (ff_state_ != 1) break;
  }
  av_player_->StopSkipDecode();
  {
    std::lock_guard<std::mutex> f(ff_mutex_);
    // The state stays 2, not 0, so that the next terminateFastForwardLoop knows there is a thread
    // to join.
    ff_state_ = 2;
  }
  ff_cond_.notify_all();
}
