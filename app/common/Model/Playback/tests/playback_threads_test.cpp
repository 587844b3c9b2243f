// Playback across threads (ThreadSanitizer): the first-frame note reaching the player of
// recordings on a note thread while the display makes and disposes of playback controls, and
// skip presses on one thread while the skip settles on another (the press takes the manager's
// lock and then the value's, the settle told its observers under the value's lock and took the
// manager's: a lock-order inversion).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Model/Playback/tests/playback_fakes.h"
#include "platform/foundation/executor.h"

namespace zeph::app {
namespace {

class NoHost : public PlaybackHost {
 public:
  std::shared_ptr<HollisPlayer> hollisPlayer() const override { return nullptr; }
  std::optional<foundation::Dictionary> currentRecordingInfo() const override {
    return std::nullopt;
  }
};

TEST(PlaybackThreads, FirstFrameWhileTheDisplayDisposes) {
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  foundation::NotificationCenter center;
  auto host = std::make_shared<NoHost>();
  auto rec = RecPlayController::create(nullptr, host, &center);
  rec->selectFileContentToPlay(recording(4098, 7, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> notes{0};
  std::thread noteThread([&] {
    while (!stop) {
      center.post(kFirstFrameDisplayedNotification, foundation::Value());
      ++notes;
    }
  });
  for (int i = 0; i < 2000 || notes < 100; ++i) {
    auto pc = rec->createPlayControl();
    ASSERT_TRUE(pc);
    pc->dispose();
  }
  stop = true;
  noteThread.join();
  auto last = rec->createPlayControl();
  EXPECT_FALSE(last->isBusy.get()) << "the first picture was seen";
  last->dispose();
}

class FixedObserver : public RepeptiveSkipObserver {
 public:
  double currentPosition() override { return 100; }
  double duration() override { return 3600; }
  void timeoutWithPosition(double position) override { settled = position; }
  std::atomic<double> settled{-1};
};

TEST(PlaybackThreads, PressesAndTheSettleOnTwoThreads) {
  foundation::SerialQueue timers("skip-settle");
  auto observer = std::make_shared<FixedObserver>();
  auto manager = RepetitiveSkipManager::initWithOwner(observer, &timers);
  for (int series = 0; series < 2; ++series) {
    observer->settled = -1;
    manager->skipForward();
    manager->skipForward();
    for (int i = 0; i < 300 && observer->settled < 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(observer->settled, 130);
    EXPECT_EQ(manager->skipRepeatState(), RepetitiveSkipManager::kIdle);
  }
  manager.reset();
}

}  // namespace
}  // namespace zeph::app
