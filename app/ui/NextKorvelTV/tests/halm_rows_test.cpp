// The bridge's requests over fakes of the model and the windows: the replies of the fixed rows
// as a table, then channels, selection, antenna, audio and captions, windows, segments,
// presets and locations, visibility, scan, consent, initialise and platform information.
#include <gtest/gtest.h>

#include <thread>

#include "halm_fixture.h"

namespace zeph::bridge::fakes {
namespace {

using Rows = BridgeFixture;
using namespace std::chrono_literals;
namespace keys = app::keys;

// One row of the table test: a request and the reply it must get. A null json means two things
// here: in data it leaves "Data" out of the request, in reply it asks for the request's data to
// come back unchanged.
struct ReplyCase {
  const char* api;
  json data;  // null: no "Data"
  const char* result;
  json reply;  // null: the request's own data
};

TEST_F(Rows, FixedRepliesAsATable) {
  // nlohmann::json turns a braced list into an object when each element is a pair that starts with
  // a string, so {{"skipType", 2}} is an object while {1, 2} is an array. Empty lists are spelled
  // json::array(), because {} would give a null json, and a null reply means the echo.
  const std::vector<ReplyCase> cases = {
      {"reqRemoconSkipType", json(), "success", {{"skipType", 2}}},
      {"reqSetTimerReservation", {{"recordTargetId", 1}}, "failure", json()},
      {"reqChangeTimerReservation", {{"objectId", "x"}}, "failure", json()},
      {"reqRemoveReservations", {{"objectIds", {1, 2}}}, "failure", json()},
      {"reqAutoRecordConditions", json(), "success", json::array()},
      {"reqGetEpgMagnificationRatio", json(), "success", {{"ratio", 2}}},
      {"reqEpgPopup", json(), "success", {{"popup", true}}},
      {"reqRecordSetting", json(), "success", {{"recordQuality", 1}, {"detachable", false}}},
      {"reqChapterEditorState", json(), "success", {{"state", 1}, {"objectId", 0}}},
      {"reqStandbyMode", json(), "success", "0"},
      {"reqContentSearchConditions", json(), "success", json::array()},
      {"reqRegistProgramSearchCondition", {{"key", "news"}}, "success", {{"updateType", 1}}},
      {"reqGetPresetLocationId", json(), "success", {{"presetLocationId", 33}}},
      {"reqGetControlBarAction", json(), "success", {{"mouseAction", 0}}},
      {"reqGetInitializeSettingState", json(), "success", {{"isInitialize", 1}}},
      {"reqGetCognitiveSetting", json(), "success", {{"isSendBehaviorHistory", false}}},
      {"reqGetSegmentSelectType", json(), "success", {{"segment", 1}}},
      {"reqWebSearch", json(), "success", "0"},
      {"reqStopChannelScan", json(), "success", "0"},
      {"reqGetLocation", json(), "success", {{"Data", 14}}},
  };
  // The rows share one fixture and run in order, so a request added here that changes a setting
  // can alter what later rows read back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    const json reply = call(c.api, c.data);
    EXPECT_EQ(reply["Result"], c.result);
    EXPECT_EQ(reply["Data"], c.reply.is_null() ? c.data : c.reply);
    // Replies carry session id 7 as a number, while the events the bridge sends on its own carry
    // the string "0".
    EXPECT_EQ(reply["SessionId"], 7);
  }
  // An echo of a request without "Data" sends nothing.
  EXPECT_TRUE(call("reqSetTimerReservation").is_null());
  // The reply name can't be derived from the request name alone: stopping a scan answers under the
  // name of starting one, and the request spelled "reg" answers with "res" like the others.
  EXPECT_EQ(call("reqStopChannelScan")["ApiName"], "resStartChannelScan");
  EXPECT_EQ(call("regGetPlatformInfo")["ApiName"], "resGetPlatformInfo");
}

TEST_F(Rows, ServiceListsByPageType) {
  installChannels();
  // One entry of the lists must be the channel now playing, as "previewing" is worked out against
  // the list's current channel.
  list_.setCurrentChannel(list_.channelWithId(app::Channel::refIdOf(0x7FE0, 0x400)));
  // Collects the object ids in reply order, so the comparisons below check the order of the
  // channels as well as which ones are present.
  auto ids = [](const json& list) {
    std::vector<uint32_t> out;
    for (const auto& c : list) out.push_back(c["objectId"]);
    return out;
  };
  // Object ids are built from the original network id and the service id; the full entry compared
  // below carries the same two numbers, 0x7FE0 and 0x400, beside its id.
  const uint32_t one = app::Channel::refIdOf(0x7FE0, 0x400),
                 oneSeg = app::Channel::refIdOf(0x7FE0, 0x5A8),
                 two = app::Channel::refIdOf(0x7FE8, 0x408), bs = app::Channel::refIdOf(4, 101),
                 cs = app::Channel::refIdOf(6, 201);

  json full = call("reqServiceList", {{"broadcastType", 1}});
  EXPECT_EQ(full["Result"], "success");
  EXPECT_EQ(ids(full["Data"]), (std::vector<uint32_t>{one, two}));
  // The whole object is compared, so a field added to or dropped from an entry fails here. A
  // channel without a branch number sends null for it.
  EXPECT_EQ(full["Data"][0], json({{"objectId", one},
                                   {"visible", true},
                                   {"broadcastType", 1},
                                   {"serviceId", 0x400},
                                   {"originalNetworkId", 0x7FE0},
                                   {"digitalNumber", 11},
                                   {"branchNumber", nullptr},
                                   {"serviceName", "One"},
                                   {"previewing", true},
                                   {"previewPoint", 0}}));
  // The second channel covers the opposite cases: it has a branch number, has no name, and isn't
  // the current channel.
  EXPECT_EQ(full["Data"][1]["branchNumber"], 1);
  EXPECT_EQ(full["Data"][1]["serviceName"], nullptr);
  EXPECT_EQ(full["Data"][1]["previewing"], false);

  // Type 6 picks the one-segment service out of the terrestrial wave, which the type 1 list above
  // leaves out.
  json seg = call("reqServiceList", {{"broadcastType", 6}});
  EXPECT_EQ(ids(seg["Data"]), std::vector<uint32_t>{oneSeg});
  EXPECT_EQ(seg["Data"][0]["broadcastType"], 6);
  // Type 255 joins both kinds, full services first and one-segment last, and the one-segment entry
  // still reports type 6 rather than the type asked for.
  json all = call("reqServiceList", {{"broadcastType", 255}});
  EXPECT_EQ(ids(all["Data"]), (std::vector<uint32_t>{one, two, oneSeg}));
  EXPECT_EQ(all["Data"][2]["broadcastType"], 6);
  // BS only when checked; CS typed 3.
  json bsList = call("reqServiceList", {{"broadcastType", 2}});
  EXPECT_EQ(ids(bsList["Data"]), std::vector<uint32_t>{bs});
  EXPECT_EQ(bsList["Data"][0]["broadcastType"], 2);
  json csList = call("reqServiceList", {{"broadcastType", 3}});
  EXPECT_EQ(ids(csList["Data"]), std::vector<uint32_t>{cs});
  EXPECT_EQ(csList["Data"][0]["broadcastType"], 3);
  // Types without a list fail and give the request's data back, so a page can tell which request
  // was refused.
  for (int type : {4, 0, 7}) {
    json r = call("reqServiceList", {{"broadcastType", type}});
    EXPECT_EQ(r["Result"], "failure") << type;
    EXPECT_EQ(r["Data"], json({{"broadcastType", type}}));
  }
  // Each list asked the guide service for a ranking of the wave's channels.
  EXPECT_EQ(model->log.count("requestRanking 1 1024 1032 1448"), 3u);
  // In the line above, 1024, 1032 and 1448 are the service ids 0x400, 0x408 and 0x5A8. Types 1, 6
  // and 255 each asked for the same full set, hence three; the refused types added nothing to that
  // count.
  EXPECT_EQ(model->log.count("requestRanking 2 101"), 1u);
  EXPECT_EQ(model->log.count("requestRanking 3 201"), 1u);
}

// Runs a request on a thread of its own while the test clock moves on in small steps; the
// clock's time the request took comes back too.
json requestWithWaits(BridgeFixture& f, sync::TestClock& clock, const json& data,
                      sync::Duration* took) {
  // The worker writes this plain json and the caller's thread reads it only after the join, which
  // is what orders the two accesses. Only the done flag is shared while both run, so only it is
  // atomic.
  json reply;
  std::atomic<bool> done{false};
  // Read before the thread starts, so that no wait inside the request can begin ahead of the
  // measurement.
  const sync::TimePoint start = clock.now();
  std::thread t([&] {
    reply = f.call("reqServiceListWithPreviewPoint", data);
    done = true;
  });
  // The request blocks on the test clock, which moves only when someone advances it; that is why
  // the request needs its own thread and this one keeps stepping. A 200 ms wait takes about 20
  // passes.
  while (!done) {
    clock.advance(10ms);
    // A short real sleep gives the worker time to run between steps; without it the test clock
    // could race far ahead of the request. The time measured can still overshoot, so callers check
    // a lower bound only.
    std::this_thread::sleep_for(1ms);
  }
  t.join();
  *took = clock.now() - start;
  return reply;
}

TEST_F(Rows, PreviewPointsFromTheRanking) {
  installChannels();
  // Entries by service id (compared as 16 bits), the first one winning.
  model->setRanking(1,
                    app::KorvelJsonList{json{{"program", {{"service_id", 0x10400}}}, {"count", 90}},
                                        json{{"program", {{"service_id", 0x408}}}, {"count", 5}},
                                        json{{"program", {{"service_id", 0x408}}}, {"count", 7}},
                                        json{{"program", nullptr}, {"count", 1}}});
  // 0x10400 cut to 16 bits is 0x400, so the first channel gets 90. Two entries name 0x408 and the
  // earlier one, with 5, is used. The entry whose program is null matches no channel and does no
  // harm.
  json r = call("reqServiceListWithPreviewPoint", {{"broadcastType", 1}});
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"][0]["previewPoint"], 90);
  EXPECT_EQ(r["Data"][1]["previewPoint"], 5);
  // A ranking with entries is used after a single read, so this request doesn't wait and can be
  // called directly, with nobody moving the clock.
  EXPECT_EQ(model->rankingReads(), 1);

  // An empty ranking is read three times, 100 ms apart, then used: every point 0.
  model->setRanking(1, app::KorvelJsonList{});
  sync::Duration took{};
  // This call has to go through the helper: called directly, it would wait on a clock that nobody
  // advances. Three reads with a pause between them make two pauses, so at least 200 ms.
  r = requestWithWaits(*this, clock_, {{"broadcastType", 255}}, &took);
  EXPECT_GE(took, 200ms);
  EXPECT_EQ(r["Result"], "success");
  for (const auto& c : r["Data"]) EXPECT_EQ(c["previewPoint"], 0);
  // One read from the first request plus three from this one.
  EXPECT_EQ(model->rankingReads(), 4);

  // No ranking at all: the request's data with failure.
  model->setRanking(1, std::nullopt);
  // A missing ranking is retried like an empty one, which brings the reads from 4 to 7. The
  // difference shows only at the end: empty gives success with zero points, missing gives failure.
  r = requestWithWaits(*this, clock_, {{"broadcastType", 1}}, &took);
  EXPECT_GE(took, 200ms);
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], json({{"broadcastType", 1}}));
  EXPECT_EQ(model->rankingReads(), 7);
  // Without preview points the ranking is not read.
  EXPECT_EQ(call("reqServiceList", {{"broadcastType", 1}})["Result"], "success");
  EXPECT_EQ(model->rankingReads(), 7);
}

TEST_F(Rows, SelectChannelPlaysAKnownServiceOnly) {
  installChannels();
  // Only the two ids matter for the selection. "fullscreen" is a string and "rect" is incomplete
  // on purpose of the case: neither stops the request, and both come back unchanged in the reply.
  const json data = {{"serviceId", 0x408},
                     {"originalNetworkId", 0x7FE8},
                     {"fullscreen", "x"},
                     {"rect", {{"left", 1}}}};
  json r = call("reqSelectChannel", data);
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], data);
  // The order is part of the check: the window comes to the front and shows the preview page
  // before the channel is selected.
  EXPECT_EQ(ui->log.calls(),
            (std::vector<std::string>{
                "orderFront", "changeToPreviewHtml",
                "selectChannel " + std::to_string(app::Channel::refIdOf(0x7FE8, 0x408))}));
  EXPECT_TRUE(UDBool(keys::EasySettingIsDone));

  // An unknown service selects nothing and says so; first-run state untouched.
  UDRemoveObject(keys::EasySettingIsDone);
  ui->log.clear();
  r = call("reqSelectChannel", {{"serviceId", 0x999}, {"originalNetworkId", 0x7FE8}});
  EXPECT_EQ(r["Result"], "failure");
  // An unknown service is refused before any window call, so the window isn't even brought to the
  // front.
  EXPECT_TRUE(ui->log.calls().empty());
  EXPECT_EQ(call("reqGetInitializeSettingState")["Data"], json({{"isInitialize", 1}}));

  // Service id 0: nothing selected, success, and the first-run setup is done.
  r = call("reqSelectChannel", {{"serviceId", 0}, {"originalNetworkId", 0}});
  // Service id 0 is not treated as an unknown service. It makes no window call but marks the
  // first-run setup as done, so "isInitialize" goes from 1 to 0.
  EXPECT_EQ(r["Result"], "success");
  EXPECT_TRUE(ui->log.calls().empty());
  EXPECT_EQ(call("reqGetInitializeSettingState")["Data"], json({{"isInitialize", 0}}));
}

TEST_F(Rows, LastChannelAndUpDown) {
  // Asked before a last channel is set in the model, so the reply is the failure with its reason
  // and the window is left alone.
  json r = call("reqSelectLastChannel");
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], json({{"errorInfo", "no last channel"}}));
  EXPECT_TRUE(ui->log.calls().empty());
  installChannels();
  // With a last channel set, the request takes the same three window steps as choosing a channel
  // by its ids, but the reply holds "0" rather than an echo.
  model->lastChannel_ = list_.channelWithId(app::Channel::refIdOf(4, 101));
  r = call("reqSelectLastChannel");
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], "0");
  EXPECT_EQ(
      ui->log.calls(),
      (std::vector<std::string>{"orderFront", "changeToPreviewHtml",
                                "selectChannel " + std::to_string(app::Channel::refIdOf(4, 101))}));
  ui->log.clear();
  // Only direction 1 goes up. The other values tried, 2, 0 and -1, all go down, and none of them
  // is refused.
  for (int d : {1, 2, 0, -1})
    EXPECT_EQ(call("reqUpDownSelectChannel", {{"direction", d}})["Result"], "success");
  EXPECT_EQ(ui->log.calls(), (std::vector<std::string>{"up", "down", "down", "down"}));
  EXPECT_TRUE(UDBool(keys::EasySettingIsDone));
  ui->log.clear();
  // A command from the receiver other than "lastChannel" is ignored. The known one leads to a
  // channel selection without a page having asked for it.
  bridge->receiverCommand("other");
  EXPECT_TRUE(ui->log.calls().empty());
  bridge->receiverCommand("lastChannel");
  EXPECT_EQ(ui->log.count("selectChannel"), 1u);
}

TEST_F(Rows, AntennaLevels) {
  EXPECT_EQ(call("reqGetAntennaLevel")["Data"], "dummy");  // no report yet
  // A usable report is in place before the scan flag is set, so the failure that follows comes
  // from the scan and not from a lack of signal data.
  model->setSignal(
      {{"EventSignalLevelLockValueInBOOL", true}, {"EventSignalLevelCnrValueInChar", 5}});
  model->scanning_ = true;
  json r = call("reqGetAntennaLevel");
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], "dummy");
  model->scanning_ = false;
  r = call("reqGetAntennaLevel");
  EXPECT_EQ(r["Result"], "success");
  // One report gives up to three entries: the lock as a boolean, the raw C/N byte, and the level
  // worked out from it. The fields that don't fit an entry's value type are null. With C/N 5 the
  // level is 3 x 5 - 10 = 5, so both numbers happen to agree here.
  EXPECT_EQ(r["Data"], json::parse(R"([
    {"infoType":0,"valueType":2,"integerValue":null,"exponentialValue":null,"booleanValue":true},
    {"infoType":3,"valueType":0,"integerValue":5,"exponentialValue":null,"booleanValue":null},
    {"infoType":16,"valueType":0,"integerValue":5,"exponentialValue":null,"booleanValue":null}])"));
  // C/N byte to level: 127 none, 3 x C/N - 10 within 0 to 100; the byte is signed.
  for (auto [cn, level] : std::vector<std::pair<int, int>>{
           {127, 0}, {5, 5}, {40, 100}, {2, 0}, {37, 100}, {36, 98}, {0xF6, 0}}) {
    // 36 gives 98; 37 gives 101, held to 100; 2 gives -4, held to 0. 0xF6 is -10 as a signed byte,
    // so its level is 0 too. Without its own case, 127 would come out as 100 instead of 0.
    model->setSignal({{"EventSignalLevelCnrValueInChar", cn}});
    r = call("reqGetAntennaLevel");
    // With no lock value in the report, its entry is left out and the C/N entries move up to
    // places 0 and 1. The assertion stops the test before those places are read if the count is
    // wrong.
    ASSERT_EQ(r["Data"].size(), 2u) << cn;
    EXPECT_EQ(r["Data"][0]["integerValue"], static_cast<int8_t>(cn)) << cn;
    EXPECT_EQ(r["Data"][1]["integerValue"], level) << cn;
  }
  // A report holding neither lock nor C/N gives an empty list, unlike the "dummy" sent when no
  // report has arrived.
  model->setSignal({{"EventSignalLevelRssiValueInShort", 3}});
  EXPECT_EQ(call("reqGetAntennaLevel")["Data"], json::array());
}

TEST_F(Rows, CurrentStateVolumeAndMute) {
  // Pins the model's time so that "receiverTime" can be compared exactly; a fraction of .25 has an
  // exact binary form, so no rounding gets in the way.
  app::ScopedModelNow now(1'800'000'000.25);
  json r = call("reqCurrentState");
  EXPECT_EQ(r["Data"], json({{"audioVolume", 1.0},
                             {"mute", false},
                             {"receiverTime", 1'800'000'000.25},
                             {"fullscreen", false},
                             {"topmost", false},
                             {"offline", false}}));
  // Volume and mute are taken from the stored settings when the request comes in. 0.25 is exact as
  // a float as well as a double, so the equality below holds.
  UDSetFloat(0.25f, keys::UDKeyForAudioVolume);
  UDSetBool(true, keys::UDKeyForAudioMute);
  ui->fullScreen = true;
  // The window announces each change of full screen; the bridge reads the state again then.
  center_.post(ChangeFullScreenNotification);
  // The notification is handled on the main executor. Without this run the bridge would still
  // answer with the full-screen state it read before.
  main_.runPending();
  r = call("reqCurrentState");
  EXPECT_EQ(r["Data"]["audioVolume"], 0.25);
  EXPECT_EQ(r["Data"]["mute"], true);
  EXPECT_EQ(r["Data"]["fullscreen"], true);

  // The volume may arrive as a fraction or as the whole number 1; both reach the display as a
  // floating-point value.
  EXPECT_EQ(call("reqAudioVolume", {{"value", 0.5}})["Result"], "success");
  EXPECT_EQ(call("reqAudioVolume", {{"value", 1}})["Result"], "success");
  EXPECT_EQ(call("reqMute", {{"mode", true}})["Result"], "success");
  EXPECT_EQ(call("reqMute", {{"mode", false}})["Result"], "success");
  EXPECT_EQ(ui->log.calls(),
            (std::vector<std::string>{"volume 0.500000", "volume 1.000000", "mute", "unmute"}));
  // Without an on-screen display nothing changes, and the pages still hear success.
  ui->log.clear();
  ui->osd = BridgeUi::OsdKind::kNone;
  EXPECT_EQ(call("reqMute", {{"mode", true}})["Result"], "success");
  EXPECT_EQ(call("reqAudioVolume", {{"value", 0.0}})["Result"], "success");
  EXPECT_EQ(call("reqWebSearch")["Result"], "success");
  // The search goes through the on-screen display as well. Of the kinds tried here only kPlayback
  // passes it on, though the reply is success for the others too.
  ui->osd = BridgeUi::OsdKind::kOther;
  EXPECT_EQ(call("reqWebSearch")["Result"], "success");
  EXPECT_TRUE(ui->log.calls().empty());
  ui->osd = BridgeUi::OsdKind::kPlayback;
  call("reqWebSearch");
  EXPECT_EQ(ui->log.calls(), std::vector<std::string>{"search"});
}

TEST_F(Rows, CaptionAndAudioLists) {
  // Builds the list expected for subtitles and for superimposed text alike: two fixed languages,
  // with only the "select" flags depending on the model.
  auto caption = [](bool first, bool second) {
    return json::array({json{{"languageTag", 1}, {"languageCode", 1}, {"select", first}},
                        json{{"languageTag", 2}, {"languageCode", 2}, {"select", second}}});
  };
  EXPECT_EQ(call("reqGetSubtitleInfo")["Data"], caption(false, false));
  model->textSuper_ = 2;
  EXPECT_EQ(call("reqGetTextSuperInfo")["Data"], caption(false, true));
  // A negative status from the model makes the request fail with an empty list instead of two
  // unselected entries. It is put back to 0 below so that the audio part starts clean.
  model->captionStatus_ = -1;
  json r = call("reqGetSubtitleInfo");
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], json::array());
  model->captionStatus_ = 0;

  model->audioEs_ = 2;
  // The model counts dual mono from 0 and the pages from 1, so 1 here appears as 2 in the selected
  // entry. The entry that isn't selected shows 0.
  model->dualMono_ = 1;
  r = call("reqGetAudioInfo");
  EXPECT_EQ(r["Result"], "success");
  auto entry = [](int tag, bool select, int dualMono) {
    return json{{"componentTag", tag},  {"languageCode", {100, 101}}, {"select", select},
                {"dualMono", dualMono}, {"audioCodingMode", 1},       {"simulcastGroupTag", 0},
                {"enable", true}};
  };
  EXPECT_EQ(r["Data"], json::array({entry(1, false, 0), entry(2, true, 2)}));
}

TEST_F(Rows, CaptionSelectionSendsItsEventBeforeTheReply) {
  json r = call("reqSelectSubtitle", {{"languageTag", 2}});
  EXPECT_EQ(r["Result"], "success");
  // The event is already in the sink when the call returns, with no run of the main executor in
  // between. The assertion guards the indexing below.
  ASSERT_EQ(sink.names(), std::vector<std::string>{"repSubtitleInfoUpdate"});
  // The event carries the complete new list, not just the change; index 1 is the entry with
  // language tag 2.
  EXPECT_EQ(sink.events()[0]["Data"][1]["select"], true);
  EXPECT_EQ(sink.events()[0]["SessionId"], "0");
  // The choice is also written to the settings, not only handed to the model.
  EXPECT_EQ(UDInteger(keys::UDKeyForSubtitleSetting), 2);
  call("reqSelectTextSuper", {{"languageTag", 1}});
  EXPECT_EQ(sink.names().back(), "repTextSuperInfoUpdate");
  // Refused by the model: failure, no event.
  sink.clear();
  // A nonzero status stands for the model refusing the change. Pages then learn of it from the
  // reply alone.
  model->captionSetStatus_ = 5;
  r = call("reqSelectSubtitle", {{"languageTag", 1}});
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(Rows, AudioSelection) {
  // Dual mono counts from 1 on the pages: 0 reaches the model as 255.
  json r = call("reqSelectAudio", {{"componentTag", 2}, {"dualMono", 0}});
  EXPECT_EQ(r["Result"], "success");
  // The audio stream is set before the dual mono mode. Taking 1 from the page's 0 gives -1, which
  // is 255 in 8 bits.
  EXPECT_EQ(model->log.calls(), (std::vector<std::string>{"setAudioEs 2", "setDualMono 255"}));
  EXPECT_EQ(ui->log.calls(), std::vector<std::string>{"restart"});
  EXPECT_EQ(sink.names(), std::vector<std::string>{"repAudioInfoUpdate"});
  // The low 8 bits of each.
  model->log.clear();
  call("reqSelectAudio", {{"componentTag", 0x101}, {"dualMono", 0x102}});
  // 0x101 keeps 1 as its low byte. 0x102 keeps 2, which becomes 1 in the model's count from 0.
  EXPECT_EQ(model->log.calls(), (std::vector<std::string>{"setAudioEs 1", "setDualMono 1"}));
  // Refused: failure, no restart, the event still.
  model->log.clear();
  ui->log.clear();
  sink.clear();
  model->audioStatus_ = 3;
  r = call("reqSelectAudio", {{"componentTag", 1}, {"dualMono", 1}});
  EXPECT_EQ(r["Result"], "failure");
  // Once the stream is refused, the dual mono mode isn't tried, so the model can't end up with a
  // new mode on the old stream.
  EXPECT_EQ(model->log.calls(), std::vector<std::string>{"setAudioEs 1"});
  EXPECT_TRUE(ui->log.calls().empty());
  EXPECT_EQ(sink.names(), std::vector<std::string>{"repAudioInfoUpdate"});
  // Nothing playing: no restart.
  model->audioStatus_ = 0;
  // The restart depends on there being a source. The model accepts the change here, so the missing
  // restart is due to the source alone.
  ui->source = BridgeUi::SourceKind::kNone;
  call("reqSelectAudio", {{"componentTag", 1}, {"dualMono", 1}});
  EXPECT_TRUE(ui->log.calls().empty());
}

TEST_F(Rows, ProgramTypeAndEpgRatio) {
  EXPECT_EQ(call("reqGetCurrentProgramType")["Data"], json({{"programType", 1}}));
  ui->source = BridgeUi::SourceKind::kRecording;
  EXPECT_EQ(call("reqGetCurrentProgramType")["Data"], json({{"programType", 2}}));
  // Replaces the ratio of 2 that is reported until a page sets one, and the new value is read back
  // through its own request.
  EXPECT_EQ(call("reqSetEpgMagnificationRatio", {{"ratio", 5}})["Result"], "success");
  EXPECT_EQ(call("reqGetEpgMagnificationRatio")["Data"], json({{"ratio", 5}}));
}

TEST_F(Rows, WindowActionsFollowTheirReply) {
  // The window calls expected once the reply is out. An empty list means the type is accepted with
  // success but has no window action, as for showing type 12, which only the toggle request acts
  // on.
  struct Case {
    const char* api;
    json data;
    std::vector<std::string> calls;
  };
  for (const Case& c : std::vector<Case>{
           {"reqFullScreen", json(), {"toggleFullScreen"}},
           {"reqShowWindow", {{"windowType", 2}}, {"showMainWindow"}},
           {"reqShowWindow", {{"windowType", 4}}, {"showManagement", "changeHtml 4"}},
           {"reqShowWindow", {{"windowType", 5}}, {"showManagement", "changeHtml 5"}},
           {"reqShowWindow", {{"windowType", 6}}, {"showManagement", "changeHtml 6"}},
           {"reqShowWindow", {{"windowType", 9}}, {"showManagement", "changeHtml 9"}},
           {"reqShowWindow", {{"windowType", 8}}, {"showSettings"}},
           {"reqShowWindow", {{"windowType", 12}}, {}},
           {"reqShowWindow", {{"windowType", 3}}, {}},
           {"reqToggleWindow", {{"windowType", 12}}, {"closeFirstRun"}},
           {"reqToggleWindow", {{"windowType", 2}}, {}},
       }) {
    SCOPED_TRACE(std::string(c.api) + c.data.dump());
    ui->log.clear();
    json r = call(c.api, c.data);
    EXPECT_EQ(r["Result"], "success");
    // A request without data is answered with "0"; one with data gets that data back.
    EXPECT_EQ(r["Data"], c.data.is_null() ? json("0") : c.data);
    // Nothing before the reply is written, and then not before the main executor runs.
    if (lastAfter) lastAfter();
    EXPECT_TRUE(ui->log.calls().empty());
    // The step after the reply only queues the window action, so the main executor has to run
    // before the calls can be compared.
    main_.runPending();
    EXPECT_EQ(ui->log.calls(), c.calls);
  }
}

TEST_F(Rows, SegmentTypes) {
  installChannels();
  const auto current = list_.channelWithId(app::Channel::refIdOf(0x7FE0, 0x400));
  list_.setCurrentChannel(current);
  std::vector<foundation::Dictionary> posted;
  auto will =
      center_.addObserver(app::kWillSelectChannelNotification,
                          [&](const foundation::Notification& n) { posted.push_back(n.userInfo); });
  auto did =
      center_.addObserver(app::kDidSelectChannelNotification,
                          [&](const foundation::Notification& n) { posted.push_back(n.userInfo); });
  // Mode 0 (automatic) is type 1; fixed one-segment is type 3.
  json r = call("reqSetSegmentSelectType", {{"segment", 3}});
  EXPECT_EQ(r["Result"], "success");
  // Types 2 and 3 both use view mode 1 and differ in the segment change that follows: "10" for
  // type 3, "00" for type 2 further down.
  EXPECT_EQ(model->log.calls(), (std::vector<std::string>{"setViewMode 1", "setSegmentChange 10"}));
  // Both notifications are posted before the call returns, the will-select first. The did-select
  // also carries "err", 0 for success.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(app::channelFromValue(posted[0]["Channel"]), current);
  EXPECT_EQ(posted[1]["err"], foundation::Value(0));
  EXPECT_EQ(app::channelFromValue(posted[1]["Channel"]), current);
  EXPECT_EQ(call("reqGetSegmentSelectType")["Data"], json({{"segment", 3}}));
  // The type in force, 0 and 4 change nothing, and still succeed with both notifications.
  model->log.clear();
  // Type 3 is already in force, and 0 and 4 stand for no change. Each request still posts its
  // pair, so the count goes from 2 to 2 + 3 x 2 = 8.
  for (int type : {3, 0, 4})
    EXPECT_EQ(call("reqSetSegmentSelectType", {{"segment", type}})["Result"], "success");
  EXPECT_TRUE(model->log.calls().empty());
  EXPECT_EQ(posted.size(), 8u);
  call("reqSetSegmentSelectType", {{"segment", 2}});
  call("reqSetSegmentSelectType", {{"segment", 1}});
  // Going back to type 1 takes the view mode alone; no segment change is sent for it.
  EXPECT_EQ(model->log.calls(),
            (std::vector<std::string>{"setViewMode 1", "setSegmentChange 00", "setViewMode 0"}));
  // A view mode that belongs to none of the types is reported as segment 0.
  model->viewMode_ = 2;
  EXPECT_EQ(call("reqGetSegmentSelectType")["Data"], json({{"segment", 0}}));
  // No current channel: the notifications carry no "Channel".
  list_.setCurrentChannel(nullptr);
  posted.clear();
  call("reqSetSegmentSelectType", {{"segment", 0}});
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].count("Channel"), 0u);
  EXPECT_EQ(posted[1].count("Channel"), 0u);
  // While recording: refused, alerted, nothing posted or changed.
  model->recording_ = true;
  model->log.clear();
  posted.clear();
  r = call("reqSetSegmentSelectType", {{"segment", 2}});
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], json({{"errorInfo", "recordingNow"}}));
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(model->log.calls().empty());
  // The alert is shown from the main executor, after the reply has been made, so the request
  // doesn't wait for the user.
  main_.runPending();
  ASSERT_EQ(presenter_->log.calls().size(), 1u);
  EXPECT_EQ(presenter_->log.calls()[0],
            foundation::localizedString("ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING", "Errors") + "|");
}

TEST_F(Rows, PresetTableAndLocations) {
  const json table = call("reqGetPresetLocationTable")["Data"];
  // The English reading of each area the English table names (areas 23 and 24), and of a
  // prefecture whose every area has one.
  EXPECT_EQ(table, json::parse(R"({"regions":[
      {"name":"A","prefectures":[{"name":"P","areas":[{"presetAreaId":0,"name":"X","nameEn":"Tokyo"},{"presetAreaId":1,"name":"Y"}]}]},
      {"name":"B","prefectures":[{"name":"Q","nameEn":"Kanagawa","areas":[{"presetAreaId":2,"name":"Z","nameEn":"Kanagawa"}]}]}]})"));
  // Z: area 24 and its preset channels.
  json r =
      call("reqSetPresetLocationId", {{"presetLocationId", 2}, {"isSetPresetServiceList", true}});
  EXPECT_EQ(r["Result"], "success");
  // The area code is set first, then the preset id, and last the area's channel list: one channel,
  // stored under area 24.
  EXPECT_EQ(model->log.calls(), (std::vector<std::string>{"setAreaCode 24", "setPresetLocationId 2",
                                                          "setChannelList 1 24"}));
  ASSERT_TRUE(list_.channelListWithAreaCode(24));
  EXPECT_EQ((*list_.channelListWithAreaCode(24))[0]->serviceId(), 0x410);
  model->log.clear();
  EXPECT_EQ(call("reqSetPresetLocationId",
                 {{"presetLocationId", 0}, {"isSetPresetServiceList", false}})["Result"],
            "success");
  // With "isSetPresetServiceList" false the location is changed but the channel list is left as it
  // was.
  EXPECT_EQ(model->log.calls(),
            (std::vector<std::string>{"setAreaCode 23", "setPresetLocationId 0"}));
  // No such area, and an area the table gives no code for: failure, nothing stored.
  model->log.clear();
  // 3 is past the last area, -1 is below the first, and 1 is area Y, which exists but has no code.
  // The check comes before the first store, so a refused id leaves no half-made change.
  for (int id : {3, -1, 1}) {
    r = call("reqSetPresetLocationId",
             {{"presetLocationId", id}, {"isSetPresetServiceList", true}});
    EXPECT_EQ(r["Result"], "failure") << id;
  }
  EXPECT_TRUE(model->log.calls().empty());

  // Locations 14 and 15 are both area 23, which reads back as 14.
  for (int id : {14, 15}) {
    r = call("reqSetLocation", {{"locationId", id}});
    EXPECT_EQ(r["Result"], "success");
    EXPECT_EQ(r["Data"], "0");
    EXPECT_EQ(model->areaCode_, 23);
  }
  EXPECT_EQ(call("reqGetLocation")["Data"], json({{"Data", 14}}));
  // Ids that match no location are refused; the data is "0" just as on success, so only "Result"
  // tells the two apart.
  for (int id : {0, 56}) {
    r = call("reqSetLocation", {{"locationId", id}});
    EXPECT_EQ(r["Result"], "failure") << id;
    EXPECT_EQ(r["Data"], "0");
  }
  // An area code with no location of its own fails with an empty object instead of a made-up
  // location.
  model->areaCode_ = 9;
  r = call("reqGetLocation");
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], json::object());
}

TEST_F(Rows, VisibilityStoresTheWholeListOfTheArea) {
  installChannels();
  const uint32_t two = app::Channel::refIdOf(0x7FE8, 0x408), bs = app::Channel::refIdOf(4, 101);
  // Three kinds of entry in one request: a terrestrial channel, a BS channel and an id that isn't
  // in the list. Only the first takes effect, and the others don't make the request fail.
  json r =
      call("reqSetServiceListVisibility", json::array({{{"objectId", two}, {"visible", false}},
                                                       {{"objectId", bs}, {"visible", false}},
                                                       {{"objectId", 12345}, {"visible", false}}}));
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], "0");
  // The terrestrial channel is hidden; the BS one is not the pages' to hide.
  EXPECT_FALSE(list_.channelWithId(two)->checked());
  EXPECT_TRUE(list_.channelWithId(bs)->checked());
  // Hiding one channel stores the complete list again: six channels for area 23.
  EXPECT_EQ(model->log.calls(), std::vector<std::string>{"setChannelList 6 23"});
  json all = call("reqServiceList", {{"broadcastType", 255}});
  EXPECT_EQ(all["Data"][1]["visible"], false);
  // The stored list keeps every channel, BS and CS too.
  store_.synchronize();
  const json stored =
      json::parse(zeph::test::read_text(dir_ / "settings.json"))["ChannelListWithAreaCode_23"];
  ASSERT_TRUE(stored.is_array());
  EXPECT_EQ(stored.size(), 6u);
  // Without an area code of a stored list the flags change but nothing is stored.
  model->log.clear();
  // With area code 0 there is no list to store under, but the flag still changes in the channels
  // held in memory.
  model->areaCode_ = 0;
  call("reqSetServiceListVisibility", json::array({{{"objectId", two}, {"visible", true}}}));
  EXPECT_TRUE(list_.channelWithId(two)->checked());
  EXPECT_TRUE(model->log.calls().empty());
  EXPECT_EQ(list_.channels()->size(), 6u);
}

TEST_F(Rows, ConsentInitialiseAndPlatform) {
  EXPECT_EQ(call("reqSetCognitiveSetting", {{"isSendBehaviorHistory", false}})["Data"], "0");
  // The fallback is true, so a false result proves the refusal was really stored and isn't just a
  // missing value.
  EXPECT_FALSE(UDBoolWithDefault(keys::PersistentIsEnabledCollectLog, true));
  // Answering at all marks the agreement as shown, even when the answer is no.
  EXPECT_TRUE(UDBool(keys::PersistentDidShowAgreementKey));
  call("reqSetCognitiveSetting", {{"isSendBehaviorHistory", true}});
  EXPECT_EQ(call("reqGetCognitiveSetting")["Data"], json({{"isSendBehaviorHistory", true}}));

  model->recording_ = true;
  json r = call("reqInitializeSetting");
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], json({{"errorInfo", "recordingNow"}}));
  // A refused request leaves no step to run after the reply, so the settings can't be initialised
  // later by a leftover action.
  EXPECT_FALSE(lastAfter);
  main_.runPending();
  EXPECT_EQ(presenter_->log.calls(),
            std::vector<std::string>{foundation::localizedString("RFG-WA-001", "Errors") + "|"});
  EXPECT_TRUE(ui->log.calls().empty());
  model->recording_ = false;
  r = call("reqInitializeSetting");
  EXPECT_EQ(r["Data"], "0");
  ASSERT_TRUE(lastAfter);
  // Running the executor before the after-reply step shows that nothing was queued early.
  // Initialising goes through two stages: the step queues the work, and the next run of the
  // executor does it.
  main_.runPending();
  EXPECT_TRUE(ui->log.calls().empty());  // after the reply only
  lastAfter();
  main_.runPending();
  EXPECT_EQ(ui->log.calls(), std::vector<std::string>{"initialize"});

  EXPECT_EQ(call("regGetPlatformInfo")["Data"],
            json::parse(R"([{"Application Version":"0.1","Vendor Name":"","Model Name":"ZEPH-QM200",
                "Serial Number":"ZQ200SIM0001","Firmware Version":"18.0.3","Tuner Version":"1.2"}])"));
  model->firmware_ = 0x0110;
  // 0x0110 gives 1.1.0: the high byte is the first part, and the two halves of the low byte are
  // the second and third.
  EXPECT_EQ(call("regGetPlatformInfo")["Data"][0]["Firmware Version"], "1.1.0");
  // With the tuner unknown, its fields become empty and the firmware reads 0.0.0 even though
  // firmware_ still holds 0x0110. The application version doesn't depend on the tuner.
  model->tunerKnown_ = false;
  EXPECT_EQ(call("regGetPlatformInfo")["Data"],
            json::parse(R"([{"Application Version":"0.1","Vendor Name":"","Model Name":"",
                "Serial Number":"","Firmware Version":"0.0.0","Tuner Version":""}])"));

  r = call("reqSetControlBarAction", {{"anything", 1}});
  EXPECT_EQ(r["Data"], "dummy");
  // The comparison is with all names in the sink, so it also shows that the consent and initialise
  // requests above sent no events.
  ASSERT_EQ(sink.names(), std::vector<std::string>{"repUpdateControlBarAction"});
  EXPECT_EQ(sink.events()[0]["Data"], json({{"mouseAction", 0}}));
}

TEST_F(Rows, ChannelScanFromAPage) {
  std::vector<std::pair<std::string, foundation::Dictionary>> posted;
  auto will = center_.addObserver(
      ChannelScanWillStartNotification,
      [&](const foundation::Notification& n) { posted.emplace_back(n.name, n.userInfo); });
  auto end = center_.addObserver(
      ChannelScanDidEndNotification,
      [&](const foundation::Notification& n) { posted.emplace_back(n.name, n.userInfo); });
  // Any page type scans terrestrial; the page's type is reported back.
  json r = call("reqStartChannelScan", {{"broadcastType", 2}});
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], "0");
  // The page asked for type 2, yet the model is told to scan wave 1 for area 23.
  EXPECT_EQ(model->log.calls(), std::vector<std::string>{"startScan 1 23"});
  ASSERT_EQ(posted.size(), 1u);
  // From here the test plays the scan controller and reports progress through the delegate the
  // bridge gave to the model.
  auto delegate = model->delegate();
  ASSERT_TRUE(delegate);
  delegate->scanBegan({});
  delegate->scanScanning({{"progress", 0.375}});
  delegate->scanScanning({{"progress", 1.0}});
  delegate->scanFinished({});
  model->scanning_ = false;  // as the scan controller ends its run
  auto events = sink.events();
  // Four reports give three events: the begin report sends none, each progress report sends one
  // with state 2, and the finish sends one with state 4. The fraction 0.375 is sent as 37.5
  // percent.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["Data"],
            json({{"state", 2}, {"currentBroadcastType", 2}, {"progress", 37.5}}));
  EXPECT_EQ(events[1]["Data"]["progress"], 100.0);
  EXPECT_EQ(events[2]["Data"],
            json({{"state", 4}, {"currentBroadcastType", 2}, {"progress", 100.0}}));
  main_.runPending();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].first, ChannelScanDidEndNotification);
  EXPECT_EQ(posted[1].second[ChannelScanIsFinishedKey], foundation::Value(true));
  // A report after the end is not the page's any more.
  delegate->scanScanning({{"progress", 0.5}});
  EXPECT_EQ(sink.events().size(), 3u);

  // A start the model refuses: failure at once, state 1 from a background queue.
  sink.clear();
  posted.clear();
  model->startResult_ = -1;
  r = call("reqStartChannelScan", {{"broadcastType", 1}});
  EXPECT_EQ(r["Result"], "failure");
  // The event comes from another thread after the reply, so the test must wait for it before
  // reading the sink.
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_EQ(sink.events()[0]["Data"],
            json({{"state", 1}, {"currentBroadcastType", 1}, {"progress", 0.0}}));
  // The end notification reaches the main executor from the background at an unknown moment, so
  // the executor is run repeatedly for up to about a second (200 x 5 ms) until the second entry
  // arrives.
  for (int i = 0; i < 200 && posted.size() < 2; ++i) {
    std::this_thread::sleep_for(5ms);
    main_.runPending();
  }
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].second[ChannelScanIsFinishedKey], foundation::Value(false));

  // Stopped by the page: "resStartChannelScan", state 3 once, later reports ignored.
  sink.clear();
  posted.clear();
  model->startResult_ = 0;
  call("reqStartChannelScan", {{"broadcastType", 1}});
  delegate = model->delegate();
  delegate->scanScanning({{"progress", 0.25}});
  // A second start while it runs is refused and leaves it running (the fake refuses as the
  // scan controller does).
  EXPECT_EQ(call("reqStartChannelScan", {{"broadcastType", 1}})["Result"], "failure");
  ASSERT_TRUE(sink.waitFor(2));
  // The refused second start reports state 1 into the same stream of events, between the reports
  // of the scan that is still running.
  EXPECT_EQ(sink.events()[1]["Data"]["state"], 1);
  // Sent again after the refusal to show that the first scan still owns the reports: this one
  // arrives as the third event.
  delegate->scanScanning({{"progress", 0.25}});
  r = call("reqStopChannelScan");
  EXPECT_EQ(r["ApiName"], "resStartChannelScan");
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(model->log.calls().back(), "cancelScan");
  // Once stopped, a late progress report, a finish and a second stop send nothing more, so the
  // total stays at four: state 2, 1, 2 and then 3.
  delegate->scanScanning({{"progress", 0.5}});
  delegate->scanFinished({});
  call("reqStopChannelScan");
  ASSERT_EQ(sink.names().size(), 4u);
  EXPECT_EQ(sink.events()[2]["Data"]["state"], 2);
  // The progress is the last one reported before the stop, 0.25, and not the 0.5 that came after
  // it.
  EXPECT_EQ(sink.events()[3]["Data"],
            json({{"state", 3}, {"currentBroadcastType", 1}, {"progress", 25.0}}));
  // Two starts and two ends make four notifications, and the ends may still be on their way from
  // the background.
  for (int i = 0; i < 200 && posted.size() < 4; ++i) {
    std::this_thread::sleep_for(5ms);
    main_.runPending();
  }
  // Each start's will-start, the refused start's end, the stop's end.
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[3].first, ChannelScanDidEndNotification);
  EXPECT_EQ(posted[3].second[ChannelScanIsFinishedKey], foundation::Value(false));
  EXPECT_EQ(gOffMainCalls, 0);
}

// With the model's queue, what waits on the receiver (a recording's start and stop, a segment
// change, the antenna level) is done there: answered while the main executor runs nothing.
TEST_F(Rows, ReceiverCallsRunOnTheModelsQueueNotTheMainThread) {
  installChannels();
  foundation::SerialQueue queue("modelQ");
  // A global pointer to a local object: it has to be cleared before the queue is destroyed, or
  // later tests in the same process would use a dead queue.
  gModelQueue = &queue;
  model->setSignal({{"EventSignalLevelCnrValueInChar", foundation::Value(int64_t{30})}});
  std::vector<json> replies;
  // As "receiveQ" asks, off the main thread; the test's main executor is never pumped meanwhile.
  std::thread([&] {
    // The requests run one after another on this thread, which fixes the order of the model's log.
    // The join blocks the test's thread, so a request that needed the main executor would hang
    // here.
    replies.push_back(call("reqStartDirectRecording", {{"recordingMode", 1}}));
    replies.push_back(call("reqStopRecording", {{"serviceId", 0x400}, {"originalNetworkId", 1}}));
    replies.push_back(call("reqGetAntennaLevel"));
    replies.push_back(call("reqSetSegmentSelectType", {{"segment", 3}}));
  }).join();
  gModelQueue = nullptr;
  ASSERT_EQ(replies.size(), 4u);
  // For the first three requests it only matters that an answer came back; just the segment change
  // has its result checked.
  for (const json& r : replies) EXPECT_FALSE(r.is_null());
  EXPECT_EQ(replies[3]["Result"], "success") << replies[3];
  // Reading the antenna level leaves no entry, so four requests give these four lines: two from
  // the recording requests and two from the one segment change.
  EXPECT_EQ(model->log.calls(), (std::vector<std::string>{"startRecording present", "stopRecord",
                                                          "setViewMode 1", "setSegmentChange 10"}));
  EXPECT_EQ(gOffMainCalls.load(), 0);
}

}  // namespace
}  // namespace zeph::bridge::fakes
