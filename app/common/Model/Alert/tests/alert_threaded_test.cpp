// Alerts from four threads at once, timed ones among them, while the main executor runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/Model/Alert/Alert.h"
#include "platform/sync/clock.h"
#include "scripted_presenter.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;

TEST(AlertThreads, FourThreadsAtOnce) {
  sync::TestClock clock;
  sync::ClockOverride clockOverride(clock);
  foundation::ManualExecutor main(clock);
  foundation::ScopedMainExecutor scopedMain(main);
  auto presenter = std::make_shared<alert_test::ScriptedPresenter>();
  setAlertPresenter(presenter);
  for (int i = 0; i < 60; ++i) presenter->script({i % 2, {}});
  std::atomic<int> running{4};
  // The clock runs meanwhile, so timed alerts reach their limits before, while and after they
  // show.
  std::thread ticker([&] {
    while (running > 0) {
      clock.advance(500ms);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> unexpected{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const int a = AlertDialog("M", "I", "A", "B");
        const int b = runAlertMainWithAbortTimer("M", "I", "A", "B", std::nullopt, 10);
        ErrorAlert("ERR_X", std::nullopt);
        if (a != 1000 && a != 1001 && a != kModalResponseAbort) ++unexpected;
        if (b != 1 && b != 0 && b != kModalResponseAbort) ++unexpected;
      }
      --running;
    });
  }
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (running > 0 && std::chrono::steady_clock::now() < limit) {
    main.runPending();
    std::this_thread::sleep_for(1ms);
  }
  for (std::thread& t : threads) t.join();
  ticker.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_FALSE(presenter->shown().empty());
  setAlertPresenter(nullptr);
}

}  // namespace
}  // namespace zeph::app
