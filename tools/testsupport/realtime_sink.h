// A sound device for drivers: takes buffers as fast as a device would play them, holding up to
// kHoldUs of sound as a sound card's buffer does (so that a late wake-up of the feeding thread
// leaves no gap), records when each beep (a loud onset after 200 ms of quiet) began to play and
// writes the PCM when asked.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_output.h"

namespace zeph::test {

class RealTimeSink : public zeph::audio::Sink {
 public:
  RealTimeSink(const zeph::audio::PcmFormat& format, FILE* pcm) : format_(format), pcm_(pcm) {}
  bool play(const uint8_t* data, uint32_t bytes) override {
    const int64_t start = NowUs();
    if (next_ < start) next_ = start;  // after an underrun, playing restarts now
    const uint32_t frames = bytes / format_.bytesPerFrame();
    if (pcm_) std::fwrite(data, 1, bytes, pcm_);
    for (uint32_t f = 0; f < frames; ++f) {
      int16_t v = 0;
      std::memcpy(&v, data + size_t(f) * format_.bytesPerFrame(), 2);
      const bool loud = std::abs(int(v)) > 2000;
      if (loud && quiet_ >= uint64_t(format_.sampleRate / 5)) {
        std::lock_guard<std::mutex> lock(mutex());
        onsets().push_back(next_ + int64_t(double(f) * 1e6 / format_.sampleRate));
      }
      quiet_ = loud ? 0 : quiet_ + 1;
    }
    next_ += int64_t(double(frames) * 1e6 / format_.sampleRate);
    end_.store(next_);
    const int64_t wait = next_ - kHoldUs - NowUs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    return true;
  }
  void drop() override {
    next_ = 0;
    end_.store(0);
  }
  int64_t pendingUs() const override { return std::max<int64_t>(0, end_.load() - NowUs()); }
  // Monotonic microseconds of every beep onset played so far.
  static std::vector<int64_t> Onsets() {
    std::lock_guard<std::mutex> lock(mutex());
    return onsets();
  }
  static int64_t NowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<int64_t>& onsets() {
    static std::vector<int64_t> v;
    return v;
  }
  static constexpr int64_t kHoldUs = 20000;
  zeph::audio::PcmFormat format_;
  FILE* pcm_;
  int64_t next_ = 0;
  std::atomic<int64_t> end_{0};  // when the last sound taken will have been heard
  uint64_t quiet_ = 1u << 30;
};

}  // namespace zeph::test
