/*
 * Exercises the threading layer through its public functions, checking result codes together with
 * their effects. Timed waits run on a test clock put in place by a scoped override: the test lets
 * the other thread register as a waiter, then moves the clock by hand, so the length of a wait
 * costs no real time. What happens on other threads comes back through promises, atomics or
 * per-thread vectors, and the threads are joined before the objects they use are disposed of.
 * Misuse is tried as well, and the object is then used again to show that it was left intact.
 */
#include "Dovan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "platform/sync/clock.h"

namespace {

using std::chrono::milliseconds;

// A fatal assertion in SetUp keeps gtest from running the test body, so the tests never work on a
// guard that was not created.
struct GuardFixture : ::testing::Test {
  void SetUp() override { ASSERT_EQ(DvGuardCreate(&guard, "test"), kDvNoErr); }
  void TearDown() override { EXPECT_EQ(DvGuardDestroy(guard), kDvNoErr); }
  DvGuard* guard = nullptr;
};

TEST_F(GuardFixture, OwnerTakesItAgainAndOneUnlockReleases) {
  EXPECT_EQ(DvGuardLock(guard), 1);
  // The 0 tells the caller that it already owned the guard and so should not release it at this
  // level; CDvAutoLock relies on this.
  EXPECT_EQ(DvGuardLock(guard), 0);
  // Another thread cannot unlock it, nor take it.
  std::thread([&] {
    // This function returns nothing, so its refusal shows only in the effect: the try-lock that
    // follows still finds the guard busy.
    DvGuardUnlock(guard);
    // Starting from -1 shows that the call writes 0 even when it fails.
    int taken = -1;
    EXPECT_EQ(DvGuardTryLock(guard, &taken), kDvErrGuardBusy);
    EXPECT_EQ(taken, 0);
  }).join();
  // The guard keeps no count of its locks: this one call undoes both locks above, as the next
  // thread's try-lock confirms.
  DvGuardUnlock(guard);
  DvGuardUnlock(guard);  // not the owner any more: nothing
  std::thread([&] {
    int taken = -1;
    EXPECT_EQ(DvGuardTryLock(guard, &taken), kDvNoErr);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(DvGuardTryLock(guard, &taken), kDvNoErr);  // already the owner
    EXPECT_EQ(taken, 0);
    DvGuardUnlock(guard);
  }).join();
  {
    // The outer holder gets 1 from the lock and the inner one 0. The inner is destroyed first and
    // does nothing, then the outer releases the guard.
    CDvAutoLock outer(guard);
    CDvAutoLock inner(guard);
  }
  std::thread([&] {
    int taken = 0;
    EXPECT_EQ(DvGuardTryLock(guard, &taken), kDvNoErr);  // released at the outer level
    DvGuardUnlock(guard);
  }).join();
}

TEST_F(GuardFixture, WaitsNeedTheOwnerAndCheckTheirArguments) {
  int taken = 0;
  // Nobody holds the guard here, and that counts as not being the owner too.
  EXPECT_EQ(DvGuardWait(guard), kDvErrNotOwner);
  EXPECT_EQ(DvGuardWaitMilliSec(guard, 10), kDvErrNotOwner);
  EXPECT_EQ(DvGuardTryLock(nullptr, &taken), kDvErrBadArgument);
  EXPECT_EQ(DvGuardTryLock(guard, nullptr), kDvErrBadArgument);
  EXPECT_EQ(DvGuardNotify(nullptr), kDvErrBadArgument);
  EXPECT_EQ(DvGuardCreate(nullptr, "x"), kDvErrBadArgument);
  EXPECT_EQ(DvGuardDestroy(nullptr), kDvErrBadArgument);
  // A record of another type is refused by its tag.
  DvSingleLock* lock = nullptr;
  ASSERT_EQ(DvNewSingleLock(&lock), kDvNoErr);
  // The tag at the start of the record differs, so the call is refused before anything is freed,
  // and the lock can still be disposed of properly below.
  EXPECT_EQ(DvGuardDestroy(reinterpret_cast<DvGuard*>(lock)), kDvErrBadArgument);
  EXPECT_EQ(DvDisposeSingleLock(lock), kDvNoErr);
}

TEST_F(GuardFixture, TimedWaitsEndOnTheTestClockNotBefore) {
  for (int32_t ms : {1000, 2500}) {
    SCOPED_TRACE(ms);
    zeph::sync::TestClock clock;
    zeph::sync::ClockOverride override(clock);
    const auto start = clock.now();
    std::promise<std::pair<int32_t, bool>> result;
    std::thread waiter([&] {
      DvGuardLock(guard);
      int32_t r = DvGuardWaitMilliSec(guard, ms);
      int taken = -1;
      // A successful try-lock with taken at 0 means that this thread already owned the guard. Had
      // the wait returned without taking it back, taken would be 1.
      bool owner = DvGuardTryLock(guard, &taken) == kDvNoErr && taken == 0;
      DvGuardUnlock(guard);
      result.set_value({r, owner});
    });
    auto done = result.get_future();
    // The clock may move only once the wait is registered. Moved earlier, it could leave the wait
    // with a deadline later than the steps below reach, and the test would hang.
    clock.awaitWaiters(1);
    // For 1000 ms the clock stops at 999, where the wait must still be pending, and the last step
    // brings it to exactly 1000.
    clock.advance(milliseconds(ms - 1));
    clock.awaitWaiters(1);  // still waiting one millisecond before
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(milliseconds(1));
    auto [r, owner] = done.get();
    EXPECT_EQ(r, kDvErrTimeout);
    EXPECT_TRUE(owner);  // the owner again after the wait
    EXPECT_EQ(clock.now() - start, milliseconds(ms));
    waiter.join();
  }
}

TEST_F(GuardFixture, NotifyEndsAWaitAndTheOwnerIsBack) {
  std::atomic<bool> waiting{false};
  std::promise<int32_t> result;
  std::thread waiter([&] {
    CDvAutoLock hold(guard);
    // Set with the guard already held, so a thread that sees true and then gets the guard knows
    // that the wait has begun. Set before the lock, it would let a notification come too early and
    // be lost.
    waiting = true;
    result.set_value(DvGuardWait(guard));
  });
  // The waiter gave up the guard while waiting: taking it here means it waits.
  while (true) {
    if (waiting) {
      CDvAutoLock hold(guard);
      if (DvGuardNotifyAll(guard) == kDvNoErr) break;
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(result.get_future().get(), kDvNoErr);
  waiter.join();
}

TEST(DvQueue, RingQueueOfCapacityThree) {
  DvQueue* q = nullptr;
  EXPECT_EQ(DvNewQueue(&q, 0), kDvErrBadArgument);
  EXPECT_EQ(DvNewQueue(nullptr, 3), kDvErrBadArgument);
  ASSERT_EQ(DvNewQueue(&q, 3), kDvNoErr);
  // Only the addresses of these elements are queued and compared; their values are never read.
  int v[4];
  void* out = nullptr;
  EXPECT_EQ(DvQueueGetElem(q, &out), kDvErrQueueEmpty);
  for (int round = 0; round < 3; ++round) {  // wraps around
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DvQueueAddElem(q, &v[i]), kDvNoErr);
    // The refused fourth element must leave the three queued ones and their order untouched, which
    // the count and the gets below check.
    EXPECT_EQ(DvQueueAddElem(q, &v[3]), kDvErrQueueFull);
    EXPECT_EQ(DvQueueGetNumElem(q), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(DvQueueGetElem(q, &out), kDvNoErr);
      EXPECT_EQ(out, &v[i]);
    }
    EXPECT_EQ(DvQueueGetElem(q, &out), kDvErrQueueEmpty);
  }
  DvQueueAddElem(q, &v[0]);
  EXPECT_EQ(DvQueueClear(q), kDvNoErr);
  EXPECT_EQ(DvQueueGetNumElem(q), 0);
  // A null queue counts as empty here instead of giving an error code.
  EXPECT_EQ(DvQueueGetNumElem(nullptr), 0);
  EXPECT_EQ(DvDisposeQueue(q), kDvNoErr);
}

TEST(DvEventQueue, TenRecordsAndNonBlockingGets) {
  DvEventQueue* q = nullptr;
  ASSERT_EQ(DvNewEventQueue(&q), kDvNoErr);
  int32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(DvGetEvent(q, &a, &b, &c, 0), kDvErrNoEvent);
  EXPECT_EQ(DvGetEvent(q, &a, &b, &c, -1), kDvErrBadArgument);
  EXPECT_EQ(DvGetEvent(q, nullptr, &b, &c, 0), kDvErrBadArgument);
  // Fills all ten records; for i = 7 the event is 7, 70, 700. The next send finds no free record.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(DvSendEvent(q, i, i * 10, i * 100), kDvNoErr);
  EXPECT_EQ(DvSendEvent(q, 99, 0, 0), kDvErrNoFreeEvent);
  for (int i = 0; i < 10; ++i) {
    // The second and third outputs may be null, the first may not. Even rounds leave out b to show
    // that the other values still arrive in their places.
    ASSERT_EQ(DvGetEvent(q, &a, i % 2 ? &b : nullptr, &c, 0), kDvNoErr);
    EXPECT_EQ(a, i);
    EXPECT_EQ(c, i * 100);
  }
  EXPECT_EQ(DvGetEvent(q, &a, nullptr, nullptr, 0), kDvErrNoEvent);
  EXPECT_EQ(DvDisposeEventQueue(q), kDvNoErr);
}

TEST(DvEventQueue, TimedGetEndsOnTheTestClock) {
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride override(clock);
  DvEventQueue* q = nullptr;
  ASSERT_EQ(DvNewEventQueue(&q), kDvNoErr);
  std::promise<int32_t> result;
  std::thread getter([&] {
    int32_t a = 0;
    result.set_value(DvGetEvent(q, &a, nullptr, nullptr, 500));
  });
  clock.awaitWaiters(1);
  clock.advance(milliseconds(500));
  EXPECT_EQ(result.get_future().get(), kDvErrTimeout);
  getter.join();
  DvDisposeEventQueue(q);
}

TEST(DvEventQueue, TwoGettersGetEveryEventSentOnce) {
  DvEventQueue* q = nullptr;
  ASSERT_EQ(DvNewEventQueue(&q), kDvNoErr);
  constexpr int kEvents = 2000;
  // Each getter writes only its own vector, and both are read after the joins, so they need no
  // lock.
  std::vector<int32_t> got[2];
  std::vector<std::thread> getters;
  for (int g = 0; g < 2; ++g) {
    getters.emplace_back([&, g] {
      for (;;) {
        int32_t a = 0, b = 0, c = 0;
        ASSERT_EQ(DvGetEvent(q, &a, &b, &c, kDvWaitForever), kDvNoErr);
        // A negative value ends the getter before the checks on b and c.
        if (a < 0) return;
        ASSERT_EQ(b, a * 2);
        ASSERT_EQ(c, a * 3);
        got[g].push_back(a);
      }
    });
  }
  // The two extra rounds send -1, one for each getter, since a getter stops at its first. They are
  // sent last and events are taken in order, so the real events are all taken before them.
  for (int i = 1; i <= kEvents + 2; ++i) {
    int32_t a = i <= kEvents ? i : -1;
    while (DvSendEvent(q, a, a * 2, a * 3) == kDvErrNoFreeEvent) std::this_thread::yield();
  }
  for (auto& t : getters) t.join();
  std::set<int32_t> all(got[0].begin(), got[0].end());
  all.insert(got[1].begin(), got[1].end());
  EXPECT_EQ(all.size(), size_t(kEvents));
  // The set alone would hide an event delivered twice. With 2000 distinct values and 2000 entries
  // in total, there are neither losses nor duplicates.
  EXPECT_EQ(got[0].size() + got[1].size(), size_t(kEvents));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kEvents);
  DvDisposeEventQueue(q);
}

TEST(DvThread, RunsAndIsDisposedAfterItsFunctionReturns) {
  // Static, because a lambda passed as a plain function pointer cannot capture a local; the value
  // itself travels through the user pointer.
  static std::atomic<int> ran{0};
  DvThread* t = nullptr;
  int value = 5;
  ASSERT_EQ(DvNewThread(
                &t,
                [](DvThread*, void* user) {
                  // The delay makes it likely that disposal begins while the function is still
                  // running, so the 5 read afterwards shows that disposal waited.
                  std::this_thread::sleep_for(milliseconds(5));
                  ran = *static_cast<int*>(user);
                  return 0;
                },
                &value),
            kDvNoErr);
  EXPECT_EQ(DvSetPolicyThread(t, SCHED_OTHER), kDvNoErr);
  EXPECT_EQ(DvDisposeThread(t), kDvNoErr);  // waits for the function
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(DvNewThread(nullptr, nullptr, nullptr), kDvErrBadArgument);
  EXPECT_EQ(DvDisposeThread(nullptr), kDvErrBadArgument);
  EXPECT_EQ(DvSleepMilliSec(-1), kDvErrBadArgument);
  EXPECT_EQ(DvSleepMilliSec(0), kDvNoErr);
}

TEST(DvLocks, MutexIsRecursiveConditionWaitsOnTheClock) {
  DvMutex* m = nullptr;
  ASSERT_EQ(DvNewMutex(&m), kDvNoErr);
  // Unlike the guard, this mutex counts: two locks need two unlocks.
  EXPECT_EQ(DvMutexLock(m), kDvNoErr);
  EXPECT_EQ(DvMutexLock(m), kDvNoErr);
  EXPECT_EQ(DvMutexUnlock(m), kDvNoErr);
  EXPECT_EQ(DvMutexUnlock(m), kDvNoErr);
  EXPECT_EQ(DvDisposeMutex(m), kDvNoErr);
  EXPECT_EQ(DvMutexLock(nullptr), kDvErrBadArgument);

  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride override(clock);
  DvSingleLock* lock = nullptr;
  DvCondition* cond = nullptr;
  ASSERT_EQ(DvNewSingleLock(&lock), kDvNoErr);
  ASSERT_EQ(DvNewCondition(&cond), kDvNoErr);
  EXPECT_EQ(DvConditionWaitDuration(cond, lock, -1), kDvErrBadArgument);
  std::promise<int32_t> result;
  std::thread waiter([&] {
    DvSingleLockLock(lock);
    int32_t r = DvConditionWaitDuration(cond, lock, 300);
    DvSingleLockUnlock(lock);
    result.set_value(r);
  });
  clock.awaitWaiters(1);
  clock.advance(milliseconds(300));
  EXPECT_EQ(result.get_future().get(), kDvErrTimeout);
  waiter.join();
  EXPECT_EQ(DvDisposeCondition(cond), kDvNoErr);
  EXPECT_EQ(DvDisposeSingleLock(lock), kDvNoErr);
}

// Misuse of a single lock fails with kDvErrSystem and leaves the lock as it was, held by
// its holder: releasing it from another thread would be undefined for a plain mutex.
TEST(DvLocks, SingleLockRefusesWhatItsHolderAloneMayDo) {
  DvSingleLock* lock = nullptr;
  DvCondition* cond = nullptr;
  ASSERT_EQ(DvNewSingleLock(&lock), kDvNoErr);
  ASSERT_EQ(DvNewCondition(&cond), kDvNoErr);
  // Not held at all. (The checks below would hang on a lock that did not refuse this.)
  ASSERT_EQ(DvSingleLockUnlock(lock), kDvErrSystem);
  EXPECT_EQ(DvConditionWaitDuration(cond, lock, 10), kDvErrSystem);
  EXPECT_EQ(DvConditionWait(cond, lock), kDvErrSystem);

  ASSERT_EQ(DvSingleLockLock(lock), kDvNoErr);
  EXPECT_EQ(DvSingleLockLock(lock), kDvErrSystem);  // again on the holder: not recursive
  EXPECT_EQ(DvDisposeSingleLock(lock), kDvErrSystem);
  std::atomic<bool> otherHolds{false};
  std::thread other([&] {
    EXPECT_EQ(DvSingleLockUnlock(lock), kDvErrSystem);
    EXPECT_EQ(DvConditionWait(cond, lock), kDvErrSystem);
    // Still held by the first thread: this waits until it is released there.
    EXPECT_EQ(DvSingleLockLock(lock), kDvNoErr);
    otherHolds = true;
    EXPECT_EQ(DvSingleLockUnlock(lock), kDvNoErr);
  });
  // Gives the other thread time to get through its refused calls and block in the lock. If it is
  // slower than this, the check below still passes.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(otherHolds);
  EXPECT_EQ(DvSingleLockUnlock(lock), kDvNoErr);
  other.join();
  EXPECT_TRUE(otherHolds);
  EXPECT_EQ(DvDisposeCondition(cond), kDvNoErr);
  EXPECT_EQ(DvDisposeSingleLock(lock), kDvNoErr);
}

TEST(DvMemory, AllocateGrowAndFree) {
  void* p = nullptr;
  EXPECT_EQ(DvMalloc(nullptr, 4), kDvErrBadArgument);
  ASSERT_EQ(DvMalloc(&p, 4), kDvNoErr);
  static_cast<char*>(p)[3] = 7;
  // The address of p is passed because growing from 4 bytes to 1 MiB may move the block. The last
  // byte of the old block must survive.
  ASSERT_EQ(DvRealloc(&p, 1 << 20), kDvNoErr);
  EXPECT_EQ(static_cast<char*>(p)[3], 7);
  EXPECT_EQ(DvFree(p), kDvNoErr);
  EXPECT_EQ(DvFree(nullptr), kDvErrBadArgument);
}

TEST(DvLog, LinesGoToTheLogAtDebugLevelCut) {
  zeph::log::CaptureSink capture;
  DvBaseLogPrint__("value %d", 42);
  // 400 characters are cut to 254, without an error and without a second line.
  DvBaseLogPrint__("%s", std::string(400, 'x').c_str());
  DvBaseLogFinalize__();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, zeph::log::Level::Debug);
  EXPECT_EQ(lines[0].tag, "Dovan");
  EXPECT_EQ(lines[0].text, "value 42");
  EXPECT_EQ(lines[1].text, std::string(254, 'x'));
}

}  // namespace
