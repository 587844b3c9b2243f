// The AV player while the model posts from four threads at once (automatic change requests,
// segment changes, view modes and screen errors, as the receiver's note thread and the
// facade's callers do), with the main executor on a test clock pumped by this thread: every
// request is handled on the main executor, the lock is taken and released in pairs and free
// once the time-outs have passed. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/Model/Control/tests/control_fixture.h"
#include "app/ui/OsdController/FadeoutManager.h"
#include "app/ui/OsdController/OsdEnvironment.h"
#include "app/ui/Player/AVPlayerViewController.h"
#include "app/ui/Player/PlayerViewController.h"
#include "platform/foundation/resources.h"
#include "qt_application.h"

namespace {

using namespace controltest;
using zeph::ui::PlayerViewController;

class PlayerThreads : public ControlFixture {
 protected:
  void SetUp() override {
    zeph::test::qtApplication();
    zeph::foundation::Bundle::setMainFolder(sandbox.path() / "bundle");
    ASSERT_NO_FATAL_FAILURE(startLinked());
    savedOsd = zeph::ui::osdEnvironment();
    zeph::ui::osdEnvironment().control = [this] { return control; };
    zeph::ui::osdEnvironment().channels = [this]() -> ChannelList& { return list; };
    storeChannels();
    control->setNextChannel(full1);
    list.setCurrentChannel(full1);
    player = std::make_unique<PlayerViewController>(control);
    main.runPending();
  }
  void TearDown() override {
    player.reset();
    main.runPending();
    zeph::ui::osdEnvironment() = savedOsd;
    zeph::foundation::Bundle::setMainFolder({});
    ControlFixture::TearDown();
  }
  zeph::ui::OsdEnvironment savedOsd;
  // The displays' fade-out on this test's executor, gone with it.
  zeph::ui::ScopedFadeoutManager fadeout{zeph::ui::FadeoutManager::create(&main)};
  std::unique_ptr<PlayerViewController> player;
};

TEST_F(PlayerThreads, PostsFromFourThreadsDuringAutomaticChanges) {
  Notifications n{{"LockOfAutoSegmentchangedNotification", "UnlockOfAutoSegmentchangedNotification",
                   DidAutoSegmentChangeNotification}};
  auto& center = zeph::foundation::NotificationCenter::defaultCenter();
  // Each thread posts at a note thread's pace (a post every 0.2 ms, far above a receiver's).
  constexpr int kPosts = 500;
  std::atomic<int> running{4};
  auto pace = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts; ++i, pace())
      center.post(kAutoSegmentChangeNotification, {},
                  Dictionary{{"isOneseg", (i & 1) != 0}, {"subDecode", (i & 2) != 0}});
    --running;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts; ++i, pace())
      center.post(DidChangeSegmentNotification, {},
                  Dictionary{{"NewViewSegmentIsOnseg", (i & 1) != 0}, {"NewSubDecode", false}});
    --running;
  });
  threads.emplace_back([&] {
    // Automatic only: other modes would leave the requests ignored.
    for (int i = 0; i < kPosts; ++i, pace())
      center.post(ViewModeDidChangeNotification, {}, Dictionary{{"ViewMode", int64_t{0}}});
    --running;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts; ++i, pace()) center.post(zeph::app::ScreenErrorUpdatedNotification);
    --running;
  });
  while (running > 0) {
    main.advance(std::chrono::milliseconds(100));
    QCoreApplication::processEvents();
  }
  for (auto& t : threads) t.join();
  // The requests posted before the join, then every time-out.
  main.runPending();
  main.advance(std::chrono::milliseconds(16000));
  size_t locks = 0, unlocks = 0;
  for (const auto& e : n.events()) {
    EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.name << " off the main executor";
    locks += e.name == "LockOfAutoSegmentchangedNotification";
    unlocks += e.name == "UnlockOfAutoSegmentchangedNotification";
  }
  EXPECT_GT(locks, 0u);
  EXPECT_EQ(locks, unlocks);
  EXPECT_FALSE(player->avplayerViewController()->isAutoSegmentChanging());
}

}  // namespace
