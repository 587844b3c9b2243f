// The receiver's note queue: a full queue drops without waiting and frees the dropped data,
// close frees what is left and wakes waiting senders, and messages keep their order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "native/control/Main/common/Receiver/NoteQueue.h"

namespace {

using zeph::receiver::NoteQueue;

std::atomic<int> g_freed{0};

void freeValues(note_msg_t& m) {
  delete[] static_cast<uint32_t*>(m.data);
  m.data = nullptr;
  ++g_freed;
}

note_msg_t withData(uint32_t n) {
  note_msg_t m;
  m.kind = 21;
  m.param1 = n;
  m.data = new uint32_t[1]{n};
  return m;
}

void release(note_msg_t& m) { delete[] static_cast<uint32_t*>(m.data); }

TEST(NoteQueue, FullQueueDropsAndFreesWithoutWaiting) {
  g_freed = 0;
  NoteQueue queue(freeValues);
  for (uint32_t i = 0; i < NoteQueue::kCapacity; ++i) ASSERT_EQ(queue.post(withData(i)), 0u);
  EXPECT_EQ(queue.post(withData(999)), 0x80000000u);
  EXPECT_EQ(queue.post(withData(998)), 0x80000000u);
  EXPECT_EQ(queue.dropped(), 2u);
  EXPECT_EQ(g_freed, 2);
  for (uint32_t i = 0; i < NoteQueue::kCapacity; ++i) {
    note_msg_t m;
    ASSERT_TRUE(queue.receive(&m));
    EXPECT_EQ(m.param1, i);
    release(m);
  }
  EXPECT_EQ(queue.size(), 0u);
}

TEST(NoteQueue, CloseFreesWhatIsLeftAndRefusesLaterMessages) {
  g_freed = 0;
  NoteQueue queue(freeValues);
  for (uint32_t i = 0; i < 5; ++i) queue.post(withData(i));
  queue.close();
  EXPECT_EQ(g_freed, 5);
  EXPECT_EQ(queue.post(withData(7)), 0x80000004u);
  EXPECT_EQ(queue.postWaiting(withData(8)), 0x80000004u);
  EXPECT_EQ(g_freed, 7);
  note_msg_t m;
  EXPECT_FALSE(queue.receive(&m));
}

TEST(NoteQueue, WaitingSenderGoesOnWhenTheReaderTakesOneOrTheQueueCloses) {
  g_freed = 0;
  NoteQueue queue(freeValues, 2);
  queue.post(withData(0));
  queue.post(withData(1));
  uint32_t waited = 1;
  std::thread sender([&] { waited = queue.postWaiting(withData(2)); });
  note_msg_t m;
  ASSERT_TRUE(queue.receive(&m));
  release(m);
  sender.join();
  EXPECT_EQ(waited, 0u);
  for (uint32_t expect : {1u, 2u}) {
    ASSERT_TRUE(queue.receive(&m));
    EXPECT_EQ(m.param1, expect);
    release(m);
  }

  queue.post(withData(3));
  queue.post(withData(4));
  std::thread blocked([&] { waited = queue.postWaiting(withData(5)); });
  // Whether the sender is already waiting or not, close answers it as closed.
  queue.close();
  blocked.join();
  EXPECT_EQ(waited, 0x80000004u);
  EXPECT_EQ(g_freed, 3);
}

// Senders keep posting while the reader runs and the queue closes: every block is freed
// exactly once, by the reader or by the queue (the sanitizer build finds leaks and double
// frees).
TEST(NoteQueue, CloseWhileSendersPost) {
  g_freed = 0;
  NoteQueue queue(freeValues, 8);
  std::atomic<int> accepted{0}, refused{0}, read{0};
  std::thread reader([&] {
    note_msg_t m;
    while (queue.receive(&m)) {
      release(m);
      ++read;
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([&, s] {
      for (uint32_t i = 0; i < 2000; ++i) {
        uint32_t r = (s % 2) ? queue.post(withData(i)) : queue.postWaiting(withData(i));
        (r == 0 ? accepted : refused)++;
      }
    });
  while (read < 100) std::this_thread::yield();
  queue.close();
  for (std::thread& t : senders) t.join();
  reader.join();
  EXPECT_EQ(accepted + refused, 8000);
  EXPECT_EQ(read + g_freed, 8000);
}

}  // namespace
