/*
 * Blocks posted to the main thread are queued, not run in place: they wait until the main loop
 * runs and then run in posting order, also inside a nested run. Each test that runs the loop must
 * therefore post a block that stops it, or run() would not return.
 */
#include <gtest/gtest.h>

#include <thread>

#include "MainThread.h"
#include "platform/foundation/executor.h"

using namespace zeph::foundation;

namespace {

TEST(PerformBlockOnMainThread, ReturnsFirstAndRunsInOrder) {
  ASSERT_TRUE(isMainThread());
  std::string log;
  performBlockOnMainThread([&] { log += "1"; });
  performBlockOnMainThread([&] { log += "2"; });
  log += "returned ";
  performBlockOnMainThread([&] { mainLoop().stop(); });
  mainLoop().run();
  EXPECT_EQ(log, "returned 12");
}

TEST(PerformBlockOnMainThread, RunsDuringNestedRuns) {
  std::string log;
  // Two runs need two stops: the inner stop ends the nested loop alone, after which this block
  // resumes and stops the outer one.
  performBlockOnMainThread([&] {
    log += "modal-start ";
    performBlockOnMainThread([&] {
      log += "in-modal ";
      mainLoop().stop();
    });
    mainLoop().run();  // a modal loop
    log += "modal-end ";
    mainLoop().stop();
  });
  mainLoop().run();
  EXPECT_EQ(log, "modal-start in-modal modal-end ");
}

TEST(PerformBlockOnMainThread, FourPostingThreadsKeepTheirOrder) {
  // Needs no lock: the posted blocks that fill it run on the main thread, which reads it after the
  // loop has ended.
  std::vector<std::pair<int, int>> seen;
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        performBlockOnMainThread([&, t, i] {
          EXPECT_TRUE(isMainThread());
          seen.emplace_back(t, i);
        });
      }
      // The thread that brings the count to 4 posts the stop, so all 1,200 blocks are queued ahead
      // of it.
      if (++finished == 4) performBlockOnMainThread([] { mainLoop().stop(); });
    });
  }
  mainLoop().run();
  for (auto& th : threads) th.join();
  ASSERT_EQ(seen.size(), 1200u);
  int next[4] = {};
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++);
}

TEST(BlockExecutor, ExecuteRunsTheBlock) {
  int n = 0;
  BlockExecutor e([&] { ++n; });
  e.execute();
  e.execute();
  BlockExecutor().execute();
  EXPECT_EQ(n, 2);
}

}  // namespace
