// The live display over a facade on fake receivers: programme, channel and times, progress and
// red part, the record buttons by model, pairing, manual recording and recording, the
// recording's start and its refusals, the choices' menu, the stop confirmation, the model's
// notifications, the popover's texts and hold, mute and volume, and the control panel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "OsdControlPanel.h"
#include "OsdTexts.h"
#include "OsdWidgets.h"
#include "PlayOsdViewController.h"
#include "TvOsdViewController.h"
#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "osd_fixture.h"
#include "platform/foundation/localizer.h"

namespace {

using namespace osdtest;
using zeph::ui::OsdControlPanel;
using zeph::ui::TvOsdViewController;

const uint32_t kStart = 1'700'000'000;

std::string text(QLabel* label) { return label ? label->text().toStdString() : "<none>"; }

TEST_F(OsdFixture, ProgrammeChannelTimesAndProgress) {
  // The programme's times are Japan's on a machine elsewhere, as the pages show them.
  setenv("TZ", "America/Los_Angeles", 1);
  ASSERT_NO_FATAL_FAILURE(startModel());
  setProgramme("ニュース", kStart, 1800, 0x9000);
  TvOsdViewController osd;
  auto* v = osd.tvView();
  main.runPending();  // the facade's answer
  EXPECT_EQ(text(v->titleLabel), "ニュース");
  EXPECT_EQ(text(v->broadcasterNameLabel), zeph::foundation::localizedString("TR") + " 011 総合");
  EXPECT_EQ(text(v->leftTiimeLabel), "07:13");  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(text(v->rightTimeLabel), "07:43");
  EXPECT_TRUE(osd.isProgressTimerRunning());
  // Each second the bar follows now; a recording of the channel started 5 min in paints red.
  now = kStart + 600;
  main.advance(std::chrono::seconds(1));
  auto& bar = v->progressIndicator->bar();
  EXPECT_EQ(bar.doubleValue(), static_cast<double>(float(600.0 / 1800)));
  EXPECT_FALSE(bar.enableRedValue());
  {
    std::lock_guard l(stateMutex);
    recording = {
        recordingItem(full1->originalNetworkId(), full1->serviceId(), double(kStart + 300))};
  }
  osd.updateRecStartDate();
  main.advance(std::chrono::seconds(1));
  EXPECT_TRUE(bar.enableRedValue());
  EXPECT_EQ(bar.redStartValue(), float(300.0 / 1800));
  // Past the end the value is not clamped (the bar clips it).
  now = kStart + 2700;
  main.advance(std::chrono::seconds(1));
  EXPECT_EQ(bar.doubleValue(), 1.5);
  // The red part drawn: from the red start up to the value, against the bar's own drawing.
  now = kStart + 900;
  main.advance(std::chrono::seconds(1));
  const QImage drawn = v->progressIndicator->render();
  auto at = [&](double fraction) {
    return QColor(drawn.pixel(static_cast<int>(fraction * drawn.width()), 3));
  };
  EXPECT_EQ(at(0.1), QColor(128, 128, 128)) << "grey before the red start";
  EXPECT_EQ(at(0.3), QColor(255, 0, 0));
  EXPECT_EQ(at(0.7), QColor(0, 0, 0)) << "the background after the value";
}

TEST_F(OsdFixture, NoProgrammeInformationShowsDashesAndAFullBar) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  noProgramme();
  TvOsdViewController osd;
  auto* v = osd.tvView();
  EXPECT_EQ(text(v->titleLabel), "");
  EXPECT_EQ(text(v->leftTiimeLabel), "--:--");
  EXPECT_EQ(text(v->rightTimeLabel), "--:--");
  main.advance(std::chrono::seconds(1));
  EXPECT_EQ(v->progressIndicator->bar().doubleValue(), 1.0);
  EXPECT_FALSE(v->progressIndicator->bar().enableRedValue());
  // A programme of length 0 keeps the bar full.
  {
    std::lock_guard l(log->m);
    log->answer = nullptr;
  }
  setProgramme("短い", kStart, 0, 0);
  osd.refreshEvent();
  main.advance(std::chrono::seconds(1));
  EXPECT_EQ(text(v->titleLabel), "短い");
  EXPECT_EQ(v->progressIndicator->bar().doubleValue(), 1.0);
}

TEST_F(OsdFixture, RecordButtonsByModelPairingManualRecordingAndRecording) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  struct Case {
    const char* model;
    bool paired;
    bool recording;
    bool recShown, stopShown;
  };
  const Case cases[] = {
      {"KVL-MV520", false, false, false, false}, {"KVL-NWX-ORB", false, true, false, false},
      {"KVL-MV520", true, false, true, false},   {"KVL-NWX-ORB", true, true, false, true},
      {"ZEPH-QM200", false, false, true, false}, {"ZEPH-QM200", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << c.paired << c.recording);
    UDSetObject(Value("udn"), "UDN");
    products.setConnectedTunerModelName(std::string(c.model));
    UDSetBool(c.paired, keys::UDKeyForPairedInLocalMV520);
    {
      std::lock_guard l(stateMutex);
      recording.clear();
      if (c.recording) recording.push_back(recordingItem(1, 2, double(kStart)));
    }
    TvOsdViewController osd;
    auto* v = osd.tvView();
    ASSERT_TRUE(products.isManualRecEnabled());
    EXPECT_EQ(!v->recButton->isHidden(), c.recShown);
    EXPECT_EQ(!v->recStopButton->isHidden(), c.stopShown);
    // A change of the recorded list (from any thread) updates them on the main executor.
    {
      std::lock_guard l(stateMutex);
      recording.clear();
    }
    std::thread([] {
      zeph::foundation::NotificationCenter::defaultCenter().post(
          MediaContentListUpdatedNotification, {});
    }).join();
    main.runPending();
    if (c.recShown || c.stopShown) {
      EXPECT_FALSE(v->recButton->isHidden());
      EXPECT_TRUE(v->recStopButton->isHidden());
    }
  }
}

TEST_F(OsdFixture, StartResultsAndTheirMessages) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  setProgramme("ニュース", kStart, 1800, 0);
  std::vector<std::pair<std::string, QMessageBox*>> sheets;
  TvOsdViewController::setSheetTap([&](const std::string& kind, QMessageBox* box) {
    sheets.push_back({kind, box});
  });
  struct Case {
    int64_t result;
    const char* key;  // null: no sheet
    bool enabledAfter;
  };
  const Case cases[] = {{0, nullptr, false},
                        {10, nullptr, true},
                        {1, "RFM-WA-001", true},
                        {4, "RFM-WA-002", true},
                        {6, "RS-EA-002", true},
                        {8, "RFM-WA-006", true},
                        {9, "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    TvOsdViewController osd;
    auto* v = osd.tvView();
    sheets.clear();
    startResult = c.result;
    osd.startRecording(c.result % 2 == 1);
    // The start runs on the background executor; the buttons wait for its answer.
    EXPECT_FALSE(v->recButton->isEnabled());
    EXPECT_TRUE(sheets.empty());
    main.runPending();
    EXPECT_EQ(v->recButton->isEnabled(), c.enabledAfter);
    EXPECT_EQ(v->recStopButton->isEnabled(), c.enabledAfter);
    if (!c.key) {
      EXPECT_TRUE(sheets.empty());
    } else {
      ASSERT_EQ(sheets.size(), 1u);
      QMessageBox* box = sheets[0].second;
      EXPECT_EQ(box->text(), "");
      EXPECT_EQ(box->informativeText().toStdString(),
                *c.key ? zeph::foundation::localizedString(c.key) : "");
      EXPECT_EQ(box->windowModality(), Qt::WindowModal);
      EXPECT_EQ(box->parentWidget(), window.get());
      box->close();
    }
    // The model's started or stopped report (from another thread) enables them again.
    std::thread([] {
      zeph::foundation::NotificationCenter::defaultCenter().post(DirectRecordStarted, {});
    }).join();
    main.runPending();
    EXPECT_TRUE(v->recButton->isEnabled());
  }
  EXPECT_EQ(calls[0], "start current");
  EXPECT_EQ(calls[1], "start current");
  EXPECT_EQ(calls[2], "start next");
  TvOsdViewController::setSheetTap({});
}

TEST_F(OsdFixture, TheChoicesMenuOffersTheNextProgrammeOnlyWhenOneIsNamed) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  for (uint16_t next : {uint16_t(0x9000), uint16_t(0)}) {
    setProgramme("ニュース", kStart, 1800, next);
    TvOsdViewController osd;
    main.runPending();  // the facade's answer
    osd.recButtonPressed(osd.tvView()->recButton);
    QMenu* menu = osd.recordMenu();
    ASSERT_TRUE(menu);
    std::vector<std::string> items;
    for (QAction* a : menu->actions()) items.push_back(a->text().toStdString());
    std::vector<std::string> expected = {zeph::foundation::localizedString("UpToCurrentProgEnd")};
    if (next) expected.push_back(zeph::foundation::localizedString("UpToNextProgEnd"));
    EXPECT_EQ(items, expected);
    menu->actions().back()->trigger();
    main.runPending();  // the start runs on the background executor
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), next ? "start next" : "start current");
    menu->close();
  }
}

TEST_F(OsdFixture, StopConfirmationCancelsOnReturnAndStopsOnOk) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  std::vector<QMessageBox*> boxes;
  TvOsdViewController::setSheetTap([&](const std::string& kind, QMessageBox* box) {
    EXPECT_EQ(kind, "DoTerminateRecConfirmation");
    boxes.push_back(box);
  });
  TvOsdViewController osd;
  auto* v = osd.tvView();
  osd.recSopButtonPressed();
  ASSERT_EQ(boxes.size(), 1u);
  QMessageBox* box = boxes[0];
  EXPECT_EQ(box->text().toStdString(),
            zeph::foundation::localizedString("DoTerminateRecConfirmation"));
  EXPECT_EQ(box->defaultButton()->objectName(), "Cancel");
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  QTest::keyClick(box, Qt::Key_Return);
  main.runPending();
  EXPECT_TRUE(calls.empty()) << "Return cancels";
  // OK: the stop runs on the background executor, then the buttons wait for the model.
  osd.recSopButtonPressed();
  ASSERT_EQ(boxes.size(), 2u);
  boxes[1]->findChild<QAbstractButton*>("OK")->click();
  main.runPending();
  EXPECT_EQ(calls, std::vector<std::string>{"stop"});
  EXPECT_FALSE(v->recStopButton->isEnabled());
  // A refused stop leaves them enabled and shows nothing.
  TvOsdViewController other;
  stopResult = 3;
  other.alertDidEnd(1);
  main.runPending();
  EXPECT_TRUE(other.tvView()->recStopButton->isEnabled());
  other.alertDidEnd(0);
  main.runPending();
  EXPECT_EQ(calls.size(), 2u);
  TvOsdViewController::setSheetTap({});
}

// The programme update reads the guide, the recorded items and the facade: not on the note
// thread that posts it; the facade is asked on its queue and the answer drawn on the main
// executor.
TEST_F(OsdFixture, ProgrammeUpdateIsAskedOfTheFacadesQueueAndDrawnOnTheMainExecutor) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  setProgramme("ニュース", kStart, 1800, 0x9000);
  TvOsdViewController osd;
  main.runPending();
  EXPECT_EQ(osd.eventInfo()->title, "ニュース");
  setProgramme("天気", kStart + 1800, 600, 0);
  log->take();
  std::thread([] {
    zeph::foundation::NotificationCenter::defaultCenter().post(
        kProgramUpdateWithServiceIdNotification, {});
  }).join();
  EXPECT_TRUE(requests("get 107").empty()) << "nothing read on the posting thread";
  EXPECT_EQ(osd.eventInfo()->title, "ニュース");
  main.runPending();
  EXPECT_EQ(osd.eventInfo()->title, "天気");
  EXPECT_EQ(text(osd.tvView()->titleLabel), "天気");
  EXPECT_FALSE(requests("get 107").empty());
}

TEST_F(OsdFixture, PopoverTextsComeFromTheProgrammeAndHoldTheControls) {
  setenv("TZ", "Asia/Tokyo", 1);
  ASSERT_NO_FATAL_FAILURE(startModel());
  setProgramme("ニュース", kStart, 1800, 0x9000);
  guide[{full1->originalNetworkId(), full1->serviceId(), 0x9000}] =
      EPGItem::epgItemWithInfo({{"startTime", foundation::Date{double(kStart + 1800)}},
                                {"duration", 600},
                                {"exist", true},
                                {"eventId", 0x9000},
                                {"eventName", "天気"}});
  TvOsdViewController osd;
  main.runPending();  // the facade's answer
  osd.infoButtonPressed(osd.tvView()->infoButton);
  auto info = osd.eventInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->service, "総合");
  EXPECT_EQ(info->nextProgramTitle, "天気");
  EXPECT_EQ(info->nextProgramTime, zeph::ui::nextProgramTimeString(kStart + 1800, kStart + 2400));
  auto* content = osd.view()->infoPopoverView();
  EXPECT_EQ(content->titleTextField->text().toStdString(), "ニュース");
  EXPECT_EQ(content->nextProgramTitleTextField->text().toStdString(), "天気");
  EXPECT_FALSE(content->nextProgramIsTextField->isHidden());
  EXPECT_TRUE(osd.view()->infoPopover->isVisible());
  // The press asks the facade again: the open popover shows its newer answer.
  setProgramme("特集", kStart, 1800, 0x9000);
  main.runPending();
  EXPECT_EQ(content->titleTextField->text().toStdString(), "特集");
  // Open: the controls stay; closed: they fade 1.25 s later.
  EXPECT_TRUE(manager->fadeoutAlpha().pause());
  main.advance(std::chrono::seconds(10));
  EXPECT_EQ(manager->alpha(), 1.0);
  osd.view()->infoPopover->hide();
  EXPECT_FALSE(manager->fadeoutAlpha().pause());
  main.advance(std::chrono::seconds(3));
  EXPECT_EQ(manager->alpha(), 0.0);
  // The popover itself never takes the opacity; the areas do.
  EXPECT_EQ(content->opacity(), 1.0);
  EXPECT_EQ(osd.view()->controlPanelArea->opacity(), 0.0);
  // Without a current channel there are no texts.
  list.setCurrentChannel(nullptr);
  osd.updateEventInfo();
  EXPECT_FALSE(osd.eventInfo());
  // The argument-less form does nothing; the search opens the programme's page, then resets.
  osd.infoButtonPressed();
  osd.searchButtonPressed();
  EXPECT_EQ(calls.back(), "web 特集");
}

TEST_F(OsdFixture, MuteAndVolumeFollowTheAudioOutput) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  TvOsdViewController osd;
  auto* v = osd.view();
  auto audio = control->audioOutputController();
  EXPECT_FALSE(v->muteButton->isHidden());
  EXPECT_TRUE(v->unmuteButton->isHidden());
  // The receiver takes each on the facade's queue (here the test's executor).
  osd.muteButtonPressed();
  main.runPending();
  EXPECT_TRUE(audio->isMuted.get());
  EXPECT_TRUE(v->muteButton->isHidden());
  EXPECT_FALSE(v->unmuteButton->isHidden());
  // A volume unmutes (the audio output's rule), and the buttons follow.
  osd.setAudioVolume(0.25f);
  main.runPending();
  EXPECT_FALSE(audio->isMuted.get());
  EXPECT_FLOAT_EQ(audio->volume(), 0.25f);
  EXPECT_FALSE(v->muteButton->isHidden());
  // The slider's value goes to the audio output.
  v->volumeSlider->setDoubleValue(0.5);
  osd.volumeSliderValueChanged(v->volumeSlider);
  main.runPending();
  EXPECT_FLOAT_EQ(audio->volume(), 0.5f);
  // A change on another thread reaches the buttons on the main executor.
  std::thread([&] { audio->setMute(true); }).join();
  EXPECT_FALSE(v->muteButton->isHidden());
  main.runPending();
  EXPECT_TRUE(v->muteButton->isHidden());
  // A refused mute changes nothing.
  {
    std::lock_guard l(log->m);
    log->answer = [](char verb, IReceiverParam* p) {
      return verb == 's' && p->getType() == 235 ? 0x80000003u : 0u;
    };
  }
  osd.unmuteButtonPressed();
  main.runPending();
  EXPECT_TRUE(audio->isMuted.get());
  EXPECT_TRUE(v->muteButton->isHidden());
  {
    std::lock_guard l(log->m);
    log->answer = nullptr;
  }
}

TEST_F(OsdFixture, PanelSwitchesKindsAndItsCleanUpLetsTheControlsFade) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  OsdControlPanel panel;
  EXPECT_FALSE(panel.osdViewController());
  panel.switchOsd(false);
  auto* live = panel.osdViewController();
  ASSERT_TRUE(live);
  EXPECT_FALSE(panel.isRec());
  EXPECT_EQ(live->view()->parentWidget(), panel.view());
  panel.switchOsd(false);
  EXPECT_EQ(panel.osdViewController(), live) << "the same kind keeps its controller";
  EXPECT_TRUE(live->isProgressTimerRunning());
  // The popover left open holds the controls; switching cleans the display up, and nothing
  // blocks any more.
  live->infoButtonPressed(live->view()->infoButton);
  EXPECT_TRUE(manager->fadeoutAlpha().pause());
  panel.switchOsd(true);
  EXPECT_TRUE(panel.isRec());
  EXPECT_NE(panel.osdViewController(), nullptr);
  EXPECT_FALSE(manager->fadeoutAlpha().pause()) << "the clean-up left the manager paused";
  main.advance(std::chrono::seconds(3));
  EXPECT_EQ(manager->alpha(), 0.0);
  // The pointer left on an area: the same.
  panel.osdViewController()->view()->controlPanelArea->mouseEntered();
  EXPECT_TRUE(manager->fadeoutAlpha().pause());
  panel.cleanup();
  EXPECT_FALSE(panel.osdViewController());
  EXPECT_FALSE(manager->fadeoutAlpha().pause());
  EXPECT_EQ(manager->clientCount(), 0u);
}

}  // namespace

namespace {

// The buttons show our pictures with their texts as tips; a missing picture keeps the text.
TEST_F(OsdFixture, ButtonsTakeTheirPictures) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  zeph::ui::osdEnvironment().image = [](const std::string& name) {
    if (name == "osd_search") return QPixmap();
    const auto path = zeph::test::source_dir() / "app/resources/images" / (name + ".png");
    return QPixmap(QString::fromStdString(path.string()));
  };
  TvOsdViewController osd;
  auto* v = osd.tvView();
  EXPECT_FALSE(v->recButton->icon().isNull());
  EXPECT_TRUE(v->recButton->text().isEmpty());
  EXPECT_EQ(v->recButton->toolTip().toStdString(), zeph::foundation::localizedString("OsdRec"));
  EXPECT_TRUE(v->searchButton->icon().isNull());
  EXPECT_EQ(v->searchButton->text().toStdString(), zeph::foundation::localizedString("OsdSearch"));
}

}  // namespace
