// The bridge's recorded programmes: the content dictionary, the list and the details.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "app/common/Model/FileContent/FileContentLibrary.h"
#include "app/common/Model/Recorder/DirectRecordController.h"
#include "app/common/Model/Storage/MacPDStorageManager.h"
#include "app/common/Utilities/ModelNow.h"
#include "halm_content_fakes.h"
#include "halm_fixture.h"
#include "halm_guide_fakes.h"

namespace zeph::bridge::fakes {
namespace {

// Puts a second bridge over the base fixture's model and windows, this time with a guide and the
// test's notification centre. The tests fill the fake model, send a request or post a
// notification, then compare the reply, the model's log and the events caught by the sink. Events
// arrive only through the broadcast hook set here, and the count of off-main calls must still be
// zero at the end.
class Contents : public BridgeFixture {
 public:
  void SetUp() override {
    BridgeFixture::SetUp();
    // The base SetUp has already made a bridge on the same model and windows. It is shut down
    // before the pointer is given to its successor, so that two live bridges do not serve one
    // model.
    bridge->shutdown();
    HalmController::Environment env;
    env.model = model;
    env.ui = ui;
    env.guide = std::make_shared<FakeGuide>();
    env.center = &center_;
    bridge = HalmController::create(env);
    // The hook belongs to a bridge, not to the fixture, so the new one needs its own; without it
    // the sink would stay empty and each wait for an event would fail.
    bridge->setBroadcast([this](const std::string& text) { return sink(text); });
    installChannels();
    // The counter is global, so it is cleared last: what setup or an earlier test counted must not
    // fail this test in TearDown.
    gOffMainCalls = 0;
  }
  void TearDown() override { EXPECT_EQ(gOffMainCalls.load(), 0); }
};

// Times are stored in milliseconds and given in seconds: 3599900 becomes 3599, cut and not
// rounded, while 12345 keeps its fraction as 12.345. The service comes from the channel that was
// found and not from the recording, hence number 101 and type 2 where the entry says 11 and 1. Its
// objectId is the network above the service: 4 * 65536 + 101 = 262245.
TEST_F(Contents, ContentDictionaryOfARecordedProgramme) {
  ContentSpec spec;
  spec.index = 5;
  spec.serviceName = "BS";  // the first channel whose name begins so: "BS one"
  spec.watched = true;
  spec.locked = true;
  json d = bridge->createDictionaryWithFileContent(makeContent(spec));
  EXPECT_EQ(d, json::parse(R"({
      "objectId": 5, "recStartDate": 1700000000.0, "recDuration": 3599, "playbackState": 3,
      "resumeOffset": 12.345, "reservationId": 0, "autoRecordConditionId": 0,
      "deleteProtected": true, "recordState": 1, "recErrorState": 1, "recordQuality": 1,
      "chapterInfo": [], "extractState": 1, "editState": 1, "partitionId": 0,
      "partitionConnected": true,
      "programInfo": {"objectId": 5, "endDate": 1700003600.0, "startDate": 1700000000.0,
        "eventName": "Title", "eventDescription": null, "genre": null, "freeCA": false,
        "parentalRate": 0, "extendedItemInfo": null,
        "serviceInfo": {"objectId": 262245, "visible": true, "broadcastType": 2,
          "serviceId": 101, "originalNetworkId": 4, "digitalNumber": 101,
          "branchNumber": null, "serviceName": "BS one", "previewing": false,
          "previewPoint": 0}}})"))
      << d.dump(2);
  // No content gives an empty dictionary, so a caller can tell it by empty() and needs no other
  // signal.
  EXPECT_TRUE(bridge->createDictionaryWithFileContent(nullptr).empty());
}

// With no channel to borrow from, serviceInfo shrinks to four members built from the recording's
// own fields, without an objectId or a serviceId.
TEST_F(Contents, RecordedServiceWhenNoChannelIsNamedSo) {
  struct Case {
    const char* serviceName;
    uint16_t number;
    uint8_t branch;
    uint8_t type;
    json expected;
  };
  // The second row holds the largest value of each field, and these are not passed on: number
  // 0xFFFF becomes 0, branch 255 becomes null and type 255 becomes 1. Branch 0 is null as well,
  // while branch 2 in the last row is kept.
  const Case cases[] = {
      {"Gone", 21, 0, 2,
       json::parse(R"({"serviceName": "Gone", "broadcastType": 2, "digitalNumber": 21,
                       "branchNumber": null})")},
      {"Gone", 0xFFFF, 255, 255,
       json::parse(R"({"serviceName": "Gone", "broadcastType": 1, "digitalNumber": 0,
                       "branchNumber": null})")},
      {"Gone", 5, 2, 3,
       json::parse(R"({"serviceName": "Gone", "broadcastType": 3, "digitalNumber": 5,
                       "branchNumber": 2})")},
  };
  for (const auto& c : cases) {
    ContentSpec spec;
    spec.serviceName = c.serviceName;
    spec.digitalNumber = c.number;
    spec.branch = c.branch;
    spec.broadcastType = c.type;
    EXPECT_EQ(
        bridge->createDictionaryWithFileContent(makeContent(spec))["programInfo"]["serviceInfo"],
        c.expected);
  }
}

// Whether a recording is running is decided by comparing its index with the programIndex of the
// model's current recording. On a match the length is counted from the clock and the end is the
// planned stopDate; otherwise the stored length is used.
TEST_F(Contents, ARecordingRunningNowCountsItsTimeAndEndsAtItsStop) {
  const double now = app::modelNow();
  ContentSpec spec;
  spec.index = 9;
  // The cast drops the fraction of the current second, so the elapsed time is already between 100
  // and 101 seconds here. The upper bound of 102 below leaves about a second for the test itself
  // to run.
  spec.start = static_cast<uint64_t>(now) - 100;
  auto content = makeContent(spec);
  model->setContents({content}, foundation::Dictionary{{"programIndex", 9},
                                                       {"stopDate", foundation::Date{now + 500}}});
  json d = bridge->createDictionaryWithFileContent(content);
  EXPECT_EQ(d["recordState"], 2);
  EXPECT_GE(d["recDuration"].get<int64_t>(), 100);
  EXPECT_LE(d["recDuration"].get<int64_t>(), 102);
  // The entry's own end, 1700003600, must not show while the recording runs.
  EXPECT_DOUBLE_EQ(d["programInfo"]["endDate"].get<double>(), now + 500);
  // Another recording runs: this one is a finished one.
  model->setContents({content}, foundation::Dictionary{{"programIndex", 10}});
  d = bridge->createDictionaryWithFileContent(content);
  EXPECT_EQ(d["recordState"], 1);
  EXPECT_EQ(d["recDuration"], 3599);
}

// An objectId may come as an integer, a whole double or a string of digits, and is compared at
// full width with the 32-bit index of the recording.
TEST_F(Contents, ListAndDetailsByTheWholeIndex) {
  ContentSpec a, b;
  a.index = 5;
  b.index = 7;
  // An absent title must come out as an empty string in eventName, not as null.
  b.title = nullptr;
  model->setContents({makeContent(a), makeContent(b)});
  json list = call("reqGetContentList");
  ASSERT_EQ(list["Result"], "success");
  ASSERT_EQ(list["Data"].size(), 2u);
  EXPECT_EQ(list["Data"][0]["objectId"], 5);
  EXPECT_EQ(list["Data"][1]["programInfo"]["eventName"], "");
  struct Case {
    json objectId;
    int found;  // 0: none
  };
  // 4294967301 is 2^32 + 5: cut to 32 bits it would be 5 and find the first recording, so it has
  // to find none, both as a number and as text. "5x" shows that a string must be digits to its
  // end, and true must not count as 1.
  const Case cases[] = {
      {5, 5},
      {"7", 7},
      {7.0, 7},
      {int64_t{4294967296} + 5, 0},
      {"4294967301", 0},
      {"5x", 0},
      {"", 0},
      {true, 0},
      {nullptr, 0},
      {9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objectId.dump());
    json r = call("reqContentInfo", {{"objectId", c.objectId}});
    if (c.found) {
      EXPECT_EQ(r["Result"], "success");
      EXPECT_EQ(r["Data"]["objectId"], c.found);
    } else {
      EXPECT_EQ(r["Result"], "failure");
      // A failed lookup sends the request's own data back, so the page can tell which id was not
      // found.
      EXPECT_EQ(r["Data"], json({{"objectId", c.objectId}}));
    }
  }
  EXPECT_EQ(call("reqContentInfo", json::object())["Result"], "failure");
}

// Error states are single bits, and the numbers they map to follow no order, so each is listed. A
// value with two bits set (3) or with a bit outside the table (2048) gives 0, whereas no bit at
// all gives 1. Message keys exist for codes 1 to 9; a code on either side gives an empty key.
TEST_F(Contents, ErrorTables) {
  const std::pair<uint32_t, int> states[] = {{0, 1},    {1, 3},    {2, 13},  {4, 12},   {8, 14},
                                             {16, 6},   {32, 9},   {64, 19}, {128, 10}, {256, 11},
                                             {512, 28}, {1024, 2}, {3, 0},   {2048, 0}};
  for (auto [flag, number] : states) EXPECT_EQ(HalmController::getRecErrorState(flag), number);
  const std::pair<int32_t, const char*> keys[] = {
      {1, "RFM-WA-001"}, {2, "RFM-WA-003"}, {3, "RFM-WA-004"}, {4, "RFM-WA-002"},
      {5, "RFM-WA-005"}, {6, "RS-EA-002"},  {7, "RS-EA-007"},  {8, "RFM-WA-006"},
      {9, "RFM-WA-007"}, {0, ""},           {10, ""},          {-1, ""}};
  for (auto [code, key] : keys)
    EXPECT_EQ(HalmController::errorMessageKeyFromDirectRecordError(code), key);
}

TEST_F(Contents, PlayContentEventCarriesTheContentDictionary) {
  ContentSpec spec;
  spec.index = 12;
  auto content = makeContent(spec);
  bridge->notifyRepPlayContentUpdate(content);
  // ASSERT and not EXPECT: the lines below index the first event, which must exist.
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_EQ(sink.events()[0]["ApiName"], "repPlayContentUpdate");
  EXPECT_EQ(sink.events()[0]["Data"]["objectId"], 12);
}

// A request that names the recording being played is refused before anything is removed. Otherwise
// unknown or unreadable ids are skipped, and the result is a success only if at least one
// recording was found and no removal failed.
TEST_F(Contents, RemovalIsRefusedWholeWhilePlayingAndComparesWholeIndexes) {
  auto contents = [] {
    app::FileContentArray out;
    for (uint32_t i : {2u, 5u, 7u}) {
      ContentSpec spec;
      spec.index = i;
      out.push_back(makeContent(spec));
    }
    return out;
  };
  struct Case {
    json objectIds;
    int64_t playing;  // -1: live TV
    std::set<int64_t> failing;
    const char* result;
    std::vector<std::string> calls;
    std::vector<int64_t> deletedEvents;
  };
  // In the first row 7 is playing, so 5 stays too and the log is empty. In the second 9 is unknown
  // but 5 is removed, which is enough for success; 9 alone, in the last row, is a failure. In the
  // fourth, 2 is playing but not named, so the removals go ahead, and "5" is read as 5.
  const Case cases[] = {
      {{5, 7}, 7, {}, "failure", {}, {}},
      {{5, 9}, -1, {}, "success", {"remove 5"}, {5}},
      {{int64_t{4294967296} + 5}, -1, {}, "failure", {}, {}},
      {{"5", "x", nullptr, 7}, 2, {}, "success", {"remove 5", "remove 7"}, {5, 7}},
      // A failed removal is a failure; the rest is done and announced.
      {{5, 7}, -1, {5}, "failure", {"remove 5", "remove 7"}, {7}},
      {json::array(), -1, {}, "failure", {}, {}},
      {{9}, -1, {}, "failure", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objectIds.dump());
    // Each case gets new recordings, so that removals in one row cannot change the next.
    auto list = contents();
    model->setContents(list);
    model->setFailing(c.failing);
    // The list holds indexes 2, 5 and 7 in that order: playing 2 picks position 0, and any other
    // number that is not negative picks position 2, which is index 7.
    model->setPlaying(c.playing < 0 ? nullptr : list[c.playing == 2 ? 0 : 2]);
    model->log.clear();
    sink.clear();
    json data = {{"objectIds", c.objectIds}};
    json r = call("reqRemoveContents", data);
    EXPECT_EQ(r["Result"], c.result);
    EXPECT_EQ(r["Data"], data);
    EXPECT_EQ(model->log.calls(), c.calls);
    std::vector<int64_t> deleted;
    for (const auto& e : sink.events()) {
      EXPECT_EQ(e["ApiName"], "repUpdateContent");
      EXPECT_EQ(e["Data"]["updateType"], 3);
      deleted.push_back(e["Data"]["objectId"]);
    }
    // The order counts here: events follow the order of the ids in the request, and a recording
    // whose removal failed has none.
    EXPECT_EQ(deleted, c.deletedEvents);
  }
  EXPECT_EQ(call("reqRemoveContents", json::object())["Result"], "failure");
}

// Recording 5 is already locked, so only 7 is committed, yet both are announced because both now
// have the state that was asked for. The unknown 9 is ignored and does not spoil the result.
TEST_F(Contents, ProtectionCommitsChangesOnlyAndAnnouncesTwiceThreeSecondsApart) {
  ContentSpec locked, open;
  locked.index = 5;
  locked.locked = true;
  open.index = 7;
  model->setContents({makeContent(locked), makeContent(open)});
  json r = call("reqContentsProtect", {{"protection", true}, {"objectIds", {5, 7, 9}}});
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(model->log.calls(), std::vector<std::string>{"commit 7 locked"});
  // The new state can be read at once; only the events are delayed.
  EXPECT_EQ(call("reqContentInfo", {{"objectId", 7}})["Data"]["deleteProtected"], true);
  // The clock is moved to one millisecond before each due time and then onto it: nothing at 2999,
  // two events at 3000, still two at 5999, four at 6000. An event sent too early or a third round
  // in this span would be seen.
  advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(sink.events().empty());
  advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(sink.waitFor(2));
  advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(sink.events().size(), 2u);
  advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(sink.waitFor(4));
  std::multiset<int64_t> announced;
  for (const auto& e : sink.events()) {
    EXPECT_EQ(e["ApiName"], "repUpdateContent");
    EXPECT_EQ(e["Data"]["updateType"], 2);
    announced.insert(e["Data"]["objectId"].get<int64_t>());
  }
  // A multiset checks that each recording is announced twice without fixing the order within a
  // round.
  EXPECT_EQ(announced, (std::multiset<int64_t>{5, 5, 7, 7}));

  // A failed commit is a failure and has no events; the others go on.
  sink.clear();
  model->log.clear();
  // Both recordings are locked by now, so unlocking needs a commit for each. The one for 5 fails,
  // which makes the whole reply a failure, but 7 is still committed and has its two events.
  model->setFailing({5});
  r = call("reqContentsProtect", {{"protection", false}, {"objectIds", {5, 7}}});
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(model->log.calls(),
            (std::vector<std::string>{"commit 5 unlocked", "commit 7 unlocked"}));
  advance(std::chrono::milliseconds(3000));
  ASSERT_TRUE(sink.waitFor(1));
  advance(std::chrono::milliseconds(3000));
  ASSERT_TRUE(sink.waitFor(2));
  for (const auto& e : sink.events()) EXPECT_EQ(e["Data"]["objectId"], 7);
  // The flag must be a real boolean, so 1 is refused. Below, 2^32 + 7 must not be taken for 7.
  EXPECT_EQ(call("reqContentsProtect", {{"protection", 1}, {"objectIds", {7}}})["Result"],
            "failure");
  EXPECT_EQ(call("reqContentsProtect",
                 {{"protection", true}, {"objectIds", {int64_t{4294967296} + 7}}})["Result"],
            "failure");
}

// Recording and volume notifications turn into one event with the plain data "0". Notifications
// about files give one event for each recording in the array, in its order, with updateType 2 for
// added or updated and 3 for deleted. Without the array there is no event.
TEST_F(Contents, LibraryAndVolumeNotificationsBecomeEvents) {
  ContentSpec a, b;
  a.index = 5;
  b.index = 7;
  const foundation::Array both = app::fileContentValues({makeContent(a), makeContent(b)});
  struct Case {
    const char* notification;
    foundation::Dictionary userInfo;
    std::vector<json> events;  // {name, data}
  };
  const Case cases[] = {
      {app::DirectRecordStarted, {}, {{"repUpdateCurrentRecordingProgramList", "0"}}},
      {app::DirectRecordStopped, {}, {{"repUpdateCurrentRecordingProgramList", "0"}}},
      {app::MediaContentListUpdatedNotification,
       {},
       {{"repUpdateCurrentRecordingProgramList", "0"}}},
      {app::RecVolumeUpdateNotification, {}, {{"repPartitionListUpdated", "0"}}},
      {app::FileContentAddedNotification,
       {{app::kContentArrayKey, both}},
       {{"repUpdateContent", {{"objectId", 5}, {"updateType", 2}}},
        {"repUpdateContent", {{"objectId", 7}, {"updateType", 2}}}}},
      {app::FileContentUpdatedNotification,
       {{app::kContentArrayKey, both}},
       {{"repUpdateContent", {{"objectId", 5}, {"updateType", 2}}},
        {"repUpdateContent", {{"objectId", 7}, {"updateType", 2}}}}},
      {app::FileContentDeletedNotification,
       {{app::kContentArrayKey, both}},
       {{"repUpdateContent", {{"objectId", 5}, {"updateType", 3}}},
        {"repUpdateContent", {{"objectId", 7}, {"updateType", 3}}}}},
      {app::FileContentDeletedNotification, {}, {}},
      {app::FileContentAddedNotification, {{"other", 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notification);
    sink.clear();
    // The sink is read right after post with no wait, so these events have to be delivered before
    // post returns.
    center_.post(c.notification, {}, c.userInfo);
    std::vector<json> got;
    for (const auto& e : sink.events()) got.push_back({e["ApiName"], e["Data"]});
    EXPECT_EQ(got, c.events);
  }
}

// The four bytes encode as "/9j/" for the first three and "4A==" for the one left over. A
// recording with an empty picture fails in the same way as an unknown id, with the request's data
// sent back.
TEST_F(Contents, ThumbnailOfARecordingInBase64) {
  ContentSpec a, b;
  a.index = 5;
  b.index = 7;
  model->setContents({makeContent(a), makeContent(b)});
  model->thumbnails_[5] = {0xFF, 0xD8, 0xFF, 0xE0};
  model->thumbnails_[7] = {};
  struct Case {
    json objectId;
    const char* result;
    json thumbnail;  // null: the echo
  };
  const Case cases[] = {
      {5, "success", "/9j/4A=="}, {5.0, "success", "/9j/4A=="},
      {7, "failure", nullptr},  // an empty picture is none
      {9, "failure", nullptr},    {int64_t{4294967296} + 5, "failure", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objectId.dump());
    json data = {{"objectId", c.objectId}};
    json r = call("reqThumbnail", data);
    EXPECT_EQ(r["Result"], c.result);
    if (c.thumbnail.is_null()) {
      EXPECT_EQ(r["Data"], data);
    } else {
      EXPECT_EQ(r["Data"], json({{"objectId", c.objectId}, {"thumbnail", c.thumbnail}}));
    }
  }
  // The model is asked by file path and programme index together; "/rec/1" is the default path of
  // ContentSpec.
  EXPECT_EQ(model->log.calls()[0], "thumbnail /rec/1 5");
  // Unlike reqContentInfo, this request does not take a string of digits: "5" is an invalid id
  // here, not one that was not found.
  EXPECT_EQ(call("reqThumbnail", {{"objectId", "5"}})["Data"]["errorInfo"], "invalid objectId");
}

// The rows depend on their order, since the choice lasts from one to the next. After 2 is chosen,
// the three refused ids must leave it at 2, and only then does the last row go back to 1.
TEST_F(Contents, RecordingVolumeChosenById) {
  EXPECT_EQ(call("reqGetRecordPartitionId")["Data"], json({{"partitionId", 1}}));
  struct Case {
    json id;
    const char* result;
    uint32_t chosen;
  };
  const Case cases[] = {{2, "success", 2},
                        {3, "failure", 2},
                        {-1, "failure", 2},
                        {"1", "failure", 2},
                        {1, "success", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.dump());
    json r = call("reqSetRecordPartitionId", {{"partitionId", c.id}});
    EXPECT_EQ(r["Result"], c.result);
    EXPECT_EQ(call("reqGetRecordPartitionId")["Data"]["partitionId"], c.chosen);
  }
  EXPECT_EQ(call("reqSetRecordPartitionId", {{"partitionId", 2}})["Data"], "0");
}

}  // namespace
}  // namespace zeph::bridge::fakes
