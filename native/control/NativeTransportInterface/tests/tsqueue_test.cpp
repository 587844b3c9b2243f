/*
 * Exercises a queue that takes bytes in pieces of whatever size and hands them out as whole
 * 3008-byte chunks, then the way a transport assigns such queues to reader keys. The last addData
 * argument chooses what a full queue does: true discards the oldest chunk, false makes the writer
 * wait. A getData result of 0, 1 or 2 means a chunk was delivered, with 1 and 2 also carrying an
 * overflow report. Two-thread tests cover waiting readers and writers, which reset and finish must
 * release with kNtErrNoStream.
 */
#include "native/control/NativeTransportInterface/TsQueue/TsQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "native/control/NativeTransportInterface/NativeTransportImpl.h"

namespace {

constexpr uint32_t kChunk = 3008;

// Stores the value in the first four bytes and leaves the rest zero, so idOf can tell chunks apart
// after they pass through the queue.
std::vector<uint8_t> chunkOf(uint32_t value) {
  std::vector<uint8_t> c(kChunk);
  std::memcpy(c.data(), &value, sizeof(value));
  return c;
}

uint32_t idOf(const std::vector<uint8_t>& c) {
  uint32_t v;
  std::memcpy(&v, c.data(), sizeof(v));
  return v;
}

TEST(TsQueue, OnlyWholeChunksAreDelivered) {
  TsQueue q(kChunk, 8);
  std::vector<uint8_t> bytes(kChunk);
  // The pattern steps by 7 modulo 256 and so repeats only every 256 bytes, which makes a shifted
  // or missing byte visible in the final comparison.
  for (uint32_t i = 0; i < kChunk; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(q.addData(bytes.data(), kChunk - 1, false), 0u);
  EXPECT_FALSE(q.hasTsStream());
  std::vector<uint8_t> out(kChunk);
  uint32_t len = 0;
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), kNtErrNoStream);
  // The single missing byte completes the chunk: 3007 + 1 = 3008.
  ASSERT_EQ(q.addData(bytes.data() + kChunk - 1, 1, false), 0u);
  EXPECT_TRUE(q.hasTsStream());
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), 0u);
  EXPECT_EQ(len, kChunk);
  EXPECT_EQ(out, bytes);
}

TEST(TsQueue, ArgumentErrors) {
  TsQueue q(kChunk, 4);
  std::vector<uint8_t> c = chunkOf(1);
  ASSERT_EQ(q.addData(c.data(), kChunk, false), 0u);
  EXPECT_EQ(q.addData(nullptr, 10, false), kNtErrBadParameter);
  EXPECT_EQ(q.addData(c.data(), 0, false), kNtErrBadParameter);
  std::vector<uint8_t> small(kChunk - 1);
  uint32_t len = 0;
  EXPECT_EQ(q.getData(small.data(), kChunk - 1, &len, false, 0), kNtErrBadParameter);
  EXPECT_EQ(q.getData(nullptr, kChunk, &len, false, 0), kNtErrBadParameter);
  EXPECT_TRUE(q.hasTsStream());  // nothing was removed by the refused calls
  q.finish();
  EXPECT_EQ(q.addData(c.data(), kChunk, false), kNtErrNoStream);
  std::vector<uint8_t> out(kChunk);
  // The chunk stored before finish is no longer handed out, although it was complete.
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), kNtErrNoStream);
}

// With room for 1024 chunks, adding ids 1 to 1025 pushes out only id 1, so reading must start at 2
// and end at 1025.
TEST(TsQueue, DropOldestKeepsTheLatestChunksAndCountsTheDropped) {
  TsQueue q(kChunk, 1024);
  for (uint32_t i = 1; i <= 1025; ++i) {
    auto c = chunkOf(i);
    ASSERT_EQ(q.addData(c.data(), kChunk, true), 0u);
  }
  EXPECT_FALSE(q.hasSpace());
  EXPECT_EQ(q.droppedChunks(), 1u);
  std::vector<uint8_t> out(kChunk);
  uint32_t len = 0;
  for (uint32_t i = 2; i <= 1025; ++i) {
    // Accepts 1 and 2 as well as 0, because a successful read may carry an overflow report.
    ASSERT_LE(q.getData(out.data(), kChunk, &len, false, 0), 2u);
    ASSERT_EQ(idOf(out), i);
  }
  EXPECT_FALSE(q.hasTsStream());
}

TEST(TsQueue, OverflowReportsFollowTheReader) {
  int64_t now = 1000;
  // The clock reads now by reference, so the test moves time by changing the variable. It is
  // declared before the queue and therefore outlives it.
  TsQueue q(kChunk, 1024, [&] { return now; });
  auto c = chunkOf(0);
  // 974 full chunks leave 50 free.
  for (int i = 0; i < 974; ++i) q.addData(c.data(), kChunk, true);
  std::vector<uint8_t> out(kChunk);
  uint32_t len = 0;
  // The first read after a reset never reports (the previous read is at time 0).
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), 0u);
  q.addData(c.data(), kChunk, true);
  now += 1;
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), 1u);
  // Still near to drop, but reported at most once every 3 seconds.
  for (int s = 0; s < 2; ++s) {
    q.addData(c.data(), kChunk, true);
    now += 1;
    EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), 0u);
  }
  q.addData(c.data(), kChunk, true);
  now += 1;
  // The last report came at 1001 and this read is at 1004, so the 3-second interval has just
  // passed.
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), 1u);
  // Drain to more than 500 free chunks within the same second: no report yet.
  while (q.isSafeToDrop() == false) q.getData(out.data(), kChunk, &len, false, 0);
  EXPECT_TRUE(q.isSafeToDrop());
  now += 3;
  q.addData(c.data(), kChunk, true);
  // The time is now 1007, three seconds after the last report, and the queue has drained, so the
  // report changes from 1 to 2.
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), 2u);
  // 2 repeats every 3 seconds while the queue stays safe.
  q.addData(c.data(), kChunk, true);
  now += 1;
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), 0u);
  q.addData(c.data(), kChunk, true);
  now += 2;
  // Read at 1010, three seconds after the report at 1007; the read at 1008 came too early.
  EXPECT_EQ(q.getData(out.data(), kChunk, &len, false, 0), 2u);
}

TEST(TsQueue, ResetWakesABlockedReader) {
  TsQueue q(kChunk, 4);
  std::atomic<uint32_t> result{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<uint8_t> out(kChunk);
    uint32_t len = 0;
    result = q.getData(out.data(), kChunk, &len, true, 60000);
    done = true;
  });
  // The reader may start waiting only after a first reset on a loaded machine; resets go on
  // until it has returned.
  auto start = std::chrono::steady_clock::now();
  // The time limit ends the resets if the reader never returns, and the elapsed-time check after
  // the join then fails.
  while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.reset();
  }
  reader.join();
  EXPECT_EQ(result.load(), kNtErrNoStream);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Sends 300 chunks through a queue that holds 4, so the writer depends on the reader making room.
TEST(TsQueue, BlockingWriterAndReaderPassEveryByteInOrder) {
  TsQueue q(kChunk, 4);
  constexpr uint32_t kChunks = 300;
  std::thread writer([&] {
    // Odd-sized pieces, waiting (not dropping) while the queue is full.
    std::vector<uint8_t> all(kChunk * kChunks);
    // 3008 modulo 251 is 247, so neighbouring chunks start at different values and a lost or
    // swapped chunk breaks the sequence.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i % 251);
    size_t pos = 0;
    uint32_t piece = 1;
    while (pos < all.size()) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, all.size() - pos));
      ASSERT_EQ(q.addData(all.data() + pos, n, false), 0u);
      pos += n;
      // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 2840 and so on, never above 7001, so
      // writes end both inside chunks and across their borders.
      piece = piece * 3 % 7001 + 1;
    }
  });
  std::vector<uint8_t> out(kChunk);
  size_t offset = 0;
  for (uint32_t i = 0; i < kChunks; ++i) {
    uint32_t len = 0;
    ASSERT_LE(q.getData(out.data(), kChunk, &len, true, 10000), 2u);
    ASSERT_EQ(len, kChunk);
    for (uint32_t k = 0; k < kChunk; ++k) ASSERT_EQ(out[k], (offset + k) % 251);
    offset += kChunk;
  }
  writer.join();
}

TEST(TsQueue, FinishReleasesABlockedWriter) {
  TsQueue q(kChunk, 2);
  auto c = chunkOf(1);
  q.addData(c.data(), kChunk, false);
  q.addData(c.data(), kChunk, false);
  std::atomic<uint32_t> result{0};
  std::thread writer([&] { result = q.addData(c.data(), kChunk, false); });
  // Gives the writer time to block on the full queue. If finish still came first, addData would
  // return the same error.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  q.finish();
  writer.join();
  EXPECT_EQ(result.load(), kNtErrNoStream);
}

TEST(TransportQueues, ReaderKeysTakeFreeSlotsThenReplaceA) {
  NativeTransportImpl t;
  iTsQueueOut* q7 = nullptr;
  iTsQueueOut* q9 = nullptr;
  iTsQueueOut* again7 = nullptr;
  iTsQueueOut* q11 = nullptr;
  ASSERT_EQ(t.getStreamQueue(&q7, 7), 0u);
  ASSERT_EQ(t.getStreamQueue(&q9, 9), 0u);
  ASSERT_EQ(t.getStreamQueue(&again7, 7), 0u);
  ASSERT_EQ(t.getStreamQueue(&q11, 11), 0u);
  EXPECT_NE(q7, q9);
  EXPECT_EQ(again7, q7);
  EXPECT_EQ(q11, q7);  // both slots taken: the new key becomes A, B is forgotten
  // Key 9 was forgotten when 11 took over A, so it counts as new and takes the free slot B, which
  // is the same queue as before. Key 11 stays in A.
  iTsQueueOut* q9b = nullptr;
  iTsQueueOut* q11b = nullptr;
  ASSERT_EQ(t.getStreamQueue(&q9b, 9), 0u);
  ASSERT_EQ(t.getStreamQueue(&q11b, 11), 0u);
  EXPECT_EQ(q9b, q9);
  EXPECT_EQ(q11b, q7);
  EXPECT_EQ(t.getStreamQueue(nullptr, 1), kNtErrBadParameter);
}

}  // namespace
