// Threads, recursive locks, the auto-reset signal and the timer.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CLMutex.h"
#include "CLSignal.h"
#include "CLThread.h"
#include "CLTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t on a clock that never runs backwards. The cast drops the fraction, so
// 99.9 ms reads as 99.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs a function as its task and gives its result.
class FnThread : public CLThread {
 public:
  // Takes the function by value and moves it in, so the object keeps the callable for every later
  // run().
  explicit FnThread(std::function<unsigned()> fn) : fn_(std::move(fn)) {}
  unsigned int task() override { return fn_(); }

 private:
  std::function<unsigned()> fn_;
};

TEST(CLSignal, StartsSetAndResetsItself) {
  CLSignal s;
  EXPECT_TRUE(s.wait(0));   // a new signal starts set
  EXPECT_FALSE(s.wait(0));  // ... and the first wait cleared it
  // Setting and then resetting must leave nothing behind, so the wait below has to use up its
  // whole limit.
  s.set();
  s.reset();
  const auto t = Clock::now();
  EXPECT_FALSE(s.wait(100));
  // 95 instead of 100 leaves room for the rounding in ms_since() and for a wait that ends slightly
  // early.
  EXPECT_GE(ms_since(t), 95);
  s.set();
  // The flag is already up, so even the largest limit returns at once; the zero wait after it
  // shows that this one took the flag.
  EXPECT_TRUE(s.wait(0xFFFFFFFF));
  EXPECT_FALSE(s.wait(0));
}

TEST(CLSignal, OneSetWakesEveryWaiter) {
  for (int round = 0; round < 5; ++round) {
    CLSignal s;
    s.reset();
    constexpr int kWaiters = 4;
    // Counts threads about to call wait(), not threads already blocked in it, which is why a sleep
    // follows the spin below.
    std::atomic<int> entering{0};
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
      threads.emplace_back([&, i] {
        ++entering;
        // Half wait without limit, half with a long limit.
        if (s.wait(i % 2 ? 0xFFFFFFFF : 20000)) ++woken;
      });
    }
    while (entering < kWaiters) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let them block
    const auto t = Clock::now();
    s.set();
    for (auto& th : threads) th.join();
    EXPECT_EQ(woken, kWaiters);
    // Well under the 20000 ms of the timed half, so those waiters were ended by set() and not by
    // their limit.
    EXPECT_LT(ms_since(t), 10000);
    EXPECT_FALSE(s.wait(0));  // the flag was cleared by the waiters
  }
}

TEST(CLSignal, SetFromAnotherThreadEndsATimedWait) {
  CLSignal s;
  s.reset();
  // If set() came before the wait, the flag would stay up and the wait would still succeed, so the
  // delay decides only which path is exercised.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.set();
  });
  const auto t = Clock::now();
  EXPECT_TRUE(s.wait(20000));
  EXPECT_LT(ms_since(t), 10000);
  setter.join();
}

TEST(CLThread, RunTerminateAndState) {
  std::atomic<bool> same_inside{false};
  // The lambda needs the object that runs it, which does not exist yet while the lambda is built.
  // The pointer has to be filled before run().
  FnThread* self = nullptr;
  FnThread t([&] {
    same_inside = self->isSameContext();
    return 42u;
  });
  self = &t;
  EXPECT_EQ(t.terminate(1000), 0u);  // never started: 0 at once
  ASSERT_TRUE(t.run(CLThread::PRIORITY_8));
  // terminate() gives 0 for an ended task too; the task's own 42 comes from getTerminatedState().
  EXPECT_EQ(t.terminate(1000), 0u);
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(t.getTerminatedState(), 42u);
  EXPECT_TRUE(same_inside);
  EXPECT_FALSE(t.isSameContext());
  EXPECT_EQ(t.getPriority(), 0);  // level 8 is never stored
  // An ended thread may run again.
  ASSERT_TRUE(t.run(CLThread::PRIORITY_4));
  t.terminate(0);
  EXPECT_EQ(t.getTerminatedState(), 42u);
  EXPECT_EQ(t.getPriority(), 4);
  t.setStackSize(65536);
  EXPECT_EQ(t.getStackSize(), 65536u);
}

TEST(CLThread, ATaskThatEndsBeforeItsPriorityIsSetStillRuns) {
  // The task often ends before run() adjusts its priority; run() must not report that as failure.
  FnThread t([] { return 5u; });
  // Which comes first, the end of the task or the priority change, differs from run to run, so
  // many rounds are needed to meet both orders.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(t.run(CLThread::PRIORITY_4)) << "round " << i;
    // Waits for the thread to end; without it the next run() could meet a running thread and fail.
    t.terminate(0);
    ASSERT_EQ(t.getTerminatedState(), 5u);
  }
  EXPECT_EQ(t.getPriority(), 4);
}

TEST(CLThread, RunWhileRunningFailsAndTerminateIgnoresItsLimit) {
  // Keeps the task inside until the test lets it go, so the second run() surely meets a running
  // thread. The reset is needed because a new signal starts set.
  CLSignal release;
  release.reset();
  FnThread t([&] {
    release.wait(0xFFFFFFFF);
    return 7u;
  });
  ASSERT_TRUE(t.run(CLThread::PRIORITY_8));
  EXPECT_TRUE(t.isRunning());
  EXPECT_FALSE(t.run(CLThread::PRIORITY_8));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release.set();
  });
  const auto start = Clock::now();
  t.terminate(50);  // waits for the task, not for 50 ms
  // 250 lies between the 50 ms passed in and the 300 ms after which the task is let go, so only
  // waiting for the task can reach it.
  EXPECT_GE(ms_since(start), 250);
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(t.getTerminatedState(), 7u);
  releaser.join();
}

TEST(CLThread, ExitCancelsABlockedThread) {
  FnThread t([] {
    for (;;) pause();  // a cancellation point
    // Not reached, but it gives the lambda the unsigned result that FnThread's function type
    // needs.
    return 0u;
  });
  ASSERT_TRUE(t.run(CLThread::PRIORITY_8));
  t.exit();
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(t.terminate(0), 0u);
}

TEST(CLMutex, RecursiveAndVisibleToOtherThreads) {
  CLMutex m;
  ASSERT_TRUE(m.lock());
  ASSERT_TRUE(m.lock());
  // Two locks need two unlocks: the mutex is still held once after this one.
  m.unlock();
  EXPECT_TRUE(m.isLocked());  // from the holder: the try succeeds
  // Both start true, so only an answer from the other thread can make them false.
  bool other_try = true, other_is_locked = true;
  std::thread([&] {
    other_try = m.tryLock();
    other_is_locked = m.isLocked();
  }).join();
  EXPECT_FALSE(other_try);
  // isLocked() answers for the calling thread: true in the holder, false here although the mutex
  // is held.
  EXPECT_FALSE(other_is_locked);
  m.unlock();
  std::thread([&] {
    other_try = m.tryLock();
    if (other_try) m.unlock();
  }).join();
  EXPECT_TRUE(other_try);
}

TEST(CLLocker, GuardsAndNullIsHarmless) {
  { CLLocker none(nullptr, true); }
  CLLocker none(nullptr, true);
  EXPECT_FALSE(none.lock());
  none.unlock();

  CLMutex m;
  // A plain long, so updates would get lost if the guard let two threads in: 4 threads x 2000
  // rounds must give exactly 8000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        CLLocker guard(&m, true);
        CLLocker again(&m, true);  // recursive
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  // Another thread must be able to take the mutex at the end, which shows that both nested lockers
  // gave back their hold in every round.
  bool free_again = false;
  std::thread([&] {
    free_again = m.tryLock();
    if (free_again) m.unlock();
  }).join();
  EXPECT_TRUE(free_again);
}

// Shared between the timer's callbacks and the test, hence the atomics. It must outlive the active
// timer, since on_tick() writes to it through the raw context pointer.
struct TimerProbe {
  std::atomic<int> calls{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};  // callbacks that ran after stop() had returned
};

void on_tick(void* ctx) {
  auto* p = static_cast<TimerProbe*>(ctx);
  if (p->stopped) ++p->late;
  ++p->calls;
}

TEST(CLTimer, NoCallbackAfterStopReturns) {
  CLTimer timer;
  ASSERT_EQ(timer.initialize(), 0u);
  for (int round = 0; round < 20; ++round) {
    // A new probe on the stack each round: stop() has to be through with callbacks before this
    // goes out of scope.
    TimerProbe probe;
    ASSERT_EQ(timer.start(1, on_tick, &probe), 0u);
    while (probe.calls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(timer.stop(), 0u);
    // Raised only once stop() has returned, so a callback that still sees it counts as late. The
    // sleep gives a 1 ms timer about five chances to do so.
    probe.stopped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(probe.late, 0);
    EXPECT_FALSE(timer.isActive());
  }
  EXPECT_EQ(timer.finalize(), 0u);
}

TEST(CLTimer, StateRules) {
  CLTimer timer;
  TimerProbe probe;
  EXPECT_EQ(timer.start(10, on_tick, &probe), 0xC0060008u);  // not initialised
  ASSERT_EQ(timer.initialize(), 0u);
  EXPECT_EQ(timer.stop(), 0u);  // inactive
  ASSERT_EQ(timer.start(100000, on_tick, &probe), 0u);
  TimerProbe other;
  // A start on an active timer is refused and must not swap in the new period or context, so
  // other.calls stays 0.
  EXPECT_EQ(timer.start(1, on_tick, &other), 0xC0060008u);
  // The first period stands: stop() wakes the loop long before 100 s, with no call.
  const auto t = Clock::now();
  // The code reports that the timer was still active, yet the stop is carried out; the second
  // finalize() below then gives 0.
  EXPECT_EQ(timer.finalize(), 0xC0060008u);  // stops an active timer
  EXPECT_LT(ms_since(t), 10000);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_EQ(other.calls, 0);
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(timer.finalize(), 0u);
}

TEST(CLTimer, StopFromLongCallbackWaitsForIt) {
  CLTimer timer;
  ASSERT_EQ(timer.initialize(), 0u);
  struct Slow {
    std::atomic<bool> inside{false};
    std::atomic<bool> done{false};
  } slow;
  ASSERT_EQ(timer.start(
                1,
                [](void* c) {
                  auto* s = static_cast<Slow*>(c);
                  // Later ticks leave at once, so the 1 ms period does not start another long run
                  // once the first is done.
                  if (s->done) return;
                  s->inside = true;
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  s->done = true;
                },
                &slow),
            0u);
  while (!slow.inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  timer.stop();
  EXPECT_TRUE(slow.done);  // stop() returned only after the callback
  timer.finalize();
}

}  // namespace
