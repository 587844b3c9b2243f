#include "native/stream/src/AVSync/AVSync.h"

#include <algorithm>
#include <chrono>

#include "platform/sync/clock.h"

using namespace avsync_result;

namespace {

constexpr long long kPcrRange = 0x25800000000LL;  // 2^33 x 300
constexpr long long kPcrHalfRange = kPcrRange / 2;
// The largest wait in microseconds that converts to nanoseconds.
constexpr int64_t kMaxWaitUs = 9223372036854775LL;
constexpr int64_t kFineNs = 5000000;  // the last part of a wait, slept precisely
constexpr int64_t kCoarseMinNs = 1000000;
constexpr int64_t kFollowAheadUs = 1000000;  // the most that pictures follow sound ahead
constexpr int64_t kJumpBackUs = 3000000;     // lateness that means the time stamps went back

// Sleeps until deadline on the process clock without holding any of the caller's locks.
void sleepUntil(zeph::sync::Clock& clock, zeph::sync::TimePoint deadline) {
  std::mutex mutex;
  std::condition_variable_any cond;
  std::unique_lock<std::mutex> lock(mutex);
  while (clock.now() < deadline) clock.waitUntil(cond, lock, deadline);
}

int64_t microsecondsSince(zeph::sync::TimePoint start, zeph::sync::TimePoint now) {
  return std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
uint32_t AVSync::SetVideoDecoder(VideoDecoder* decoder) {
  if (!decoder) return kBadArgument;
  video_decoder_ = decoder;
  return kOk;
}

long long AVSync::GetClock() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             zeph::sync::Clock::current().now().time_since_epoch())
      .count();
}

long long AVSync::CalcWraparoundDiff(long long a, long long b) {
  const long long d = a - b;
  if (b < a) return d < kPcrHalfRange ? d : d - kPcrRange;
  return d <= -kPcrHalfRange ? d + kPcrRange : d;
}

uint32_t AVSync::DestroyInstance(AVSync* sync) {
  if (sync) sync->Release();
  return kOk;
}

// ---------------------------------------------------------------------------------------------
AVSyncKorvel::AVSyncKorvel() = default;
AVSyncKorvel::~AVSyncKorvel() = default;

uint32_t AVSyncKorvel::Init(AVSyncInitInfo*) {
  {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    anchored_ = false;
    prev_valid_ = false;
    clock_started_ = false;
    first_pcr_wait_spent_[0] = first_pcr_wait_spent_[1] = false;
  }
  clock_errors_ = 0;
  late_pictures_ = 0;
  last_video_delay_ = 600000;
  std::fill(std::begin(lag_ring_), std::end(lag_ring_), 600000);
  lag_sum_ = 6000000;
  lag_index_ = 0;
  first_ = true;
  return kOk;
}

uint32_t AVSyncKorvel::Terminate() {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  rate_ = 1.0L;
  return kOk;
}

uint32_t AVSyncKorvel::EnableSyncClock(bool on) {
  if (on) {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    if (state_ == kStopped) {
      state_ = kEnabled;
      anchored_ = false;
      prev_valid_ = false;
      first_pcr_wait_spent_[0] = first_pcr_wait_spent_[1] = false;
    }
  }
  return kOk;
}

int64_t AVSyncKorvel::CalcPtsDelay(int64_t time, int64_t now) const {
  // Two steps, so that the distance from the base may exceed half the PCR range.
  auto delay = [&](int64_t base_pcr, int64_t base_host, int64_t last_pcr) {
    const long long ticks =
        CalcWraparoundDiff(last_pcr, base_pcr) + CalcWraparoundDiff(time, last_pcr);
    const auto offset = static_cast<int64_t>((static_cast<long double>(ticks) / rate_ + 13) / 27);
    return base_host + offset - now;
  };
  const int64_t current = delay(base_pcr_, base_host_, last_pcr_);
  if (!prev_valid_) return current;
  // A sample of the timeline before the jump is due on that timeline.
  const int64_t before = delay(prev_base_pcr_, prev_base_host_, prev_last_pcr_);
  return std::llabs(before) < std::min<int64_t>(std::llabs(current), 3000000) ? before : current;
}

uint32_t AVSyncKorvel::CalcWaitTime(int64_t time, int64_t limit, int64_t* wait) const {
  *wait = CalcPtsDelay(time, GetClock());
  if (*wait < 0) return kLate;
  if (*wait >= limit) return kTooFarAhead;
  return kOk;
}

uint64_t AVSyncKorvel::CancelCount(AVSyncType type) const {
  switch (type) {
    case kAVSyncTypeAudio:
      return audio_cancels_;
    case kAVSyncTypeVideo:
      return video_cancels_;
    case kAVSyncTypeSubtitle:
      return subtitle_cancels_;
    default:
      return 0;
  }
}

bool AVSyncKorvel::Ended(AVSyncType type, uint64_t since) const {
  return state_ == kEnabled || state_ == kStopped || CancelCount(type) != since;
}

uint32_t AVSyncKorvel::WaitUs(int64_t wait, int64_t limit, int64_t tolerance, AVSyncType type,
                              uint64_t since) {
  if (wait > limit) return kOk;
  if (wait > kMaxWaitUs) return kCancelled;
  zeph::sync::Clock& clock = zeph::sync::Clock::current();
  const zeph::sync::TimePoint start = clock.now();
  const int64_t whole_ns = wait * 1000;
  const zeph::sync::TimePoint end = start + std::chrono::nanoseconds(whole_ns);
  const int64_t coarse_ns = whole_ns > kFineNs ? whole_ns - kFineNs : whole_ns;
  uint32_t result = kOk;
  {
    std::unique_lock<std::mutex> lock(clock_mutex_);
    if (coarse_ns > kCoarseMinNs) {
      const zeph::sync::TimePoint coarse_end = start + std::chrono::nanoseconds(coarse_ns);
      while (true) {
        if (Ended(type, since)) {
          result = kCancelled;
          break;
        }
        if (clock.now() >= coarse_end) break;
        clock.waitUntil(clock_cond_, lock, coarse_end);
      }
    }
  }
  // The last few milliseconds are slept without the clock lock, so that other threads can
  // compute their due times meanwhile.
  if (result == kOk) {
    const auto left = end - clock.now();
    if (left >= std::chrono::nanoseconds(1) && left <= std::chrono::nanoseconds(5999999))
      sleepUntil(clock, end);
  }
  if (tolerance >= 0 && result == kOk && microsecondsSince(start, clock.now()) > wait + tolerance)
    result = kFailure;
  return result;
}

uint32_t AVSyncKorvel::AwaitFirstPcr(std::unique_lock<std::mutex>& lock, AVSyncType type,
                                     uint64_t since) {
  // Sound and pictures decoded before the clock's first PCR (a start, a play, a seek) wait for
  // it rather than being dropped: read ahead at disk speed, a whole recording's pictures could
  // otherwise be dropped before a loaded machine runs the clock's thread.
  bool& spent = first_pcr_wait_spent_[type == kAVSyncTypeAudio ? 0 : 1];
  if (state_ != kEnabled || spent) return anchored_ ? kOk : kWrongState;
  zeph::sync::Clock& clock = zeph::sync::Clock::current();
  const zeph::sync::TimePoint until = clock.now() + std::chrono::microseconds(kFirstPcrWaitUs);
  while (state_ == kEnabled && CancelCount(type) == since && clock.now() < until)
    clock.waitUntil(clock_cond_, lock, until);
  if (CancelCount(type) != since) return kCancelled;
  if (state_ == kEnabled) spent = true;
  return anchored_ ? kOk : kWrongState;
}

uint32_t AVSyncKorvel::WaitSync(int64_t time, int64_t lead, int64_t limit, AVSyncType type,
                                uint64_t since) {
  int64_t wait = 0;
  uint32_t verdict = kOk;
  {
    std::unique_lock<std::mutex> lock(clock_mutex_);
    if (!anchored_) {
      const uint32_t r = AwaitFirstPcr(lock, type, since);
      if (r != kOk) return r;
    }
    verdict = CalcWaitTime(time, limit, &wait);
  }
  // Time stamps that went back (a broadcast clock that started afresh) reach this before the
  // PCR that moves the clock, which is taken a clock delay after it arrives: sound and pictures
  // wait for the clock to start afresh rather than being dropped as late. Once such a wait has
  // run out without the clock moving, the samples are simply late (a starved machine): the
  // ones after it are dropped at once, not held a second each, until the clock moves.
  if (verdict == kLate && wait <= -kJumpBackUs &&
      (type == kAVSyncTypeAudio || type == kAVSyncTypeVideo)) {
    zeph::sync::Clock& clock = zeph::sync::Clock::current();
    std::unique_lock<std::mutex> lock(clock_mutex_);
    uint64_t& spent = jump_wait_spent_[type == kAVSyncTypeAudio ? 0 : 1];
    const uint64_t generation = base_generation_;
    if (spent == generation) return kLate;
    const zeph::sync::TimePoint until =
        clock.now() + std::chrono::microseconds(std::max<int64_t>(clock_delay_, 0) + 1000000);
    while (base_generation_ == generation && !Ended(type, since) && clock.now() < until)
      clock.waitUntil(clock_cond_, lock, until);
    if (Ended(type, since)) return kCancelled;
    if (base_generation_ == generation) {
      spent = generation;
      return kLate;
    }
    if (!anchored_) return kLate;
    verdict = CalcWaitTime(time, limit, &wait);
  }
  // Sound late by less than 100 ms still plays.
  if (type == kAVSyncTypeAudio && wait >= -99999 && wait <= -1) return kOk;
  if (verdict != kOk) return verdict;
  if (wait - lead > 0) return WaitUs(wait - lead, limit, -1, type, since);
  return kOk;
}

void AVSyncKorvel::BaseMoved() {
  ++base_generation_;
  clock_cond_.notify_all();
}

void AVSyncKorvel::Anchor(int64_t pcr, int64_t wait, int64_t now) {
  base_host_ = last_host_ = now + std::max<int64_t>(wait, 0);
  base_pcr_ = last_pcr_ = pcr;
  BaseMoved();
  anchored_ = true;
  state_ = kFirstWait;
  if (!clock_started_) {
    clock_started_ = true;
    clock_started_host_ = base_host_;
  }
}

uint32_t AVSyncKorvel::SetPcr(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  long long time = 0;
  uint32_t r = sample->GetSampleTime(&time);
  if (!IsStreamSuccess(r)) return r;
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);

  bool keep_base = true;
  int64_t wait = 0;
  int64_t clock_delay = 0;
  {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    clock_delay = clock_delay_;
    const int64_t reanchor_wait = static_cast<int64_t>(500000 / rate_);
    if (anchored_) {
      const bool on_clock = CalcWaitTime(time, 3000000, &wait) == kOk;
      // A PCR marked discontinuous that is off the running clock (late by more than a little,
      // or far ahead) is a new timeline, a splice or a looped stream: the clock starts afresh
      // from it at once, as it is taken when the one before it falls due.
      const bool jumped = discontinuity && !on_clock && (wait < -200000 || wait >= 0);
      if (on_clock) {
        clock_errors_ = 0;
      } else if (jumped || ++clock_errors_ > 10 || wait <= -3000000 || wait >= 0) {
        // Too far ahead, late by 3 s or more, or wrong for too long: start the clock afresh.
        if (jumped)
          wait = 0;
        else if (wait >= -200000)
          wait = reanchor_wait;
        clock_errors_ = 0;
        keep_base = false;
        prev_valid_ = true;
        prev_base_pcr_ = base_pcr_;
        prev_base_host_ = base_host_;
        prev_last_pcr_ = last_pcr_;
        Anchor(time, wait, GetClock());
      }
    } else {
      wait = clock_delay;
      keep_base = false;
      prev_valid_ = false;
      Anchor(time, wait, GetClock());
    }
  }
  if (wait > 0) {
    r = WaitUs(wait, clock_delay + 3000000, 30000);
    if (r != kOk) return r;
  }
  std::lock_guard<std::mutex> lock(clock_mutex_);
  if (state_ == kStopped) return kCancelled;  // cancelled while waiting
  const int64_t now = GetClock();
  last_host_ = now;
  if (keep_base) {
    if (base_pcr_ > time) {
      base_pcr_ = time;
      base_host_ = now;
      BaseMoved();
    }
  } else {
    base_host_ = now;
    BaseMoved();
    state_ = kAnchored;
  }
  last_pcr_ = time;
  anchored_ = true;
  return kOk;
}

uint32_t AVSyncKorvel::GetPcr(long long* pcr) {
  if (!pcr) return kFailure;
  std::lock_guard<std::mutex> lock(clock_mutex_);
  if (!anchored_) return kWrongState;
  // Kept inside the PCR range, also while the clock delay holds the clock before its base.
  long long ticks = (base_pcr_ + 27 * (GetClock() - base_host_)) % kPcrRange;
  if (ticks < 0) ticks += kPcrRange;
  *pcr = ticks / 300;
  return kOk;
}

uint32_t AVSyncKorvel::SyncForAudio(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  bool discontinuity = false;
  sample->GetDiscontinuity(&discontinuity);  // absent: the stream continues
  long long time = 0;
  const uint32_t r = sample->GetSampleTime(&time);
  if (!IsStreamSuccess(r)) return r;
  int64_t audio_delay = 0;
  uint64_t since = 0;
  {
    std::unique_lock<std::mutex> lock(clock_mutex_);
    if (state_ == kStopped || !audio_enabled_) return kWrongState;
    since = audio_cancels_;
    if (state_ == kEnabled) {
      const uint32_t r = AwaitFirstPcr(lock, kAVSyncTypeAudio, since);
      if (r != kOk) return r;
    }
    if (state_ == kAnchored || discontinuity) state_ = kAudioFollowing;
    audio_delay = audio_delay_;
  }
  uint32_t latency_ms = 0;
  {
    std::lock_guard<std::mutex> lock(renderer_mutex_);
    if (audio_renderer_) audio_renderer_->GetLatency(&latency_ms);
  }
  audio_latency_ = static_cast<int64_t>(latency_ms) * 1000;
  return WaitSync(time, audio_latency_ - audio_delay, 6000000, kAVSyncTypeAudio, since);
}

uint32_t AVSyncKorvel::SyncForVideo(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  uint32_t verdict = kOk;
  bool discontinuity = false;
  long long time = 0;
  bool enabled = false;
  int64_t video_delay_setting = 0;
  uint64_t since = 0;
  {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    enabled = video_enabled_;
    since = video_cancels_;
    video_delay_setting = video_delay_;
  }
  bool have_time = false;
  if (!enabled) {
    verdict = kWrongState;
  } else {
    // A picture without the flag continues the stream (the decoding stages set it only on
    // the first picture after a gap).
    sample->GetDiscontinuity(&discontinuity);
    verdict = sample->GetSampleTime(&time);
    if (IsStreamSuccess(verdict)) {
      verdict = kOk;
      have_time = true;
    }
  }

  uint64_t audio_ticks = 0;
  int64_t audio_time = -1;
  {
    std::lock_guard<std::mutex> lock(renderer_mutex_);
    if (audio_renderer_) audio_renderer_->GetSyncInfoAudioRendering(&audio_ticks, &audio_time);
  }
  if (have_time && audio_time == -1 && discontinuity) last_video_delay_ = 600000;

  // Moving average over the last ten lags of the audio output behind the clock.
  int64_t video_delay = 0;
  if (audio_time != -1) {
    int64_t due = 0;
    {
      std::lock_guard<std::mutex> lock(clock_mutex_);
      due = anchored_ ? CalcPtsDelay(audio_time, GetClock()) : 0;
    }
    // Sound heard ahead of the clock (an output that started early) is followed too; sound
    // far ahead is a jump of the time stamps, not an offset of the output.
    const int64_t lag = due > kFollowAheadUs ? 0 : -due;
    if (first_) {
      std::fill(std::begin(lag_ring_), std::end(lag_ring_), lag);
      lag_sum_ = 10 * lag;
      first_ = false;
    }
    lag_sum_ = lag_sum_ - lag_ring_[lag_index_] + lag;
    lag_ring_[lag_index_] = lag;
    lag_index_ = (lag_index_ + 1) % 10;
    video_delay = lag_sum_ / 10;
  } else {
    video_delay = first_ ? 0 : last_video_delay_;
  }

  if (verdict == kOk) {
    verdict = WaitSync(time + 27 * video_delay, video_lead_ - video_delay_setting, 6000000,
                       kAVSyncTypeVideo, since);
    last_video_delay_ = video_delay;
    if (verdict == kOk) {
      if (video_decoder_) video_decoder_->ChangeDecodeSkipLevel(false);
      late_pictures_ = 0;
    } else if (verdict == kLate) {
      ++late_pictures_;
      if (late_pictures_ % 10 == 0 && video_decoder_) video_decoder_->ChangeDecodeSkipLevel(true);
    }
  }

  // No picture before the sound starts (it may have started while this picture waited),
  // unless the clock has run long without any sound.
  if (first_) {
    audio_time = -1;
    {
      std::lock_guard<std::mutex> lock(renderer_mutex_);
      if (audio_renderer_) audio_renderer_->GetSyncInfoAudioRendering(&audio_ticks, &audio_time);
    }
    std::lock_guard<std::mutex> lock(clock_mutex_);
    if (audio_time == -1 && !AudioAbsentTooLong(GetClock())) return kWrongState;
  }
  return verdict;
}

bool AVSyncKorvel::AudioAbsentTooLong(int64_t now) const {
  if (!clock_started_ || !anchored_) return false;
  const auto run = static_cast<long double>(now - clock_started_host_) * rate_;
  return run >= kAudioAbsentUs;
}

uint32_t AVSyncKorvel::SyncForSubtitle(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  long long time = 0;
  uint64_t since = 0;
  {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    if (!subtitle_enabled_) return kWrongState;
    since = subtitle_cancels_;
  }
  const uint32_t r = sample->GetSampleTime(&time);
  if (!IsStreamSuccess(r)) return r;
  // The due time is taken again whenever the clock's base moves (the end of the anchoring wait,
  // a new rate), so that a subtitle is never handed over before the clock reaches it. The wait
  // is one timed wait on the clock to the due time itself.
  constexpr int64_t kLimit = 50000000;
  zeph::sync::Clock& clock = zeph::sync::Clock::current();
  std::unique_lock<std::mutex> lock(clock_mutex_);
  if (!anchored_) return kWrongState;
  for (bool first = true;; first = false) {
    if (!first && (!anchored_ || Ended(kAVSyncTypeSubtitle, since))) return kCancelled;
    int64_t wait = 0;
    const uint32_t verdict = CalcWaitTime(time, kLimit, &wait);
    if (first && verdict != kOk) return verdict;
    wait += subtitle_delay_;
    if (wait <= 0) return kOk;
    if (wait > kMaxWaitUs) return kCancelled;
    const uint64_t base = base_generation_;
    const zeph::sync::TimePoint due = clock.now() + std::chrono::microseconds(wait);
    while (base == base_generation_ && !Ended(kAVSyncTypeSubtitle, since) && clock.now() < due)
      clock.waitUntil(clock_cond_, lock, due);
  }
}

// Cancelling a type also ends its waits that are running: a stop does not wait for a sample's
// time (a caption may be due tens of seconds after it was read).
uint32_t AVSyncKorvel::Cancel(AVSyncType type) {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  switch (type) {
    case kAVSyncTypeAudio:
      audio_enabled_ = false;
      ++audio_cancels_;
      clock_cond_.notify_all();
      break;
    case kAVSyncTypeVideo:
      video_enabled_ = false;
      ++video_cancels_;
      clock_cond_.notify_all();
      break;
    case kAVSyncTypeSubtitle:
      subtitle_enabled_ = false;
      ++subtitle_cancels_;
      clock_cond_.notify_all();
      break;
    case kAVSyncTypeClock:
      if (state_ != kStopped) {
        state_ = kStopped;
        anchored_ = false;
        prev_valid_ = false;
        clock_started_ = false;
        clock_cond_.notify_all();
      }
      break;
  }
  return kOk;
}

uint32_t AVSyncKorvel::Restart(AVSyncType type) {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  switch (type) {
    case kAVSyncTypeAudio:
      audio_enabled_ = true;
      break;
    case kAVSyncTypeVideo:
      video_enabled_ = true;
      break;
    case kAVSyncTypeSubtitle:
      subtitle_enabled_ = true;
      break;
    case kAVSyncTypeClock:
      if (state_ == kStopped) {
        state_ = kEnabled;
        anchored_ = false;
        prev_valid_ = false;
        first_pcr_wait_spent_[0] = first_pcr_wait_spent_[1] = false;
      }
      break;
  }
  return kOk;
}

uint32_t AVSyncKorvel::SetDelay(AVSyncType type, long long milliseconds) {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  const int64_t us = milliseconds * 1000;
  if (type & kAVSyncTypeAudio)
    audio_delay_ = us;
  else if (type & kAVSyncTypeVideo)
    video_delay_ = us;
  else if (type & kAVSyncTypeSubtitle)
    subtitle_delay_ = us;
  else if (type & kAVSyncTypeClock)
    clock_delay_ = us;
  else
    return kBadArgument;
  return kOk;
}

uint32_t AVSyncKorvel::GetDelay(AVSyncType type, long long* milliseconds) {
  if (!milliseconds) return kBadArgument;
  std::lock_guard<std::mutex> lock(clock_mutex_);
  switch (type) {
    case kAVSyncTypeAudio:
      *milliseconds = audio_delay_ / 1000;
      return kOk;
    case kAVSyncTypeVideo:
      *milliseconds = video_delay_ / 1000;
      return kOk;
    case kAVSyncTypeSubtitle:
      *milliseconds = subtitle_delay_ / 1000;
      return kOk;
    case kAVSyncTypeClock:
      *milliseconds = clock_delay_ / 1000;
      return kOk;
  }
  return kBadArgument;
}

uint32_t AVSyncKorvel::SetAudioRenderer(AudioRenderer* renderer) {
  std::lock_guard<std::mutex> lock(renderer_mutex_);
  audio_renderer_ = renderer;
  return kOk;
}

uint32_t AVSyncKorvel::SetPlayRate(unsigned tenths) {
  if (tenths < 1 || tenths > 100) return kBadArgument;
  const long double rate = static_cast<long double>(tenths) / 10;
  std::lock_guard<std::mutex> lock(clock_mutex_);
  if (rate == rate_) return kOk;
  // One and a half times runs the clock at 1.4992679.
  rate_ = tenths == 15 ? static_cast<long double>(1.4992679) : rate;
  base_pcr_ = last_pcr_;
  base_host_ = last_host_;
  BaseMoved();
  return kOk;
}

uint32_t AVSyncKorvel::SetPCRPassThrough(bool) { return kNotSupported; }
