// The player over the control facade on fake receivers linked to the simulated stick, with the
// main executor on a test clock and a scripted alert presenter: play:forcePlay: as a table
// (recording × what plays × what is asked, a scan, a refused item), the automatic segment
// change (scan, no partner, view modes, lock held, without and with sub-decoding, a real
// change, the time-out at 15.0 s and not 14.9, the order of the notifications), the view modes
// and the overlays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/common/Model/Alert/tests/scripted_presenter.h"
#include "app/common/Model/Control/tests/control_fixture.h"
#include "app/ui/OsdController/FadeoutManager.h"
#include "app/ui/OsdController/OsdEnvironment.h"
#include "app/ui/OsdController/OsdView.h"
#include "app/ui/OsdController/OsdViewController.h"
#include "app/ui/Player/AVPlayerViewController.h"
#include "app/ui/Player/CaptionView.h"
#include "app/ui/Player/ErrorMessageView.h"
#include "app/ui/Player/PlayerViewController.h"
#include "app/ui/Player/VideoViewFactory.h"
#include "platform/foundation/resources.h"
#include "qt_application.h"

namespace {

using namespace controltest;
using zeph::app::alert_test::ScriptedPresenter;
using zeph::ui::AVPlayerViewController;
using zeph::ui::PlayerViewController;

const std::vector<std::string> kPlayerNames = {
    "LockOfAutoSegmentchangedNotification", "UnlockOfAutoSegmentchangedNotification",
    WillChangeSegmentNotification, DidChangeSegmentNotification, DidAutoSegmentChangeNotification};

class PlayerTest : public ControlFixture {
 protected:
  void SetUp() override {
    zeph::test::qtApplication();
    zeph::foundation::Bundle::setMainFolder(sandbox.path() / "bundle");
    zeph::app::setAlertPresenter(presenter);
    ASSERT_NO_FATAL_FAILURE(startLinked());
    // The displays reach this facade and list, not the process's.
    savedOsd = zeph::ui::osdEnvironment();
    zeph::ui::osdEnvironment().control = [this] { return control; };
    zeph::ui::osdEnvironment().channels = [this]() -> ChannelList& { return list; };
    storeChannels();
    player = std::make_unique<PlayerViewController>(control);
    player->setRecordingQuery([this] { return recording; });
    player->resize(640, 360);
    player->show();
    av()->setSelectChannelHandler([this](const ChannelPtr& c) { selected.push_back(c); });
    main.runPending();
    log->take();
  }
  void TearDown() override {
    player.reset();
    zeph::ui::osdEnvironment() = savedOsd;
    main.runPending();
    zeph::app::setAlertPresenter(nullptr);
    zeph::foundation::Bundle::setMainFolder({});
    ControlFixture::TearDown();
  }
  AVPlayerViewController* av() { return player->avplayerViewController(); }
  std::vector<std::string> alerts() {
    std::vector<std::string> out;
    for (const auto& r : presenter->shown()) out.push_back(r.messageText);
    return out;
  }
  // The automatic change request as the control model posts it (from the note thread).
  void request(bool isOneseg, bool subDecode) {
    std::thread([isOneseg, subDecode] {
      zeph::foundation::NotificationCenter::defaultCenter().post(
          kAutoSegmentChangeNotification, {},
          Dictionary{{"isOneseg", isOneseg}, {"subDecode", subDecode}});
    }).join();
    main.runPending();
  }
  std::vector<std::string> names(Notifications& n) {
    std::vector<std::string> out;
    for (const auto& e : n.take()) out.push_back(e.name);
    return out;
  }
  // The segment states sent to the receiver since the last look.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& c : log->take())
      if (c.rfind("set 232", 0) == 0) out.push_back(c.substr(0, c.find(" manual")));
    return out;
  }
  void showFullsegOf(const ChannelPtr& channel) {
    control->setNextChannel(channel);
    list.setCurrentChannel(channel);
    main.runPending();
    log->take();
  }

  std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
  // The controls' fade-out on this test's executor, gone with it (the process's one would
  // outlive the executor it was made on).
  std::shared_ptr<zeph::ui::FadeoutManager> fadeout = zeph::ui::FadeoutManager::create(&main);
  zeph::ui::ScopedFadeoutManager scopedFadeout{fadeout};
  zeph::ui::OsdEnvironment savedOsd;
  std::unique_ptr<PlayerViewController> player;
  bool recording = false;
  std::vector<ChannelPtr> selected;
};

// ---- play:forcePlay:

TEST_F(PlayerTest, PlayRefusesALiveChannelWhileRecordingLiveTv) {
  auto content = std::make_shared<FileContent>();
  auto live = [&] { return std::make_shared<LiveSource>(full1); };
  auto rec = [&] { return std::make_shared<RecSource>(content); };
  struct Row {
    bool recording;
    const char* old;  // what plays before: none, live, rec
    bool newIsRec;
    bool refused;
  };
  const Row rows[] = {
      {false, "none", false, false}, {false, "live", false, false}, {false, "rec", false, false},
      {false, "none", true, false},  {false, "live", true, false},  {true, "none", false, true},
      {true, "live", false, true},   {true, "rec", false, false},   {true, "none", true, false},
      {true, "live", true, false},   {true, "rec", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.recording ? "recording, " : "") + row.old + " -> " +
                 (row.newIsRec ? "rec" : "live"));
    recording = false;
    player->play(nullptr, false);
    const std::string old = row.old;
    if (old != "none") player->play(old == "rec" ? PlaybackSourcePtr(rec()) : live(), false);
    main.runPending();
    const PlaybackSourcePtr before = player->playingSource();
    ASSERT_EQ(before != nullptr, old != "none");
    recording = row.recording;
    const size_t shown = presenter->shown().size();
    const PlaybackSourcePtr asked = row.newIsRec ? PlaybackSourcePtr(rec()) : live();
    player->play(asked, true);
    main.runPending();
    if (row.refused) {
      EXPECT_EQ(player->playingSource(), before) << "playback left as it was";
      ASSERT_EQ(presenter->shown().size(), shown + 1);
      EXPECT_EQ(alerts().back(), "ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING");
    } else {
      EXPECT_EQ(player->playingSource(), asked);
      EXPECT_EQ(player->isRecPlay(), row.newIsRec);
      EXPECT_EQ(presenter->shown().size(), shown);
    }
  }
}

TEST_F(PlayerTest, PlayStopsOnNothingAndIsRefusedWhileScanning) {
  auto source = std::make_shared<LiveSource>(full1);
  // The receiver's part runs on the facade's queue (here the test's executor), then the player
  // takes the source.
  player->play(source, false);
  main.runPending();
  EXPECT_EQ(player->playingSource(), source);
  EXPECT_EQ(list.currentChannel()->channelRefId(), full1->channelRefId());
  EXPECT_EQ(av()->osdKind(), AVPlayerViewController::kOsdLive);
  ASSERT_TRUE(player->osdViewController());
  EXPECT_FALSE(player->osdViewController()->isRec()) << "the live display";
  // The same source object again: every call restarts (forcePlay or not).
  log->take();
  player->play(source, false);
  main.runPending();
  EXPECT_EQ(player->playingSource(), source);
  // A scan refuses.
  control->channelScanController()->setIsChannelScanning(true);
  player->play(std::make_shared<LiveSource>(full2), false);
  main.runPending();
  EXPECT_EQ(player->playingSource(), source);
  ASSERT_FALSE(alerts().empty());
  EXPECT_EQ(alerts().back(), "ERR_CANNOT_SELECT_CHANNEL_FOR_CHANNEL_SCANNING");
  control->channelScanController()->setIsChannelScanning(false);
  // Nothing: stops; the source is the last played.
  player->play(nullptr, false);
  EXPECT_EQ(player->playingSource(), nullptr);
  EXPECT_EQ(av()->lastPlayedSource(), source);
  // A recording switches the display to playback's.
  player->play(std::make_shared<RecSource>(std::make_shared<FileContent>()), false);
  main.runPending();
  EXPECT_EQ(av()->osdKind(), AVPlayerViewController::kOsdPlayback);
  ASSERT_TRUE(player->osdViewController());
  EXPECT_TRUE(player->osdViewController()->isRec()) << "the playback display";
  // Restart plays the kept source again.
  player->play(source, false);
  main.runPending();
  player->restart();
  main.runPending();
  EXPECT_EQ(player->playingSource(), source);
}

TEST_F(PlayerTest, AnItemTheBridgeDoesNotKeepLeavesPlaybackStopped) {
  auto tmm = Channel::channelWithInfo({{"originalNetworkId", 0x200},
                                       {"transportStreamId", 0x200},
                                       {"serviceId", 0x8001},
                                       {"serviceType", 1},
                                       {"serviceName", "Tmm"},
                                       {"checked", true}});
  log->refused.insert(260);
  player->play(std::make_shared<LiveSource>(tmm), false);
  main.runPending();
  EXPECT_EQ(player->playingSource(), nullptr);
}

TEST_F(PlayerTest, SetSourceWithTheSameObjectChangesNothing) {
  auto source = std::make_shared<LiveSource>(full1);
  av()->setSource(source);
  av()->start();
  main.runPending();
  log->take();
  av()->setSource(source);
  main.runPending();
  EXPECT_EQ(av()->source(), source);
  for (const auto& c : log->take()) EXPECT_NE(c.rfind("execute", 0), 0u) << c;
}

// ---- automatic segment change

TEST_F(PlayerTest, AutomaticChangeIsIgnoredWhenItCannotApply) {
  showFullsegOf(full1);
  Notifications n{kPlayerNames};
  // A scan runs.
  control->channelScanController()->setIsChannelScanning(true);
  request(true, false);
  control->channelScanController()->setIsChannelScanning(false);
  EXPECT_TRUE(names(n).empty());
  // No partner on the other segment.
  auto lonely = tr(0x7FF0, 0x0410, 30, "単独", 31);
  list.setChannelList(ChannelArray{full1, one1, full2, one2, lonely}, 23);
  showFullsegOf(lonely);
  n.take();
  request(true, false);
  EXPECT_TRUE(names(n).empty());
  EXPECT_TRUE(states().empty());
  // View modes 1 and 2.
  showFullsegOf(full1);
  n.take();
  for (int64_t mode : {1, 2}) {
    control->setViewMode(mode);
    main.runPending();
    n.take();
    log->take();
    request(true, false);
    EXPECT_TRUE(names(n).empty()) << mode;
    EXPECT_TRUE(states().empty()) << mode;
  }
  control->setViewMode(0);
  main.runPending();
}

TEST_F(PlayerTest, AutomaticChangeWithoutSubDecodingReleasesAtOnce) {
  showFullsegOf(full1);
  Notifications n{kPlayerNames};
  request(true, false);
  EXPECT_EQ(names(n), (std::vector<std::string>{
                          "LockOfAutoSegmentchangedNotification",
                          "UnlockOfAutoSegmentchangedNotification", WillChangeSegmentNotification,
                          DidChangeSegmentNotification, DidAutoSegmentChangeNotification}));
  EXPECT_EQ(states(), (std::vector<std::string>{"set 232 state=10"}));
  EXPECT_FALSE(av()->isAutoSegmentChanging());
  // DidAutoSegmentChange carries the request's userInfo, from the controller.
  request(false, false);
  const auto events = n.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(Value(events.back().info),
            Value(Dictionary{{"isOneseg", false}, {"subDecode", false}}));
}

TEST_F(PlayerTest, AutomaticChangeThatSwitchesTheShownSegmentReleasesDuringTheChange) {
  showFullsegOf(full1);
  Notifications n{kPlayerNames};
  // Full-segment shown → state 11 (one-segment shown, sub-decoding). The player observed the
  // segment change before this test's observer, so its release comes first here.
  request(true, true);
  EXPECT_EQ(names(n), (std::vector<std::string>{
                          "LockOfAutoSegmentchangedNotification", WillChangeSegmentNotification,
                          "UnlockOfAutoSegmentchangedNotification", DidChangeSegmentNotification,
                          DidAutoSegmentChangeNotification}));
  EXPECT_FALSE(av()->isAutoSegmentChanging());
  // The time-out still posts its own segment change 15 s later, to every observer.
  // (The model's own hand-over may change the segment meanwhile.)
  main.advance(std::chrono::milliseconds(15000));
  std::vector<Dictionary> timeOuts;
  for (const auto& e : n.take())
    if (e.name == DidChangeSegmentNotification && e.info.count("IsTimeOut"))
      timeOuts.push_back(e.info);
  ASSERT_EQ(timeOuts.size(), 1u);
  EXPECT_EQ(Value(timeOuts[0]), Value(Dictionary{{"NewViewSegmentIsOnseg", false},
                                                 {"NewSubDecode", false},
                                                 {"NewViewSegmentIsChange", true},
                                                 {"IsTimeOut", true}}));
}

TEST_F(PlayerTest, AutomaticChangeThatKeepsTheShownSegmentHoldsUntilTheTimeOut) {
  // Full-segment shown with sub-decoding (state 12), where the model hands nothing over.
  showFullsegOf(full1);
  control->setSegmentChange(false, true);
  log->take();
  Notifications n{kPlayerNames};
  // State 12 again: the shown segment stays, so does the lock.
  request(false, true);
  EXPECT_EQ(names(n), (std::vector<std::string>{
                          "LockOfAutoSegmentchangedNotification", WillChangeSegmentNotification,
                          DidChangeSegmentNotification, DidAutoSegmentChangeNotification}));
  EXPECT_TRUE(av()->isAutoSegmentChanging());
  EXPECT_EQ(states(), (std::vector<std::string>{"set 232 state=12"}));
  // A second request while the lock is held is dropped.
  request(true, false);
  EXPECT_TRUE(names(n).empty());
  EXPECT_TRUE(states().empty());
  // 14.9 s: still held; 15.0 s: the time-out's change releases it.
  main.advance(std::chrono::milliseconds(14900 - 1));
  for (const auto& name : names(n)) EXPECT_NE(name, "UnlockOfAutoSegmentchangedNotification");
  EXPECT_TRUE(av()->isAutoSegmentChanging());
  main.advance(std::chrono::milliseconds(101));
  const auto after = names(n);
  EXPECT_NE(std::find(after.begin(), after.end(), DidChangeSegmentNotification), after.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "UnlockOfAutoSegmentchangedNotification"),
            after.end());
  EXPECT_FALSE(av()->isAutoSegmentChanging());
  // Free again: the next request is taken.
  request(true, false);
  EXPECT_EQ(states(), (std::vector<std::string>{"set 232 state=10"}));
}

// ---- view modes

TEST_F(PlayerTest, ViewModesChooseTheChannelToPlay) {
  auto lonely = tr(0x7FF0, 0x0410, 30, "単独", 31);
  list.setChannelList(ChannelArray{full1, one1, full2, one2, lonely}, 23);
  struct Row {
    ChannelPtr last;
    int64_t mode;
    ChannelPtr expected;
  };
  const Row rows[] = {
      {full1, 0, full1}, {full1, 1, full1}, {full1, 2, one1},
      {one2, 2, one2},   {lonely, 2, one1}, {full2, 3, full2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.last->description() + " mode " + std::to_string(row.mode));
    control->setViewMode(0);
    showFullsegOf(row.last);
    selected.clear();
    av()->viewModeDidChange(Dictionary{{"ViewMode", row.mode}});
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->channelRefId(), row.expected->channelRefId());
  }
}

// ---- overlays

TEST_F(PlayerTest, OverlaysFillThePlayerInOrder) {
  ASSERT_TRUE(av()->subtitleView());
  EXPECT_EQ(av()->subtitleView()->type(), 1);
  EXPECT_EQ(av()->textsuperView()->type(), 2);
  EXPECT_TRUE(av()->subtitleView()->captionOutput());
  EXPECT_TRUE(av()->textsuperView()->captionOutput());
  const QObjectList children = av()->children();
  std::vector<QString> order;
  for (QObject* c : children)
    if (auto* w = qobject_cast<QWidget*>(c)) order.push_back(w->objectName());
  EXPECT_EQ(order, (std::vector<QString>{"playerView", "subtitleView", "textsuperView",
                                         "errorMessageView", "OsdControlPanel"}));
  player->resize(800, 450);
  for (QObject* c : children) {
    if (auto* w = qobject_cast<QWidget*>(c)) {
      EXPECT_EQ(w->geometry(), QRect(0, 0, 800, 450));
    }
  }
  // The error view asks for a redisplay on each change of the current error.
  const int before = av()->errorMessageView()->redisplays();
  control->screenErrorController()->pushErrorWithMainCode(0xE204, false);
  main.runPending();
  EXPECT_GT(av()->errorMessageView()->redisplays(), before);
  // prepairToClose lets go of the AV player.
  player->prepairToClose();
  EXPECT_EQ(player->avplayerViewController(), nullptr);
  main.runPending();
}

}  // namespace
