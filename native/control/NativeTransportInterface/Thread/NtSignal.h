// Auto-reset event used to hand a response from the run-loop thread to the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ntdetail {

class Signal {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFlag = true;
    mCond.notify_all();
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFlag = false;
  }
  // Wakes waiters without setting the flag (they look at other state).
  void poke() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mPokes;
    mCond.notify_all();
  }
  // True when the flag was set within the time; clears it in both cases.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mMutex);
    const unsigned pokes = mPokes;
    mCond.wait_for(lock, timeout, [&] { return mFlag || mPokes != pokes; });
    const bool was = mFlag;
    mFlag = false;
    return was;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  bool mFlag = false;
  unsigned mPokes = 0;
};

}  // namespace ntdetail
