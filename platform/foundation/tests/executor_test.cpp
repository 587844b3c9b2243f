#include "platform/foundation/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "platform/sync/clock.h"

namespace zeph::foundation {
namespace {

using std::chrono::milliseconds;

// A small script over a manual executor. Each step is one of
//   post LABEL | after MS LABEL [TAG] | every MS LABEL [TAG] | cancel TAG | advance MS | run
// A LABEL is a name with actions the block takes when it runs, after logging
// "name@ms": ",post:X" posts block X, ",after:MS:X" arms timer X, ",cancel:TAG".
class Script {
 public:
  explicit Script(ManualExecutor& ex) : ex_(ex) {}

  void step(const std::string& line) {
    std::istringstream in(line);
    std::string op, label, tag;
    long ms = 0;
    in >> op;
    if (op == "post") {
      in >> label;
      ex_.post(block(label));
    } else if (op == "after") {
      in >> ms >> label >> tag;
      ex_.postAfter(milliseconds(ms), block(label), tag);
    } else if (op == "every") {
      in >> ms >> label >> tag;
      ex_.postRepeating(milliseconds(ms), block(label), tag);
    } else if (op == "cancel") {
      in >> tag;
      ex_.cancel(tag);
    } else if (op == "advance") {
      in >> ms;
      ex_.advance(milliseconds(ms));
    } else if (op == "run") {
      ex_.runPending();
    } else {
      ADD_FAILURE() << "bad step " << line;
    }
  }

  std::string log;

 private:
  Executor::Task block(const std::string& label) {
    return [this, label] {
      std::vector<std::string> parts;
      std::istringstream in(label);
      for (std::string p; std::getline(in, p, ',');) parts.push_back(p);
      log += (log.empty() ? "" : " ") + parts[0] + "@" +
             std::to_string(std::chrono::duration_cast<milliseconds>(ex_.now()).count());
      for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& a = parts[i];
        if (a.rfind("post:", 0) == 0) {
          ex_.post(block(a.substr(5)));
        } else if (a.rfind("cancel:", 0) == 0) {
          ex_.cancel(a.substr(7));
        } else if (a.rfind("after:", 0) == 0) {
          size_t colon = a.find(':', 6);
          ex_.postAfter(milliseconds(std::stol(a.substr(6, colon - 6))),
                        block(a.substr(colon + 1)));
        }
      }
    };
  }
  ManualExecutor& ex_;
};

TEST(ManualExecutor, ArmCancelAdvanceTable) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    const char* expected;
  } cases[] = {
      {"delays by deadline",
       {"after 30 C", "after 10 A", "after 20 B", "advance 30"},
       "A@10 B@20 C@30"},
      {"ties in arming order",
       {"after 10 B", "after 10 A", "after 5 Z", "advance 10"},
       "Z@5 B@10 A@10"},
      {"not before the deadline",
       {"after 10 A", "advance 9", "post P", "run", "advance 1"},
       "P@9 A@10"},
      {"posted blocks wait for a pump", {"post A", "post B", "advance 0"}, "A@0 B@0"},
      {"repeats", {"every 10 R", "advance 35"}, "R@10 R@20 R@30"},
      {"repeats interleave with one-shots",
       {"every 10 R", "after 10 A", "after 15 B", "advance 20"},
       "R@10 A@10 B@15 R@20"},
      {"cancel by tag",
       {"after 10 A t", "after 10 B u", "every 5 C t", "cancel t", "advance 20"},
       "B@10"},
      {"an empty tag cancels nothing", {"after 10 A", "cancel  ", "advance 10"}, "A@10"},
      {"a timer cancelling itself", {"every 10 R,cancel:r r", "advance 50"}, "R@10"},
      {"another timer cancels a repeat",
       {"every 10 R r", "after 25 X,cancel:r", "advance 50"},
       "R@10 R@20 X@25"},
      {"cancelling a fired timer does nothing",
       {"after 5 A t", "advance 5", "cancel t", "after 5 B t", "advance 5"},
       "A@5 B@10"},
      {"blocks posting blocks stay FIFO", {"post A,post:B", "post C", "run"}, "A@0 C@0 B@0"},
      {"a timer's blocks run before the next timer of its instant",
       {"after 10 A,post:B", "after 10 C", "advance 10"},
       "A@10 B@10 C@10"},
      {"a timer arming a timer", {"after 10 A,after:5:B", "advance 12", "advance 8"}, "A@10 B@15"},
      {"a zero delay runs at the next pump", {"after 0 A", "run"}, "A@0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor ex;
    Script script(ex);
    for (const auto& s : c.steps) script.step(s);
    EXPECT_EQ(script.log, c.expected);
  }
}

TEST(ManualExecutor, SyncIsInlineOnItsThreadAndWaitsForAPumpElsewhere) {
  ManualExecutor ex;
  EXPECT_TRUE(ex.isCurrent());
  int n = 0;
  EXPECT_TRUE(ex.sync([&] { ++n; }));
  EXPECT_EQ(n, 1);
  std::atomic<bool> returned{false};
  std::thread other([&] {
    EXPECT_FALSE(ex.isCurrent());
    EXPECT_TRUE(ex.sync([&] { ++n; }));
    returned = true;
  });
  while (ex.readyCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  ex.runPending();
  other.join();
  EXPECT_EQ(n, 2);
}

TEST(LoopExecutor, RunsBlocksInOrderFromFourThreads) {
  LoopExecutor loop;
  std::vector<std::pair<int, int>> order;
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) loop.post([&, t, i] { order.emplace_back(t, i); });
      if (++done == 4) loop.post([&] { loop.stop(); });
    });
  }
  loop.run();
  for (auto& p : posters) p.join();
  ASSERT_EQ(order.size(), 2000u);
  int next[4] = {0, 0, 0, 0};
  for (auto [t, i] : order) EXPECT_EQ(i, next[t]++);
}

TEST(LoopExecutor, NestedRunsRunBlocksAndStopTheInnermost) {
  LoopExecutor loop;
  std::string log;
  loop.post([&] {
    log += "outer ";
    loop.post([&] {
      log += "in-modal ";
      loop.stop();  // ends the nested run
    });
    loop.run();  // a modal loop
    log += "modal-ended ";
    loop.post([&] {
      log += "final ";
      loop.stop();
    });
  });
  loop.post([&] { log += "queued-before-modal "; });
  loop.run();
  EXPECT_EQ(log, "outer queued-before-modal in-modal modal-ended final ");
}

TEST(LoopExecutor, TimersRunOnTheLoop) {
  LoopExecutor loop;
  std::vector<int> order;
  int ticks = 0;
  bool last_ran = false;
  // The loop ends once the 20 ms timer and the third tick have both run: on a loaded machine
  // the 20 ms timer may fall due before the ticks are done.
  auto finish = [&] {
    if (last_ran && ticks >= 3) loop.stop();
  };
  loop.postAfter(milliseconds(20), [&] {
    order.push_back(2);
    last_ran = true;
    finish();
  });
  loop.postAfter(milliseconds(1), [&] { order.push_back(1); });
  loop.postAfter(
      milliseconds(5), [&] { order.push_back(99); }, "drop");
  loop.cancel("drop");
  loop.postRepeating(
      milliseconds(1),
      [&] {
        if (++ticks == 3) {
          loop.cancel("tick");
          finish();
        }
      },
      "tick");
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ticks, 3);
}

TEST(LoopExecutor, TimersFollowTheProcessClock) {
  sync::TestClock clock;
  sync::ClockOverride override(clock);
  LoopExecutor loop;
  std::promise<sync::TimePoint> fired;
  const sync::TimePoint start = clock.now();
  std::thread runner([&] { loop.run(); });
  loop.postAfter(milliseconds(1000), [&] { fired.set_value(clock.now()); });
  auto firedAt = fired.get_future();
  clock.awaitWaiters(1);
  clock.advance(milliseconds(999));
  clock.awaitWaiters(1);  // back to waiting, the timer not due
  EXPECT_EQ(firedAt.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.advance(milliseconds(1));
  EXPECT_EQ(firedAt.get() - start, milliseconds(1000));
  loop.stop();
  runner.join();
}

TEST(SerialQueue, ACancelledTimerNoLongerHoldsItsRunnerOnTheClock) {
  sync::TestClock clock;
  sync::ClockOverride override(clock);
  SerialQueue queue("cancel");
  std::atomic<bool> ran{false};
  queue.postAfter(
      std::chrono::hours(1), [&] { ran = true; }, "late");
  clock.awaitWaiters(1);
  queue.cancel("late");
  // The runner leaves the clock without the clock moving, so the clock may go.
  for (int i = 0; i < 2000 && clock.waiters() > 0; ++i)
    std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(clock.waiters(), 0u);
  queue.sync([] {});
  EXPECT_FALSE(ran);
}

TEST(ManualExecutor, SharesATestClockWithOtherWaits) {
  sync::TestClock clock;
  ManualExecutor ex(clock);
  const sync::TimePoint start = clock.now();
  std::vector<sync::Duration> at;
  ex.postAfter(milliseconds(300), [&] { at.push_back(clock.now() - start); });
  ex.postAfter(milliseconds(100), [&] { at.push_back(clock.now() - start); });
  ex.advance(milliseconds(500));
  EXPECT_EQ(at, (std::vector<sync::Duration>{milliseconds(100), milliseconds(300)}));
  EXPECT_EQ(clock.now() - start, milliseconds(500));
  EXPECT_EQ(ex.now(), milliseconds(500));
}

TEST(LoopExecutor, PumpedByAnOutsideLoop) {
  LoopExecutor loop;
  std::atomic<int> wakes{0};
  loop.setWakeHandler([&] { ++wakes; });
  int runs = 0;
  loop.post([&] {
    ++runs;
    loop.post([&] { ++runs; });  // posted during the pump: left for the next one
  });
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(loop.pump(), std::optional<Executor::Duration>(Executor::Duration::zero()));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(loop.pump(), std::nullopt);
  EXPECT_EQ(runs, 2);
  loop.postAfter(std::chrono::hours(1), [] {});
  auto wait = loop.pump();
  ASSERT_TRUE(wait.has_value());
  EXPECT_GT(*wait, std::chrono::minutes(59));
}

// An outside loop that serves the executor's runs: each level pumps until quit.
class FakeOutsideLoop {
 public:
  explicit FakeOutsideLoop(LoopExecutor& loop) : loop_(loop) {
    loop.setRunHooks({[this](size_t level) { run(level); }, [this](size_t level) { quit(level); }});
  }
  ~FakeOutsideLoop() { loop_.setRunHooks({}); }

  std::string log;  // "run0 quit1 ..." on the loop's thread, and quits from anywhere
  std::mutex m;

 private:
  void run(size_t level) {
    {
      std::lock_guard lock(m);
      log += "run" + std::to_string(level) + " ";
      if (quits_.size() <= level) quits_.resize(level + 1);
      quits_[level] = false;
    }
    for (;;) {
      {
        std::lock_guard lock(m);
        if (quits_[level]) return;
      }
      loop_.pump();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  void quit(size_t level) {
    std::lock_guard lock(m);
    log += "quit" + std::to_string(level) + " ";
    if (quits_.size() <= level) quits_.resize(level + 1);
    quits_[level] = true;
  }

  LoopExecutor& loop_;
  std::vector<bool> quits_;
};

TEST(LoopExecutor, RunHooksNestAndQuitTheOutsideLoop) {
  LoopExecutor loop;
  std::string order;
  {
    FakeOutsideLoop outside(loop);
    loop.post([&] {
      order += "outer ";
      std::thread([&] {
        loop.post([&] {
          order += "inner ";
          std::thread([&] { loop.stop(); }).join();
        });
      }).join();
      loop.run();  // a nested run, served by the outside loop at level 1
      order += "after-inner ";
      loop.stop();
    });
    loop.run();
    std::lock_guard lock(outside.m);
    EXPECT_EQ(outside.log, "run0 run1 quit1 quit0 ");
  }
  EXPECT_EQ(order, "outer inner after-inner ");
  // Without hooks the loop runs itself again.
  loop.post([&] { loop.stop(); });
  loop.run();
  loop.stop();  // no run in progress: nothing
}

TEST(LoopExecutor, SyncFromAnotherThread) {
  LoopExecutor loop;
  EXPECT_TRUE(loop.isCurrent());
  std::thread::id ranOn;
  std::thread other([&] {
    EXPECT_FALSE(loop.isCurrent());
    EXPECT_TRUE(loop.sync([&] { ranOn = std::this_thread::get_id(); }));
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  other.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainExecutor, IsTheMainLoopUnlessReplaced) {
  EXPECT_TRUE(isMainThread());
  EXPECT_EQ(&mainExecutor(), static_cast<Executor*>(&mainLoop()));
  EXPECT_TRUE(mainExecutor().isCurrent());
  bool off = true;
  std::thread([&] { off = !isMainThread() && !mainExecutor().isCurrent(); }).join();
  EXPECT_TRUE(off);
  ManualExecutor manual;
  {
    ScopedMainExecutor scoped(manual);
    EXPECT_EQ(&mainExecutor(), static_cast<Executor*>(&manual));
  }
  EXPECT_EQ(&mainExecutor(), static_cast<Executor*>(&mainLoop()));
}

TEST(SerialQueue, RunsInOrderOnItsOwnThread) {
  SerialQueue q("zeph.test");
  EXPECT_EQ(q.name(), "zeph.test");
  EXPECT_FALSE(q.isCurrent());
  std::vector<int> order;
  std::thread::id first;
  for (int i = 0; i < 100; ++i) {
    q.post([&, i] {
      if (i == 0) first = std::this_thread::get_id();
      EXPECT_EQ(first, std::this_thread::get_id());
      EXPECT_TRUE(q.isCurrent());
      order.push_back(i);
    });
  }
  bool inline_ = false;
  EXPECT_TRUE(q.sync([&] {
    // sync on the queue's own thread runs inline
    EXPECT_TRUE(q.sync([&] { inline_ = true; }));
  }));
  EXPECT_TRUE(inline_);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(first, std::this_thread::get_id());
}

TEST(SerialQueue, DestroyingLetsTheRunningBlockEndAndDropsTheRest) {
  std::promise<void> started, release;
  std::shared_future<void> releaseF = release.get_future().share();
  std::atomic<int> ran{0};
  auto q = std::make_unique<SerialQueue>("zeph.drop");
  q->post([&] {
    started.set_value();
    releaseF.wait();
    ++ran;
  });
  // The queued block releases the running one when it is dropped, so the running
  // block ends only once the queue is being destroyed.
  struct ReleaseWhenDropped {
    std::promise<void>* p;
    ~ReleaseWhenDropped() { p->set_value(); }
  };
  std::shared_ptr<ReleaseWhenDropped> guard(new ReleaseWhenDropped{&release});
  q->post([&, guard] { ran += 100; });
  guard.reset();
  started.get_future().wait();
  q.reset();  // returns once the running block has ended
  EXPECT_EQ(ran.load(), 1);
}

TEST(ManualExecutor, SyncAnswersNoWhenTheExecutorDropsTheBlock) {
  auto ex = std::make_unique<ManualExecutor>();
  std::atomic<int> answer{-1};
  std::thread waiter([&, e = ex.get()] { answer = e->sync([] { ADD_FAILURE(); }) ? 1 : 0; });
  while (ex->readyCount() == 0) std::this_thread::yield();
  ex.reset();
  waiter.join();
  EXPECT_EQ(answer.load(), 0);
}

// A block that destroys its own queue runs to its end; the queue's thread then ends by
// itself, and the blocks and timers still queued are dropped unrun (and released).
// A block that destroys its own queue runs to its end; the queue's thread then ends by
// itself, and the blocks and timers still queued are dropped unrun (and released).
TEST(SerialQueue, ABlockMayDestroyItsQueue) {
  auto* q = new SerialQueue("zeph.self");
  std::promise<void> posted;
  auto threadEnded = std::make_shared<std::promise<void>>();
  std::atomic<bool> ranToItsEnd{false}, droppedRan{false};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  q->post([&, q, threadEnded] {
    // Destroyed when the queue's thread ends, after the queue's own state is gone.
    struct OnExit {
      std::shared_ptr<std::promise<void>> ended;
      ~OnExit() {
        if (ended) ended->set_value();
      }
    };
    static thread_local OnExit onExit;
    onExit.ended = threadEnded;
    posted.get_future().wait();
    delete q;
    ranToItsEnd = true;
  });
  q->post([&, token] { droppedRan = true; });
  q->postAfter(milliseconds(0), [&, token] { droppedRan = true; });
  token.reset();
  auto ended = threadEnded->get_future();
  posted.set_value();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the queue's thread did not end";
  EXPECT_TRUE(ranToItsEnd);
  EXPECT_FALSE(droppedRan);
  EXPECT_TRUE(watch.expired()) << "dropped blocks were kept";
}

TEST(SerialQueue, TimersFire) {
  SerialQueue q("zeph.timer");
  std::promise<int> fired;
  q.postAfter(milliseconds(2), [&] { fired.set_value(7); });
  EXPECT_EQ(fired.get_future().get(), 7);
}

TEST(GlobalQueue, RunsBlocksConcurrently) {
  // Two blocks that wait for each other finish only when they run at once.
  std::promise<void> a, b;
  std::promise<void> bothDone;
  std::atomic<int> count{0};
  globalQueue().post([&] {
    a.set_value();
    b.get_future().wait();
    if (++count == 2) bothDone.set_value();
  });
  globalQueue().post([&] {
    b.set_value();
    a.get_future().wait();
    if (++count == 2) bothDone.set_value();
  });
  EXPECT_EQ(bothDone.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(globalQueue().isCurrent());
  bool onPool = false;
  EXPECT_TRUE(globalQueue().sync([&] { onPool = globalQueue().isCurrent(); }));
  EXPECT_TRUE(onPool);
}

}  // namespace
}  // namespace zeph::foundation
