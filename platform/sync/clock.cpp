/*
 * Supplies the process clock, a swappable atomic pointer that starts at the steady clock, with a
 * hand-driven test clock and the deadline arithmetic on top. A timed wait on the test clock lists
 * itself, blocks on the caller's condition variable without a timeout, and is woken by an advance
 * that reaches its deadline or by a notification from elsewhere. The test clock's mutex guards
 * both its time and its waiter list, and it is taken after the caller's lock.
 */
#include "platform/sync/clock.h"

#include <algorithm>
#include <atomic>

namespace zeph::sync {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

SystemClock g_system;
std::atomic<Clock*> g_current{&g_system};

// Two locks taken and released as one: the caller's lock and the test clock's.
class BothLocks {
 public:
  BothLocks(std::unique_lock<std::mutex>& outer, std::unique_lock<std::mutex>& inner)
      : outer_(outer), inner_(inner) {}
  // Takes the outer lock first, the order in which a wait enters. The reverse could deadlock two
  // waits that share an outer lock.
  void lock() {
    outer_.lock();
    inner_.lock();
  }
  void unlock() {
    inner_.unlock();
    outer_.unlock();
  }

 private:
  std::unique_lock<std::mutex>& outer_;
  std::unique_lock<std::mutex>& inner_;
};

}  // namespace

Clock& Clock::system() { return g_system; }
Clock& Clock::current() { return *g_current.load(); }

// Each override remembers the clock it displaced, so nested ones must end in reverse order of
// creation.
ClockOverride::ClockOverride(Clock& clock) : previous_(g_current.exchange(&clock)) {}
ClockOverride::~ClockOverride() { g_current.store(previous_); }

// Starts an hour after the steady clock's epoch, so that deadlines a little in the past stay
// representable.
TestClock::TestClock() : now_(TimePoint(std::chrono::hours(1))) {}

TimePoint TestClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void TestClock::waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline) {
  std::unique_lock<std::mutex> own(mutex_);
  if (now_ >= deadline) return;
  Waiter waiter{&cv, deadline};
  waiters_.push_back(&waiter);
  waiters_changed_.notify_all();
  // The clock's lock is held until cv holds its own, so an advance() between the check above
  // and the wait cannot be missed.
  BothLocks both(lock, own);
  cv.wait(both);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  waiters_changed_.notify_all();
}

// A woken wait needs this mutex before it can unlist itself, so the list stays unchanged during
// the loop.
void TestClock::advance(Duration by) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += by;
  for (Waiter* w : waiters_) {
    if (w->deadline <= now_) w->cv->notify_all();
  }
}

std::size_t TestClock::waiters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_.size();
}

void TestClock::awaitWaiters(std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_changed_.wait(lock, [&] { return waiters_.size() >= count; });
}

Deadline Deadline::never() { return Deadline(&Clock::system(), TimePoint::max(), true); }

Deadline Deadline::after(Duration duration, Clock& clock) {
  const TimePoint now = clock.now();
  // Compares with the room left, because adding a huge duration to now would overflow. With now at
  // one hour, anything from the maximum less one hour upwards becomes no limit.
  if (duration >= TimePoint::max() - now) return Deadline(&clock, TimePoint::max(), true);
  return Deadline(&clock, now + duration, false);
}

Deadline Deadline::fromMilliseconds(uint32_t ms, Clock& clock) {
  if (ms == kNoLimitMs) return Deadline(&clock, TimePoint::max(), true);
  return after(std::chrono::milliseconds(ms), clock);
}

bool Deadline::passed() const { return !never_ && clock_->now() >= at_; }

Duration Deadline::remaining() const {
  if (never_) return Duration::max();
  // One reading serves both the comparison and the subtraction, so the result cannot turn
  // negative.
  const TimePoint now = clock_->now();
  return now >= at_ ? Duration::zero() : at_ - now;
}

timespec Deadline::monotonicTimespec() const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at_.time_since_epoch());
  timespec t;
  t.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
  t.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  return t;
}

}  // namespace zeph::sync
