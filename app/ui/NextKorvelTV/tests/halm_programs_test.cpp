// The bridge's programme forms, guide lists, programme search and reservation requests over a
// fake guide.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "halm_fixture.h"
#include "halm_guide_fakes.h"

namespace zeph::bridge::fakes {
namespace {

using namespace std::chrono_literals;

// Fixture for the requests answered from the guide. Its SetUp replaces the base one instead of
// calling it, because the guide has to be in the environment when the bridge is created; no forms
// are set, so the base member stays null.
class Programs : public BridgeFixture {
 public:
  void SetUp() override {
    // The counter is global and outlives a test, so it starts from 0 here for the check in
    // TearDown.
    gOffMainCalls = 0;
    model = std::make_shared<FakeModel>(list_);
    ui = std::make_shared<FakeUi>();
    guide = std::make_shared<FakeGuide>();
    HalmController::Environment env;
    env.model = model;
    env.ui = ui;
    env.guide = guide;
    env.center = &center_;
    env.applicationVersion = "0.1";
    env.vendorName = "";
    bridge = HalmController::create(env);
    bridge->setBroadcast([this](const std::string& text) { return sink(text); });
    installChannels();
  }
  void TearDown() override { EXPECT_EQ(gOffMainCalls.load(), 0); }
  // Takes the network first, as makeItem() does, while the list's own lookup takes the service
  // first.
  app::ChannelPtr channel(uint16_t onid, uint16_t sid) {
    return list_.channelWithServiceId(sid, onid);
  }
  std::shared_ptr<FakeGuide> guide;
};

// Follows the four-argument form through its sources for the name: the guide item, then the title
// passed in, then the schedule cache.
TEST_F(Programs, ProgrammeDictionaryOfAnItemATitleOrTheScheduleCache) {
  auto one = channel(0x7FE0, 0x400);
  foundation::Array extended = {extendedEntry("Cast", "A, B"), extendedEntry("Only name", nullptr),
                                extendedEntry("Staff", "C")};
  // Started 600 s before kNow and lasting 3600 s, the item ends at kNow + 3000. The second genre
  // byte and the entry without text are there to be left out of the result.
  auto item = makeItem(0x7FE0, 0x400, 0x1234, kNow - 600, 3600, "News", {0x31, 0xC5}, "Today",
                       extended, 3, 1);
  // The programme counts as previewing because its channel is made the list's current one.
  list_.setCurrentChannel(one);
  json d = bridge->createDictionaryWithChannel(one, item, std::nullopt, true);
  EXPECT_EQ(d["serviceInfo"]["serviceId"], 0x400);
  EXPECT_EQ(d["serviceInfo"]["serviceName"], "One");
  EXPECT_EQ(d["previewing"], true);
  EXPECT_EQ(d["recording"], false);
  EXPECT_EQ(d["objectId"], 0x1234);
  EXPECT_EQ(d["eventName"], "News");
  EXPECT_EQ(d["eventDescription"], "Today");
  // The type is checked apart from the value, since get<double>() would accept an integer as well.
  EXPECT_TRUE(d["startDate"].is_number_float());
  EXPECT_DOUBLE_EQ(d["startDate"].get<double>(), kNow - 600);
  EXPECT_DOUBLE_EQ(d["endDate"].get<double>(), kNow + 3000);
  // 0x31 splits into main 3 and sub 1; 0xC5 gives no entry.
  EXPECT_EQ(d["genre"], json::parse(R"([{"main": 3, "sub": 1}])"));
  EXPECT_EQ(d["freeCA"], 1);
  EXPECT_EQ(d["parentalRate"], 3);
  EXPECT_EQ(d["extendedItemInfo"], json::parse(R"([{"itemName": "Cast", "extendedText": "A, B"},
      {"itemName": "Staff", "extendedText": "C"}])"));

  // Without details: no description and no extended items; missing guide data is null.
  json plain = bridge->createDictionaryWithChannel(
      one, makeItem(0x7FE0, 0x400, 7, kNow, 0, std::nullopt), std::nullopt, false);
  for (const char* key : {"eventName", "eventDescription", "genre", "extendedItemInfo"})
    EXPECT_TRUE(plain[key].is_null()) << key;
  EXPECT_EQ(plain["objectId"], 7);

  json titled = bridge->createDictionaryWithChannel(one, nullptr, "Reserved", true);
  EXPECT_EQ(titled["eventName"], "Reserved");
  // contains() is asked first because operator[] on a json that is not const would itself add a
  // null member for a missing key.
  for (const char* key : {"objectId", "eventDescription", "startDate", "endDate", "genre", "freeCA",
                          "parentalRate", "extendedItemInfo"})
    EXPECT_TRUE(titled.contains(key) && titled[key].is_null()) << key;

  // The cache is asked only now that there is neither an item nor a title.
  guide->names[0x400] = "From the cache";
  EXPECT_EQ(bridge->createDictionaryWithChannel(one, nullptr, std::nullopt, true)["eventName"],
            "From the cache");
  // An entry without a name must come out as null, unlike a service with no entry at all, whose
  // name is the empty string.
  guide->names[0x400] = std::nullopt;
  EXPECT_TRUE(
      bridge->createDictionaryWithChannel(one, nullptr, std::nullopt, true)["eventName"].is_null());

  // Without a channel the result is an empty object, even when an item is given.
  EXPECT_TRUE(bridge->createDictionaryWithChannel(nullptr, item, std::nullopt, true).empty());
}

// Compares the two overloads' "recording" flag. Both follow the recorder's guide item, but they
// differ when there is none: the programme form marks nothing, and the preview form goes by the
// last channel.
TEST_F(Programs, RecordingIsTheRecordersChannelOrTheLastOneInEitherSegment) {
  // "one" and "seg" are the full-seg and one-seg services of the same network, so they are marked
  // together; "bs" is unrelated to them.
  const std::map<std::string, app::ChannelPtr> channels = {
      {"one", channel(0x7FE0, 0x400)}, {"seg", channel(0x7FE0, 0x5A8)}, {"bs", channel(4, 101)}};
  ASSERT_TRUE(channels.at("one") && channels.at("seg") && channels.at("bs"));
  const std::map<std::string, app::EPGItemPtr> items = {
      {"one", makeItem(0x7FE0, 0x400, 1, kNow, 60, "News")},
      {"seg", makeItem(0x7FE0, 0x5A8, 1, kNow, 60, "News")},
      {"bs", makeItem(4, 101, 1, kNow, 60, "BS news")}};
  // The channels marked as recorded, by the programme form and by the preview form.
  struct Case {
    bool recording;
    const char* item;  // the recorder's guide item's channel ("" for none)
    const char* last;
    std::set<std::string> programme, preview;
  };
  // In the second row the last channel is "one" but only "bs" is marked: while the recorder has an
  // item, the last channel does not count. The first row shows that an item alone is not enough
  // when the model is not recording.
  const Case cases[] = {
      {false, "bs", "one", {}, {}},
      {true, "bs", "one", {"bs"}, {"bs"}},
      // The player changed segment by itself: the service shown is the one recorded.
      {true, "one", "seg", {"one", "seg"}, {"one", "seg"}},
      {true, "seg", "one", {"one", "seg"}, {"one", "seg"}},
      // Without a recorder item the preview form falls back on the last channel.
      {true, "", "one", {}, {"one", "seg"}},
      {true, "", "bs", {}, {"bs"}},
  };
  for (const auto& c : cases) {
    model->recording_ = c.recording;
    model->lastChannel_ = channels.at(c.last);
    guide->recorderItem = *c.item ? items.at(c.item) : nullptr;
    SCOPED_TRACE(testing::Message() << c.recording << " item " << c.item << " last " << c.last);
    for (const auto& [name, ch] : channels) {
      // A null item with the fixed title "t" keeps the flag independent of the programme shown, so
      // only the channel and the recorder decide.
      EXPECT_EQ(bridge->createDictionaryWithChannel(ch, nullptr, "t", false)["recording"],
                c.programme.count(name) == 1)
          << "programme of " << name;
      // The extra nullopt, an absent event, is what selects the preview overload here.
      EXPECT_EQ(
          bridge->createDictionaryWithChannel(ch, std::nullopt, nullptr, "t", false)["recording"],
          c.preview.count(name) == 1)
          << "preview of " << name;
    }
  }
}

// Covers the five-argument form, which takes an event as well as a guide item: first how the name
// is chosen, then the other fields, then the case without an event.
TEST_F(Programs, PreviewFormTakesTheEventBeforeTheGuideItem) {
  auto one = channel(0x7FE0, 0x400);      // service name "One"
  auto unnamed = channel(0x7FE8, 0x408);  // no service name
  // The item ends at kNow - 60 + 1800 = kNow + 1740, the end expected further down when the event
  // has none of its own.
  auto item = makeItem(0x7FE0, 0x400, 0x55, kNow - 60, 1800, "Guide name", {0x12}, "Guide text",
                       {extendedEntry("G", "g")}, 4, 1);
  auto event = [](std::optional<std::string> name) {
    app::Event e;
    e.eventName = std::move(name);
    return e;
  };
  struct NameCase {
    app::ChannelPtr channel;
    std::optional<std::string> eventName;
    bool withItem;
    json expected;
  };
  // The event's name gives way when it is missing, empty or a leading part of the service name;
  // "One more" is longer than "One" and stays. In the row without an item the result is null and
  // not the empty string, so the schedule cache is not asked when there is an event.
  const NameCase names[] = {
      {one, "Evening", true, "Evening"},
      {one, "One", true, "Guide name"},  // named like the service
      {one, "On", true, "Guide name"},   // a leading part of it
      {one, "", true, "Guide name"},     // empty
      {one, "One more", true, "One more"},
      {one, std::nullopt, true, "Guide name"},
      {one, "One", false, nullptr},
      {unnamed, "Evening", true, "Guide name"},  // the channel has no name
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.eventName.value_or("(none)"));
    json d = bridge->createDictionaryWithChannel(c.channel, event(c.eventName),
                                                 c.withItem ? item : nullptr, std::nullopt, true);
    EXPECT_EQ(d["eventName"], c.expected);
  }

  app::Event e;
  e.eventId = 0x99;
  e.eventName = "Evening";
  e.startDate = kNow - 30;
  e.duration = 0;
  e.rating = 2;
  // Only the first and last blocks have exactly three parts, so B/C and F/G are kept, "D***E" is
  // dropped, and the item's own G/g entry is not used.
  e.extendedDescription = "A***B***C\n\nD***E\n\n***F***G";
  json d = bridge->createDictionaryWithChannel(one, e, item, std::nullopt, true);
  EXPECT_EQ(d["objectId"], 0x99);
  EXPECT_DOUBLE_EQ(d["startDate"].get<double>(), kNow - 30);
  EXPECT_TRUE(d["endDate"].is_null());  // duration 0, although the item has an end
  EXPECT_EQ(d["parentalRate"], 2);
  // The event has no description, genre or pay flag set here, so these come from the item although
  // the event supplies the id, times and rating.
  EXPECT_EQ(d["eventDescription"], "Guide text");
  EXPECT_EQ(d["genre"], json::parse(R"([{"main": 1, "sub": 2}])"));
  EXPECT_EQ(d["freeCA"], 1);
  EXPECT_EQ(d["extendedItemInfo"], json::parse(R"([{"itemName": "B", "extendedText": "C"},
      {"itemName": "F", "extendedText": "G"}])"));
  // The picture belongs to the form without an event; with one, the key is missing and not merely
  // null.
  EXPECT_FALSE(d.contains("thumbnailInfo"));

  // An event without its own fields takes the item's.
  app::Event bare;
  // Each field falls back on its own: id 0x55, rating 4, the item's end and its extended entry.
  d = bridge->createDictionaryWithChannel(one, bare, item, std::nullopt, true);
  EXPECT_EQ(d["objectId"], 0x55);
  EXPECT_EQ(d["parentalRate"], 4);
  EXPECT_DOUBLE_EQ(d["endDate"].get<double>(), kNow + 1740);
  EXPECT_EQ(d["extendedItemInfo"], json::parse(R"([{"itemName": "G", "extendedText": "g"}])"));
  // With an empty event and no item there is nothing left to fall back on, so the fields are null.
  d = bridge->createDictionaryWithChannel(one, bare, nullptr, std::nullopt, true);
  for (const char* key : {"objectId", "eventName", "startDate", "endDate", "parentalRate", "genre",
                          "freeCA", "extendedItemInfo"})
    EXPECT_TRUE(d[key].is_null()) << key;

  // Without an event: the item's or the cache's name and the cache's picture.
  guide->pictures[0x400] = {0xFF, 0xD8, 0xFF};
  // Here the item lends only its name; its id and start are not used, as the two null checks below
  // show.
  d = bridge->createDictionaryWithChannel(one, std::nullopt, item, std::nullopt, true);
  EXPECT_EQ(d["eventName"], "Guide name");
  EXPECT_TRUE(d["objectId"].is_null());
  EXPECT_TRUE(d["startDate"].is_null());
  // The picture travels as base64: the three bytes FF D8 FF become the four characters "/9j/",
  // with no padding.
  EXPECT_EQ(d["thumbnailInfo"], json::parse(R"({"thumbnail": "/9j/", "mediaType": 0})"));
  // This service has no entry in the fake's maps, so the name is the empty string, and the picture
  // is a null member that is still present.
  d = bridge->createDictionaryWithChannel(unnamed, std::nullopt, nullptr, std::nullopt, true);
  EXPECT_EQ(d["eventName"], "");
  EXPECT_TRUE(d.contains("thumbnailInfo") && d["thumbnailInfo"].is_null());
}

// The splitter is static and needs no guide. Blocks are separated by an empty line and parts by
// "***"; a block counts only with exactly three parts, of which the first is thrown away.
TEST_F(Programs, ExtendedDescriptionSplitter) {
  // Empty parts count: "***B***" has three and yields an empty text. Four parts yield nothing, the
  // empty blocks made by repeated line breaks are skipped, and a single line break stays inside
  // the text.
  const std::pair<const char*, const char*> cases[] = {
      {"", "[]"},
      {"A***B***C", R"([{"itemName": "B", "extendedText": "C"}])"},
      {"A***B***C***D", "[]"},
      {"***B***", R"([{"itemName": "B", "extendedText": ""}])"},
      {"\n\n\n\nX***Y***Z\n\n", R"([{"itemName": "Y", "extendedText": "Z"}])"},
      {"a***b***c\n\nd***e***f", R"([{"itemName": "b", "extendedText": "c"},
           {"itemName": "e", "extendedText": "f"}])"},
      {"a***b***c\nd", R"([{"itemName": "b", "extendedText": "c\nd"}])"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(HalmController::extendedItemsOfDescription(text), json::parse(expected)) << text;
}

// The reply has one entry for each checked channel of the type, whether or not something is on air
// there, so the number of entries depends on the channel list and not on the guide.
TEST_F(Programs, CurrentProgrammesPerCheckedChannelOfTheType) {
  auto news = makeItem(0x7FE0, 0x400, 0x10, kNow - 60, 600, "News");
  auto bsShow = makeItem(4, 101, 0x20, kNow - 60, 600, "BS show");
  auto onesegShow = makeItem(0x7FE0, 0x5A8, 0x30, kNow - 60, 600, "Small");
  guide->current = {news, bsShow, onesegShow};
  // The second terrestrial channel has no item on air, so its name has to come from the cache.
  guide->names[0x408] = "Cached";
  struct Case {
    uint32_t type;
    std::vector<std::pair<int, json>> entries;  // service id, name
  };
  // Type 1 leaves the one-seg service to type 6, and type 2 leaves out the unchecked 102. Channel
  // 201 has neither an item nor a cached name but still gets its entry, with an empty name.
  const Case cases[] = {
      {1, {{0x400, "News"}, {0x408, "Cached"}}},
      {2, {{101, "BS show"}}},
      {3, {{201, ""}}},
      {6, {{0x5A8, "Small"}}},
      {4, {}},
      {5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    json reply = call("reqCurrentProgramList", {{"broadcastType", c.type}});
    ASSERT_EQ(reply["Result"], "success");
    // Stops the test on a wrong count, because the loop below indexes the reply by the expected
    // entries.
    ASSERT_EQ(reply["Data"].size(), c.entries.size()) << reply.dump();
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(reply["Data"][i]["serviceInfo"]["serviceId"], c.entries[i].first);
      EXPECT_EQ(reply["Data"][i]["eventName"], c.entries[i].second);
      EXPECT_TRUE(reply["Data"][i].contains("thumbnailInfo"));
    }
  }
  // A type sent as text is refused and not converted.
  EXPECT_EQ(call("reqCurrentProgramList", {{"broadcastType", "1"}})["Result"], "failure");
}

TEST_F(Programs, ProgramListOfADayAndProgramInfoByReference) {
  // Event id 0x10 is used by two services on purpose, so that looking it up by reference has to
  // take the service into account.
  guide->days[0] = {makeItem(0x7FE0, 0x400, 0x10, kNow, 600, "Ten", {}, "ten's text"),
                    app::EPGItem::placeholder(kNow + 600, 600),
                    makeItem(0x7FE8, 0x408, 0x10, kNow, 600, "Other ten"),
                    makeItem(4, 101, 0x11, kNow, 600, "BS")};
  guide->days[3] = {makeItem(0x7FE0, 0x400, 0x12, kNow + 3 * 86400, 600, "Later")};
  json reply = call("reqGetProgramList", {{"broadcastType", 1}, {"dateSegment", 0}});
  ASSERT_EQ(reply["Result"], "success");
  ASSERT_EQ(reply["Data"].size(), 2u);  // the placeholder has no channel
  EXPECT_EQ(reply["Data"][0]["eventName"], "Ten");
  EXPECT_TRUE(reply["Data"][0]["eventDescription"].is_null());  // no details in lists
  EXPECT_EQ(reply["Data"][1]["serviceInfo"]["serviceId"], 0x408);
  EXPECT_EQ(call("reqGetProgramList", {{"broadcastType", 2}, {"dateSegment", 0}})["Data"].size(),
            1u);
  // 255 takes all waves: of the day's four items only the placeholder is missing.
  EXPECT_EQ(call("reqGetProgramList", {{"broadcastType", 255}, {"dateSegment", 0}})["Data"].size(),
            3u);
  EXPECT_EQ(
      call("reqGetProgramList", {{"broadcastType", 1}, {"dateSegment", 3}})["Data"][0]["eventName"],
      "Later");
  // A day without items is a success with an empty array, not an error.
  EXPECT_EQ(call("reqGetProgramList", {{"broadcastType", 1}, {"dateSegment", 5}})["Data"],
            json::array());

  struct Case {
    json objectId;
    json name;  // null: not found
  };
  // A reference carries the service in its upper 16 bits and the event in its lower 16: (0x408 <<
  // 16) | 0x10 is 0x04080010. A negative number is read as its 32-bit pattern, while one that
  // needs more than 32 bits, or a text, is refused.
  const Case cases[] = {
      {0x10, "Ten"},                        // service 0: the first checked channel with it
      {(0x408 << 16) | 0x10, "Other ten"},  // the service named
      {(0x400 << 16) | 0x10, "Ten"},
      {(101 << 16) | 0x11, "BS"},
      {0x11, "BS"},
      {(0x408 << 16) | 0x11, nullptr},  // not of that service
      {0x77, nullptr},
      {-65536 + 0x10, nullptr},  // 0xFFFF0010: service 0xFFFF
      {int64_t{4294967296} + 0x10, "invalid"},
      {"16", "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objectId.dump());
    json r = call("reqProgramInfo", {{"objectId", c.objectId}});
    // "invalid" is a marker in the table for a refused reference, not a programme name to expect.
    if (c.name == "invalid") {
      EXPECT_EQ(r["Result"], "failure");
      EXPECT_EQ(r["Data"]["errorInfo"], "invalid objectId");
    } else if (c.name.is_null()) {
      // A well-formed reference that finds nothing fails with the id sent back, which sets it
      // apart from a refused one with its errorInfo.
      EXPECT_EQ(r["Result"], "failure");
      EXPECT_EQ(r["Data"], json({{"objectId", c.objectId}}));
    } else {
      EXPECT_EQ(r["Result"], "success");
      EXPECT_EQ(r["Data"]["eventName"], c.name);
    }
  }
  // The single programme comes with its details, which the day's list above left null for the same
  // item.
  EXPECT_EQ(call("reqProgramInfo", {{"objectId", 0x10}})["Data"]["eventDescription"], "ten's text");
}

// The list requests succeed with nothing in them; asking for, setting or changing a single
// reservation fails and returns the request's data unchanged.
TEST_F(Programs, ReservationRequestsReserveNothing) {
  struct Case {
    const char* api;
    json data;
    const char* result;
    json reply;  // null: the request's own data
  };
  const Case cases[] = {
      {"reqCurrentRecordingProgramList", {{"broadcastType", 1}}, "success", json::array()},
      {"reqGetReservationList", {{"searchId", 3}}, "success", json::array()},
      {"reqReservationInfo", {{"objectId", 5}}, "failure", nullptr},
      {"reqSetProgramReservation",
       {{"recordTargetId", 0x10}, {"reserveDayOfWeek", {1, 2}}, {"recordQuality", 1}},
       "failure",
       nullptr},
      {"reqChangeProgramReservation",
       {{"objectId", 2}, {"reserveDayOfWeek", nullptr}},
       "failure",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    json r = call(c.api, c.data);
    EXPECT_EQ(r["Result"], c.result);
    EXPECT_EQ(r["Data"], c.reply.is_null() ? c.data : c.reply);
  }
  // A negative id is refused here, whereas reqProgramInfo reads it as a 32-bit pattern.
  EXPECT_EQ(call("reqReservationInfo", {{"objectId", -1}})["Data"]["errorInfo"],
            "invalid objectId");
}

// Checks how the chosen days become a repeat count and a mask with one bit for each weekday,
// Sunday being bit 0.
TEST_F(Programs, ReservationDictionaryAndWeekdays) {
  auto item = makeItem(4, 101, 0x20, kNow, 1800, "BS show");
  struct Case {
    json days;  // null: none
    int repeatCount;
    int weekDay;
  };
  // Monday to Friday is 2 + 4 + 8 + 16 + 32 = 62, Saturday adds 64 and Sunday 1. Other sets of
  // several days, such as {0, 6}, give 0. A single day is shifted by its value modulo 32, so 33
  // acts like 1 and gives 2.
  const Case cases[] = {
      {{3}, 0, 8},
      {{1, 2, 3, 4, 5}, 0, 62},
      {{1, 2, 3, 4, 5, 6}, 0, 126},
      {{0, 1, 2, 3, 4, 5, 6}, 0, 127},
      {{0, 6}, 0, 0},
      {{0, 2, 4}, 0, 0},
      {{33}, 0, 2},
      {{8}, 0, 0},  // 1 << 8 kept to 8 bits
      {json::array(), 1, 4},
      {nullptr, 1, 4},  // the start's weekday: Tuesday
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days.dump());
    // A null pointer means that no days were sent; it must give the same result as a pointer to an
    // empty array, which is a separate row.
    json d = bridge->createProgramReservationDictionaryWithEpgItem(
        item, c.days.is_null() ? nullptr : &c.days);
    EXPECT_EQ(d["repeatCount"], c.repeatCount);
    EXPECT_EQ(d["repeatWeekDay"], c.weekDay);
  }
  json d = bridge->createProgramReservationDictionaryWithEpgItem(item, nullptr);
  // The whole object is compared, so a member added to or removed from the dictionary fails here.
  // Event id 0x20 appears as 32.
  EXPECT_EQ(d, json::parse(R"({"title": "BS show", "desiredPriority": 0, "eventId": 32,
      "startTime": 1797336000.0, "duration": 1800, "originalNetworkId": 4,
      "transportStreamId": 4, "serviceId": 101, "broadcastWave": 1, "timeMigration": 1,
      "repeatCount": 1, "repeatWeekDay": 4})"));
  // An item without a channel, name or start leaves those members out.
  d = bridge->createProgramReservationDictionaryWithEpgItem(makeItem(9, 9, 1, 0, 0, std::nullopt),
                                                            nullptr);
  EXPECT_FALSE(d.contains("title"));
  EXPECT_FALSE(d.contains("serviceId"));
  // Without an item the dictionary is empty, without even the members that have fixed values.
  EXPECT_TRUE(bridge->createProgramReservationDictionaryWithEpgItem(nullptr, nullptr).empty());
}

// Checks the weekday of the start against Python's time zone data, so the expected values do not
// come from the same arithmetic as the bridge's.
TEST_F(Programs, WeekdaysInJapanTimeAgreeWithPython) {
  // Instants around the Japan-time midnight and across a year.
  std::vector<double> dates;
  // Japan is nine hours ahead of UTC, so its midnight falls at 15:00 UTC. For the two bases that
  // are UTC midnights, 951782400 and 4102444800, the offsets give the last second before a
  // Japanese midnight and the midnight itself. In all there are 4 x 5 = 20 instants.
  for (double base : {kNow, 1700000000.0, 951782400.0, 4102444800.0})
    for (double offset : {-9 * 3600.0 - 1, -9 * 3600.0, 15 * 3600.0 - 1, 15 * 3600.0, 0.0})
      dates.push_back(base + offset);
  // isoweekday() counts Monday as 1 and Sunday as 7; modulo 7 makes Sunday 0, so Tuesday gives 1
  // << 2 = 4, the same mask the bridge builds.
  std::string script =
      "import sys, datetime, zoneinfo\n"
      "z = zoneinfo.ZoneInfo('Asia/Tokyo')\n"
      "for line in sys.stdin:\n"
      "    d = datetime.datetime.fromtimestamp(float(line), z)\n"
      "    print(1 << ((d.isoweekday()) % 7))\n";
  std::string input;
  for (double d : dates) input += std::to_string(d) + "\n";
  auto r = zeph::test::run({"python3", "-c", script}, input);
  // The test needs python3 with the Asia/Tokyo zone; without them it fails and is not skipped.
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  for (double d : dates) {
    // If the script printed too few lines, the value left here is no weekday bit and the
    // comparison fails.
    int expected = -1;
    out >> expected;
    auto item = makeItem(4, 101, 1, d, 60, "x");
    EXPECT_EQ(bridge->createProgramReservationDictionaryWithEpgItem(item, nullptr)["repeatWeekDay"],
              expected)
        << std::to_string(d);
  }
}

// Of the five notifications only two may lead to an event: types 0 and 4 are dropped, and so is
// the one without an id.
TEST_F(Programs, ReservationEventOneSecondLater) {
  bridge->notifyRepUpdateReservations(0, "1f");
  bridge->notifyRepUpdateReservations(4, "1f");
  bridge->notifyRepUpdateReservations(2, std::nullopt);
  // The id is read as hexadecimal up to the first character that does not fit: "0x1fz" gives 0x1f
  // = 31, and "zz" on the next line gives 0, which is still sent.
  bridge->notifyRepUpdateReservations(2, "0x1fz");
  bridge->notifyRepUpdateReservations(3, "zz");
  // One millisecond short of the delay nothing may have been sent; the next step completes the
  // second.
  advance(999ms);
  EXPECT_TRUE(sink.events().empty());
  advance(1ms);
  ASSERT_TRUE(sink.waitFor(2));
  std::vector<json> data;
  for (const auto& e : sink.events()) {
    EXPECT_EQ(e["ApiName"], "repUpdateReservations");
    data.push_back(e["Data"]);
  }
  // Both events fall due at the same instant, so the test sorts them by type and does not rely on
  // the order in which they arrive.
  std::sort(data.begin(), data.end(),
            [](const json& a, const json& b) { return a["updateType"] < b["updateType"]; });
  EXPECT_EQ(data[0], json::parse(R"({"updateType": 2, "objectIds": [31]})"));
  EXPECT_EQ(data[1], json::parse(R"({"updateType": 3, "objectIds": [0]})"));
}

// Walks one condition through its life: none at first, then registered, listed exactly as it was
// sent, and used by a search that names its key.
TEST_F(Programs, SearchConditionIsKeptAndTheKeyMustMatch) {
  EXPECT_EQ(call("reqProgramSearchConditions")["Data"], json::array());
  guide->days[0] = {makeItem(0x7FE0, 0x400, 1, kNow, 600, "Drama", {0x30})};
  json condition = {{"key", "k1"}, {"genre", {{"main", 3}}}, {"broadcastType", 1}};
  EXPECT_EQ(call("reqRegistProgramSearchCondition", condition)["Data"], json({{"updateType", 1}}));
  json r = call("reqProgramSearchConditions");
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], json::array({condition}));
  EXPECT_EQ(call("reqSearchProgramList", {{"searchKey", "k1"}})["Data"].size(), 1u);
  // A key that does not match is a successful search with no results, while a key that is not
  // text, as below, is a failure.
  r = call("reqSearchProgramList", {{"searchKey", "k2"}});
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], json::array());
  EXPECT_EQ(call("reqSearchProgramList", {{"searchKey", 1}})["Result"], "failure");
}

// Builds the same programmes twice, as guide items and as JSON for a Python script with its own
// filter, then runs every condition through both and compares the results.
TEST_F(Programs, SearchEqualsAnIndependentFilter) {
  // Eight days of programmes on every channel of the list, genres and texts varied, some ended.
  std::vector<std::pair<uint16_t, uint16_t>> services = {
      {0x7FE0, 0x400}, {0x7FE0, 0x5A8}, {0x7FE8, 0x408}, {4, 101}, {4, 102}, {6, 201}, {9, 9}};
  const char* names[] = {"Morning News", "news at noon", "Drama: Sea",
                         "Sports live",  "Anime",        "Movie night"};
  const char* descriptions[] = {"", "The news of the day", "A sea story", "baseball"};
  json fixtureDays = json::array();
  uint16_t eventId = 1;
  for (size_t day = 0; day < 8; ++day) {
    app::EPGItemList items;
    json dayJson = json::array();
    for (size_t s = 0; s < services.size(); ++s) {
      for (int k = 0; k < 4; ++k) {
        // Each programme lasts 3000 s. On day 0 those with k = 0 and k = 1 are over before kNow
        // (the latest ends 240 s before it), and those with k = 2 start at kNow or up to 360 s
        // later.
        const double start = kNow - 7200 + day * 86400.0 + k * 3600.0 + s * 60;
        const int n = static_cast<int>(eventId);
        std::vector<int> genres;
        // Every fifth programme lacks an ordinary genre. Every fourth has 0xC1 put in front, so
        // the main genre has to be found behind it: n = 8 gives {0xC1, 0x12}, main 1. For n = 20
        // only 0xC1 is left.
        if (n % 5 != 0) genres.push_back(((n % 7) << 4) | (n % 3));
        if (n % 4 == 0) genres.insert(genres.begin(), 0xC1);
        const char* name = names[n % 6];
        const char* description = descriptions[n % 4];
        foundation::Array extended;
        json extendedJson = json::array();
        // Some words occur only in the extended texts of certain programmes, so a search that
        // looked at names and descriptions alone would differ from the script.
        if (n % 3 == 0) {
          extended.push_back(extendedEntry("Cast", n % 2 ? "Sea Lion" : "news anchor"));
          extendedJson.push_back({{"name", "Cast"}, {"text", n % 2 ? "Sea Lion" : "news anchor"}});
        }
        auto item = makeItem(services[s].first, services[s].second, eventId, start, 3000, name,
                             genres, description, extended);
        items.push_back(item);
        // The genre bytes go to the script unfiltered, 0xC1 included, so that it has to apply the
        // rule for them itself.
        dayJson.push_back({{"onid", services[s].first},
                           {"sid", services[s].second},
                           {"eventId", eventId},
                           {"start", start},
                           {"duration", 3000},
                           {"genres", genres},
                           {"name", name},
                           {"description", description},
                           {"items", extendedJson}});
        // Ids run from 1 to 224 over all days and services and never repeat, so a result names
        // exactly one programme.
        ++eventId;
      }
    }
    guide->days[day] = items;
    fixtureDays.push_back(dayJson);
  }
  // Gives the channels as [network, service] pairs in list order; the script gets the checked
  // channels from the list and does not have to know them itself.
  auto pairs = [](const app::ChannelArray& list) {
    json out = json::array();
    for (const auto& c : list) out.push_back({c->originalNetworkId(), c->serviceId()});
    return out;
  };
  json conditions = json::array();
  // 5 types x 4 genres x 6 keyword sets make 120 conditions. Among them are a genre too large for
  // one byte (0x105), an absent and an empty keyword list, an empty word, and the same word in
  // both cases.
  for (int type : {1, 2, 3, 4, 0})
    for (int genre : {0, 3, 255, 0x105})
      for (json keywords : {json(), json::array(), json::array({""}), json::array({"news"}),
                            json::array({"Sea", "news"}), json::array({"NEWS"})}) {
        // Every condition has the same key, so each search must use the one registered last.
        json c = {{"key", "k"}, {"genre", {{"main", genre}}}, {"broadcastType", type}};
        if (!keywords.is_null()) c["keywords"] = keywords;
        conditions.push_back(c);
      }
  json fixture = {{"now", kNow},
                  {"days", fixtureDays},
                  {"checked",
                   {{"TR", pairs(list_.checkedChannelListTR())},
                    {"BS", pairs(list_.checkedChannelListBS())},
                    {"CS", pairs(list_.checkedChannelListCS())}}},
                  {"conditions", conditions}};
  auto script = zeph::test::source_dir() / "app/ui/NextKorvelTV/tests/search_filter.py";
  auto r = zeph::test::run({"python3", script.string()}, fixture.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  json expected = json::parse(r.out);
  // Checked before the loop, which reads expected[i] for each condition.
  ASSERT_EQ(expected.size(), conditions.size());
  size_t nonEmpty = 0;
  for (size_t i = 0; i < conditions.size(); ++i) {
    SCOPED_TRACE(conditions[i].dump());
    ASSERT_EQ(call("reqRegistProgramSearchCondition", conditions[i])["Result"], "success");
    json reply = call("reqSearchProgramList", {{"searchKey", "k"}});
    ASSERT_EQ(reply["Result"], "success");
    json got = json::array();
    for (const auto& d : reply["Data"]) {
      // Service and event ids are collected in reply order, and comparing arrays compares the
      // order too: the right programmes in the wrong order would fail.
      got.push_back({d["serviceInfo"]["serviceId"], d["objectId"]});
      EXPECT_TRUE(d.contains("eventDescription"));
    }
    EXPECT_EQ(got, expected[i]);
    if (!got.empty()) ++nonEmpty;
  }
  // The fixture exercises the filter: most conditions find something, some nothing.
  EXPECT_GT(nonEmpty, conditions.size() / 2);
  EXPECT_LT(nonEmpty, conditions.size());
}

// The two events draw on different sources for the same channel: the preview takes the event's
// name and id, while the standby takes the guide item on air, as no item is passed to it.
TEST_F(Programs, EventsUseTheGuideForms) {
  auto one = channel(0x7FE0, 0x400);
  guide->current = {makeItem(0x7FE0, 0x400, 0x10, kNow - 60, 600, "News")};
  app::Event e;
  e.eventName = "Evening news";
  e.eventId = 0x11;
  guide->event = e;
  bridge->notifyRepPreviewProgramUpdate(one);
  bridge->notifyRepProgramStandby(one, nullptr);
  ASSERT_TRUE(sink.waitFor(2));
  auto events = sink.events();
  EXPECT_EQ(events[0]["ApiName"], "repPreviewProgramUpdate");
  EXPECT_EQ(events[0]["Data"]["eventName"], "Evening news");
  EXPECT_EQ(events[0]["Data"]["objectId"], 0x11);
  EXPECT_EQ(events[1]["ApiName"], "repProgramStandby");
  EXPECT_EQ(events[1]["Data"]["eventName"], "News");
  // A live channel is announced as type 1; the playback tests expect 2 for a recording.
  EXPECT_EQ(events[1]["Data"]["programType"], 1);
}

// The model tells a selection with a channel made from its selection record, which has no names:
// the programme sent to the page has the list's service name, and the event's name (an event is
// named like its service only when the receiver knows no better).
TEST_F(Programs, ASelectedChannelWithoutNamesIsSentWithTheListsNames) {
  auto one = channel(0x7FE0, 0x400);  // service name "One"
  app::Event e;
  e.eventName = "Evening news";
  e.eventId = 0x11;
  guide->event = e;
  const app::ChannelPtr record = app::Channel::channelWithChannelInfo(one->channelInfo());
  // A precondition: if the record had a name of its own, the test could not show that the name
  // comes from the list.
  ASSERT_FALSE(record->serviceName());
  center_.post(app::kDidSelectChannelNotification, {},
               {{"Channel", app::channelValue(record)}, {"err", 0}});
  advance(1000ms);
  // The guide form reads the event on the main executor, which this thread runs.
  for (int i = 0; i < 500 && sink.events().empty(); ++i) {
    // The blocks have to be run from here while waiting, as nobody else runs them. The loop gives
    // up after 500 rounds of 10 ms, about 5 s, and the assertion below then fails.
    main_.runPending();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(sink.events().empty());
  const json event = sink.events()[0];
  ASSERT_EQ(event["ApiName"], "repPreviewProgramUpdate");
  EXPECT_EQ(event["Data"]["serviceInfo"]["serviceName"], "One");
  EXPECT_EQ(event["Data"]["serviceInfo"]["digitalNumber"], 11);
  EXPECT_EQ(event["Data"]["eventName"], "Evening news");
}

// Four threads send requests at once while this thread plays the main executor; afterwards a
// delayed event is left pending across a shutdown.
TEST_F(Programs, FourPagesAskWhileTheMainThreadRunsAndShutdownDropsThePendingEvent) {
  // Both items have main genre 3, so the search registered below finds one and each of the four
  // requests can succeed.
  guide->days[0] = {makeItem(0x7FE0, 0x400, 0x10, kNow, 600, "News", {0x31}),
                    makeItem(4, 101, 0x11, kNow, 600, "BS", {0x31})};
  guide->current = guide->days[0];
  // The recorder is on the BS item, so each preview event for channel 4/101 must say that it is
  // recording, whichever thread caused it.
  guide->recorderItem = guide->days[0][1];
  model->recording_ = true;
  ASSERT_EQ(call("reqRegistProgramSearchCondition",
                 {{"key", "k"}, {"genre", {{"main", 3}}}, {"broadcastType", 1}})["Result"],
            "success");
  const std::vector<json> requests = {
      {{"ApiName", "reqCurrentProgramList"}, {"Data", {{"broadcastType", 1}}}},
      {{"ApiName", "reqGetProgramList"}, {"Data", {{"broadcastType", 255}, {"dateSegment", 0}}}},
      {{"ApiName", "reqProgramInfo"}, {"Data", {{"objectId", 0x11}}}},
      {{"ApiName", "reqSearchProgramList"}, {"Data", {{"searchKey", "k"}}}},
  };
  std::atomic<int> done{0}, good{0};
  std::vector<std::thread> pages;
  for (int p = 0; p < 4; ++p) {
    pages.emplace_back([&, p] {
      for (int i = 0; i < 50; ++i) {
        // Each page starts at a different request, so different kinds overlap: page 0 begins with
        // the current programmes while page 3 begins with the search.
        json e = requests[(p + i) % requests.size()];
        e["SessionId"] = i;
        // Goes straight to the bridge, because the fixture's request() stores into lastAfter,
        // which the threads would otherwise all write at once.
        WebSocketReply reply = bridge->makeSendData(e.dump());
        if (reply.text && json::parse(*reply.text)["Result"] == "success") ++good;
        if (i % 10 == 0) bridge->notifyRepPreviewProgramUpdate(channel(4, 101));
      }
      ++done;
    });
  }
  // The pages' requests wait for blocks on the main executor, so it has to keep running until all
  // four are done; joining the threads first could wait for ever.
  while (done < 4) {
    main_.runPending();
    std::this_thread::yield();
  }
  for (auto& t : pages) t.join();
  // 4 pages x 50 requests, none of which may fail.
  EXPECT_EQ(good.load(), 200);
  for (const auto& e : sink.events()) EXPECT_EQ(e["Data"]["recording"], true);
  // The event is due one second later; the shutdown comes before that, and moving the clock 2 s
  // past it must not send the event after all.
  bridge->notifyRepUpdateReservations(1, "2");
  bridge->shutdown();
  advance(2s);
  for (const auto& e : sink.events()) EXPECT_NE(e["ApiName"], "repUpdateReservations");
}

}  // namespace
}  // namespace zeph::bridge::fakes
