// The displays while the model posts from four threads: programme updates, recorded-list
// changes, recording starts and stops, parental locks, selections and deselections, mute
// changes and positions, as the main thread switches between the live and the playback display
// and runs the main executor. Nothing reaches a display that has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "OsdControlPanel.h"
#include "OsdViewController.h"
#include "PlayOsdViewController.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Playback/PlayControl.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "osd_fixture.h"

namespace {

using namespace osdtest;
using zeph::ui::OsdControlPanel;

class StillPlayer : public PlayInterface {
 public:
  int32_t pause() override { return 0; }
  int32_t resume() override { return 0; }
  double currentPosition() override { return 10; }
  double duration() override { return 600; }
  int32_t seek(double) override { return 0; }
};

TEST_F(OsdFixture, ModelPostsFromFourThreadsDuringSwitches) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  setProgramme("ニュース", 1'700'000'000, 1800, 0x9000);
  auto player = std::make_shared<StillPlayer>();
  std::mutex made;
  std::vector<std::shared_ptr<PlayControl>> controls;
  makePlayControl = [&] {
    auto pc = PlayControl::initWithMediaContent(TimeInfo::initWithStartOffsetSec(0, 600, 0), player,
                                                false, &main);
    std::lock_guard l(made);
    controls.push_back(pc);
    return pc;
  };
  auto audio = control->audioOutputController();
  OsdControlPanel panel;
  std::atomic<bool> stop{false};
  // A bounded number of notes each, so that the main executor drains them even when slowed.
  constexpr int kPosts = 400;
  std::atomic<int> running{4};
  std::vector<std::thread> threads;
  // Notes come at a receiver's pace, far faster than a broadcast's updates.
  auto pace = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  auto& center = foundation::NotificationCenter::defaultCenter();
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts && !stop; ++i) {
      center.post(kProgramUpdateWithServiceIdNotification);
      center.post(MediaContentListUpdatedNotification);
      pace();
    }
    --running;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts && !stop; ++i) {
      center.post(i % 2 ? DirectRecordStarted : DirectRecordStopped);
      center.post(kParentalLockNotification, {}, {{"isLimit", i % 3 == 0}});
      pace();
    }
    --running;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts && !stop; ++i) {
      center.post(DidSelectMediaContentNotification, {}, {{kForTrickPlayKey, i % 4 == 0}});
      center.post(WillDeselectMediaContentNotification);
      center.post("EndOfStreamNotificaiton");
      pace();
    }
    --running;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts && !stop; ++i) {
      audio->setMute(i % 2 == 0);
      std::shared_ptr<PlayControl> pc;
      {
        std::lock_guard l(made);
        if (!controls.empty()) pc = controls.back();
      }
      if (auto info = pc ? pc->timeInfo() : nullptr) info->updateApparentPositionSec(i % 600);
      if (pc) pc->skipRepeatState.set(i % 3);
      pace();
    }
    --running;
  });
  for (int i = 0; i < 200 || running > 0; ++i) {
    panel.switchOsd(i % 2 == 1);
    main.runPending();
    main.advance(std::chrono::milliseconds(50));
    if (i % 10 == 0) panel.osdViewController()->muteButtonPressed();
  }
  stop = true;
  for (auto& t : threads) t.join();
  panel.cleanup();
  main.runPending();
  EXPECT_EQ(manager->clientCount(), 0u);
}

}  // namespace
