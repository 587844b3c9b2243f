/*
 * Implements an event flag under one mutex, with a stop flag and a worker thread built on it. A
 * wait ends when it may take the signal, when its deadline passes or when the wake counter has
 * moved since it began. The stop flag uses a manual-reset signal, so sleeps begun after the
 * request also end at once.
 */
#include "platform/sync/signal.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace zeph::sync {

Signal::Signal(Mode mode, bool initially_set) : mode_(mode), set_(initially_set) {}

void Signal::set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  ++sets_;
  cv_.notify_all();
}

void Signal::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Signal::isSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

void Signal::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++wakes_;
  cv_.notify_all();
}

bool Signal::tryTake() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool taken = set_;
  if (taken) takeLocked();
  return taken;
}

bool Signal::tryTakeAll(Signal* const* signals, std::size_t count) {
  if (count == 0) return true;
  std::vector<Signal*> order(signals, signals + count);
  if (std::find(order.begin(), order.end(), nullptr) != order.end()) return false;
  // Locked in address order, so that two threads taking overlapping lists cannot deadlock.
  std::sort(order.begin(), order.end(), std::less<Signal*>());
  // Duplicates go before locking, since locking one std::mutex twice from the same thread is
  // undefined.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  for (Signal* s : order) s->mutex_.lock();
  bool all = true;
  for (Signal* s : order) all = all && s->set_;
  for (Signal* s : order) {
    if (all) s->takeLocked();
    s->mutex_.unlock();
  }
  return all;
}

bool Signal::wait() { return waitUntil(Deadline::never()); }

bool Signal::waitFor(uint32_t ms) { return waitUntil(Deadline::fromMilliseconds(ms)); }

bool Signal::waitUntil(const Deadline& deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Both counts are read under the lock, so a wake() that came before the wait is not remembered.
  const uint64_t sets = sets_;
  const uint64_t wakes = wakes_;
  bool taken = false;
  sync::waitUntil(cv_, lock, deadline, [&] {
    // In the wake-all mode a set() since the wait began counts even when another waiter has
    // already cleared the signal.
    taken = set_ || (mode_ == Mode::AutoResetWakeAll && sets_ != sets);
    return taken || wakes_ != wakes;
  });
  if (taken) takeLocked();
  return taken;
}

void StopFlag::requestStop() {
  // Stored before the signal is set, so that a sleeper woken by it already reads true.
  stop_.store(true);
  signal_.set();
}

bool StopFlag::sleepUntil(const Deadline& deadline) {
  signal_.waitUntil(deadline);
  return stopRequested();
}

void CooperativeThread::start(std::function<void(StopFlag&)> body) {
  // The earlier thread holds a raw pointer to its flag, so it must be joined before flag_ is
  // replaced.
  stop();
  flag_ = std::make_unique<StopFlag>();
  StopFlag* flag = flag_.get();
  thread_ = std::thread([flag, body = std::move(body)] { body(*flag); });
}

void CooperativeThread::stop() {
  if (!thread_.joinable()) return;
  flag_->requestStop();
  thread_.join();
}

}  // namespace zeph::sync
