/*
 * Checks the output queue's behaviour on a virtual device and the ALSA back end on a file. The
 * streaming tests push a byte pattern through a feeder that refills buffers from the queue's
 * callback, then compare what came out with what went in. Others enqueue by hand, some holding the
 * device back with permits. A feeder has to be primed, or no buffer would ever come back to
 * refill, and must outlive its queue, as the callback keeps a pointer to it.
 */
#include "platform/audio/audio_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace zeph::audio {
namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes, so swapped or repeated
// buffers show up: byte 0 is 0, byte 256 is 1 and byte 16384, the start of a second buffer of that
// size, is 65.
std::vector<uint8_t> rampPcm(std::size_t bytes) {
  std::vector<uint8_t> pcm(bytes);
  for (std::size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return pcm;
}

// Feeds source through the queue's four buffers, refilling each as it comes back, and waits
// until everything has come back.
class Feeder {
 public:
  Feeder(std::vector<uint8_t> source, uint32_t bufferBytes)
      : source_(std::move(source)), bufferBytes_(bufferBytes) {}

  // Runs on the queue's thread. The lock is released before fill(), which takes the same
  // non-recursive mutex.
  OutputCallback callback() {
    return [this](OutputQueue& queue, QueueBuffer* buffer) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
        ++returned_;
      }
      fill(queue, buffer);
    };
  }

  void prime(OutputQueue& queue) {
    for (std::size_t i = 0; i < OutputQueue::kMaxBuffers; ++i) {
      QueueBuffer* buffer = nullptr;
      ASSERT_EQ(queue.allocateBuffer(bufferBytes_, &buffer), Result::Ok);
      fill(queue, buffer);
    }
  }

  // Polls for at least ten seconds. Equal counts alone do not mean the end: they are 0 and 0
  // before priming, and can match for a moment when the last queued buffer is back but not yet
  // refilled.
  bool waitDone() {
    for (int i = 0; i < 10000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (returned_ == enqueued_ && offset_ == source_.size()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  // Copies the next stretch of the source and enqueues it under the lock, so chunks enter the
  // queue in source order. Once the source is used up the buffer is left out, which lets the queue
  // run dry.
  void fill(OutputQueue& queue, QueueBuffer* buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t n = std::min<std::size_t>(bufferBytes_, source_.size() - offset_);
    if (n == 0) return;
    std::copy_n(source_.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer->data);
    buffer->size = static_cast<uint32_t>(n);
    offset_ += n;
    ++enqueued_;
    EXPECT_EQ(queue.enqueue(buffer), Result::Ok);
  }

  // Guards what both threads touch: the offset, the counts and the thread ids.
  std::mutex mutex_;
  std::vector<uint8_t> source_;
  uint32_t bufferBytes_;
  std::size_t offset_ = 0;
  std::size_t enqueued_ = 0;
  std::size_t returned_ = 0;
  std::vector<std::thread::id> threads_;
};

TEST(AudioOutputTest, PlaysEveryByteInOrderWithCallbacksOnTheQueueThread) {
  TestDevice device;
  // Goes out as six buffers of 16,384 bytes and one of 1,696, which is still whole 4-byte frames.
  const std::vector<uint8_t> source = rampPcm(100000);  // not a multiple of the buffer size
  Feeder feeder(source, 16384);
  auto queue = device.open(PcmFormat{48000, 2, 16}, feeder.callback());
  ASSERT_TRUE(queue);
  feeder.prime(*queue);
  EXPECT_EQ(device.buffersPlayed(), 0u);  // nothing plays before start
  EXPECT_FALSE(queue->isRunning());
  ASSERT_EQ(queue->start(), Result::Ok);
  EXPECT_TRUE(queue->isRunning());
  ASSERT_TRUE(feeder.waitDone());
  EXPECT_EQ(device.played(), source);
  EXPECT_EQ(device.framesPlayed(), source.size() / 4);
  const auto threads = feeder.threads();
  ASSERT_FALSE(threads.empty());
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(AudioOutputTest, PauseHoldsQueuedBuffersAndStopDropsThem) {
  TestDevice device;
  // One permit lets the first buffer through and holds the second in the device.
  device.permit(1);
  std::atomic<int> callbacks{0};
  auto queue = device.open(PcmFormat{48000, 1, 16},
                           [&](OutputQueue&, QueueBuffer*) { callbacks.fetch_add(1); });
  QueueBuffer* buffers[4] = {};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(queue->allocateBuffer(64, &buffers[i]), Result::Ok);
    std::fill_n(buffers[i]->data, 64, static_cast<uint8_t>(i + 1));
    buffers[i]->size = 64;
    ASSERT_EQ(queue->enqueue(buffers[i]), Result::Ok);
  }
  queue->start();
  ASSERT_TRUE(device.waitPlayed(1));
  queue->pause();
  EXPECT_FALSE(queue->isRunning());
  // Enough permits for all that remains, so only the pause can keep buffers back.
  device.permit(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The second buffer may have been taken before the pause; nothing later than that plays.
  EXPECT_LE(device.buffersPlayed(), 2u);
  const std::size_t beforeStop = device.buffersPlayed();
  ASSERT_EQ(queue->stop(), Result::Ok);  // the rest is dropped without a callback
  EXPECT_EQ(device.buffersPlayed(), beforeStop);
  const int afterStop = callbacks.load();
  // Starting with an empty queue must play nothing; the queue then runs on, so the enqueue below
  // plays without another start().
  queue->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(device.buffersPlayed(), beforeStop);
  EXPECT_EQ(callbacks.load(), afterStop);
  // Dropped buffers are free to be enqueued again.
  ASSERT_EQ(queue->enqueue(buffers[3]), Result::Ok);
  ASSERT_TRUE(device.waitPlayed(beforeStop + 1));
  const auto played = device.played();
  // Each buffer is filled with its index plus one: 1 is the first, 4 the one enqueued again.
  EXPECT_EQ(played.front(), 1);
  EXPECT_EQ(played.back(), 4);
}

TEST(AudioOutputTest, StopInterruptsABufferWaitingOnTheDevice) {
  TestDevice device;
  device.permit(0);  // the device takes nothing
  std::atomic<int> callbacks{0};
  auto queue = device.open(PcmFormat{48000, 2, 16},
                           [&](OutputQueue&, QueueBuffer*) { callbacks.fetch_add(1); });
  QueueBuffer* buffer = nullptr;
  ASSERT_EQ(queue->allocateBuffer(16, &buffer), Result::Ok);
  buffer->size = 16;
  queue->enqueue(buffer);
  queue->start();
  // Gives the queue's thread time to block in play(), where, with no permits coming, only a cancel
  // frees it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(queue->stop(), Result::Ok);
  EXPECT_EQ(callbacks.load(), 0);
  EXPECT_EQ(device.buffersPlayed(), 0u);
  queue.reset();  // dispose while stopped
}

TEST(AudioOutputTest, VolumeScalesSamples) {
  struct Case {
    float volume;
    std::vector<int16_t> in, out;
  };
  // Products are cut toward zero: -1001 * 0.5 = -500.5 gives -500, 32767 * 0.5 = 16383.5 gives
  // 16383, and 32767 * 127 / 255 = 16319.25 gives 16319. Full volume must leave samples exactly as
  // they are, the extremes included.
  const Case cases[] = {
      {1.0f, {1000, -1000, 32767, -32768}, {1000, -1000, 32767, -32768}},
      {0.5f, {1000, -1001, 32767, -32768}, {500, -500, 16383, -16384}},
      {127.0f / 255.0f, {255, -255, 0, 32767}, {127, -127, 0, 16319}},
      {0.0f, {1000, -1000, 32767, -32768}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    TestDevice device;
    auto queue = device.open(PcmFormat{48000, 2, 16}, nullptr);
    ASSERT_EQ(queue->setVolume(c.volume), Result::Ok);
    QueueBuffer* buffer = nullptr;
    ASSERT_EQ(queue->allocateBuffer(64, &buffer), Result::Ok);
    std::memcpy(buffer->data, c.in.data(), c.in.size() * 2);
    buffer->size = static_cast<uint32_t>(c.in.size() * 2);
    queue->enqueue(buffer);
    queue->start();
    ASSERT_TRUE(device.waitPlayed(1));
    const auto played = device.played();
    std::vector<int16_t> out(played.size() / 2);
    std::memcpy(out.data(), played.data(), played.size());
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(std::vector<uint8_t>(buffer->data, buffer->data + buffer->size),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(c.in.data()),
                                   reinterpret_cast<const uint8_t*>(c.in.data()) + buffer->size))
        << "the caller's buffer is left as it was";
  }
  TestDevice device;
  auto queue = device.open(PcmFormat{}, nullptr);
  EXPECT_EQ(queue->setVolume(1.5f), Result::BadArgument);
  EXPECT_EQ(queue->setVolume(-0.1f), Result::BadArgument);
}

TEST(AudioOutputTest, RefusesBadBuffers) {
  TestDevice device;
  device.permit(0);
  auto queue = device.open(PcmFormat{48000, 2, 16}, nullptr);
  auto other = device.open(PcmFormat{48000, 2, 16}, nullptr);
  QueueBuffer* mine = nullptr;
  QueueBuffer* foreign = nullptr;
  ASSERT_EQ(queue->allocateBuffer(64, &mine), Result::Ok);
  ASSERT_EQ(other->allocateBuffer(64, &foreign), Result::Ok);
  // The refused call must neither use up a buffer nor change mine: three more allocations succeed
  // below, and the cases enqueue mine.
  EXPECT_EQ(queue->allocateBuffer(0, &mine), Result::BadArgument);
  for (int i = 0; i < 3; ++i) {
    QueueBuffer* b = nullptr;
    EXPECT_EQ(queue->allocateBuffer(8, &b), Result::Ok);
  }
  QueueBuffer* fifth = nullptr;
  EXPECT_EQ(queue->allocateBuffer(8, &fifth), Result::NoMemory);
  struct Case {
    QueueBuffer* buffer;
    uint32_t size;
    Result expected;
  };
  // Order matters for the last two: the 64-byte enqueue succeeds, so the next finds the buffer
  // already queued. Of the rest, 65 exceeds the capacity by one, 6 is one and a half frames, and
  // the foreign buffer has a valid size, so only its owner is wrong.
  const Case cases[] = {
      {foreign, 4, Result::BadArgument},
      {nullptr, 4, Result::BadArgument},
      {mine, 65, Result::BadArgument},
      {mine, 6, Result::BadArgument},
      {mine, 64, Result::Ok},
      {mine, 64, Result::WrongState},
  };
  for (const Case& c : cases) {
    if (c.buffer) c.buffer->size = c.size;
    EXPECT_EQ(queue->enqueue(c.buffer), c.expected) << c.size;
  }
}

// A device that holds a fixed amount of sound and plays nothing.
class HoldingSink final : public Sink {
 public:
  explicit HoldingSink(int64_t held) : held_(held) {}
  bool play(const uint8_t*, uint32_t) override { return true; }
  int64_t pendingUs() const override { return held_; }

 private:
  int64_t held_;
};

TEST(AudioOutputTest, PendingIsTheBuffersWaitingPlusWhatTheDeviceHolds) {
  struct Case {
    int64_t held;  // what the device reports
    int64_t expected;
  };
  // Two buffers of 1,200 stereo frames at 48 kHz wait: 50 ms.
  for (const Case c : {Case{5000, 55000}, Case{0, 50000}, Case{-1, -1}}) {
    SCOPED_TRACE(c.held);
    // Never started, so both buffers stay waiting. Each is 4,800 / 4 = 1,200 frames, 25,000 us;
    // with 5,000 us held that makes 55,000, while -1 has to come through as -1 and not as 49,999.
    OutputQueue queue(PcmFormat{48000, 2, 16}, nullptr, std::make_unique<HoldingSink>(c.held));
    for (int i = 0; i < 2; ++i) {
      QueueBuffer* buffer = nullptr;
      ASSERT_EQ(queue.allocateBuffer(4800, &buffer), Result::Ok);
      buffer->size = 4800;
      ASSERT_EQ(queue.enqueue(buffer), Result::Ok);
    }
    EXPECT_EQ(queue.pendingUs(), c.expected);
  }
}

TEST(AlsaOutputTest, FilePluginReceivesExactlyThePcmGiven) {
  char path[] = "/tmp/zeph-alsa-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::vector<uint8_t> source = rampPcm(48000 * 4 / 10);  // 0.1 s of stereo
  Feeder feeder(source, 4096);
  auto queue = openAlsaOutput(PcmFormat{48000, 2, 16}, feeder.callback(),
                              std::string("file:FILE=") + path + ",FORMAT=raw");
  ASSERT_TRUE(queue);
  feeder.prime(*queue);
  queue->start();
  ASSERT_TRUE(feeder.waitDone());
  // Paced at the sampling rate: once every buffer came back, nothing is left to be heard.
  EXPECT_GE(queue->pendingUs(), 0);
  // A little more than one full buffer: 1,024 frames last 21,333 us.
  EXPECT_LE(queue->pendingUs(), 25000);
  queue.reset();  // closing flushes the file
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  std::remove(path);
  EXPECT_EQ(written, source);
}

TEST(AlsaOutputTest, UnknownDeviceFailsToOpen) {
  EXPECT_FALSE(openAlsaOutput(PcmFormat{48000, 2, 16}, nullptr, "zeph_no_such_device"));
  // The null device does exist, so this one is refused for its 8-bit samples.
  EXPECT_FALSE(openAlsaOutput(PcmFormat{48000, 2, 8}, nullptr, "null"));
}

}  // namespace
}  // namespace zeph::audio
