// The control facade under threads: start and stop from two threads, and segment changes from
// the main thread and a serial queue while the hand-over poller runs.
#include "control_fixture.h"

namespace {

using namespace controltest;

TEST_F(ControlFixture, StartAndStopFromTwoThreads) {
  make();
  std::atomic<int> running{2};
  auto cycle = [&] {
    for (int i = 0; i < 25; ++i) {
      control->start();
      control->setAreaCode(23);
      control->stop();
    }
    --running;
  };
  std::thread a(cycle), b(cycle);
  while (running > 0) {
    main.runPending();
    std::this_thread::sleep_for(milliseconds(1));
  }
  a.join();
  b.join();
  control->stop();
  main.runPending();
  EXPECT_FALSE(control->hasStarted());
  EXPECT_FALSE(control->controlModel());
  EXPECT_EQ(current(*log), nullptr) << "every receiver made was destroyed";
}

TEST_F(ControlFixture, SegmentChangesFromTwoThreadsWhileThePollerRuns) {
  make();
  storeChannels();
  ASSERT_TRUE(control->start());
  control->controlModel()->createHollisPlayer();
  control->hollisPlayer()->setPlayerItem(std::make_shared<ChannelPlayerItem>(full1));
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false}, stopped{false};
  auto queue = std::make_unique<foundation::SerialQueue>("html-bridge");
  // Each block posts the next one until told to stop.
  std::function<void()> bridgeCalls = [&] {
    if (stop) {
      stopped = true;
      return;
    }
    const int n = calls++;
    control->setSegmentChange(n % 2 == 0, n % 3 == 0);
    control->viewMode();
    control->getSegmentState();
    control->getSegmentChangeMode();
    control->currentSegmentState();
    queue->post(bridgeCalls);
  };
  queue->post(bridgeCalls);
  for (int i = 0; i < 200; ++i) {
    if (i % 20 == 0) control->setSegmentChange(i % 40 == 0, true);
    if (i % 50 == 0) control->switchChannel();
    main.advance(milliseconds(100));
  }
  while (calls < 10) std::this_thread::sleep_for(milliseconds(1));
  stop = true;
  while (!stopped) std::this_thread::sleep_for(milliseconds(1));
  queue.reset();
  EXPECT_GE(calls.load(), 10);
}

}  // namespace
