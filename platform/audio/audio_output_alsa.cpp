/*
 * Plays a queue's buffers on an ALSA device and estimates how long the sound handed over will
 * still be heard. openAlsaOutput() checks the format, configures the device and gives it to a sink
 * the queue owns. play() writes small chunks and notes after each what is left; on null and file
 * devices it also sleeps to keep the sampling rate, counting from the clock base begin() sets, so
 * begin() has to come first. The estimate has its own mutex and the cancel request is atomic, so
 * other threads can use both during a write.
 */
#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "audio_output.h"
#include "platform/log/log.h"

namespace zeph::audio {
namespace {

constexpr const char* kTag = "audio";

std::mutex gDeviceMutex;
std::string gDevice = "default";

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

// Carries whole seconds out of the sum, because clock_nanosleep() rejects a tv_nsec of
// 1,000,000,000 or more: 1 s 900,000,000 ns plus 200,000,000 ns gives 2 s 100,000,000 ns.
timespec addNanoseconds(timespec t, int64_t ns) {
  const int64_t total = t.tv_nsec + ns;
  t.tv_sec += static_cast<time_t>(total / 1000000000);
  t.tv_nsec = static_cast<long>(total % 1000000000);
  return t;
}

class AlsaSink final : public Sink {
 public:
  AlsaSink(std::unique_ptr<snd_pcm_t, PcmCloser> pcm, const PcmFormat& format)
      : pcm_(std::move(pcm)), format_(format) {
    // The null and file plugins take any amount at once: pace them by the monotonic clock so
    // that the output runs at the sampling rate as a sound card would.
    const snd_pcm_type_t type = snd_pcm_type(pcm_.get());
    paced_ = type == SND_PCM_TYPE_NULL || type == SND_PCM_TYPE_FILE;
  }

  // Restarts the pacing clock. With the old base, deadlines after a pause would lie in the past
  // and chunks would go out unpaced until the frame count caught up.
  void begin() override {
    clock_gettime(CLOCK_MONOTONIC, &base_);
    framesSinceBase_ = 0;
  }

  bool play(const uint8_t* data, uint32_t bytes) override {
    const uint32_t frameBytes = format_.bytesPerFrame();
    snd_pcm_uframes_t left = bytes / frameBytes;
    constexpr snd_pcm_uframes_t kChunk = 1024;
    // Counts the new buffer as unwritten before its first write; -1 keeps the device's part.
    note(-1, left);
    while (left > 0) {
      if (cancelled_.load()) return true;
      const snd_pcm_uframes_t chunk = left < kChunk ? left : kChunk;
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), data, chunk);
      if (n < 0) {
        // Recovers from an underrun, a suspend or an interrupted call; data and left are
        // unchanged, so the same chunk is tried again.
        n = snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1);
        if (n < 0) {
          log::writef(log::Level::Error, kTag, "ALSA write failed: %s",
                      snd_strerror(static_cast<int>(n)));
          return false;
        }
        continue;
      }
      data += static_cast<std::size_t>(n) * frameBytes;
      left -= static_cast<snd_pcm_uframes_t>(n);
      if (paced_) {
        framesSinceBase_ += static_cast<uint64_t>(n);
        // The deadline comes from all frames since the base, so rounding and late wake-ups do not
        // add up: 1,024 frames at 48 kHz are due at 21,333,333 ns, 2,048 at 42,666,666 ns.
        const auto ns =
            static_cast<int64_t>(static_cast<double>(framesSinceBase_) * 1e9 / format_.sampleRate);
        const timespec until = addNanoseconds(base_, ns);
        note((ns - elapsedNs(base_)) / 1000, left);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
      } else {
        snd_pcm_sframes_t held = 0;
        const bool known = snd_pcm_delay(pcm_.get(), &held) == 0;
        note(known
                 ? static_cast<int64_t>(static_cast<double>(std::max<snd_pcm_sframes_t>(held, 0)) *
                                        1e6 / format_.sampleRate)
                 : -1,
             left);
      }
    }
    return true;
  }

  void drop() override {
    snd_pcm_drop(pcm_.get());
    // A dropped PCM takes no writes until it is prepared again.
    snd_pcm_prepare(pcm_.get());
    std::lock_guard<std::mutex> lock(pendingMutex_);
    heldUs_ = 0;
    leftFrames_ = 0;
  }

  // Runs the noted figure down by the time since: 20,000 us noted 5,000 us ago and 1,024 frames
  // unwritten at 48 kHz give 15,000 + 21,333 = 36,333 us.
  int64_t pendingUs() const override {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    const int64_t held = std::max<int64_t>(0, heldUs_ - elapsedNs(noted_) / 1000);
    return held + static_cast<int64_t>(static_cast<double>(leftFrames_) * 1e6 / format_.sampleRate);
  }
  void cancel() override { cancelled_.store(true); }
  void clearCancel() override { cancelled_.store(false); }

 private:
  static int64_t elapsedNs(const timespec& since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t(now.tv_sec) - since.tv_sec) * 1000000000 + (now.tv_nsec - since.tv_nsec);
  }

  // What the device holds (microseconds; -1: what was noted, run down to now) and the frames
  // of the call in progress not yet written, as of now.
  void note(int64_t heldUs, snd_pcm_uframes_t left) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (heldUs < 0) heldUs = std::max<int64_t>(0, heldUs_ - elapsedNs(noted_) / 1000);
    heldUs_ = heldUs;
    leftFrames_ = left;
    clock_gettime(CLOCK_MONOTONIC, &noted_);
  }

  std::unique_ptr<snd_pcm_t, PcmCloser> pcm_;
  PcmFormat format_;
  mutable std::mutex pendingMutex_;
  int64_t heldUs_ = 0;
  uint64_t leftFrames_ = 0;
  timespec noted_{};
  bool paced_ = false;
  timespec base_{};
  uint64_t framesSinceBase_ = 0;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

void setAlsaDevice(const std::string& device) {
  std::lock_guard<std::mutex> lock(gDeviceMutex);
  gDevice = device.empty() ? "default" : device;
}

std::string alsaDevice() {
  std::lock_guard<std::mutex> lock(gDeviceMutex);
  return gDevice;
}

std::unique_ptr<OutputQueue> openAlsaOutput(const PcmFormat& format, OutputCallback callback,
                                            const std::string& device) {
  if (format.bitsPerChannel != 16 || format.channels == 0 || format.sampleRate < 1.0)
    return nullptr;
  const std::string name = device.empty() ? alsaDevice() : device;
  snd_pcm_t* raw = nullptr;
  int rc = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) {
    log::writef(log::Level::Error, kTag, "cannot open ALSA device %s: %s", name.c_str(),
                snd_strerror(rc));
    return nullptr;
  }
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
  // Allows ALSA to resample (the 1) and asks for 200,000 us of latency; the rate is rounded, so
  // 44099.6 becomes 44100.
  rc = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                          format.channels, static_cast<unsigned>(format.sampleRate + 0.5), 1,
                          200000);
  if (rc < 0) {
    log::writef(log::Level::Error, kTag, "ALSA device %s refuses %u ch %.0f Hz: %s", name.c_str(),
                format.channels, format.sampleRate, snd_strerror(rc));
    return nullptr;
  }
  return std::make_unique<OutputQueue>(format, std::move(callback),
                                       std::make_unique<AlsaSink>(std::move(pcm), format));
}

}  // namespace zeph::audio
