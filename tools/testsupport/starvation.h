// How long a loaded machine kept threads of this process from running, so that timing checks
// can tell a starved machine from a late program.
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sync/clock.h"

namespace zeph::test {

// Microseconds thread tid of this process has waited on a run queue for a processor so far
// (the kernel's schedstat); 0 when the kernel does not say.
inline int64_t runQueueWaitUs(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  long long running_ns = 0, waiting_ns = 0;
  if (std::sscanf(text, "%lld %lld", &running_ns, &waiting_ns) != 2) return 0;
  return waiting_ns / 1000;
}

// The run-queue waits so far of every thread of this process.
inline std::map<pid_t, int64_t> runQueueWaitsUs() {
  std::map<pid_t, int64_t> waits;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const pid_t tid = pid_t(std::atoi(task.path().filename().c_str()));
    if (tid > 0) waits[tid] = runQueueWaitUs(tid);
  }
  return waits;
}

// The longest that any one thread waited for a processor between two of those readings.
inline int64_t longestRunQueueWaitUs(const std::map<pid_t, int64_t>& from,
                                     const std::map<pid_t, int64_t>& to) {
  int64_t longest = 0;
  for (const auto& [tid, waited] : to) {
    const auto before = from.find(tid);
    longest = std::max(longest, waited - (before == from.end() ? 0 : before->second));
  }
  return longest;
}

inline int64_t monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Watches the timed waits of chosen threads. Alive, it is the process clock (the system's
// monotonic clock, passed through) and remembers the deadline of each watched thread's last
// wait; a probe thread sleeps to the same deadlines and records how late it woke and how long
// the watched thread, and the helper threads it waits on (those whose names begin with one of
// `helpers`, such as a software renderer's workers), had waited for a processor by then. A
// watched thread that reaches a point whose time matters (a picture shown) takes a Moment; once
// the probe is past it, starvedUs() tells how long the machine may have held that point back
// after the deadline: the probe's lateness, then the thread's own run-queue wait and the longest
// of its helpers'.
class WaitWatch final : public zeph::sync::Clock {
 public:
  using Queued = std::map<pid_t, int64_t>;  // run-queue wait so far by thread
  struct Moment {
    pid_t tid = 0;
    int64_t at_us = 0;
    int64_t due_us = -1;  // the thread's last deadline since its previous moment, or -1
    Queued queued;        // the thread's and its helpers' run-queue waits at this moment
    Queued prior;         // the same at its previous moment
  };

  explicit WaitWatch(std::vector<std::string> helpers = {})
      : helpers_(std::move(helpers)), override_(*this), probe_([this] { Probe(); }) {}
  ~WaitWatch() override { finish(); }
  WaitWatch(const WaitWatch&) = delete;
  WaitWatch& operator=(const WaitWatch&) = delete;

  zeph::sync::TimePoint now() const override { return zeph::sync::Clock::system().now(); }

  void waitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 zeph::sync::TimePoint deadline) override {
    Thread& t = self();
    if (t.watched || !moments_.load(std::memory_order_relaxed)) {
      if (t.tid == 0) t.tid = gettid();
      const int64_t due =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline.time_since_epoch())
              .count();
      if (due < monotonicUs() + 10000000) {
        t.due_us = due;
        std::lock_guard<std::mutex> l(mutex_);
        pending_.push({due, t.tid});
        cond_.notify_all();
      }
    }
    zeph::sync::Clock::system().waitUntil(cv, lock, deadline);
  }

  // Watches the calling thread's waits from now on (every thread's until the first moment,
  // so that the thread showing the first picture is watched before it).
  void watchThisThread() {
    Thread& t = self();
    if (t.watched) return;
    t.watched = true;
    t.tid = gettid();
    t.queued = Snapshot(t.tid);
  }

  // On a watched thread: this moment, with the thread's last deadline since its previous one.
  Moment moment(int64_t at_us) {
    Thread& t = self();
    moments_.store(true, std::memory_order_relaxed);
    Moment m;
    m.tid = t.tid;
    m.at_us = at_us;
    m.due_us = t.due_us;
    m.queued = Snapshot(t.tid);
    m.prior = std::move(t.queued);
    t.due_us = -1;
    t.queued = m.queued;
    return m;
  }

  // Lets the probe pass every deadline before now, then stops it.
  void finish() {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (finish_us_ >= 0) return;
      finish_us_ = monotonicUs();
      cond_.notify_all();
    }
    probe_.join();
  }

  // After finish(): how long the machine may have held the moment back since its thread's
  // deadline (never more than the moment was late). Without a deadline since its previous
  // moment (nothing to wait for), the run-queue waits since then.
  int64_t starvedUs(const Moment& m) const {
    if (m.due_us < 0) return Held(m.tid, m.prior, m.queued);
    if (m.at_us <= m.due_us) return 0;
    const auto found = woke_.find({m.tid, m.due_us});
    if (found == woke_.end()) return 0;
    const int64_t late = std::max<int64_t>(0, found->second.first);
    return std::min(m.at_us - m.due_us, late + Held(m.tid, found->second.second, m.queued));
  }
  // After finish(): how late the moment came after its thread's deadline, or -1 without one.
  static int64_t lateUs(const Moment& m) { return m.due_us < 0 ? -1 : m.at_us - m.due_us; }

 private:
  struct Thread {
    bool watched = false;
    pid_t tid = 0;
    int64_t due_us = -1;
    Queued queued;
  };
  static Thread& self() {
    thread_local Thread t;
    return t;
  }

  // The thread's own run-queue wait between two snapshots, and the longest of its helpers'.
  static int64_t Held(pid_t tid, const Queued& from, const Queued& to) {
    int64_t own = 0, helper = 0;
    for (const auto& [id, queued] : to) {
      const auto before = from.find(id);
      if (before == from.end()) continue;
      const int64_t d = std::max<int64_t>(0, queued - before->second);
      if (id == tid)
        own = d;
      else
        helper = std::max(helper, d);
    }
    return own + helper;
  }

  Queued Snapshot(pid_t tid) {
    Queued q;
    q[tid] = runQueueWaitUs(tid);
    for (pid_t helper : Helpers()) q[helper] = runQueueWaitUs(helper);
    return q;
  }

  // The helper threads, looked up again twice a second.
  std::vector<pid_t> Helpers() {
    if (helpers_.empty()) return {};
    std::lock_guard<std::mutex> l(helper_mutex_);
    const int64_t now = monotonicUs();
    if (now - helpers_at_ < 500000) return helper_tids_;
    helpers_at_ = now;
    helper_tids_.clear();
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream in(task.path() / "comm");
      std::string name;
      if (!std::getline(in, name)) continue;
      for (const std::string& prefix : helpers_)
        if (name.rfind(prefix, 0) == 0) {
          helper_tids_.push_back(pid_t(std::atoi(task.path().filename().c_str())));
          break;
        }
    }
    return helper_tids_;
  }

  void Probe() {
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
      if (pending_.empty()) {
        if (finish_us_ >= 0) return;
        cond_.wait(l);
        continue;
      }
      const auto [due, tid] = pending_.top();
      if (finish_us_ >= 0 && due > finish_us_) return;
      const int64_t now = monotonicUs();
      if (now < due) {
        cond_.wait_for(l, std::chrono::microseconds(due - now));
        continue;
      }
      pending_.pop();
      l.unlock();
      const int64_t late = monotonicUs() - due;
      Queued queued = Snapshot(tid);
      l.lock();
      woke_.emplace(std::make_pair(tid, due), std::make_pair(late, std::move(queued)));
    }
  }

  const std::vector<std::string> helpers_;
  std::mutex helper_mutex_;
  int64_t helpers_at_ = INT64_MIN / 2;
  std::vector<pid_t> helper_tids_;
  zeph::sync::ClockOverride override_;
  std::mutex mutex_;
  std::condition_variable cond_;
  using Due = std::pair<int64_t, pid_t>;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> pending_;
  std::map<std::pair<pid_t, int64_t>, std::pair<int64_t, Queued>> woke_;  // the first wake
  int64_t finish_us_ = -1;
  std::atomic<bool> moments_{false};
  std::thread probe_;
};

}  // namespace zeph::test
