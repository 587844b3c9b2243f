// The A/V synchroniser: PCR samples anchor a host clock to the 27 MHz programme clock, and audio
// buffers, pictures and subtitle PES are held until their time stamps are due on it. Pictures
// follow the sound as heard (the measured lag of the audio output behind the clock, or its
// lead), and the video decoder is told to skip more while pictures keep arriving late.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "native/stream/src/AudioRenderer/AudioRenderer.h"
#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/MediaSample/RefCountedObject.h"
#include "native/stream/src/Stream/StreamResult.h"
#include "native/stream/src/VideoDecoder/common/VideoDecoder.h"

enum AVSyncType : uint32_t {
  kAVSyncTypeAudio = 1,
  kAVSyncTypeVideo = 2,
  kAVSyncTypeSubtitle = 4,
  kAVSyncTypeClock = 8,
};

struct AVSyncInitInfo {
  uint32_t reserved = 0;
};

namespace avsync_result {
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kNotSupported =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotSupported);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);
constexpr uint32_t kTooFarAhead = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeOutOfRange);
constexpr uint32_t kWrongState = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeWrongState);
constexpr uint32_t kLate = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeTimeOut);
constexpr uint32_t kCancelled = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeCancelled);
constexpr uint32_t kFailure = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeFailure);
}  // namespace avsync_result

class AVSync : public RefCountedObject {
 public:
  AVSync() = default;
  ~AVSync() override = default;
  AVSync(const AVSync&) = delete;
  AVSync& operator=(const AVSync&) = delete;

  uint32_t AddRef() { return AddRefImpl(); }
  uint32_t Release() { return ReleaseImpl(); }

  virtual uint32_t Init(AVSyncInitInfo* info) = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t EnableSyncClock(bool on) = 0;
  virtual uint32_t SetPcr(IMediaSample* sample) = 0;
  virtual uint32_t GetPcr(long long* pcr) = 0;
  virtual uint32_t SyncForAudio(IMediaSample* sample) = 0;
  virtual uint32_t SyncForVideo(IMediaSample* sample) = 0;
  virtual uint32_t SyncForSubtitle(IMediaSample* sample) = 0;
  virtual uint32_t Cancel(AVSyncType type) = 0;
  virtual uint32_t Restart(AVSyncType type) = 0;
  virtual uint32_t SetDelay(AVSyncType type, long long milliseconds) = 0;
  virtual uint32_t GetDelay(AVSyncType type, long long* milliseconds) = 0;
  virtual uint32_t SetAudioRenderer(AudioRenderer* renderer) = 0;
  virtual uint32_t SetPlayRate(unsigned tenths) = 0;
  virtual uint32_t SetPCRPassThrough(bool on) = 0;
  virtual uint32_t SetVideoDecoder(VideoDecoder* decoder);

  // The host clock in microseconds (the process's monotonic clock).
  static long long GetClock();
  // a - b in 27 MHz ticks over the 33-bit PCR range, the shorter way round.
  static long long CalcWraparoundDiff(long long a, long long b);
  static uint32_t DestroyInstance(AVSync* sync);

 protected:
  VideoDecoder* video_decoder_ = nullptr;  // not owned
};

class AVSyncKorvel : public AVSync {
 public:
  AVSyncKorvel();
  ~AVSyncKorvel() override;

  uint32_t Init(AVSyncInitInfo* info) override;
  uint32_t Terminate() override;
  uint32_t EnableSyncClock(bool on) override;
  uint32_t SetPcr(IMediaSample* sample) override;
  uint32_t GetPcr(long long* pcr) override;
  uint32_t SyncForAudio(IMediaSample* sample) override;
  uint32_t SyncForVideo(IMediaSample* sample) override;
  uint32_t SyncForSubtitle(IMediaSample* sample) override;
  uint32_t Cancel(AVSyncType type) override;
  uint32_t Restart(AVSyncType type) override;
  uint32_t SetDelay(AVSyncType type, long long milliseconds) override;
  uint32_t GetDelay(AVSyncType type, long long* milliseconds) override;
  uint32_t SetAudioRenderer(AudioRenderer* renderer) override;
  uint32_t SetPlayRate(unsigned tenths) override;
  uint32_t SetPCRPassThrough(bool on) override;
  // The rate the clock runs at (1 normal).
  long double PlayRate() const {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    return rate_;
  }

  // Pictures wait for the first audio block until the broadcast clock has run this long without
  // one; after that they follow the clock alone (services without decodable sound).
  static constexpr int64_t kAudioAbsentUs = 2000000;
  // Sound and pictures decoded before the clock's first PCR wait this long for it (the clock's
  // thread may run behind theirs).
  static constexpr int64_t kFirstPcrWaitUs = 1000000;

 private:
  enum ClockState : uint32_t {
    kEnabled = 0,
    kFirstWait = 1,
    kAnchored = 2,
    kAudioFollowing = 3,
    kStopped = 4,
  };

  int64_t CalcPtsDelay(int64_t time, int64_t now) const;                    // clock lock held
  uint32_t CalcWaitTime(int64_t time, int64_t limit, int64_t* wait) const;  // clock lock held
  // Waits of a type (audio, video, subtitle) end when that type is cancelled after `since`
  // (its count of cancels then); waits of the clock type only when the clock stops.
  uint32_t WaitUs(int64_t wait, int64_t limit, int64_t tolerance,
                  AVSyncType type = kAVSyncTypeClock, uint64_t since = 0);
  uint32_t WaitSync(int64_t time, int64_t lead, int64_t limit, AVSyncType type, uint64_t since);
  uint64_t CancelCount(AVSyncType type) const;          // clock lock held
  bool Ended(AVSyncType type, uint64_t since) const;    // clock lock held
  void Anchor(int64_t pcr, int64_t wait, int64_t now);  // clock lock held
  bool AudioAbsentTooLong(int64_t now) const;           // clock lock held
  void BaseMoved();  // clock lock held: subtitle waits take their due time again
  // Clock lock held: waits while the clock is enabled without its first PCR; kOk once it has
  // one, kCancelled when the type is cancelled, kWrongState when stopped or out of time.
  uint32_t AwaitFirstPcr(std::unique_lock<std::mutex>& lock, AVSyncType type, uint64_t since);

  // Guarded by clock_mutex_.
  int64_t base_pcr_ = 0;
  int64_t base_host_ = 0;
  int64_t last_pcr_ = 0;
  int64_t last_host_ = 0;
  // The timeline before the clock last jumped: samples still due on it keep its times.
  bool prev_valid_ = false;
  int64_t prev_base_pcr_ = 0;
  int64_t prev_base_host_ = 0;
  int64_t prev_last_pcr_ = 0;
  bool anchored_ = false;
  uint64_t base_generation_ = 0;  // counts moves of the base
  // The base generation in which a sound (0) or picture (1) wait for the clock to start afresh
  // ran out: later samples of that kind late as much are late at once until the base moves.
  uint64_t jump_wait_spent_[2] = {~0ULL, ~0ULL};
  // A sound's (0) or picture's (1) wait for the first PCR ran out since the clock was enabled:
  // a stream without PCR drops them at once from then on.
  bool first_pcr_wait_spent_[2] = {false, false};
  uint32_t state_ = kStopped;
  bool video_enabled_ = false;
  bool audio_enabled_ = false;
  bool subtitle_enabled_ = false;
  // Cancels of audio, video and subtitle so far: a wait of that type running meanwhile ends.
  uint64_t audio_cancels_ = 0;
  uint64_t video_cancels_ = 0;
  uint64_t subtitle_cancels_ = 0;
  long double rate_ = 1.0L;
  int64_t clock_started_host_ = 0;  // when the clock first ran after a start or a cancel
  bool clock_started_ = false;
  mutable std::mutex clock_mutex_;
  std::condition_variable_any clock_cond_;

  // Delays in microseconds.
  int64_t clock_delay_ = 0;
  int64_t audio_delay_ = 0;
  int64_t audio_latency_ = 0;
  int64_t video_delay_ = 0;
  int64_t video_lead_ = 1000;
  int64_t subtitle_delay_ = 0;

  std::mutex renderer_mutex_;
  AudioRenderer* audio_renderer_ = nullptr;  // not owned

  // Used by SetPcr only.
  uint32_t clock_errors_ = 0;
  // Used by SyncForVideo and Init only.
  uint32_t late_pictures_ = 0;
  int64_t last_video_delay_ = 600000;
  int64_t lag_sum_ = 6000000;
  int64_t lag_ring_[10] = {600000, 600000, 600000, 600000, 600000,
                           600000, 600000, 600000, 600000, 600000};
  uint32_t lag_index_ = 0;
  bool first_ = true;
};
