// A sound device for drivers: takes buffers as fast as a device would play them, records when
// each beep (a loud onset after 200 ms of quiet) began to play and writes the PCM when asked.
#pragma once

#include <time.h>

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
    const int64_t wait = next_ - NowUs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    return true;
  }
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
  zeph::audio::PcmFormat format_;
  FILE* pcm_;
  int64_t next_ = 0;
  uint64_t quiet_ = 1u << 30;
};

}  // namespace zeph::test
