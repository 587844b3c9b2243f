/*
 * Takes caption packets from any thread, records them and decodes them in order on one worker
 * thread. The entry function copies the bytes into a queue; the worker feeds them to the driver
 * and copies new dumps into a list that readers get under the lock. Reading the fields or clearing
 * waits until the worker is idle.
 */
#include "tools/caption-entry/caption_entry.h"

#include <time.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "native/stream/src/CaptionDecoder/ICaptionDecoder.h"
#include "tools/caption-driver/CaptionOutputDriver.h"

namespace zeph::captionentry {

int64_t nowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

namespace {

// The caption output's thread: decodes queued subtitle packets in order.
class Output {
 public:
  Output() : thread_([this] { run(); }) {}
  // Packets still queued are dropped, but one being decoded is finished before the join returns.
  ~Output() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }
  void push(Packet packet) {
    {
      std::lock_guard lock(mutex_);
      received_.push_back(packet);
      queue_.push_back(std::move(packet));
    }
    cond_.notify_all();
  }
  std::vector<Packet> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> fields() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last packet leaves it before it is decoded, and busy_
    // covers that gap.
    cond_.wait(lock, [&] { return queue_.empty() && !busy_; });
    return fields_;
  }
  void clear() {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return queue_.empty() && !busy_; });
    received_.clear();
    fields_.clear();
    // Touches the driver only while the worker is idle and the lock keeps it from starting.
    driver_.Restart();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cond_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Packet p = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      // Decoding runs unlocked so that push is not held up.
      lock.unlock();
      // Packets of type 2 are recorded but not decoded.
      if (p.caption_type == 1) driver_.ReceivePes(p.bytes.data(), uint32_t(p.bytes.size()));
      lock.lock();
      for (size_t i = fields_.size(); i < driver_.dumps().size(); ++i)
        fields_.push_back(driver_.dumps()[i]);
      busy_ = false;
      cond_.notify_all();
    }
  }

  caption_driver::CaptionOutputDriver driver_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Packet> queue_;
  std::vector<Packet> received_;
  std::vector<std::string> fields_;
  bool busy_ = false;
  bool stop_ = false;
  // Declared last, so the members run() uses exist before the thread starts.
  std::thread thread_;
};

Output& output() {
  static Output o;
  return o;
}

}  // namespace

std::vector<Packet> received() { return output().received(); }
std::vector<std::string> decodedFields() { return output().fields(); }
void clear() { output().clear(); }

}  // namespace zeph::captionentry

extern "C" void ReceivePesPacketFrom_vantor_lt_kv_stream(const unsigned char* bytes,
                                                         unsigned length, int caption_type,
                                                         int segment) {
  if ((caption_type != 1 && caption_type != 2) || length == 0 || !bytes) return;
  zeph::captionentry::Packet p;
  p.bytes.assign(bytes, bytes + length);
  p.caption_type = caption_type;
  p.segment = segment;
  p.arrival_us = zeph::captionentry::nowUs();
  zeph::captionentry::output().push(std::move(p));
}
