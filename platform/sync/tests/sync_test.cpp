/*
 * Checks deadlines, the process clock override, the signal modes and the cooperative thread,
 * largely on a test clock so that timeouts follow explicit advances instead of real time. The
 * threaded timeout tests start a waiter, block until the clock lists it, and then advance or set;
 * without the middle step the event could come before the wait. Futures, joins and atomics carry
 * results back to the test thread. Where the real clock is used, the expectations hold however
 * slowly the machine runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/sync/clock.h"
#include "platform/sync/signal.h"

namespace zeph::sync {
namespace {

using std::chrono::milliseconds;

TEST(Deadline, MillisecondsOnTheTestClock) {
  TestClock clock;
  const Deadline never = Deadline::fromMilliseconds(Deadline::kNoLimitMs, clock);
  const Deadline zero = Deadline::fromMilliseconds(0, clock);
  const Deadline later = Deadline::fromMilliseconds(250, clock);
  EXPECT_TRUE(never.isNever());
  // A zero deadline equals the current time, and reaching the deadline counts as passing it, so no
  // advance is needed.
  EXPECT_TRUE(zero.passed());
  EXPECT_FALSE(later.passed());
  EXPECT_EQ(later.remaining(), milliseconds(250));
  // Stops 1 ms short of the 250 ms deadline, so that the next advance lands exactly on the
  // boundary.
  clock.advance(milliseconds(249));
  EXPECT_FALSE(later.passed());
  EXPECT_EQ(later.remaining(), milliseconds(1));
  clock.advance(milliseconds(1));
  EXPECT_TRUE(later.passed());
  EXPECT_EQ(later.remaining(), Duration::zero());
  // A year on, the unlimited deadline still holds, and its remaining time has not shrunk.
  clock.advance(std::chrono::hours(24 * 365));
  EXPECT_FALSE(never.passed());
  EXPECT_EQ(never.remaining(), Duration::max());
}

TEST(Deadline, MonotonicTimespecMatchesClockGettime) {
  timespec before;
  clock_gettime(CLOCK_MONOTONIC, &before);
  const timespec t = Deadline::fromMilliseconds(1500, Clock::system()).monotonicTimespec();
  timespec after;
  clock_gettime(CLOCK_MONOTONIC, &after);
  auto ns = [](const timespec& x) { return int64_t{x.tv_sec} * 1000000000 + x.tv_nsec; };
  // The deadline was made between the two readings, so it must lie between them once 1500 ms is
  // added to each. No tolerance is needed.
  EXPECT_GE(ns(t), ns(before) + 1500000000);
  EXPECT_LE(ns(t), ns(after) + 1500000000);
  EXPECT_LT(t.tv_nsec, 1000000000);
}

TEST(Clock, OverrideReplacesAndRestoresTheProcessClock) {
  Clock& system = Clock::current();
  EXPECT_EQ(&system, &Clock::system());
  {
    TestClock outer;
    // Declared after its clock and so destroyed first: the previous clock is back before this one
    // goes away.
    ClockOverride a(outer);
    EXPECT_EQ(&Clock::current(), &outer);
    {
      TestClock inner;
      ClockOverride b(inner);
      EXPECT_EQ(&Clock::current(), &inner);
      // Deadlines made without a clock use the process clock.
      const Deadline d = Deadline::fromMilliseconds(10);
      EXPECT_EQ(&d.clock(), &inner);
    }
    EXPECT_EQ(&Clock::current(), &outer);
  }
  EXPECT_EQ(&Clock::current(), &system);
}

// Single-threaded behaviour of each mode: what a wait answers and what state it leaves.
TEST(Signal, ModesWithoutThreads) {
  struct Case {
    Signal::Mode mode;
    bool initial;
    bool first_wait;   // waitFor(0) right after construction
    bool second_wait;  // a second waitFor(0)
  };
  const Case cases[] = {
      {Signal::Mode::AutoReset, false, false, false},
      {Signal::Mode::AutoReset, true, true, false},
      {Signal::Mode::AutoResetWakeAll, true, true, false},
      {Signal::Mode::ManualReset, false, false, false},
      {Signal::Mode::ManualReset, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    SCOPED_TRACE(c.initial);
    Signal s(c.mode, c.initial);
    EXPECT_EQ(s.isSet(), c.initial);
    // A zero wait checks the signal before the deadline, so a signal that is already set is still
    // taken although the deadline has passed.
    EXPECT_EQ(s.waitFor(0), c.first_wait);
    EXPECT_EQ(s.waitFor(0), c.second_wait);
    s.set();
    s.set();  // sets do not count up
    EXPECT_TRUE(s.waitFor(0));
    // The two sets left a single flag. The wait above took it in the automatic modes, while a
    // manual signal still answers true.
    EXPECT_EQ(s.waitFor(0), c.mode == Signal::Mode::ManualReset);
    s.set();
    s.reset();
    EXPECT_FALSE(s.isSet());
    EXPECT_FALSE(s.waitFor(0));
  }
}

TEST(Signal, TryTakeAllTakesEveryListedSignalOrNone) {
  Signal a, b;
  Signal manual(Signal::Mode::ManualReset);
  struct Case {
    bool a, b, manual;
    std::vector<Signal*> list;
    bool taken;
  };
  const Case cases[] = {
      {true, false, false, {&a, &b}, false},
      {true, true, false, {&a, &b}, true},
      {true, false, false, {&a, &a}, true},  // listed twice counts once
      {true, true, true, {&b, &manual, &a}, true},
      {true, true, true, {&a, nullptr}, false},
      {false, false, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    // The signals are shared by all cases, and a case that takes nothing leaves them set, so each
    // case starts by clearing them.
    a.reset(), b.reset(), manual.reset();
    if (c.a) a.set();
    if (c.b) b.set();
    if (c.manual) manual.set();
    EXPECT_EQ(Signal::tryTakeAll(c.list.data(), c.list.size()), c.taken);
    // Taken: the automatic signals of the list are clear, a manual one stays set.
    // Not taken: every signal keeps its state.
    auto listed = [&](Signal* s) {
      return std::find(c.list.begin(), c.list.end(), s) != c.list.end();
    };
    // A set signal ends clear only when it is on a list that was taken. For {&a, &a} with a set,
    // the list is taken and contains a, so a must read clear.
    EXPECT_EQ(a.isSet(), c.a && !(c.taken && listed(&a)));
    EXPECT_EQ(b.isSet(), c.b && !(c.taken && listed(&b)));
    EXPECT_EQ(manual.isSet(), c.manual);
  }
  EXPECT_FALSE(a.tryTake());
  a.set();
  EXPECT_TRUE(a.tryTake());
  EXPECT_FALSE(a.isSet());
}

TEST(Signal, TimedWaitOnTheTestClockEndsOnlyWhenAdvancedPastItsDeadline) {
  TestClock clock;
  // Must be in place before the waiter starts, because waitFor() builds its deadline on whichever
  // clock is current at the call.
  ClockOverride use(clock);
  Signal s;
  auto result = std::async(std::launch::async, [&] { return s.waitFor(5000); });
  // Once the wait is listed, its deadline is fixed at 5000 ms from the starting time. Advancing
  // sooner could move time before the deadline was computed and so push it back.
  clock.awaitWaiters(1);
  clock.advance(milliseconds(4999));
  // Still waiting: the wait is registered again (or never left).
  EXPECT_EQ(result.wait_for(milliseconds(20)), std::future_status::timeout);
  clock.awaitWaiters(1);
  // 4999 + 1 reaches the 5000 ms deadline exactly, which is enough to end the wait.
  clock.advance(milliseconds(1));
  EXPECT_FALSE(result.get());
  // A wait unlists itself before it returns, so the list is empty once the result is there.
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(Signal, SetEndsATimedWaitOnTheTestClock) {
  TestClock clock;
  ClockOverride use(clock);
  Signal s;
  auto result = std::async(std::launch::async, [&] { return s.waitFor(1000); });
  clock.awaitWaiters(1);
  // Time never moves in this test, so a true answer can come only from this set().
  s.set();
  EXPECT_TRUE(result.get());
  EXPECT_FALSE(s.isSet());
}

TEST(Signal, OneAdvanceEndsEveryWaitItPasses) {
  TestClock clock;
  Signal a, b, c;
  auto wa = std::async(std::launch::async,
                       [&] { return a.waitUntil(Deadline::fromMilliseconds(100, clock)); });
  auto wb = std::async(std::launch::async,
                       [&] { return b.waitUntil(Deadline::fromMilliseconds(200, clock)); });
  auto wc = std::async(std::launch::async,
                       [&] { return c.waitUntil(Deadline::fromMilliseconds(300, clock)); });
  clock.awaitWaiters(3);
  // 250 ms passes the deadlines at 100 and 200 but not the one at 300. The signals have separate
  // condition variables, so the advance has to notify each expired wait on its own, and c is left
  // for set() to end.
  clock.advance(milliseconds(250));
  EXPECT_FALSE(wa.get());
  EXPECT_FALSE(wb.get());
  c.set();
  EXPECT_TRUE(wc.get());
}

TEST(Signal, AutoResetReleasesOneWaiterWakeAllReleasesEvery) {
  for (Signal::Mode mode : {Signal::Mode::AutoReset, Signal::Mode::AutoResetWakeAll}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TestClock clock;
    Signal s(mode);
    std::atomic<int> released{0};
    auto waiter = [&] {
      if (s.waitUntil(Deadline::fromMilliseconds(1000, clock))) ++released;
    };
    std::thread t1(waiter), t2(waiter);
    // Both waits must have begun before set(): a wake-all signal releases a waiter through the set
    // count it recorded at its start, and a later one could find the flag already cleared.
    clock.awaitWaiters(2);
    s.set();
    if (mode == Signal::Mode::AutoReset) {
      // The waiter that did not take it keeps waiting until its deadline.
      clock.awaitWaiters(1);
      // Both waiters may still be listed here, not yet having acted on set(). The count stays
      // right, because a wait looks at the signal before its deadline: one takes it and the other
      // times out.
      clock.advance(milliseconds(1000));
    }
    t1.join();
    t2.join();
    EXPECT_EQ(released.load(), mode == Signal::Mode::AutoReset ? 1 : 2);
    EXPECT_FALSE(s.isSet());
  }
}

TEST(Signal, WakeEndsAWaitWithoutSettingAndUnlimitedWaitSeesSetFromAnotherThread) {
  Signal s;
  auto woken = std::async(std::launch::async, [&] { return s.wait(); });
  // wake() may come before the wait starts; repeat until the waiter has seen one.
  while (woken.wait_for(milliseconds(1)) != std::future_status::ready) s.wake();
  EXPECT_FALSE(woken.get());
  auto taken = std::async(std::launch::async, [&] { return s.waitFor(Deadline::kNoLimitMs); });
  // This may run before or after the wait begins. Either way the answer is true, as the flag stays
  // set until a wait takes it.
  s.set();
  EXPECT_TRUE(taken.get());
}

TEST(Signal, ShortWaitOnTheSystemClockTimesOut) {
  Signal s;
  // Without an override the condition variable itself times out here, a path the test clock does
  // not use.
  EXPECT_FALSE(s.waitFor(5));
}

TEST(CooperativeThread, StopWakesASleepingBodyAndJoins) {
  std::atomic<int> rounds{0};
  std::atomic<bool> finished{false};
  {
    CooperativeThread worker([&](StopFlag& stop) {
      while (!stop.sleepFor(60 * 60 * 1000)) ++rounds;
      finished = true;
    });
    // True until the thread is joined, even if its body has already returned.
    EXPECT_TRUE(worker.running());
    worker.stop();
    EXPECT_FALSE(worker.running());
    // stop() has joined the thread, so the body's last store is visible here.
    EXPECT_TRUE(finished.load());
  }
  // The sleep lasts an hour, so a count of zero shows that the stop ended the first sleep, whether
  // it came before or during it.
  EXPECT_EQ(rounds.load(), 0);
  // The destructor alone stops a thread too, and start() runs a new one after a stop.
  std::atomic<int> bodies{0};
  {
    CooperativeThread worker;
    worker.start([&](StopFlag& stop) {
      ++bodies;
      stop.sleepUntil(Deadline::never());
    });
    // Stops the first body, which sleeps without limit, before running this one. Each body counts
    // itself before looking at its flag, so the total is 2 however early a stop arrives.
    worker.start([&](StopFlag& stop) {
      ++bodies;
      while (!stop.stopRequested()) stop.sleepFor(10);
    });
  }
  EXPECT_EQ(bodies.load(), 2);
}

}  // namespace
}  // namespace zeph::sync
