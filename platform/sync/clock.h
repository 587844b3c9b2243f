// The process's monotonic clock, which tests can replace by a clock they advance by hand,
// and deadlines measured on it. Every interval and timed wait of the system uses this clock.
#pragma once

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zeph::sync {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Releases lock and blocks on cv until it is notified or this clock reaches deadline, then
  // takes lock again. Wake-ups without either may happen: callers check their state in a loop.
  virtual void waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline) = 0;

  // The clock in use: the system's monotonic clock unless a ClockOverride is alive.
  static Clock& current();
  static Clock& system();
};

// Makes clock the process clock while alive; the previous one comes back on destruction.
class ClockOverride {
 public:
  explicit ClockOverride(Clock& clock);
  ~ClockOverride();
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  Clock* previous_;
};

// A clock for tests: time stands still until advance(). Timed waits on it never sleep in real
// time; they end when advance() passes their deadline. It must outlive every wait on it.
class TestClock final : public Clock {
 public:
  TestClock();
  TimePoint now() const override;
  void waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override;

  // Moves time forward and wakes every wait whose deadline is now reached.
  void advance(Duration by);
  // Timed waits in progress now.
  std::size_t waiters() const;
  // Blocks (in real time) until at least count timed waits are in progress, so that a test can
  // advance the clock once a thread is known to wait.
  void awaitWaiters(std::size_t count) const;

 private:
  struct Waiter {
    std::condition_variable_any* cv;
    TimePoint deadline;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  TimePoint now_;
  std::vector<Waiter*> waiters_;
};

// A point in time on one clock, or no limit.
class Deadline {
 public:
  static constexpr uint32_t kNoLimitMs = 0xFFFFFFFFu;

  static Deadline never();
  static Deadline after(Duration duration, Clock& clock = Clock::current());
  // ms from now; kNoLimitMs means no limit.
  static Deadline fromMilliseconds(uint32_t ms, Clock& clock = Clock::current());

  bool isNever() const { return never_; }
  TimePoint at() const { return at_; }
  Clock& clock() const { return *clock_; }
  bool passed() const;
  // Zero once passed; Duration::max() without limit.
  Duration remaining() const;
  // The deadline as a CLOCK_MONOTONIC time for POSIX timed waits (system clock only).
  timespec monotonicTimespec() const;

 private:
  Deadline(Clock* clock, TimePoint at, bool never) : clock_(clock), at_(at), never_(never) {}
  Clock* clock_;
  TimePoint at_;
  bool never_;
};

// Waits on cv (lock held) until done() holds or the deadline passes; answers done().
template <class Predicate>
bool waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
               const Deadline& deadline, Predicate done) {
  while (!done()) {
    if (deadline.isNever()) {
      cv.wait(lock);
    } else {
      if (deadline.passed()) return done();
      deadline.clock().waitUntil(cv, lock, deadline.at());
    }
  }
  return true;
}

}  // namespace zeph::sync
