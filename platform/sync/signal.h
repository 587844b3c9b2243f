// An event that threads wait for, with timed waits on the process clock, and a cooperative
// stop for worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sync/clock.h"

namespace zeph::sync {

class Signal {
 public:
  enum class Mode {
    // A wait that finds the signal set takes it: one set() releases one waiter.
    AutoReset,
    // One set() releases every thread waiting at that moment; the signal is clear afterwards.
    // Without a waiter it stays set for the next wait.
    AutoResetWakeAll,
    // Stays set, releasing every wait, until reset().
    ManualReset,
  };

  explicit Signal(Mode mode = Mode::AutoReset, bool initially_set = false);
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void set();
  void reset();
  bool isSet() const;
  // Wakes the waiting threads without setting the signal: their waits answer false, so that
  // they can look at other state.
  void wake();

  // Each answers whether the signal was set (and takes it in the automatic modes).
  bool tryTake();  // without waiting
  bool wait();
  bool waitFor(uint32_t ms);  // Deadline::kNoLimitMs waits without limit
  bool waitUntil(const Deadline& deadline);

  // Takes every listed signal at once when all are set (one listed twice counts once; a null
  // entry is never set); otherwise takes none. Answers whether they were taken.
  static bool tryTakeAll(Signal* const* signals, std::size_t count);

 private:
  void takeLocked() {
    if (mode_ != Mode::ManualReset) set_ = false;
  }

  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  const Mode mode_;
  bool set_;
  uint64_t sets_ = 0;   // set() calls so far
  uint64_t wakes_ = 0;  // wake() calls so far
};

// Asked by a worker thread whether to stop; its sleeps end as soon as a stop is requested.
class StopFlag {
 public:
  bool stopRequested() const { return stop_.load(); }
  void requestStop();
  // Sleeps until a stop is requested or the time passes; answers stopRequested().
  bool sleepFor(uint32_t ms) { return sleepUntil(Deadline::fromMilliseconds(ms)); }
  bool sleepUntil(const Deadline& deadline);

 private:
  std::atomic<bool> stop_{false};
  Signal signal_{Signal::Mode::ManualReset};
};

// A thread running body(stop) that is stopped cooperatively: stop() requests the stop, wakes the
// body's sleeps and joins. The destructor stops it.
class CooperativeThread {
 public:
  CooperativeThread() = default;
  explicit CooperativeThread(std::function<void(StopFlag&)> body) { start(std::move(body)); }
  ~CooperativeThread() { stop(); }
  CooperativeThread(const CooperativeThread&) = delete;
  CooperativeThread& operator=(const CooperativeThread&) = delete;

  // Starts a thread after stopping a running one.
  void start(std::function<void(StopFlag&)> body);
  void stop();
  bool running() const { return thread_.joinable(); }
  StopFlag& flag() { return *flag_; }

 private:
  std::unique_ptr<StopFlag> flag_ = std::make_unique<StopFlag>();
  std::thread thread_;
};

}  // namespace zeph::sync
