// The playback display over the model's playback control on a test clock: time texts and seek
// bar, chasing, play and pause, busy, skips and their texts, the seek bar's press, drag and
// release, go-to-start, close and stop and their order, parental lock, the selections and the
// end of the stream, and the popover of the recording.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <cstring>
#include <thread>

#include "OsdControlPanel.h"
#include "OsdWidgets.h"
#include "PlayOsdViewController.h"
#include "app/common/Model/Playback/PlayControl.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "app/common/Utilities/Utility/Utility.h"
#include "osd_fixture.h"
#include "platform/foundation/localizer.h"

namespace {

using namespace osdtest;
using zeph::ui::OsdSlider;
using zeph::ui::PlayOsdViewController;

class FakePlayer : public PlayInterface {
 public:
  int32_t pause() override { return add("pause"); }
  int32_t resume() override { return add("resume"); }
  double currentPosition() override { return position; }
  double duration() override { return 3600; }
  int32_t seek(double seconds) override { return add("seek " + std::to_string(int(seconds))); }
  int32_t add(std::string call) {
    std::lock_guard l(m);
    calls.push_back(std::move(call));
    return seekResult;
  }
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(calls, {});
  }
  std::mutex m;
  std::vector<std::string> calls;
  std::atomic<double> position{0};
  int32_t seekResult = 0;
};

FileContentPtr recordingNamed(const char* title) {
  RDefs_SdProgramInfo info{};
  info.programIndex = 3;
  std::strncpy(info.title.text, title, sizeof info.title.text - 1);
  info.title.length = static_cast<uint32_t>(std::strlen(title));
  std::strncpy(info.serviceName.text, "ゼフ総合", sizeof info.serviceName.text - 1);
  info.serviceName.length = static_cast<uint32_t>(std::strlen(info.serviceName.text));
  info.recordStartTime = 1'700'000'000;
  info.recordEndTime = 1'700'001'800;
  info.durationMsec = 3'600'000;
  return FileContent::initWithSdProgramInfo(&info);
}

class PlayOsd : public OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    makePlayControl = [this] {
      made = PlayControl::initWithMediaContent(TimeInfo::initWithStartOffsetSec(0, 3600, 0), player,
                                               false, &main);
      return made;
    };
    playing = recordingNamed("映画");
  }
  std::string text(QLabel* label) { return label->text().toStdString(); }

  std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
  std::shared_ptr<PlayControl> made;
};

TEST_F(PlayOsd, TimeTextsWaitForTheNextPositionAndFollowIt) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  PlayOsdViewController osd;
  auto* v = osd.playView();
  EXPECT_EQ(text(v->titleLabel), "映画");
  EXPECT_EQ(text(v->leftTiimeLabel), "") << "empty until the control reports a position";
  EXPECT_EQ(text(v->rightTimeLabel), "");
  player->position = 59.5;
  main.advance(std::chrono::seconds(1));  // the control's poll
  EXPECT_EQ(text(v->leftTiimeLabel), "00:01:00");
  EXPECT_EQ(text(v->rightTimeLabel), "00:59:01");  // 3540.5 s
  EXPECT_NEAR(v->seekBar->doubleValue(), 59.5 / 3600, 1e-4);
  // While the recording is still written the remaining time is empty.
  chasing = true;
  player->position = 3599.5;
  main.advance(std::chrono::seconds(1));
  EXPECT_EQ(text(v->leftTiimeLabel), "01:00:00");
  EXPECT_EQ(text(v->rightTimeLabel), "");
  // A position reported on another thread reaches the labels on the main executor.
  chasing = false;
  std::thread([&] { made->timeInfo()->updateApparentPositionSec(0.49); }).join();
  EXPECT_EQ(text(v->leftTiimeLabel), "01:00:00");
  main.runPending();
  EXPECT_EQ(text(v->leftTiimeLabel), "00:00:00");
  // Without a control: zeros and a full bar.
  osd.disposePlayControl();
  osd.updateProgress();
  EXPECT_EQ(text(v->leftTiimeLabel), "00:00:00");
  EXPECT_EQ(text(v->rightTimeLabel), "00:00:00");
  EXPECT_EQ(v->seekBar->doubleValue(), 1.0);
}

TEST_F(PlayOsd, PlayPauseBusyAndSkips) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  PlayOsdViewController osd;
  auto* v = osd.playView();
  EXPECT_TRUE(v->playButton->isHidden());
  osd.playButtonPressed();  // playing already: nothing
  EXPECT_TRUE(player->take().empty());
  osd.pauseButtonPressed();
  EXPECT_EQ(player->take(), std::vector<std::string>{"pause"});
  EXPECT_FALSE(v->playButton->isHidden());
  EXPECT_TRUE(v->pauseButton->isHidden());
  osd.pauseButtonPressed();  // paused already: nothing
  EXPECT_TRUE(player->take().empty());
  osd.playButtonPressed();
  EXPECT_EQ(player->take(), std::vector<std::string>{"resume"});
  EXPECT_TRUE(v->playButton->isHidden());
  player->position = 600;
  main.advance(std::chrono::seconds(1));
  player->take();
  // Skips: the forward indicator with the accumulated seconds, the transport disabled but the
  // skip buttons; the seek a second after the last press, then busy until it ends.
  osd.skipForwardButtonPressed();
  osd.skipForwardButtonPressed();
  main.runPending();
  const std::string second = zeph::foundation::localizedString("Second");
  EXPECT_EQ(text(v->skipForwardText), "30" + second);
  EXPECT_FALSE(v->skipForwardText->isHidden());
  EXPECT_TRUE(v->skipBackText->isHidden());
  EXPECT_FALSE(v->playButton->isEnabled() || v->pauseButton->isEnabled());
  EXPECT_TRUE(v->skipForwardButton->isEnabled());
  // A backward press after forward ones: the interval restarts at -10 s while the state may
  // still read forward, which shows the forward indicator without a number.
  osd.skipBackButtonPressed();
  main.runPending();
  if (made->skipRepeatState.get() == 2) {
    EXPECT_EQ(text(v->skipForwardText), "");
    EXPECT_FALSE(v->skipForwardOsdImage->isHidden());
  } else {
    EXPECT_EQ(text(v->skipBackText), "10" + second);
  }
  main.advance(std::chrono::milliseconds(1100));
  EXPECT_TRUE(v->skipForwardText->isHidden()) << "the settled skip hides the indicators";
  EXPECT_EQ(player->take().back().rfind("seek", 0), 0u);
  osd.skipBackButtonPressed();
  osd.skipBackButtonPressed();
  main.runPending();
  EXPECT_EQ(text(v->skipBackText), "20" + second);
  EXPECT_FALSE(v->skipBackOsdImage->isHidden());
  EXPECT_TRUE(v->skipForwardText->isHidden());
  main.advance(std::chrono::milliseconds(1100));
  EXPECT_TRUE(v->skipBackText->isHidden());
  player->take();
  // Busy: the screen shows, the areas hide, the controls are disabled.
  made->isBusy.set(true);
  main.runPending();
  EXPECT_FALSE(v->busyScreen->isHidden());
  EXPECT_TRUE(v->controlPanelArea->isHidden());
  EXPECT_FALSE(v->closeButton->isEnabled());
  made->isBusy.set(false);
  main.runPending();
  EXPECT_TRUE(v->busyScreen->isHidden());
  EXPECT_TRUE(v->closeButton->isEnabled());
  // A failing go-to-start leaves the view not busy.
  player->seekResult = 5;
  made->isBusy.set(true);
  osd.headButtonPressed();
  EXPECT_TRUE(v->busyScreen->isHidden());
}

TEST_F(PlayOsd, SeekBarPhasesPickTheControlsOperation) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  PlayOsdViewController osd;
  auto* bar = osd.playView()->seekBar;
  struct Step {
    int phase;
    double value;
    const char* seek;  // the seek the step makes, or null
  };
  // Press shows, drags show (held 15 s before the end), release seeks there.
  const Step steps[] = {{OsdSlider::kMouseDown, 0.25, nullptr},
                        {OsdSlider::kDragged, 0.5, nullptr},
                        {OsdSlider::kDragged, 0.999, nullptr},
                        {OsdSlider::kMouseUp, 0.999, "seek 3585"},
                        {OsdSlider::kMouseUp, 0.5, "seek 1800"}};
  for (const Step& s : steps) {
    bar->setDoubleValue(s.value);
    osd.sliderValueChanged(bar, s.phase);
    main.runPending();
    const auto calls = player->take();
    if (s.seek)
      EXPECT_EQ(calls, std::vector<std::string>{s.seek}) << s.value;
    else
      EXPECT_TRUE(calls.empty()) << s.value;
  }
  osd.sliderValueChanged(nullptr, OsdSlider::kMouseUp);  // no sender: nothing
  osd.seek(0.25);
  EXPECT_EQ(player->take(), std::vector<std::string>{"seek 900"});
  // A key on the bar (no drag) counts as a release.
  bar->setFocus();
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(bar->lastPhase(), OsdSlider::kMouseUp);
  EXPECT_EQ(player->take().size(), 1u);
}

TEST_F(PlayOsd, CloseAndStopOrderParentalLockSelectionsAndEnd) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  PlayOsdViewController osd;
  auto* v = osd.playView();
  osd.closeButtonPressed();
  EXPECT_EQ(calls, (std::vector<std::string>{"stopStreamTransfer", "deselect", "goToRecList"}));
  calls.clear();
  osd.stopButtonPressed();
  EXPECT_EQ(calls, (std::vector<std::string>{"deselect", "stopStreamTransfer"}));
  calls.clear();
  // Parental lock: the transport disabled, audio, search, info and close usable.
  auto post = [](const char* name, Dictionary info) {
    std::thread([=] {
      foundation::NotificationCenter::defaultCenter().post(name, {}, info);
    }).join();
  };
  post(kParentalLockNotification, {{"isLimit", true}});
  main.runPending();
  for (QWidget* w : {static_cast<QWidget*>(v->headButton), static_cast<QWidget*>(v->seekBar),
                     static_cast<QWidget*>(v->skipForwardButton)})
    EXPECT_FALSE(w->isEnabled());
  for (QWidget* w : {static_cast<QWidget*>(v->muteButton), static_cast<QWidget*>(v->volumeSlider),
                     static_cast<QWidget*>(v->closeButton), static_cast<QWidget*>(v->searchButton)})
    EXPECT_TRUE(w->isEnabled());
  // A trick-play selection keeps the control; another takes a new one.
  auto first = osd.playControl();
  post(DidSelectMediaContentNotification, {{kForTrickPlayKey, true}});
  main.runPending();
  EXPECT_EQ(osd.playControl(), first);
  post(DidSelectMediaContentNotification, {{kForTrickPlayKey, false}});
  main.runPending();
  EXPECT_NE(osd.playControl(), first);
  EXPECT_TRUE(v->headButton->isEnabled()) << "the new selection resets the look";
  // The deselection lets the control go at once, on the posting thread.
  post(WillDeselectMediaContentNotification, {});
  EXPECT_FALSE(osd.playControl());
  // The end of the stream returns to the recorded list.
  post("EndOfStreamNotificaiton", {});
  main.runPending();
  EXPECT_EQ(calls, std::vector<std::string>{"goToRecList"});
}

TEST_F(PlayOsd, PopoverShowsTheRecordingOnlyWhileOnePlays) {
  setenv("TZ", "America/Los_Angeles", 1);
  ASSERT_NO_FATAL_FAILURE(startModel());
  PlayOsdViewController osd;
  EXPECT_EQ(osd.infoButtonPressed(), playing);
  osd.infoButtonPressed(osd.view()->infoButton);
  auto* content = osd.view()->infoPopoverView();
  EXPECT_EQ(content->titleTextField->text().toStdString(), "映画");
  EXPECT_EQ(content->serviceTextField->text().toStdString(), "ゼフ総合");
  // Japan time on a machine elsewhere: 2023-11-14 22:13:20 UTC.
  EXPECT_NE(content->timeTextField->text().toStdString().find("2023/11/15"), std::string::npos);
  EXPECT_EQ(content->timeTextField->text().toStdString(),
            zeph::app::dateString(1'700'000'000, 1'700'001'800, true, true, true));
  osd.view()->infoPopover->hide();
  playing = nullptr;
  osd.infoButtonPressed(osd.view()->infoButton);
  EXPECT_FALSE(osd.view()->infoPopover->isVisible());
  EXPECT_FALSE(osd.infoButtonPressed());
  // The search is for the item kept at the selection.
  osd.searchButtonPressed();
  EXPECT_EQ(calls.back(), "web item yes");
}

}  // namespace
