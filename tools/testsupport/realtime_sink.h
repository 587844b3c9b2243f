// A sound device for drivers: takes buffers as fast as a device would play them, holding up to
// kHoldUs of sound as a sound card's buffer does (so that a late wake-up of the feeding thread
// leaves no gap), records when each beep (a loud onset after 200 ms of quiet) began to play and
// writes the PCM when asked. When it runs dry it records for how long, and how much of that the
// machine's starvation explains: its own thread woken late or kept waiting for a processor, or
// any thread of the process (the ones feeding it) kept waiting meanwhile.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_output.h"
#include "tools/testsupport/starvation.h"

namespace zeph::test {

class RealTimeSink : public zeph::audio::Sink {
 public:
  RealTimeSink(const zeph::audio::PcmFormat& format, FILE* pcm) : format_(format), pcm_(pcm) {}
  bool play(const uint8_t* data, uint32_t bytes) override {
    const int64_t start = NowUs();
    if (next_ < start) {
      if (next_ > 0) {
        // Ran dry: starved if this thread woke late from its last sleep and then waited for a
        // processor before coming back, or if a thread feeding it waited that long.
        const int64_t queued = runQueueWaitUs(gettid()) - queued_at_return_;
        const int64_t own = std::max<int64_t>(0, returned_ - wake_) + std::max<int64_t>(0, queued);
        auto since = waits_.begin();  // the last reading before it ran dry
        for (auto w = waits_.begin(); w != waits_.end(); ++w)
          if (w->first <= next_) since = w;
        const int64_t others =
            since == waits_.end() ? 0 : longestRunQueueWaitUs(since->second, runQueueWaitsUs());
        const Underrun u{start, start - next_, std::max(own, others)};
        std::lock_guard<std::mutex> lock(mutex());
        underruns().push_back(u);
      }
      next_ = start;  // after an underrun, playing restarts now
    }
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
    const int64_t now = NowUs();
    wake_ = std::max(now, next_ - kHoldUs);  // with less than kHoldUs held, no sleep
    if (wake_ > now) std::this_thread::sleep_for(std::chrono::microseconds(wake_ - now));
    returned_ = NowUs();
    queued_at_return_ = runQueueWaitUs(gettid());
    // Every thread's run-queue wait, read every 50 ms and kept for a second.
    if (waits_.empty() || returned_ - waits_.back().first >= 50000) {
      waits_.emplace_back(returned_, runQueueWaitsUs());
      while (returned_ - waits_.front().first > 1000000) waits_.pop_front();
    }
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
  static int64_t NowUs() { return monotonicUs(); }

  // A time the device had nothing to play: when it began again, for how long it was dry, and
  // how long of that its thread was held back by the machine.
  struct Underrun {
    int64_t at_us, dry_us, starved_us;
  };
  static std::vector<Underrun> Underruns() {
    std::lock_guard<std::mutex> lock(mutex());
    return underruns();
  }
  // How far starvation may have moved sound played between from_us and to_us: the dry times
  // up to then that starvation explains (pictures follow the sound's lag over a few hundred
  // milliseconds, so a dry time moves a flash against its beep until they have caught up).
  static int64_t StarvedUs(int64_t from_us, int64_t to_us) {
    int64_t sum = 0;
    for (const Underrun& u : Underruns())
      if (u.at_us >= from_us && u.at_us <= to_us) sum += std::min(u.dry_us, u.starved_us);
    return sum;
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
  static std::vector<Underrun>& underruns() {
    static std::vector<Underrun> v;
    return v;
  }
  static constexpr int64_t kHoldUs = 20000;
  zeph::audio::PcmFormat format_;
  FILE* pcm_;
  int64_t next_ = 0;
  std::atomic<int64_t> end_{0};  // when the last sound taken will have been heard
  uint64_t quiet_ = 1u << 30;
  int64_t wake_ = 0;      // when the last sleep was to end
  int64_t returned_ = 0;  // when it ended
  int64_t queued_at_return_ = 0;
  std::deque<std::pair<int64_t, std::map<pid_t, int64_t>>> waits_;  // when, every thread's
};

}  // namespace zeph::test
