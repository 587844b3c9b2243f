/*
 * Stands in for a sound card in tests: the sink records each buffer it plays and moves a frame
 * counter on without waiting for real time. Device and sinks share one state under one mutex, so a
 * test can read the record while a queue's thread plays. play() blocks while no permit is left;
 * permit() and cancel() wake it through the condition variable that waitPlayed() also waits on.
 */
#include <chrono>
#include <condition_variable>
#include <limits>

#include "audio_output.h"

namespace zeph::audio {

struct TestDevice::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // The largest value means unlimited and is never counted down.
  std::size_t permits = std::numeric_limits<std::size_t>::max();
  bool cancelled = false;
  std::vector<uint8_t> played;
  std::vector<uint32_t> sizes;
  uint64_t frames = 0;
};

namespace {

class TestSink final : public Sink {
 public:
  TestSink(std::shared_ptr<TestDevice::Shared> shared, uint32_t bytesPerFrame)
      : shared_(std::move(shared)), bytesPerFrame_(bytesPerFrame) {}

  bool play(const uint8_t* data, uint32_t bytes) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->cancelled || shared_->permits > 0; });
    // A cancelled buffer uses no permit and leaves no record, but is no device failure.
    if (shared_->cancelled) return true;
    if (shared_->permits != std::numeric_limits<std::size_t>::max()) --shared_->permits;
    shared_->played.insert(shared_->played.end(), data, data + bytes);
    shared_->sizes.push_back(bytes);
    shared_->frames += bytes / bytesPerFrame_;
    shared_->changed.notify_all();
    return true;
  }
  void cancel() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->changed.notify_all();
  }
  void clearCancel() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->cancelled = false;
  }

 private:
  std::shared_ptr<TestDevice::Shared> shared_;
  uint32_t bytesPerFrame_;
};

}  // namespace

TestDevice::TestDevice() : shared_(std::make_shared<Shared>()) {}
TestDevice::~TestDevice() = default;

std::unique_ptr<OutputQueue> TestDevice::open(const PcmFormat& format, OutputCallback callback) {
  // The sink divides by the frame size, so a zero one is refused here.
  if (format.bytesPerFrame() == 0) return nullptr;
  return std::make_unique<OutputQueue>(format, std::move(callback),
                                       std::make_unique<TestSink>(shared_, format.bytesPerFrame()));
}

void TestDevice::permit(std::size_t count) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // The first call ends unlimited playing: permit(0) then blocks the next buffer, and permit(1)
  // followed by permit(3) allows four in all.
  if (shared_->permits == std::numeric_limits<std::size_t>::max()) shared_->permits = 0;
  shared_->permits += count;
  shared_->changed.notify_all();
}

bool TestDevice::waitPlayed(std::size_t count) const {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // The count covers every buffer played since the device was made, across all its queues.
  return shared_->changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return shared_->sizes.size() >= count; });
}

std::vector<uint8_t> TestDevice::played() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->played;
}
std::vector<uint32_t> TestDevice::playedSizes() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->sizes;
}
uint64_t TestDevice::framesPlayed() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->frames;
}
std::size_t TestDevice::buffersPlayed() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->sizes.size();
}

}  // namespace zeph::audio
