// Audio output of the stream engine: plays 16-bit interleaved PCM samples through the platform's
// audio queue. AudioRendererX is the renderer the AV player drives; OpenSlesRenderer is its pool
// of PCM blocks and the driver of the queue; output creation and disposal run on one
// process-wide worker thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/Stream/StreamResult.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"
#include "platform/audio/audio_output.h"

namespace audio_renderer_result {
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kNotImplemented =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotSupported);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);
constexpr uint32_t kWrongState = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeWrongState);
constexpr uint32_t kOutOfMemory = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeOutOfMemory);
constexpr uint32_t kDeviceFailure = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeFailure);
}  // namespace audio_renderer_result

enum MuteMode : int32_t { kMuteOff = 0, kMuteOn = 1 };

struct AudioRendererInitInfo {
  IMediaSample* sample = nullptr;  // the first decoded PCM sample
};

// Opens the queue the output plays through; the ALSA output on the configured device unless a
// test supplies another.
using AudioOutputFactory = std::function<std::unique_ptr<zeph::audio::OutputQueue>(
    const zeph::audio::PcmFormat&, zeph::audio::OutputCallback)>;

class AudioRenderer {
 public:
  AudioRenderer();
  virtual uint32_t Init(AudioRendererInitInfo* info);
  virtual uint32_t Terminate();
  virtual uint32_t Render(IMediaSample* sample) = 0;
  virtual uint32_t StartRendering() = 0;
  virtual uint32_t StopRendering() = 0;
  virtual uint32_t SetMute(MuteMode mode) = 0;
  virtual uint32_t GetMute(MuteMode* mode) = 0;
  virtual uint32_t SetVolume(int left, int right) = 0;
  virtual uint32_t GetVolume(int* left, int* right) = 0;
  virtual uint32_t SetDualMonoMode(DualMonoMode mode);
  virtual uint32_t GetDualMonoMode(DualMonoMode* mode);
  virtual uint32_t GetLatency(uint32_t* milliseconds) = 0;
  virtual uint32_t SetPlayRate(uint32_t rate) = 0;
  virtual uint32_t SetDevice(AudioRendererInitInfo* info);
  virtual uint32_t SetAudioSource(AudioSourceType type, bool on);
  virtual uint32_t ChangeAudioSource(AudioSourceType type) = 0;
  virtual bool IsAudioSourceChangeSupported() = 0;
  virtual uint32_t Pause();
  virtual uint32_t Restart();
  virtual uint32_t SetDelay(int64_t milliseconds);
  virtual uint32_t GetSyncInfoAudioRendering(uint64_t* ticks, int64_t* time);
  virtual ~AudioRenderer();
  virtual uint32_t initInternal() = 0;
  virtual uint32_t terminateInternal() = 0;
  virtual uint32_t getInfoFromMediaSample(IMediaSample* sample, uint32_t* channels, uint32_t* rate);

  static uint32_t DestroyInstance(AudioRenderer* renderer);

 protected:
  KvlThreadLib::KvlRecursiveMutex lock_;
};

// Record handed out by GetBuf.
struct KVSNDBufStr {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint8_t* data2 = nullptr;
};

class OpenSlesRenderer {
 public:
  static constexpr int kBlockCount = 2000;
  // Room for the PCM of the largest ADTS frame: four raw data blocks of 1,024 samples doubled by
  // SBR, in stereo. Longer PCM spreads over several blocks.
  static constexpr uint32_t kBlockBytes = 4 * 2048 * 2 * 2;
  static constexpr uint32_t kQueueBufferBytes = 16384;

  struct AudioPlayerBuf {
    uint8_t* data = nullptr;  // kBlockBytes of pool_
    uint32_t bytes = 0;
    uint32_t frames = 0;
    uint32_t offset = 0;  // bytes already copied into the queue
  };

  explicit OpenSlesRenderer(AudioOutputFactory factory);
  ~OpenSlesRenderer();

  int Open();
  int Close();
  int Init(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t unused, bool useThreshold);
  int GetBuf(KVSNDBufStr* out, uint32_t length);
  int PlayBuf(uint32_t length);
  // Stops the queue and drops every block; Clear then makes a fresh queue, Discard does not.
  int Clear();
  int Discard();
  int Stop();
  int Pause();
  int Restart();
  int SetVolume(int volume);
  int SetMute(bool mute);
  uint32_t GetLatency();
  // Microseconds of sound handed over but not yet heard: the blocks waiting for a queue buffer,
  // the queue buffers enqueued, less what the device has played of the first of them.
  int64_t PendingUs();
  void SetAudioDeviceCapabilities(uint32_t rate, uint32_t frames);

  // For tests: state of the pool and the queue.
  std::size_t FreeBlocks();
  uint32_t QueuedFrames();
  bool Started();

 private:
  int InitAudioQueue();
  void TermAudioQueue();
  // A played buffer handed back: its timing, then Fill.
  void Callback(zeph::audio::OutputQueue& queue, zeph::audio::QueueBuffer* buffer);
  // Enqueues buffer with the next sound waiting, or silence when none waits (lock: poolMutex_).
  void Fill(zeph::audio::OutputQueue& queue, zeph::audio::QueueBuffer* buffer,
            std::unique_lock<std::mutex>& lock);
  void MarkHeadStart();
  void EnqueueSilence(zeph::audio::OutputQueue& queue, zeph::audio::QueueBuffer* buffer,
                      uint32_t bytes);

  AudioOutputFactory factory_;
  // The blocks' bytes in one allocation, which the allocator maps on its own and gives back to
  // the system whole on Close: thousands of separate blocks allocated and freed by each channel
  // change left the heap larger after every change.
  std::unique_ptr<uint8_t[]> pool_;
  std::vector<AudioPlayerBuf> blocks_;
  std::deque<AudioPlayerBuf*> free_, filling_, queued_, played_;
  std::mutex poolMutex_;
  std::condition_variable poolCond_;
  bool abort_ = false;
  std::recursive_mutex mainMutex_;
  std::mutex queueMutex_;
  std::unique_ptr<zeph::audio::OutputQueue> queue_;
  zeph::audio::QueueBuffer* buffers_[4] = {};
  zeph::audio::PcmFormat format_;
  bool started_ = false;
  bool restartPending_ = false;
  std::atomic<bool> underrun_{false};
  uint32_t queuedFrames_ = 0;
  uint64_t totalFrames_ = 0;
  uint32_t threshold_ = 0;
  bool useThreshold_ = false;
  bool mute_ = true;
  int volume_ = 255;
  // Latency: the time between two returns of the same queue buffer.
  zeph::audio::QueueBuffer* reference_ = nullptr;
  double accumulated_ = 0.0;
  bool haveLast_ = false;
  std::chrono::steady_clock::time_point last_;
  double ring_[10] = {};
  int ringPos_ = 0;
  double latencyMs_ = 0.0;
  // Frames of each queue buffer enqueued and not yet handed back, oldest first, and when the
  // oldest began to play (guarded by poolMutex_).
  std::deque<uint32_t> inFlight_;
  std::chrono::steady_clock::time_point headStart_;
  bool headPlaying_ = false;
};

class AudioRendererX : public AudioRenderer {
 public:
  explicit AudioRendererX(AudioOutputFactory factory = nullptr);
  ~AudioRendererX() override;

  uint32_t Init(AudioRendererInitInfo* info) override;
  uint32_t Terminate() override;
  uint32_t Render(IMediaSample* sample) override;
  uint32_t StartRendering() override;
  uint32_t StopRendering() override;
  uint32_t SetMute(MuteMode mode) override;
  uint32_t GetMute(MuteMode* mode) override;
  uint32_t SetVolume(int left, int right) override;
  uint32_t GetVolume(int* left, int* right) override;
  uint32_t GetLatency(uint32_t* milliseconds) override;
  uint32_t SetPlayRate(uint32_t rate) override;
  uint32_t ChangeAudioSource(AudioSourceType type) override;
  bool IsAudioSourceChangeSupported() override;
  uint32_t Pause() override;
  uint32_t Restart() override;
  uint32_t SetDelay(int64_t milliseconds) override;
  uint32_t GetSyncInfoAudioRendering(uint64_t* ticks, int64_t* time) override;
  uint32_t initInternal() override;
  uint32_t terminateInternal() override;

  OpenSlesRenderer& Output() { return output_; }
  uint32_t PlayRate() {  // tenths
    KvlThreadLib::AutoLock lock(lock_);
    return playRate_;
  }

 private:
  uint32_t Update(IMediaSample* sample);

  OpenSlesRenderer output_;
  bool initialised_ = false;
  bool rendering_ = false;
  uint32_t channels_ = 0;
  uint32_t rate_ = 0;
  bool reopenPending_ = false;
  uint32_t playRate_ = 10;
  int64_t delayMs_ = 250;
  bool muted_ = false;
  int left_ = 255;
  int right_ = 255;
  std::atomic<uint64_t> ticks_{static_cast<uint64_t>(-1)};  // read by the synchroniser
  // Written by the rendering thread, read by the synchroniser's picture thread.
  std::atomic<int64_t> sampleTime_{-1};
  std::atomic<int64_t> sampleEnd_{-1};  // 27 MHz time just after the last sample handed over
};
