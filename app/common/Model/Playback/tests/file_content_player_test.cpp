// The recorded-file player on a fake receiver: the surface it configures, each operation's
// request with its fields, the notification of each success and none of a refusal; a start
// beyond the 32-bit field of 90 kHz ticks clamped and followed by an exact seek.
#include <gtest/gtest.h>

#include "app/common/Model/ControlModel/tests/control_model_fakes.h"
#include "app/common/Model/Playback/FileContentPlayerController.h"
#include "app/common/Model/Playback/tests/playback_fakes.h"

namespace zeph::app {
namespace {

using cmtest::FakeReceiver;
using cmtest::ReceiverLog;

struct Posts {
  explicit Posts(foundation::NotificationCenter& center) {
    for (const char* n : {FileContentPlayerControllerDidStartNotification,
                          FileContentPlayerControllerDidResumeNotification,
                          FileContentPlayerControllerDidPauseNotification,
                          FileContentPlayerControllerDidSeekNotification,
                          FileContentPlayerControllerDidStopNotification})
      tokens.push_back(center.addObserver(n, [this](const foundation::Notification& note) {
        names.push_back(note.name);
        objects.push_back(note.object);
      }));
  }
  std::vector<std::string> take() { return std::exchange(names, {}); }
  std::vector<std::string> names;
  std::vector<foundation::Value> objects;
  std::vector<foundation::ObserverToken> tokens;
};

class PlayerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FileContentPlayerController> make(void* surface) {
    return FileContentPlayerController::initWithReceiverControl(
        directReceiverAccess(&receiver), [surface] { return surface; }, &center);
  }
  std::vector<std::string> requests() { return log->take(); }

  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  FakeReceiver receiver{log, ReceiverCreateParam{}};
  foundation::NotificationCenter center;
  Posts posts{center};
};

TEST_F(PlayerTest, NoReceiverNoPlayer) {
  EXPECT_EQ(FileContentPlayerController::initWithReceiverControl({}), nullptr);
}

// The surface the player view gives for the shown segment, else none; no rectangles.
TEST_F(PlayerTest, ConfiguresTheSurfaceAtOnce) {
  auto player = make(reinterpret_cast<void*>(2));
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"set 217 type=1 out=0x2 in=0x0 dst=0,0 crop=0x0 angle=0"}));
  auto none = FileContentPlayerController::initWithReceiverControl(directReceiverAccess(&receiver),
                                                                   {}, &center);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"set 217 type=1 out=0 in=0x0 dst=0,0 crop=0x0 angle=0"}));
  log->answer = [](char, IReceiverParam*) { return 0x80000005u; };
  EXPECT_FALSE(none->configureVideoSurface());
}

// Selection at the resume point (ticks truncated); only a started recording is kept and
// announced; other items are ignored; a refusal leaves no item and the error to read.
TEST_F(PlayerTest, SelectsAtTheResumePoint) {
  auto player = make(nullptr);
  requests();
  struct Row {
    const char* name;
    FileContentPtr content;
    uint32_t answer;
    std::vector<std::string> requests;
    bool kept;
    KVCError error;
  };
  const std::vector<Row> rows = {
      {"resume 12.5 s",
       recording(4098, 7, 12500),
       0,
       {"execute 310 index=7 start=1125000 storage=2"},
       true,
       0},
      {"the last whole field: 47721 s",
       recording(4098, 9, 47721000),
       0,
       {"execute 310 index=9 start=4294890000 storage=2"},
       true,
       0},
      {"beyond the field: clamped, then an exact seek",
       recording(4098, 10, 50000000),
       0,
       {"execute 310 index=10 start=4294967295 storage=2", "execute 326 op=0 origin=0 ms=50000000"},
       true,
       0},
      {"refused",
       recording(4098, 11, 0),
       0x80000003,
       {"execute 310 index=11 start=0 storage=2"},
       false,
       4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint32_t answer = r.answer;
    log->answer = [answer](char, IReceiverParam* p) { return p->getType() == 310 ? answer : 0u; };
    auto item = std::make_shared<FileContentPlayerItem>(r.content);
    player->setPlayerItem(item);
    EXPECT_EQ(requests(), r.requests);
    EXPECT_EQ(player->playerItem(), r.kept ? PlayerItemPtr(item) : nullptr);
    EXPECT_EQ(posts.take(),
              r.kept ? std::vector<std::string>{FileContentPlayerControllerDidStartNotification}
                     : std::vector<std::string>{});
    EXPECT_EQ(player->lastSelectError(), r.error);
  }
  ASSERT_EQ(posts.objects.size(), 3u);
  EXPECT_EQ(posts.objects.back(), player->notificationObject());

  // Another item clears the kept one and asks nothing.
  log->answer = {};
  player->setPlayerItem(std::make_shared<FileContentPlayerItem>(recording(4098, 7, 0)));
  requests();
  player->setPlayerItem(std::make_shared<ChannelPlayerItem>(nullptr));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(player->playerItem(), nullptr);
}

// Each operation's request, its notification on success and none on a refusal.
TEST_F(PlayerTest, TrickPlayRequestsAndNotifications) {
  auto player = make(nullptr);
  requests();
  struct Row {
    const char* name;
    std::function<bool(FileContentPlayerController&)> run;
    std::string request;
    const char* post;  // null: none even on success
  };
  const std::vector<Row> rows = {
      {"play", [](auto& p) { return p.play(); }, "execute 326 op=3 origin=0 ms=0",
       FileContentPlayerControllerDidResumeNotification},
      {"pause", [](auto& p) { return p.pause(); }, "execute 326 op=2 origin=0 ms=0",
       FileContentPlayerControllerDidPauseNotification},
      {"jump back 10.4 s", [](auto& p) { return p.jump(-10.4); },
       "execute 326 op=0 origin=1 ms=-10400", FileContentPlayerControllerDidSeekNotification},
      {"jump 15 s", [](auto& p) { return p.jump(15); }, "execute 326 op=0 origin=1 ms=15000",
       FileContentPlayerControllerDidSeekNotification},
      {"jump 0.0009 s", [](auto& p) { return p.jump(0.0009); }, "execute 326 op=0 origin=1 ms=0",
       FileContentPlayerControllerDidSeekNotification},
      {"position 20 s",
       [](auto& p) {
         p.setCurrentTime(20);
         return true;
       },
       "execute 326 op=0 origin=0 ms=20000", nullptr},
      {"position -10.4 s",
       [](auto& p) {
         p.setCurrentTime(-10.4);
         return true;
       },
       "execute 326 op=0 origin=0 ms=-10400", nullptr},
      {"stop", [](auto& p) { return p.stop(); }, "execute 308 action=3",
       FileContentPlayerControllerDidStopNotification},
  };
  for (bool refuse : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (refuse ? " refused" : ""));
      log->answer = [refuse](char, IReceiverParam*) { return refuse ? 0x80000005u : 0u; };
      const bool ok = r.run(*player);
      EXPECT_EQ(requests(), std::vector<std::string>{r.request});
      if (r.post) {
        EXPECT_EQ(ok, !refuse);
      }
      EXPECT_EQ(posts.take(),
                r.post && !refuse ? std::vector<std::string>{r.post} : std::vector<std::string>{});
    }
  }

  // The position the receiver fills, in seconds; -1.0 when it refuses.
  log->answer = [](char, IReceiverParam* p) {
    if (p->getType() == 326) static_cast<CReceiverTrickPlay*>(p)->position = 12345;
    return 0u;
  };
  EXPECT_DOUBLE_EQ(player->currentTime(), 12.345);
  EXPECT_EQ(requests(), (std::vector<std::string>{"execute 326 op=4 origin=0 ms=0"}));
  log->answer = [](char, IReceiverParam*) { return 0x80000003u; };
  EXPECT_EQ(player->currentTime(), -1.0);
  EXPECT_TRUE(posts.take().empty());
}

}  // namespace
}  // namespace zeph::app
