// The bridge's direct recording, recording volumes and playback of recordings: the record
// button's volume check and follow-up, the volume list, playing a recording in the main
// window, and the player page's trick play on the test clock.
#include <gtest/gtest.h>

#include <cmath>

#include "app/common/Utilities/ModelNow.h"
#include "halm_content_fakes.h"
#include "halm_fixture.h"
#include "platform/foundation/localizer.h"

namespace zeph::bridge::fakes {
namespace {

using namespace std::chrono_literals;

class Playback : public BridgeFixture {
 public:
  void SetUp() override {
    BridgeFixture::SetUp();
    installChannels();
  }
  void TearDown() override { EXPECT_EQ(gOffMainCalls.load(), 0); }

  // Runs the main executor's blocks until the condition holds (blocks of the global queue wait
  // for them); false after 10 s.
  bool pumpUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 10000; ++i) {
      main_.runPending();
      if (condition()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // The recording of the index as the model's player plays it, the playback display shown.
  app::FileContentPtr playing(ContentSpec spec, double position) {
    app::FileContentPtr content = makeContent(spec);
    model->setContents({content});
    model->setPlaying(content);
    model->position_ = position;
    ui->osd = BridgeUi::OsdKind::kPlayback;
    ui->source = BridgeUi::SourceKind::kRecording;
    return content;
  }
  // The play-info events sent: {position in ms, state} each.
  std::vector<std::pair<uint32_t, int>> playInfos() {
    std::vector<std::pair<uint32_t, int>> out;
    for (const auto& e : sink.events())
      if (e["ApiName"] == "repFilePlayInfoUpdate")
        out.emplace_back(e["Data"]["currentPos"].get<uint32_t>(), e["Data"]["state"].get<int>());
    return out;
  }
  json trick(int code, json position = nullptr, json type = nullptr) {
    json data = {{"trickPlay", code}};
    if (!position.is_null()) data["seekPosition"] = position;
    if (!type.is_null()) data["seekType"] = type;
    return call("reqTrickPlay", data);
  }
  std::vector<std::string> uiCalls() { return ui->log.calls(); }
};

TEST_F(Playback, DirectRecordingChecksTheVolumeRecordsByModeAndFollowsUpAfterFiveSeconds) {
  struct Case {
    json mode;
    int64_t code;
    std::vector<std::string> calls;
    const char* result;
    std::string alert;  // "" none
  };
  const Case cases[] = {
      {1, 0, {"startRecording present"}, "success", ""},
      {2, 0, {"startRecording next"}, "success", ""},
      {3, 0, {}, "failure", ""},
      {1, 3, {"startRecording present"}, "failure", foundation::localizedString("RFM-WA-004")},
      {2, 6, {"startRecording next"}, "failure", foundation::localizedString("RS-EA-002")},
      // 10: refused without a word; 11: no message for it.
      {1, 10, {"startRecording present"}, "failure", ""},
      {1, 11, {"startRecording present"}, "failure", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.dump() + " code " + std::to_string(c.code));
    model->log.clear();
    presenter_->log.clear();
    sink.clear();
    model->recordResult_ = c.code;
    json r = call("reqStartDirectRecording", {{"recordingMode", c.mode}});
    EXPECT_EQ(r["ApiName"], "resStartDirectRecording");
    EXPECT_EQ(r["Result"], c.result);
    EXPECT_EQ(r["Data"], json({{"recordingMode", c.mode}}));
    EXPECT_EQ(model->log.calls(), c.calls);
    main_.runPending();
    if (c.alert.empty()) {
      EXPECT_TRUE(presenter_->log.calls().empty());
    } else {
      EXPECT_EQ(presenter_->log.calls(), std::vector<std::string>{c.alert + "|"});
    }
    // The recording list is announced 5 s later, whatever the mode.
    advance(4999ms);
    EXPECT_TRUE(sink.events().empty());
    advance(1ms);
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(sink.names(), std::vector<std::string>{"repUpdateCurrentRecordingProgramList"});
    EXPECT_EQ(sink.events()[0]["Data"], "0");
  }

  // No recording volume: the volume alert, the key and value as the pages read them, nothing
  // recorded and no follow-up.
  sink.clear();
  model->log.clear();
  presenter_->log.clear();
  model->volumeChosen_ = false;
  json r = call("reqStartDirectRecording", {{"recordingMode", 1}});
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], json({{"noRecPartition", "errorInfo"}}));
  main_.runPending();
  EXPECT_EQ(
      presenter_->log.calls(),
      std::vector<std::string>{foundation::localizedString("ERR_NO_RECPARTITION", "Errors") + "|" +
                               foundation::localizedString("ERR_NO_RECPARTITION_INFO", "Errors")});
  advance(6000ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(model->log.calls().empty());
  EXPECT_TRUE(sink.events().empty());
  // A mode that is no number is refused before anything is asked.
  EXPECT_EQ(call("reqStartDirectRecording", {{"recordingMode", "1"}})["Data"],
            json({{"errorInfo", "invalid recordingMode"}}));
}

TEST_F(Playback, StopRecordingStopsWhateverIdsAndFollowsUp) {
  for (bool stopped : {true, false}) {
    sink.clear();
    model->stopResult_ = stopped;
    const json data = {{"broadcastType", 1}, {"serviceId", 0x999}, {"originalNetworkId", 0x1234}};
    json r = call("reqStopRecording", data);
    EXPECT_EQ(r["Result"], stopped ? "success" : "failure");
    EXPECT_EQ(r["Data"], data);
    advance(5000ms);
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(sink.names(), std::vector<std::string>{"repUpdateCurrentRecordingProgramList"});
  }
  EXPECT_EQ(model->log.count("stopRecord"), 2u);
}

TEST_F(Playback, PartitionListAsTheModelGivesItOrZeroWithFailure) {
  json r = call("reqGetPartitionList");
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], "0");
  model->setVolumes({foundation::Value(foundation::Dictionary{{"partitionId", int64_t{4000000000}},
                                                              {"path", "Startup disk"},
                                                              {"recordableTime", 5760}}),
                     foundation::Value(foundation::Dictionary{
                         {"partitionId", 7}, {"path", "USB"}, {"recordableTime", 0}})});
  r = call("reqGetPartitionList");
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], json::parse(R"([
      {"partitionId": 4000000000, "path": "Startup disk", "recordableTime": 5760},
      {"partitionId": 7, "path": "USB", "recordableTime": 0}])"));
}

TEST_F(Playback, PlayingARecordingAnnouncesStandbyFirstAndNotAgainForTheSameOne) {
  ContentSpec full, oneseg;
  full.index = 5;
  oneseg.index = 6;
  oneseg.profile = 3;
  model->setContents({makeContent(full), makeContent(oneseg)});

  json r = call("reqPlayMediaContent", {{"objectId", "5"}, {"playmode", 0}, {"resume", true}});
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], json({{"objectId", "5"}, {"playmode", 0}, {"resume", true}}));
  EXPECT_EQ(uiCalls(), (std::vector<std::string>{"orderFront", "play 5"}));
  EXPECT_EQ(model->log.calls(), std::vector<std::string>{"videoPosition 00"});
  ASSERT_EQ(sink.names(), std::vector<std::string>{"repProgramStandby"});
  EXPECT_EQ(sink.events()[0]["Data"]["programType"], 2);

  // The same programme again: brought to the front, nothing restarted or announced.
  sink.clear();
  ui->log.clear();
  model->log.clear();
  EXPECT_EQ(call("reqPlayMediaContent", {{"objectId", 5}})["Result"], "success");
  EXPECT_EQ(uiCalls(), std::vector<std::string>{"orderFront"});
  EXPECT_TRUE(sink.events().empty());

  // A one-segment recording is placed as one-segment video.
  EXPECT_EQ(call("reqPlayMediaContent", {{"objectId", 6}})["Result"], "success");
  EXPECT_EQ(model->log.calls(), std::vector<std::string>{"videoPosition 10"});

  // An unknown programme (or one beyond 32 bits) plays nothing and is a failure.
  ui->log.clear();
  sink.clear();
  for (json id : {json(9), json(int64_t{4294967296} + 5), json("x"), json()}) {
    json data = {{"objectId", id}};
    r = call("reqPlayMediaContent", data);
    EXPECT_EQ(r["Result"], "failure") << id;
    EXPECT_EQ(r["Data"], json({{"errorInfo", "no content"}}));
  }
  EXPECT_EQ(ui->log.count("play"), 0u);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(Playback, PauseAndResumeReportWholeMillisecondsAndTheirStates) {
  ContentSpec spec;
  playing(spec, 12.3456);
  EXPECT_EQ(trick(1)["Result"], "success");
  EXPECT_EQ(trick(2)["Data"], json({{"trickPlay", 2}}));
  EXPECT_EQ(uiCalls(), (std::vector<std::string>{"pauseButton", "playButton"}));
  EXPECT_EQ(playInfos(), (std::vector<std::pair<uint32_t, int>>{{12345, 3}, {12345, 2}}));

  // Without the playback display the buttons are not pressed; the events still come.
  ui->osd = BridgeUi::OsdKind::kLive;
  ui->log.clear();
  sink.clear();
  trick(1);
  trick(2);
  trick(7);
  EXPECT_TRUE(uiCalls().empty());
  EXPECT_EQ(playInfos(),
            (std::vector<std::pair<uint32_t, int>>{{12345, 3}, {12345, 2}, {12345, 2}}));

  // Nothing playing: no event.
  model->setPlaying(nullptr);
  sink.clear();
  trick(1);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(Playback, SkipsAreDebouncedHeldInTheProgrammeAndReportTheNewPosition) {
  ContentSpec spec;
  spec.durationMsec = 110000;
  playing(spec, 100);
  ui->onEndDragging = [this](double f) { model->position_ = std::round(f * 110 * 1000) / 1000; };
  // 100 s of 110 s forward: 15 s before the end.
  trick(3);
  EXPECT_EQ(uiCalls(), (std::vector<std::string>{"seekbar 0.8636", "endDragging 0.8636"}));
  EXPECT_EQ(playInfos(), (std::vector<std::pair<uint32_t, int>>{{95000, 2}}));
  // 1 s later: nothing at all; 2.5 s after the first: carried out (to 85 s).
  advance(1000ms);
  ui->log.clear();
  sink.clear();
  trick(4);
  EXPECT_TRUE(uiCalls().empty());
  EXPECT_TRUE(sink.events().empty());
  advance(1500ms);
  trick(4);
  EXPECT_EQ(playInfos(), (std::vector<std::pair<uint32_t, int>>{{85000, 2}}));
  // Back from 4 s: to 0.
  advance(2100ms);
  model->position_ = 4;
  ui->log.clear();
  trick(4);
  EXPECT_EQ(uiCalls(), (std::vector<std::string>{"seekbar 0.0000", "endDragging 0.0000"}));

  // A recording without a length: no seek, the event all the same.
  advance(2100ms);
  spec.durationMsec = 0;
  playing(spec, 4);
  ui->log.clear();
  sink.clear();
  trick(3);
  EXPECT_TRUE(uiCalls().empty());
  EXPECT_EQ(playInfos(), (std::vector<std::pair<uint32_t, int>>{{4000, 2}}));

  // The recording being recorded: its length is the time since its start (200 s here).
  advance(2100ms);
  app::ScopedModelNow now(1700000200.0);
  spec.durationMsec = 50000;
  spec.start = 1700000000;
  app::FileContentPtr content = playing(spec, 100);
  model->setRecordingInfo(foundation::Dictionary{{"programIndex", int64_t{1}}});
  ui->log.clear();
  trick(3);
  EXPECT_EQ(uiCalls(), (std::vector<std::string>{"seekbar 0.5750", "endDragging 0.5750"}));
}

TEST_F(Playback, SeekDragsTheBarAndReleasesItOffThePagesQueue) {
  ContentSpec spec;
  spec.durationMsec = 1000000;
  playing(spec, 10);
  ui->onEndDragging = [this](double f) { model->position_ = f * 1000; };
  trick(5, 0.25, 1);
  trick(5, 0.5, 2);
  EXPECT_EQ(uiCalls(), (std::vector<std::string>{"startDragging 0.2500", "seekbar 0.5000"}));
  EXPECT_TRUE(sink.events().empty());
  trick(5, 0.5, 3);
  ASSERT_TRUE(pumpUntil([&] { return !playInfos().empty(); }));
  EXPECT_EQ(uiCalls().back(), "endDragging 0.5000");
  EXPECT_EQ(playInfos(), (std::vector<std::pair<uint32_t, int>>{{500000, 2}}));

  // Codes without an action, an unknown seek type, and a position beyond the bar do nothing.
  ui->log.clear();
  sink.clear();
  for (int code : {0, 6, 8, 9, 11}) EXPECT_EQ(trick(code)["Result"], "success") << code;
  EXPECT_EQ(trick(5, 0.5, 4)["Result"], "success");
  EXPECT_EQ(trick(5, 1.5, 3)["Data"], json({{"errorInfo", "invalid seekPosition"}}));
  EXPECT_EQ(call("reqTrickPlay", {{"trickPlay", "5"}})["Data"],
            json({{"errorInfo", "invalid trickPlay"}}));
  // Absent or null members take their defaults: code 0.
  EXPECT_EQ(call("reqTrickPlay", {{"trickPlay", nullptr}})["Result"], "success");
  EXPECT_EQ(call("reqTrickPlay", json::object())["Result"], "success");
  std::this_thread::sleep_for(20ms);
  main_.runPending();
  EXPECT_TRUE(uiCalls().empty());
  EXPECT_TRUE(sink.events().empty());
  // Without the playback display a seek is not made.
  ui->osd = BridgeUi::OsdKind::kLive;
  trick(5, 0.5, 2);
  EXPECT_TRUE(uiCalls().empty());
}

TEST_F(Playback, SeekOfARecordingBeingRecordedIsRescaledToWhatIsRecorded) {
  // Started 1000 s ago, planned for 4000 s: the bar's 0.25 is the recorded part's end.
  app::ScopedModelNow now(1700001000.0);
  ContentSpec spec;
  spec.start = 1700000000;
  playing(spec, 0);
  struct Case {
    std::optional<foundation::Dictionary> info;
    double position;
    const char* expected;
  };
  const foundation::Dictionary running{{"programIndex", int64_t{1}},
                                       {"stopDate", foundation::Date{1700004000.0}}};
  const Case cases[] = {
      {running, 0.1, "seekbar 0.4000"},
      {running, 0.25, "seekbar 1.0000"},
      {running, 0.5, "seekbar 1.0000"},
      // Another recording runs, or no stop date: the position as sent.
      {foundation::Dictionary{{"programIndex", int64_t{2}},
                              {"stopDate", foundation::Date{1700004000.0}}},
       0.1, "seekbar 0.1000"},
      {foundation::Dictionary{{"programIndex", int64_t{1}}}, 0.1, "seekbar 0.1000"},
      // A stop date at the start (no span): the position as sent, no division by zero.
      {foundation::Dictionary{{"programIndex", int64_t{1}},
                              {"stopDate", foundation::Date{1700000000.0}}},
       0.1, "seekbar 0.1000"},
      {std::nullopt, 0.3, "seekbar 0.3000"},
  };
  for (const auto& c : cases) {
    model->setRecordingInfo(c.info);
    ui->log.clear();
    trick(5, c.position, 2);
    EXPECT_EQ(uiCalls(), std::vector<std::string>{c.expected}) << c.position;
  }
  // Recording started this second: nothing elapsed, the position as sent.
  app::ScopedModelNow start(1700000000.0);
  model->setRecordingInfo(running);
  ui->log.clear();
  trick(5, 0.1, 2);
  EXPECT_EQ(uiCalls(), std::vector<std::string>{"seekbar 0.1000"});
}

TEST_F(Playback, StopReturnsToTheLastChannelAndTheInfoButtonIsTheLiveDisplays) {
  model->lastChannel_ = list_.channelWithServiceId(0x400, 0x7FE0);
  ASSERT_TRUE(model->lastChannel_);
  const std::string live = "selectChannel " + std::to_string(model->lastChannel_->channelRefId());
  ContentSpec spec;
  playing(spec, 30);
  trick(10);
  EXPECT_EQ(uiCalls(), (std::vector<std::string>{"stopButton", live}));
  // Nothing played: the last channel all the same.
  ui->osd = BridgeUi::OsdKind::kLive;
  ui->log.clear();
  trick(10);
  EXPECT_EQ(uiCalls(), std::vector<std::string>{live});

  struct Case {
    BridgeUi::OsdKind osd;
    std::vector<std::string> calls;
  };
  const Case cases[] = {{BridgeUi::OsdKind::kLive, {"info"}},
                        {BridgeUi::OsdKind::kPlayback, {}},
                        {BridgeUi::OsdKind::kNone, {}},
                        {BridgeUi::OsdKind::kOther, {}}};
  for (const auto& c : cases) {
    ui->osd = c.osd;
    ui->log.clear();
    bridge->infoButtonPressed();
    EXPECT_EQ(uiCalls(), c.calls);
  }
}

TEST_F(Playback, ShutdownWithFollowUpsPendingSendsNothingMore) {
  ContentSpec spec;
  playing(spec, 10);
  // The release waits for the main executor, which runs only after the shutdown.
  call("reqStartDirectRecording", {{"recordingMode", 1}});
  call("reqStopRecording", {{"serviceId", 1}, {"originalNetworkId", 2}});
  trick(5, 0.5, 3);
  std::this_thread::sleep_for(50ms);
  bridge->shutdown();
  advance(10000ms);
  std::this_thread::sleep_for(50ms);
  main_.runPending();
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(ui->log.count("endDragging"), 0u);
}

}  // namespace
}  // namespace zeph::bridge::fakes
