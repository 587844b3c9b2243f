// Receiver-control utilities: queue, signal, mutex, time functions, settings loader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ControlSettingLoader.h"
#include "rcu_mutex.h"
#include "rcu_queue.h"
#include "rcu_signal.h"
#include "rcu_time.h"
#include "tools/testsupport/sanitizers.h"
#include "zeph_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whole milliseconds since t, with fractions cut off. The steady clock keeps wall-clock changes
// out of the timing checks.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Note {  // 40 bytes, like the receivers' notes
  uint32_t seq;
  uint32_t sender;
  char payload[32];
};
// The item size given to rcu_queue_create below is sizeof(Note), so this pins 4 + 4 + 32 bytes
// with no padding.
static_assert(sizeof(Note) == 40);

TEST(RcuQueue, CreateRejectsZeroAndNullArguments) {
  EXPECT_EQ(rcu_queue_create(0, 10), nullptr);
  EXPECT_EQ(rcu_queue_create(10, 0), nullptr);
  Note n{};
  EXPECT_EQ(rcu_queue_send(nullptr, &n), -1);
  EXPECT_EQ(rcu_queue_receive(nullptr, &n, 0), -1);
  EXPECT_EQ(rcu_queue_destroy(nullptr), -1);
}

// Checks the three ways a receive can end: at once with timeout 0, after the full wait, and early
// when an item arrives.
TEST(RcuQueue, ReceiveTimeOuts) {
  rcu_queue* q = rcu_queue_create(sizeof(Note), 4);
  ASSERT_NE(q, nullptr);
  Note n;
  // A known fill pattern, so that a timed-out receive that wrote to its destination would show up
  // in n.seq.
  std::memset(&n, 0x5A, sizeof n);
  auto t = Clock::now();
  EXPECT_EQ(rcu_queue_receive(q, &n, 0), -100);
  EXPECT_LT(ms_since(t), 100);
  t = Clock::now();
  EXPECT_EQ(rcu_queue_receive(q, &n, 200), -100);
  // The bound is 5 ms below the 200 ms asked for, which leaves room for timer rounding.
  EXPECT_GE(ms_since(t), 195);
  EXPECT_EQ(n.seq, 0x5A5A5A5Au);  // destination untouched
  // A send from another thread ends a waiting receive early.
  std::thread sender([&] {
    std::this_thread::sleep_for(50ms);
    Note m{7, 1, "hello"};
    rcu_queue_send(q, &m);
  });
  t = Clock::now();
  // The timeout is 20 s and the bound below 10 s, so even a slow machine passes, while a receive
  // that sleeps out its timeout fails.
  EXPECT_EQ(rcu_queue_receive(q, &n, 20000), 0);
  EXPECT_LT(ms_since(t), 10000);
  EXPECT_EQ(n.seq, 7u);
  EXPECT_STREQ(n.payload, "hello");
  sender.join();
  EXPECT_EQ(rcu_queue_destroy(q), 0);
}

// With two slots filled, the third send has to wait. One receive frees a slot, and the order 1, 2,
// 3 must survive the wait.
TEST(RcuQueue, FullQueueBlocksTheSenderUntilAReceive) {
  rcu_queue* q = rcu_queue_create(sizeof(uint32_t), 2);
  uint32_t v = 1;
  EXPECT_EQ(rcu_queue_send(q, &v), 0);
  v = 2;
  EXPECT_EQ(rcu_queue_send(q, &v), 0);
  std::atomic<bool> third_sent{false};
  std::thread sender([&] {
    uint32_t x = 3;
    rcu_queue_send(q, &x);
    third_sent = true;
  });
  // Gives the thread time to reach its send. If it starts late the check below still passes, so a
  // slow machine causes no false failure.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(third_sent);
  uint32_t out = 0;
  // Timeout -1 waits without limit, but an item is already queued. Taking it frees the slot that
  // the third send needs.
  EXPECT_EQ(rcu_queue_receive(q, &out, -1), 0);
  EXPECT_EQ(out, 1u);
  // Once the join returns, item 3 is in the queue, so the receives with timeout 0 below cannot
  // come too early.
  sender.join();
  EXPECT_TRUE(third_sent);
  rcu_queue_receive(q, &out, 0);
  EXPECT_EQ(out, 2u);
  rcu_queue_receive(q, &out, 0);
  EXPECT_EQ(out, 3u);
  rcu_queue_destroy(q);
}

TEST(RcuQueue, FirstInFirstOutAcrossTheWrapWithBlockedSenders) {
  // Three senders, one receiver, a small ring: senders block often and both positions
  // wrap many times; each sender's notes must arrive in order and none may be lost.
  constexpr uint32_t kSenders = 3, kPerSender = 400;
  rcu_queue* q = rcu_queue_create(sizeof(Note), 5);
  std::vector<std::thread> senders;
  for (uint32_t s = 0; s < kSenders; ++s) {
    senders.emplace_back([q, s] {
      for (uint32_t i = 0; i < kPerSender; ++i) {
        Note n{i, s, {}};
        std::snprintf(n.payload, sizeof n.payload, "s%u-%u", s, i);
        ASSERT_EQ(rcu_queue_send(q, &n), 0);
      }
    });
  }
  // next[s] is the sequence number expected from sender s. Notes of different senders may
  // interleave freely, so order is checked per sender only.
  std::vector<uint32_t> next(kSenders, 0);
  for (uint32_t k = 0; k < kSenders * kPerSender; ++k) {
    Note n{};
    ASSERT_EQ(rcu_queue_receive(q, &n, 20000), 0);
    // Must come before next[n.sender] is used, since a damaged note would index outside the
    // vector.
    ASSERT_LT(n.sender, kSenders);
    ASSERT_EQ(n.seq, next[n.sender]) << "sender " << n.sender;
    ++next[n.sender];
    char expect[32];
    std::snprintf(expect, sizeof expect, "s%u-%u", n.sender, n.seq);
    ASSERT_STREQ(n.payload, expect);
    if (k % 97 == 0) std::this_thread::sleep_for(1ms);  // let the ring fill up
  }
  for (auto& t : senders) t.join();
  Note n{};
  EXPECT_EQ(rcu_queue_receive(q, &n, 0), -100);
  // All 1200 notes (3 x 400) have been sent and received, so the two positions must meet again.
  EXPECT_EQ(q->read, q->write);
  EXPECT_EQ(rcu_queue_destroy(q), 0);
}

TEST(RcuSignal, TimedAndUnlimitedReceive) {
  rcu_mutex_t m;
  rcu_signal_t s;
  ASSERT_EQ(rcu_mutex_init(&m), 0);
  ASSERT_EQ(rcu_signal_init(&s), 0);
  // The mutex is held from here on except while a receive waits. The sender thread below can
  // therefore lock it only if the wait releases it.
  rcu_mutex_lock(&m);
  auto t = Clock::now();
  EXPECT_EQ(rcu_signal_receive(&s, &m, 50), -100);
  EXPECT_GE(ms_since(t), 45);
  // Read and written only under m. The loop around the receive tests it again, so a wake-up
  // without a send does no harm, and a send made before the wait is not missed.
  bool ready = false;
  std::thread sender([&] {
    std::this_thread::sleep_for(30ms);
    rcu_mutex_lock(&m);
    ready = true;
    rcu_signal_send(&s);
    rcu_mutex_unlock(&m);
  });
  while (!ready) EXPECT_EQ(rcu_signal_receive(&s, &m, -1), 0);
  rcu_mutex_unlock(&m);
  sender.join();
  EXPECT_EQ(rcu_signal_receive(nullptr, &m, 1), -1);
  EXPECT_EQ(rcu_signal_receive(&s, nullptr, 1), -1);
  EXPECT_EQ(rcu_signal_send(nullptr), -1);
  EXPECT_EQ(rcu_signal_term(&s), 0);
  EXPECT_EQ(rcu_mutex_term(&m), 0);
}

// First the plain functions, then the Mutex and Lock classes, where four threads each lock twice
// around an increment.
TEST(RcuMutex, RecursiveAndRefusesToEndWhileLocked) {
  rcu_mutex_t m;
  ASSERT_EQ(rcu_mutex_init(&m), 0);
  EXPECT_EQ(rcu_mutex_lock(&m), 0);
  EXPECT_EQ(rcu_mutex_lock(&m), 0);
#ifndef ZEPH_THREAD_SANITIZER  // ThreadSanitizer reports the (refused) destroy as an error
  // Two locks are still held here. The refused call must leave the mutex usable, as the unlocks
  // and the successful end below show.
  EXPECT_EQ(rcu_mutex_term(&m), -2);
#endif
  // One unlock for each of the two locks; only then may the mutex be ended.
  rcu_mutex_unlock(&m);
  rcu_mutex_unlock(&m);
  EXPECT_EQ(rcu_mutex_term(&m), 0);
  EXPECT_EQ(rcu_mutex_init(nullptr), -1);
  EXPECT_EQ(rcu_mutex_lock(nullptr), -1);
  EXPECT_EQ(rcu_mutex_unlock(nullptr), -1);
  EXPECT_EQ(rcu_mutex_term(nullptr), -1);

  Mutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        Lock outer(mutex);
        Lock inner(mutex);  // recursive
        // A plain long on purpose: without mutual exclusion, increments could get lost and the
        // total would miss 4 x 2000 = 8000.
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

// Runs in its own process (each test case is one), so TZ may be set here.
void set_tz(const char* tz) {
  setenv("TZ", tz, 1);
  // Makes the C library take up the new TZ value for the local-time conversions that follow.
  tzset();
}

TEST(RcuTime, DateTimeTextsAndConversions) {
  // In POSIX TZ strings the sign is reversed: JST-9 is nine hours ahead of UTC. 07:08:09 on 5
  // March is thus 22:08:09 UTC on 4 March.
  set_tz("JST-9");
  rcu_datetime in{2014, 3, 5, 7, 8, 9, 10, {}};
  rcu_time_stamp stamp{};
  ASSERT_EQ(rcu_datetime_to_time(&stamp, &in), 0);
  EXPECT_EQ(stamp.sec, 1393970889);  // from Python's zoneinfo for Asia/Tokyo
  EXPECT_EQ(stamp.msec, 10);
  rcu_datetime out{};
  struct Case {
    int style;
    const char* text;
  };
  // Style 3 leaves out the milliseconds. Styles 0 and 9 give an empty text, yet the call succeeds
  // and the number fields are still filled.
  const Case cases[] = {{1, "2014/03/05 07:08:09.010"},
                        {2, "20140305_070809_010"},
                        {3, "2014-03-05T07:08:09"},
                        {0, ""},
                        {9, ""}};
  for (const auto& c : cases) {
    ASSERT_EQ(rcu_time_to_datetime(&out, &stamp, c.style), 0);
    EXPECT_STREQ(out.text, c.text) << c.style;
    EXPECT_EQ(out.year, 2014);
    EXPECT_EQ(out.millisecond, 10);
  }
  // Daylight saving is decided by the platform's rules.
  set_tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // 1 July lies between the last Sundays of March and October, so the offset is two hours and noon
  // is 10:00 UTC. Ignoring daylight saving would give a value 3600 higher.
  rcu_datetime summer{2014, 7, 1, 12, 0, 0, 0, {}};
  ASSERT_EQ(rcu_datetime_to_time(&stamp, &summer), 0);
  EXPECT_EQ(stamp.sec, 1404208800);  // from Python's zoneinfo for Europe/Berlin
  EXPECT_EQ(rcu_time_to_datetime(nullptr, &stamp, 1), -1);
  EXPECT_EQ(rcu_datetime_to_time(&stamp, nullptr), -1);
  EXPECT_EQ(rcu_datetime_get(nullptr, 1), -1);
  EXPECT_EQ(rcu_time_get(nullptr), -1);
}

TEST(RcuTime, ClockReadingsAndIntervals) {
  rcu_time_stamp now{};
  ASSERT_EQ(rcu_time_get(&now), 0);
  // A plausibility bound in September 2020, which catches a clock that counts from boot or returns
  // zero.
  EXPECT_GT(now.sec, 1600000000);
  EXPECT_GE(now.msec, 0);
  EXPECT_LT(now.msec, 1000);
  rcu_datetime dt{};
  ASSERT_EQ(rcu_datetime_get(&dt, 3), 0);
  // The length of a style 3 text such as 2014-03-05T07:08:09.
  EXPECT_EQ(std::strlen(dt.text), 19u);
  // With null the call returns a start reading; given that reading's address, it returns the
  // milliseconds passed since.
  const uint32_t start = rcu_time_elaps(nullptr);
  EXPECT_EQ(rcu_time_sleep(60), 0);
  const uint32_t elapsed = rcu_time_elaps(&start);
  EXPECT_GE(elapsed, 59u);
  EXPECT_LT(elapsed, 10000u);
}

TEST(ControlSettingLoader, SectionTimeout) {
  zeph::test::TempDir dir;
  ControlSettingLoader loader;
  EXPECT_EQ(loader.GetSectionTimeout(), 7000u);
  const std::string path = (dir / "settings.txt").string();
  const std::string text = "# receiver settings\nSECTION_TIMEOUT 5000\nOTHER 1\n";
  zeph::test::write_file(path, text.data(), text.size());
  // A null path or a zero second argument is refused, and the default of 7000 must remain.
  EXPECT_FALSE(loader.Init(nullptr, 1));
  EXPECT_FALSE(loader.Init(path.c_str(), 0));
  EXPECT_EQ(loader.GetSectionTimeout(), 7000u);
  EXPECT_TRUE(loader.Init(path.c_str(), 1));
  EXPECT_EQ(loader.GetSectionTimeout(), 5000u);

  struct Case {
    const char* name;
    std::string content;
    unsigned expected;  // starting from 5000
  };
  const Case cases[] = {
      {"key without number", "SECTION_TIMEOUT\n", 5000},
      {"key glued to number", "SECTION_TIMEOUT=3000\n", 5000},
      {"last line wins", "SECTION_TIMEOUT 100\nSECTION_TIMEOUT 200\n", 200},
      // A first token as long as a whole piece is read without overrunning anything.
      {"long token", "SECTION_TIMEOUT" + std::string(235, 'X') + " 1234\n", 1234},
      {"very long line", std::string(3000, 'Y') + " SECTION_TIMEOUT 99\n", 5000},
  };
  for (const auto& c : cases) {
    ControlSettingLoader l;
    const std::string p = (dir / "s.txt").string();
    const std::string first = "SECTION_TIMEOUT 5000\n";
    // Each case first loads 5000 from the same path. An expected 5000 then means that the second
    // file changed nothing, and also did not bring back the default of 7000.
    zeph::test::write_file(p, first.data(), first.size());
    l.Init(p.c_str(), 1);
    zeph::test::write_file(p, c.content.data(), c.content.size());
    EXPECT_TRUE(l.Init(p.c_str(), 1));
    EXPECT_EQ(l.GetSectionTimeout(), c.expected) << c.name;
  }
  EXPECT_TRUE(loader.Init((dir / "missing.txt").c_str(), 1));  // true, unchanged
  EXPECT_EQ(loader.GetSectionTimeout(), 5000u);
}

}  // namespace
