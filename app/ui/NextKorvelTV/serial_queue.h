// A named thread that runs its blocks one at a time in FIFO order: post, and sync that
// waits (inline when called on the queue itself). Destroying it lets the running block
// end and drops the rest. Stands in for the application foundation's queue until that lands.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zeph::bridge {

class SerialQueue {
 public:
  using Task = std::function<void()>;

  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }
  void post(Task task);
  // Runs the block and waits for it; false when the queue is shutting down.
  bool sync(Task task);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zeph::bridge
