// What is heard, as a file: the sound of every audio output mixed, each frame placed by the time
// it plays (48 kHz, stereo, signed 16-bit), and the real-time outputs that feed it. Frames are
// written once no output can add to them any more (`flush` with a time half a second back).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio/audio_output.h"
#include "tools/testsupport/realtime_sink.h"

namespace zeph::test {

class HeardSound {
 public:
  static constexpr int kRate = 48000;
  // Times are seconds of RealTimeSink::NowUs(); the file's first frame plays at `origin`.
  HeardSound(FILE* file, double origin) : file_(file), origin_(origin) {}

  // From now on into another file (none: nowhere), its first frame at `origin`; what was not
  // written to the previous file is dropped.
  void restart(FILE* file, double origin) {
    std::lock_guard<std::mutex> l(mutex_);
    file_ = file;
    origin_ = origin;
    written_ = 0;
    pending_.clear();
  }

  void add(double start, const zeph::audio::PcmFormat& format, const uint8_t* data,
           uint32_t bytes) {
    const uint32_t channels = format.channels;
    if (format.bitsPerChannel != 16 || channels == 0 || format.sampleRate <= 0) return;
    const uint32_t frames = bytes / format.bytesPerFrame();
    std::lock_guard<std::mutex> l(mutex_);
    if (!file_) return;
    for (uint32_t f = 0; f < frames; ++f) {
      const double t = start - origin_ + f / format.sampleRate;
      const int64_t at = std::llround(t * kRate) - int64_t(written_);
      if (at < 0 || at >= int64_t(kRate) * 60) continue;  // already written, or far ahead
      if (pending_.size() < size_t(at + 1) * 2) pending_.resize(size_t(at + 1) * 2, 0);
      for (uint32_t c = 0; c < 2; ++c) {
        int16_t v = 0;
        std::memcpy(&v, data + (size_t(f) * channels + std::min(c, channels - 1)) * 2, 2);
        pending_[size_t(at) * 2 + c] += v;
      }
    }
  }

  // Writes the frames before the time `until` (all of them when negative).
  void flush(double until) {
    std::lock_guard<std::mutex> l(mutex_);
    if (!file_) return;
    int64_t n = until < 0 ? int64_t(pending_.size() / 2)
                          : std::llround((until - origin_) * kRate) - int64_t(written_);
    if (n <= 0) return;
    std::vector<int16_t> out(size_t(n) * 2, 0);
    for (size_t i = 0; i < out.size() && i < pending_.size(); ++i)
      out[i] = int16_t(std::clamp<int32_t>(pending_[i], -32768, 32767));
    std::fwrite(out.data(), sizeof(int16_t), out.size(), file_);
    std::fflush(file_);
    pending_.erase(pending_.begin(), pending_.begin() + std::min(pending_.size(), out.size()));
    written_ += uint64_t(n);
  }

 private:
  std::mutex mutex_;
  FILE* file_;
  double origin_;
  uint64_t written_ = 0;          // frames in the file
  std::vector<int32_t> pending_;  // stereo frames from written_ on
};

// A real-time output whose sound also goes to the heard sound, at the time it starts playing.
class HeardSink : public zeph::audio::Sink {
 public:
  HeardSink(const zeph::audio::PcmFormat& format, HeardSound* heard)
      : format_(format), heard_(heard), device_(format, nullptr) {}
  bool play(const uint8_t* data, uint32_t bytes) override {
    const double start = RealTimeSink::NowUs() / 1e6 + device_.pendingUs() / 1e6;
    heard_->add(start, format_, data, bytes);
    return device_.play(data, bytes);
  }
  void drop() override { device_.drop(); }
  int64_t pendingUs() const override { return device_.pendingUs(); }

 private:
  zeph::audio::PcmFormat format_;
  HeardSound* heard_;
  RealTimeSink device_;
};

}  // namespace zeph::test
