#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/Shell/QtMainLoop.h"
#include "platform/sync/clock.h"
#include "qt_application.h"

namespace zeph::ui {
namespace {

using foundation::isMainThread;
using foundation::mainLoop;
using std::chrono::milliseconds;

class QtMainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApplication(); }

  // Runs Qt's loop until the predicate holds (false after the limit). The loop sleeps in Qt's
  // dispatcher, so posted events are delivered as soon as they come.
  static bool waitFor(const std::function<bool()>& predicate, int ms = 60000) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (predicate()) loop.quit();
    });
    check.start(1);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!predicate()) loop.exec();
    return predicate();
  }
};

TEST_F(QtMainLoopTest, PostsFromEightThreadsRunOnTheGuiThreadInOrderPerPoster) {
  QtMainLoop qtLoop;
  constexpr int kThreads = 8;
  constexpr int kPosts = 10000;
  std::vector<int> next(kThreads, 0);  // touched on the GUI thread only
  int ran = 0;
  int offThread = 0;
  int outOfOrder = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        mainLoop().post([&, t, i] {
          if (!isMainThread()) ++offThread;
          if (next[t]++ != i) ++outOfOrder;
          ++ran;
        });
      }
    });
  }
  EXPECT_TRUE(waitFor([&] { return ran == kThreads * kPosts; }));
  for (auto& p : posters) p.join();
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(outOfOrder, 0);
  // Coalesced: far fewer pumps than posts.
  EXPECT_LT(qtLoop.pumpCount(), static_cast<uint64_t>(kThreads * kPosts));
}

TEST_F(QtMainLoopTest, TimersOfOneDeadlineRunInArmingOrder) {
  sync::TestClock clock;
  sync::ClockOverride override(clock);
  QtMainLoop qtLoop;
  std::string order;
  for (const char* name : {"a", "b", "c", "d", "e"})
    mainLoop().postAfter(milliseconds(100), [&, name] { order += name; });
  mainLoop().postAfter(milliseconds(50), [&] { order += "0"; });
  mainLoop().postAfter(milliseconds(100), [&] { order += "f"; });
  clock.advance(milliseconds(200));
  mainLoop().post([] {});  // wakes the loop on the moved clock
  EXPECT_TRUE(waitFor([&] { return order.size() == 7; }));
  EXPECT_EQ(order, "0abcdef");
}

TEST_F(QtMainLoopTest, TimersCancelledFromAnotherThreadDoNotRun) {
  {
    // A one-shot timer cancelled before its deadline (virtual time: no race with the clock).
    sync::TestClock clock;
    sync::ClockOverride override(clock);
    QtMainLoop qtLoop;
    bool cancelledRan = false;
    bool laterRan = false;
    mainLoop().postAfter(
        milliseconds(100), [&] { cancelledRan = true; }, "once");
    mainLoop().postAfter(milliseconds(150), [&] { laterRan = true; });
    std::thread([] { mainLoop().cancel("once"); }).join();
    clock.advance(milliseconds(200));
    mainLoop().post([] {});  // wakes the loop on the moved clock
    EXPECT_TRUE(waitFor([&] { return laterRan; }));
    EXPECT_FALSE(cancelledRan);
  }
  // A repeating timer stopped from another thread while it ticks.
  QtMainLoop qtLoop;
  std::atomic<int> ticks{0};
  bool lastRan = false;
  mainLoop().postRepeating(
      milliseconds(5), [&] { ++ticks; }, "tick");
  int ticksAtCancel = 0;
  std::thread canceller([&] {
    while (ticks < 3) std::this_thread::sleep_for(milliseconds(1));
    mainLoop().cancel("tick");
    ticksAtCancel = ticks;
    mainLoop().postAfter(milliseconds(100), [&] { lastRan = true; });
  });
  EXPECT_TRUE(waitFor([&] { return lastRan; }));
  canceller.join();
  EXPECT_GE(ticksAtCancel, 3);
  EXPECT_LE(ticks.load(), ticksAtCancel + 1);  // at most the tick in flight at the cancel
}

TEST_F(QtMainLoopTest, SyncFromWorkersRunsOnTheGuiThread) {
  QtMainLoop qtLoop;
  std::atomic<int> done{0};
  int ran = 0;
  int offThread = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(mainLoop().sync([&] {
          if (!isMainThread()) ++offThread;
          ++ran;
        }));
      }
      ++done;
    });
  }
  EXPECT_TRUE(waitFor([&] { return done == 4; }));
  for (auto& w : workers) w.join();
  EXPECT_EQ(ran, 400);
  EXPECT_EQ(offThread, 0);
  // On the GUI thread itself sync runs inline.
  bool inline_ = false;
  EXPECT_TRUE(mainLoop().sync([&] { inline_ = true; }));
  EXPECT_TRUE(inline_);
}

TEST_F(QtMainLoopTest, ABlockPostedDuringADialogRunsThereAndClosesIt) {
  QtMainLoop qtLoop;
  QDialog dialog;
  bool sawDialog = false;
  std::thread worker;
  QTimer::singleShot(0, [&] {
    worker = std::thread([&] {
      EXPECT_TRUE(mainLoop().sync([&] {
        sawDialog = QApplication::activeModalWidget() == &dialog;
        dialog.reject();
      }));
    });
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  worker.join();
  EXPECT_TRUE(sawDialog);
}

TEST_F(QtMainLoopTest, ABlockPostedDuringAMenuRunsThereAndClosesIt) {
  QtMainLoop qtLoop;
  QMenu menu;
  menu.addAction("One");
  bool sawMenu = false;
  std::thread worker;
  QTimer::singleShot(0, [&] {
    worker = std::thread([&] {
      mainLoop().post([&] {
        sawMenu = QApplication::activePopupWidget() == &menu;
        menu.close();
      });
    });
  });
  EXPECT_EQ(menu.exec(QPoint(10, 10)), nullptr);
  worker.join();
  EXPECT_TRUE(sawMenu);
}

TEST_F(QtMainLoopTest, NestedRunsAreQtLoopsStoppedInnermostFirst) {
  QtMainLoop qtLoop;
  std::string log;
  std::atomic<int> level{0};
  bool done = false;
  std::thread stopper;
  mainLoop().post([&] {
    log += "outer ";
    // Stopped from another thread once the inner runs have begun, innermost first.
    stopper = std::thread([&] {
      while (level < 2) std::this_thread::sleep_for(milliseconds(1));
      mainLoop().stop();
      while (level < 3) std::this_thread::sleep_for(milliseconds(1));
      mainLoop().stop();
    });
    mainLoop().post([&] {
      log += "run1 ";
      // Qt's own events are delivered in the nested run.
      QTimer::singleShot(0, [&] {
        log += "qt-event ";
        mainLoop().post([&] { ++level; });  // runs inside the nested run
        mainLoop().run();
        log += "run2-ended ";
        ++level;
      });
      ++level;
    });
    mainLoop().run();
    log += "run1-ended ";
    done = true;
  });
  EXPECT_TRUE(waitFor([&] { return done; }));
  stopper.join();
  EXPECT_EQ(log, "outer run1 qt-event run2-ended run1-ended ");
}

TEST_F(QtMainLoopTest, IdleLoopDoesNotPump) {
  QtMainLoop qtLoop;
  bool ran = false;
  mainLoop().post([&] { ran = true; });
  EXPECT_TRUE(waitFor([&] { return ran; }));
  QTest::qWait(50);
  const uint64_t settled = qtLoop.pumpCount();
  QTest::qWait(1000);
  EXPECT_EQ(qtLoop.pumpCount(), settled);
  // A timer well ahead costs a pump or two, not a poll.
  bool fired = false;
  mainLoop().postAfter(milliseconds(300), [&] { fired = true; });
  EXPECT_TRUE(waitFor([&] { return fired; }));
  EXPECT_LE(qtLoop.pumpCount() - settled, 4u);
}

}  // namespace
}  // namespace zeph::ui
