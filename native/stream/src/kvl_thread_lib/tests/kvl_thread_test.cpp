// The stream engine's thread library: events, semaphore, thread handles, mutexes and
// the KvlThreadLib classes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "KVLDSL.h"
#include "KvlThreadLib.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using KvlThreadLib::AutoLock;
using KvlThreadLib::KvlEvent;
using KvlThreadLib::KvlRecursiveMutex;
using KvlThreadLib::KvlThread;

// Cuts down to whole milliseconds, so 80.9 ms gives 80. The steady clock keeps the result free of
// wall-clock changes.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Two threads wait on one automatic-reset event. The 50 ms pause gives both time to park, and the
// 20 s limit keeps a lost wake-up from hanging the test.
TEST(KvldslEvent, AutoResetReleasesOneWaiterPerSet) {
  KVLDSL_EVENT_HANDLE e = KVLDSL_EVENT_Create(0, 0);
  ASSERT_NE(e, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (KVLDSL_EVENT_WaitSingle(e, 20000) == 0) ++woken;
    });
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(KVLDSL_EVENT_Set(e), 0);
  std::this_thread::sleep_for(200ms);
  // The 200 ms before this check give a wrongly released second waiter time to show up.
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(KVLDSL_EVENT_Set(e), 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(e, 0), -5);  // both sets were taken
  KVLDSL_EVENT_Delete(e);
}

// One set has to release three waiters, because no wait clears a manual-reset event; only the
// explicit reset does.
TEST(KvldslEvent, ManualResetStaysSetUntilReset) {
  KVLDSL_EVENT_HANDLE e = KVLDSL_EVENT_Create(1, 0);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (KVLDSL_EVENT_WaitSingle(e, 20000) == 0) ++woken;
    });
  }
  std::this_thread::sleep_for(50ms);
  KVLDSL_EVENT_Set(e);
  EXPECT_EQ(KVLDSL_EVENT_Set(e), 0);  // setting a set event changes nothing
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(e, 0), 0);
  KVLDSL_EVENT_Reset(e);
  const auto t = Clock::now();
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(e, 0), -5);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(e, 80), -5);
  // Asks for 75 ms rather than 80 to leave some slack for timer rounding.
  EXPECT_GE(ms_since(t), 75);
  KVLDSL_EVENT_Delete(e);
  EXPECT_EQ(KVLDSL_EVENT_Set(nullptr), -2);
  EXPECT_EQ(KVLDSL_EVENT_Reset(nullptr), -2);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(nullptr, 0), -2);
}

// Events 0 and 1 reset automatically and begin set; event 2 is manual and begins clear. Each step
// below depends on what the previous waits took.
TEST(KvldslEvent, WaitMultiple) {
  KVLDSL_EVENT_HANDLE ev[3] = {KVLDSL_EVENT_Create(0, 1), KVLDSL_EVENT_Create(0, 1),
                               KVLDSL_EVENT_Create(1, 0)};
  unsigned int index = 99;
  // Wait any: the earliest set event wins and only it is cleared.
  EXPECT_EQ(KVLDSL_EVENT_WaitMultiple(ev, 2, 0, 0, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(ev[0], 0), -5);
  EXPECT_EQ(KVLDSL_EVENT_WaitMultiple(ev, 2, 0, 0, &index), 0);
  EXPECT_EQ(index, 1u);
  // Both events were taken by the two waits above, so the first check and the three further polls
  // find nothing.
  EXPECT_EQ(KVLDSL_EVENT_WaitMultiple(ev, 2, 3, 0, &index), -5);  // polls used up

  // Wait all: nothing is taken until all are set; then the automatic ones are cleared.
  KVLDSL_EVENT_Set(ev[0]);
  // Only event 0 is set here, so waiting for all three fails on the first check.
  EXPECT_EQ(KVLDSL_EVENT_WaitMultiple(ev, 3, 0, 1, &index), -5);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(ev[0], 0), 0);  // still set after the failed wait
  KVLDSL_EVENT_Set(ev[0]);
  KVLDSL_EVENT_Set(ev[1]);
  // Event 2 is set about 30 ms into the wait, which makes the wait below go through its polling
  // path before all three are set.
  std::thread late([&] {
    std::this_thread::sleep_for(30ms);
    KVLDSL_EVENT_Set(ev[2]);
  });
  index = 99;
  // 20000 polls at one per millisecond give the late thread roughly 20 s. A successful wait for
  // all reports index 0, replacing the 99.
  EXPECT_EQ(KVLDSL_EVENT_WaitMultiple(ev, 3, 20000, 1, &index), 0);
  late.join();
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(ev[0], 0), -5);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(ev[1], 0), -5);
  EXPECT_EQ(KVLDSL_EVENT_WaitSingle(ev[2], 0), 0);               // manual: stays set
  EXPECT_EQ(KVLDSL_EVENT_WaitMultiple(ev, 0, 0, 1, &index), 0);  // nothing to wait for
  EXPECT_EQ(KVLDSL_EVENT_WaitMultiple(nullptr, 1, 0, 0, &index), -2);
  EXPECT_EQ(KVLDSL_EVENT_WaitMultiple(ev, 1, 0, 0, nullptr), -2);
  for (auto* e : ev) KVLDSL_EVENT_Delete(e);
}

// Timeline: a queues at 0 ms, b at about 50 and c at about 100; b times out near 150. The first
// release comes after that, so the two units must go to a and then c.
TEST(KvldslSemaphore, WaitersAreServedInArrivalOrder) {
  EXPECT_EQ(KVLDSL_SEMAPHORE_Create(-1), nullptr);
  KVLDSL_SEMAPHORE_HANDLE s = KVLDSL_SEMAPHORE_Create(0);
  ASSERT_NE(s, nullptr);
  std::mutex m;
  std::vector<char> order;
  auto waiter = [&](char name) {
    // The name is captured by value because the parameter is gone once this lambda returns, while
    // the thread still needs it.
    return std::thread([&, name] {
      ASSERT_EQ(KVLDSL_SEMAPHORE_WaitOne(s), 0);
      std::lock_guard<std::mutex> g(m);
      order.push_back(name);
    });
  };
  std::thread a = waiter('a');
  std::this_thread::sleep_for(50ms);
  // b gives up after 100 ms and leaves the queue from the middle.
  std::thread b([&] { EXPECT_EQ(KVLDSL_SEMAPHORE_WaitOneTimelimit(s, 100), -1); });
  std::this_thread::sleep_for(50ms);
  std::thread c = waiter('c');
  b.join();
  std::this_thread::sleep_for(50ms);
  KVLDSL_SEMAPHORE_Release(s);
  // One unit serves the first waiter only; a starved machine may take a while to run it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The lock is dropped between checks so that the served waiter can get in to append its name.
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!order.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(50ms);  // a second waiter served by the same unit would show now
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(order, std::vector<char>{'a'});
  }
  KVLDSL_SEMAPHORE_Release(s);
  a.join();
  c.join();
  // Read without the mutex, since both threads that write to it have been joined.
  EXPECT_EQ(order, (std::vector<char>{'a', 'c'}));
  // Units left over are taken at once.
  KVLDSL_SEMAPHORE_Release(s);
  // With a limit of 0 the single unit is taken without waiting; the next call finds none and
  // reports the time as passed.
  EXPECT_EQ(KVLDSL_SEMAPHORE_WaitOneTimelimit(s, 0), 0);
  EXPECT_EQ(KVLDSL_SEMAPHORE_WaitOneTimelimit(s, 0), -1);
  EXPECT_EQ(KVLDSL_SEMAPHORE_WaitOne(nullptr), -3);
  EXPECT_EQ(KVLDSL_SEMAPHORE_WaitOneTimelimit(nullptr, 1), -3);
  KVLDSL_SEMAPHORE_Release(nullptr);
  KVLDSL_SEMAPHORE_Delete(s);
}

// Six threads take 50 units each, matching the 300 releases exactly. A lost unit would leave one
// thread waiting and its join below would not return.
TEST(KvldslSemaphore, ManyReleasesReachManyWaiters) {
  KVLDSL_SEMAPHORE_HANDLE s = KVLDSL_SEMAPHORE_Create(0);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) KVLDSL_SEMAPHORE_WaitOne(s);
      ++done;
    });
  }
  for (int k = 0; k < 300; ++k) KVLDSL_SEMAPHORE_Release(s);
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 6);
  KVLDSL_SEMAPHORE_Delete(s);
}

// Shared between the test and its parked thread. The handle is filled in before the thread starts,
// because the thread passes it to its own wait.
struct Parked {
  KVLDSL_THREAD_HANDLE handle = nullptr;
  std::atomic<int> wakes{0};
  std::atomic<bool> quit{false};
};

void* park(void* arg) {
  auto* p = static_cast<Parked*>(arg);
  // The flag is read again after each return from the wait, so a wake-up ends the thread only when
  // quit was set first.
  while (!p->quit) {
    KVLDSL_THREAD_Wait(p->handle);
    ++p->wakes;
  }
  return nullptr;
}

TEST(KvldslThread, StartOnceInterruptAndJoin) {
  Parked p;
  p.handle = KVLDSL_THREAD_CreateHandle(park, &p);
  ASSERT_NE(p.handle, nullptr);
  EXPECT_EQ(KVLDSL_THREAD_Join(p.handle), 0);  // never started: at once
  ASSERT_EQ(KVLDSL_THREAD_Start(p.handle), 0);
  EXPECT_EQ(KVLDSL_THREAD_Start(p.handle), -1);
  std::this_thread::sleep_for(20ms);
  // No interrupt has been sent yet, so the thread must still be in its first wait.
  EXPECT_EQ(p.wakes, 0);
  KVLDSL_THREAD_Interrupt(p.handle);
  while (p.wakes < 1) std::this_thread::sleep_for(1ms);
  pthread_t th;
  EXPECT_EQ(KVLDSL_THREAD_GetThreadHandle(p.handle, &th), 0);
  EXPECT_EQ(KVLDSL_THREAD_GetThreadHandle(p.handle, nullptr), -1);
  int is_park = 0;
  // The lambda captures nothing, so it converts to the plain function pointer the call expects.
  // Its result of 1 for park is what arrives in is_park.
  EXPECT_EQ(KVLDSL_THREAD_CheckThreadFunction(
                p.handle, [](KVLDSL_THREAD_FUNCTION f) { return f == park ? 1 : 0; }, &is_park),
            0);
  EXPECT_EQ(is_park, 1);
  EXPECT_EQ(KVLDSL_THREAD_SetName(p.handle, "parked"), 0);
  EXPECT_EQ(KVLDSL_THREAD_SetName(p.handle, nullptr), 0);
  // Join wakes a thread parked in Wait instead of hanging.
  p.quit = true;
  // quit is set before the join: with it still false, the woken thread would go round its loop
  // again instead of returning.
  EXPECT_EQ(KVLDSL_THREAD_Join(p.handle), 0);
  // A joined handle may start again.
  p.quit = false;
  ASSERT_EQ(KVLDSL_THREAD_Start(p.handle), 0);
  // Whether the new thread sees quit before its first wait or after being woken in it, it leaves
  // the loop, so destroying the handle can finish.
  p.quit = true;
  KVLDSL_THREAD_DestroyHandle(p.handle);
  KVLDSL_THREAD_DestroyHandle(nullptr);
  EXPECT_EQ(KVLDSL_THREAD_Start(nullptr), -1);
  EXPECT_EQ(KVLDSL_THREAD_Interrupt(nullptr), -1);
}

// The gate holds the thread back from its wait until the interrupt has been sent, which makes the
// order certain rather than a matter of timing.
struct Early {
  KVLDSL_THREAD_HANDLE handle = nullptr;
  KVLDSL_EVENT_HANDLE gate = nullptr;
  std::atomic<bool> past_wait{false};
};

void* wait_after_gate(void* arg) {
  auto* e = static_cast<Early*>(arg);
  KVLDSL_EVENT_WaitSingle(e->gate, 20000);
  KVLDSL_THREAD_Wait(e->handle);
  e->past_wait = true;
  return nullptr;
}

// An interrupt has to be remembered: sent while nobody waits, it must let the later wait through.
TEST(KvldslThread, InterruptBeforeWaitReturnsAtOnce) {
  Early e;
  e.gate = KVLDSL_EVENT_Create(1, 0);
  e.handle = KVLDSL_THREAD_CreateHandle(wait_after_gate, &e);
  ASSERT_EQ(KVLDSL_THREAD_Start(e.handle), 0);
  KVLDSL_THREAD_Interrupt(e.handle);  // before the thread reaches its Wait
  KVLDSL_EVENT_Set(e.gate);
  // The loop gives up after 10 s, so a lost interrupt shows as a failed check instead of an
  // endless loop.
  const auto t = Clock::now();
  while (!e.past_wait && ms_since(t) < 10000) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(e.past_wait);
  EXPECT_EQ(KVLDSL_THREAD_Close(e.handle), 0);
  // ResetInterrupted drops a pending interrupt.
  KVLDSL_THREAD_ResetInterrupted(e.handle);
  KVLDSL_THREAD_DestroyHandle(e.handle);
  KVLDSL_EVENT_Delete(e.gate);
}

// The main thread holds the plain mutex once and the recursive one twice while a second thread
// tries both.
TEST(KvldslMutex, TimeLimitedLocks) {
  KVLDSL_MUTEX_HANDLE m = KVLDSL_MUTEX_Create();
  KVLDSL_RECURSIVE_MUTEX_HANDLE r = KVLDSL_RECURSIVE_MUTEX_Create();
  ASSERT_EQ(KVLDSL_MUTEX_LockTimelimit(m, 0), 0);
  ASSERT_EQ(KVLDSL_RECURSIVE_MUTEX_Lock(r), 0);
  EXPECT_EQ(KVLDSL_RECURSIVE_MUTEX_LockTimelimit(r, 0), 0);  // recursive: the holder again
  int plain = 1, recursive = 1;
  Clock::time_point t;
  long long waited = 0;
  // A separate thread is needed because the holder could take the recursive mutex again. Joining
  // it at once lets the locals be read without further locking.
  std::thread([&] {
    t = Clock::now();
    plain = KVLDSL_MUTEX_LockTimelimit(m, 30);
    waited = ms_since(t);
    recursive = KVLDSL_RECURSIVE_MUTEX_LockTimelimit(r, 5);
  }).join();
  EXPECT_EQ(plain, -1);
  EXPECT_GE(waited, 30);
  EXPECT_EQ(recursive, -1);
  KVLDSL_MUTEX_Unlock(m);
  // Two unlocks match the two successful locks above; after only one, the mutex would still be
  // held and the next thread would fail.
  KVLDSL_RECURSIVE_MUTEX_Unlock(r);
  KVLDSL_RECURSIVE_MUTEX_Unlock(r);
  std::thread([&] {
    plain = KVLDSL_MUTEX_LockTimelimit(m, 0);
    recursive = KVLDSL_RECURSIVE_MUTEX_LockTimelimit(r, 0);
    KVLDSL_MUTEX_Unlock(m);
    KVLDSL_RECURSIVE_MUTEX_Unlock(r);
  }).join();
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(recursive, 0);
  EXPECT_EQ(KVLDSL_MUTEX_LockTimelimit(nullptr, 1), -3);
  EXPECT_EQ(KVLDSL_RECURSIVE_MUTEX_LockTimelimit(nullptr, 1), -3);
  EXPECT_EQ(KVLDSL_MUTEX_Lock(nullptr), 0);
  KVLDSL_MUTEX_Delete(m);
  KVLDSL_RECURSIVE_MUTEX_Delete(r);
}

TEST(KvlEvent, ClassCodes) {
  KvlEvent e(false, false);
  EXPECT_EQ(e.Wait(0), -6);  // a time-out is a lower-layer failure
  EXPECT_EQ(e.Set(), 0);
  EXPECT_EQ(e.Wait(0), 0);
  KvlEvent a(false, true), b(false, true);
  KvlEvent* both[2] = {&a, &b};
  unsigned int index = 9;
  // Waiting for any takes a and clears it, leaving b set. That is why the wait for both that
  // follows cannot succeed.
  EXPECT_EQ(KvlEvent::Wait(both, 2, 0, false, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(KvlEvent::Wait(both, 2, 0, true, &index), -6);  // a was taken
  EXPECT_EQ(KvlEvent::Wait(nullptr, 2, 0, true, &index), -3);
  EXPECT_EQ(KvlEvent::Wait(both, 2, 0, true, nullptr), -3);
}

struct Job {
  std::atomic<int> runs{0};
  std::atomic<bool> hold{false};
  int value = 0;
};

// The run is counted before the hold loop, so the test can tell that a run has begun while it is
// still being held.
void* run_job(void* arg) {
  auto* j = static_cast<Job*>(arg);
  ++j->runs;
  while (j->hold) std::this_thread::sleep_for(1ms);
  return nullptr;
}

// Counts the runs step by step: one plain start, one held run, and one more for the three requests
// made during it, 3 in all.
TEST(KvlThread, RunsOncePerStartAndCollapsesRequests) {
  KvlThread t;
  Job job;
  EXPECT_EQ(t.Start(&job), -5);  // not initialised
  EXPECT_EQ(t.Stop(), -5);
  EXPECT_EQ(t.SetName("x"), -5);
  KvlThread none;
  EXPECT_EQ(none.Initialize(nullptr), -2);
  ASSERT_EQ(t.Initialize(run_job), 0);
  EXPECT_EQ(t.SetName("worker"), 0);

  EXPECT_EQ(t.Start(&job), 0);
  while (job.runs < 1) std::this_thread::sleep_for(1ms);
  // While the function runs, three requests collapse into one further run.
  job.hold = true;
  // hold is already true, so this second run stays inside the function until the test lets it go.
  t.Start(&job);
  while (job.runs < 2) std::this_thread::sleep_for(1ms);
  // Each call sets the same automatic-reset event, which remembers only that it is set, so the
  // worker takes it once.
  t.Start(&job);
  t.Start(&job);
  t.Start(&job);
  std::this_thread::sleep_for(20ms);
  job.hold = false;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(job.runs, 3);
  // A start with a null argument runs nothing.
  t.Start(nullptr);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(job.runs, 3);
  EXPECT_EQ(t.Complete(), 0);
  EXPECT_EQ(t.Stop(), 0);
}  // the destructor joins the worker

TEST(KvlRecursiveMutex, InitialiseLockAndGuard) {
  KvlRecursiveMutex m;
  EXPECT_EQ(m.Lock(), -5);
  EXPECT_EQ(m.Unlock(), -5);
  {
    // The lock fails with -5 here, so the guard records that it holds nothing and skips the unlock
    // when the block ends.
    AutoLock none(m);
    EXPECT_FALSE(none.IsLocked());
  }
  ASSERT_EQ(m.Initialize(), 0);
  EXPECT_EQ(m.Initialize(), 0);
  // A plain long, protected only by the mutex: 4 threads times 2000 rounds must give 8000. The
  // nested guards also need the same thread to lock twice.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        AutoLock outer(m);
        AutoLock inner(m);
        ++counter;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
