/*
 * Runs posted tasks one at a time, in order, on a thread of its own, and lets a caller wait for
 * one. A waiting caller is released by the destruction of its task's SyncSignal, whether the task
 * ran or was discarded, and the ran flag tells which. Destroying the queue discards what has not
 * started.
 */
#include "serial_queue.h"

#include <pthread.h>

#include <memory>

namespace zeph::bridge {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Dropping the tasks destroys their signals, so callers blocked in sync() wake and get false.
    tasks_.clear();
  }
  wake_.notify_all();
  if (isCurrent()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialQueue::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

namespace {

// Tells the waiting caller when its block has run or was dropped unrun.
struct SyncWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
};
struct SyncSignal {
  std::shared_ptr<SyncWaiter> waiter;
  ~SyncSignal() {
    if (!waiter) return;
    std::lock_guard<std::mutex> lock(waiter->mutex);
    waiter->done = true;
    waiter->cv.notify_all();
  }
};

}  // namespace

bool SerialQueue::sync(Task task) {
  // Waiting here for the queue's own thread would never end, so the task runs at once, ahead of
  // those queued.
  if (isCurrent()) {
    task();
    return true;
  }
  auto waiter = std::make_shared<SyncWaiter>();
  {
    // This scope must close before the wait: the local reference would otherwise keep the signal
    // alive and done would stay false.
    auto signal = std::make_shared<SyncSignal>();
    signal->waiter = waiter;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    // The task can be captured by reference because the caller stays in sync() until this block
    // has run or been dropped.
    tasks_.push_back([&task, signal] {
      task();
      std::lock_guard<std::mutex> l(signal->waiter->mutex);
      signal->waiter->ran = true;
    });
  }
  wake_.notify_all();
  std::unique_lock<std::mutex> lock(waiter->mutex);
  waiter->cv.wait(lock, [&] { return waiter->done; });
  return waiter->ran;
}

void SerialQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    // Tested before the task list, so stopping wins over pending work.
    if (stopping_) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    // Tasks run unlocked, so they can post to this queue themselves.
    lock.unlock();
    task();
    task = nullptr;  // a waiting caller hears of it now
    lock.lock();
  }
}

}  // namespace zeph::bridge
