// The null device takes any amount at once; the output still plays it at the sampling rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/audio_output.h"

namespace zeph::audio {
namespace {

TEST(AlsaOutputTimingTest, TwoSecondsThroughNullTakeAboutTwoSeconds) {
  const PcmFormat format{48000, 2, 16};
  const uint32_t bufferBytes = 16384;
  const std::size_t total = 2 * 48000 * format.bytesPerFrame();
  std::atomic<std::size_t> given{0}, returned{0};
  auto refill = [&](OutputQueue& queue, QueueBuffer* buffer) {
    const std::size_t n = std::min<std::size_t>(bufferBytes, total - given.load());
    if (n == 0) return;
    buffer->size = static_cast<uint32_t>(n);
    given += n;
    queue.enqueue(buffer);
  };
  auto queue = openAlsaOutput(
      format,
      [&](OutputQueue& q, QueueBuffer* b) {
        returned += b->size;
        refill(q, b);
      },
      "null");
  ASSERT_TRUE(queue);
  for (std::size_t i = 0; i < OutputQueue::kMaxBuffers; ++i) {
    QueueBuffer* b = nullptr;
    ASSERT_EQ(queue->allocateBuffer(bufferBytes, &b), Result::Ok);
    refill(*queue, b);
  }
  const auto begin = std::chrono::steady_clock::now();
  queue->start();
  while (returned.load() < total &&
         std::chrono::steady_clock::now() - begin < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(returned.load(), total);
  // Loose: pacing never runs ahead of the clock; a loaded machine may run late.
  EXPECT_GE(seconds, 1.95);
  EXPECT_LT(seconds, 3.0);
}

}  // namespace
}  // namespace zeph::audio
