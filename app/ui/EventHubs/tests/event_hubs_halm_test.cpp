// The application's usage events: the blocks as tables, dates against python3's zoneinfo in
// Japan time whatever the machine's zone, the events a session's notifications send to a local
// HTTPS server in order, and notifications from four threads handled in their arrival order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "EventHubsSenderHalm.h"
#include "UserDefaults.h"
#include "UserDefaultsKeys.h"
#include "app/common/Model/Control/Control.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Model/Playback/RecPlayController.h"
#include "local_http_server.h"
#include "platform/foundation/settings_store.h"
#include "platform/net/http_client.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Only the two ids are filled in, which is enough for the service block; the other fields of
// ChannelInfo keep their defaults.
ChannelPtr makeChannel(uint16_t onid, uint16_t sid) {
  ChannelInfo info;
  info.originalNetworkId = onid;
  info.serviceId = sid;
  return std::make_shared<Channel>(info);
}

// start is in Unix seconds and duration in seconds. ca and rating are parameters because the tests
// vary the free_CA_mode and parental_rating texts; the network and service ids are fixed, whatever
// channel a test pairs the item with.
EPGItemPtr makeItem(uint16_t eventId, double start, int64_t duration, int ca, int rating) {
  // In the content block each genre byte is split into its high and low four bits: 0x31 gives "3"
  // and "1", 0x72 gives "7" and "2". The block expected below has no entry for 0xC5, so the middle
  // byte checks that one genre can be left out without losing the one after it.
  foundation::Array genres{0x31, 0xC5, 0x72};
  // The second item has no text, and the extended_event expected below lists the first item alone.
  foundation::Array items{foundation::Dictionary{{"name", "出演"}, {"text", "ゼフ"}},
                          foundation::Dictionary{{"name", "only a name"}}};
  foundation::Dictionary info{{"startTime", foundation::Date{start}},
                              {"duration", duration},
                              {"exist", 1},
                              {"eventId", eventId},
                              {"originalNetworkId", 32736},
                              {"serviceId", 1024},
                              {"rating", rating},
                              {"ca_pay_service", ca},
                              {"eventName", "ニュース"},
                              {"eventDescription", "今日の話題"},
                              {"genres", genres},
                              {"items", items}};
  return EPGItem::epgItemWithInfo(info);
}

// The two parameters are in milliseconds, while the record times set below are in Unix seconds.
// The entry is value-initialised, so whatever is not set here is zero or empty.
FileContentPtr makeContent(uint32_t index, uint64_t durationMs, uint64_t resumeMs) {
  RDefs_SdProgramInfo e{};
  e.programIndex = index;
  e.watched = 1;
  e.durationMsec = durationMs;
  e.resumeMsec = resumeMs;
  const char* title = "録画";
  e.title.type = 1;
  // Copying at most one byte less than the array into a zeroed entry keeps a terminator at the end
  // even if the text were cut. The length set next counts bytes, not characters.
  std::strncpy(e.title.text, title, sizeof e.title.text - 1);
  e.title.length = static_cast<uint32_t>(std::strlen(title));
  // The start and end are 5400 seconds apart whatever durationMs says, so the duration in the
  // block has to be checked against the parameter and not against these two times.
  e.recordStartTime = 1797336000;
  e.recordEndTime = 1797341400;
  e.fileSize = 123456789;
  std::strncpy(e.path, "/rec/1", sizeof e.path - 1);
  return FileContent::initWithSdProgramInfo(&e);
}

// python3's "yyyy-MM-dd HH:mm:ss" of Unix seconds in Japan time.
std::string pythonJapanTime(double t) {
  // The time is passed as decimal text and floored by t // 1, so a fraction never carries into the
  // next second: 1797368399.9 is shown as second 1797368399.
  auto r = test::run({"python3", "-c",
                      "import datetime, sys, zoneinfo\n"
                      "t = float(sys.argv[1])\n"
                      "print(datetime.datetime.fromtimestamp(int(t // 1), "
                      "zoneinfo.ZoneInfo('Asia/Tokyo')).strftime('%Y-%m-%d %H:%M:%S'), end='')",
                      std::to_string(t)});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Settings of a store of its own.
class Settings {
 public:
  // The constructor's body runs once store_ exists, and the destructor's body before store_ is
  // destroyed, so the global pointer is set only while the store is alive.
  Settings() { setUserDefaultsStore(&store_); }
  ~Settings() { setUserDefaultsStore(nullptr); }

 private:
  // Declared before store_, whose initialiser reads this folder's path; in the other order the
  // path would be taken from an object not yet constructed.
  test::TempDir dir_;
  foundation::SettingsStore store_{dir_.path() / "settings.json"};
};

TEST(EventHubsHalmBlocks, ServiceProgrammeAndContentBlocks) {
  Settings settings;
  struct Network {
    uint16_t onid;
    const char* broadcasting;
  } networks[] = {{4, "bs"}, {6, "cs"}, {7, "cs"}, {512, "tmm"}, {32736, "tr"}, {0, "tr"}};
  // The whole object is compared, so an extra key fails as well as a wrong value. Network 0 is in
  // the table to show that "tr" is also the answer for an id with no kind of its own.
  for (const auto& n : networks) {
    const json s = serviceFromChannelInfo(*makeChannel(n.onid, 1024));
    EXPECT_EQ(s, (json{{"broadcasting", n.broadcasting},
                       {"service_id", "1024"},
                       {"original_network_id", std::to_string(n.onid)}}))
        << n.onid;
  }

  const double start = 1797336000;  // 2026-12-15 21:00 Japan time
  // 5400 seconds must come out as "01:30:00" and a ca of 1 as "true". Every scalar from a guide
  // item is text, the event id included.
  const json fromItem = eventInfoFromEPGItem(*makeItem(1234, start, 5400, 1, 0));
  EXPECT_EQ(fromItem,
            (json{{"event_id", "1234"},
                  {"start_time", pythonJapanTime(start)},
                  {"duration", "01:30:00"},
                  {"free_CA_mode", "true"},
                  {"parental_rating", "0"},
                  {"name", "ニュース"},
                  {"text", "今日の話題"},
                  {"content",
                   {{{"content_nibble_level_1", "3"}, {"content_nibble_level_2", "1"}},
                    {{"content_nibble_level_1", "7"}, {"content_nibble_level_2", "2"}}}},
                  {"extended_event", {{{"item_description", "出演"}, {"item", "ゼフ"}}}}}))
      << fromItem.dump();
  // No length, free service: no duration.
  const json shortItem = eventInfoFromEPGItem(*makeItem(7, start, 0, 0, 3));
  // A length of 0 leaves the key out altogether; it is not written as "00:00:00".
  EXPECT_FALSE(shortItem.contains("duration"));
  EXPECT_EQ(shortItem["free_CA_mode"], "false");
  EXPECT_EQ(shortItem["parental_rating"], "3");

  // The same programme from the stream's present event.
  Event event(foundation::Dictionary{{kProgramEventId, 1234},
                                     {kProgramEventName, "ニュース"},
                                     {kProgramStartDate, foundation::Date{start}},
                                     {kProgramDuration, 5400}});
  // Here the event id stays the number 1234, where the guide item gave the text "1234". The
  // dictionary holds no pay-service or rating entry: the first still yields "false", while the
  // second leaves its key out.
  const json fromEvent = eventInfoFromEvent(event);
  EXPECT_EQ(fromEvent["event_id"], 1234);
  EXPECT_EQ(fromEvent["free_CA_mode"], "false");
  EXPECT_EQ(fromEvent["duration"], "01:30:00");
  EXPECT_EQ(fromEvent["start_time"], pythonJapanTime(start));
  EXPECT_FALSE(fromEvent.contains("parental_rating"));

  // Milliseconds are cut to whole seconds, not rounded: 5400700 becomes 5400, shown as "01:30:00",
  // and 61900 becomes "61". programIndex is the one value that stays a number.
  const json content = contentInfoFromFileContent(*makeContent(42, 5400700, 61900));
  EXPECT_EQ(content, (json{{"programIndex", 42},
                           {"watched", "1"},
                           {"duration", "01:30:00"},
                           {"resumeTime", "61"},
                           {"title", "録画"},
                           {"programName", ""},  // empty in the entry, present in the model
                           {"serviceName", ""},
                           {"fileSize", "123456789"},
                           {"profile", "3"},
                           {"locked", "0"},
                           {"recordStartTime", pythonJapanTime(1797336000)},
                           {"recordEndTime", pythonJapanTime(1797341400)}}))
      << content.dump();

  // Hours are not wrapped into days, so 360000 seconds read "100:00:00", and a negative length is
  // held at zero instead of printing a sign.
  struct Duration {
    int64_t seconds;
    const char* text;
  } durations[] = {{0, "00:00:00"},    {59, "00:00:59"},      {3599, "00:59:59"},
                   {5400, "01:30:00"}, {360000, "100:00:00"}, {-5, "00:00:00"}};
  for (const auto& d : durations) EXPECT_EQ(stringFromDuration(d.seconds), d.text) << d.seconds;
}

TEST(EventHubsHalmBlocks, StatusReadsVolumeMuteAndWindow) {
  Settings settings;
  // An empty volume means that the setting is absent, which must read as "100"; an empty window
  // gives "0" by "0". Fractions are cut: 0.555 becomes "55" and 1280.9 becomes "1280". The third
  // case has a volume of 0.8 and still expects "0", because mute wins.
  struct Case {
    std::optional<float> volume;
    bool mute;
    std::optional<std::pair<double, double>> window;
    json expected;
  } cases[] = {
      {std::nullopt,
       false,
       std::nullopt,
       {{"video", {{"window", {{"width", "0"}, {"height", "0"}, {"state", "undefined"}}}}},
        {"audio", {{"volume", "100"}}},
        {"orientation", "unknown"}}},
      {0.555f,
       false,
       std::pair{1280.9, 720.2},
       {{"video", {{"window", {{"width", "1280"}, {"height", "720"}, {"state", "undefined"}}}}},
        {"audio", {{"volume", "55"}}},
        {"orientation", "unknown"}}},
      {0.8f,
       true,
       std::pair{640.0, 360.0},
       {{"video", {{"window", {{"width", "640"}, {"height", "360"}, {"state", "undefined"}}}}},
        {"audio", {{"volume", "0"}}},
        {"orientation", "unknown"}}},
  };
  for (const auto& c : cases) {
    // The store is shared by all the cases, so an absent volume has to be removed explicitly, or a
    // value left by an earlier case would be read. Mute is written every time for the same reason.
    if (c.volume)
      UDSetFloat(*c.volume, keys::UDKeyForAudioVolume);
    else
      UDRemoveObject(keys::UDKeyForAudioVolume);
    UDSetBool(c.mute, keys::UDKeyForAudioMute);
    EXPECT_EQ(JSONObjectFromStatus(json::object(), c.window), c.expected);
  }
  // The argument's entries come first and stay.
  EXPECT_EQ(JSONObjectFromStatus({{"extra", "1"}}, std::nullopt)["extra"], "1");
}

// Japan time whatever the machine's zone, against python3; the layouts read back.
TEST(EventHubsHalmBlocks, DatesInJapanTimeInAnyZone) {
  // The text is copied at once because the setenv calls below may invalidate the pointer getenv
  // returned. Afterwards old only tells whether the variable was set at all.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // Two zones with different offsets, so a conversion that used the local zone would fail in at
  // least one. tzset makes the C library take up the changed variable.
  for (const char* zone : {"UTC", "America/New_York"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // The instants include the epoch, a fraction just short of a full second, the two moments in
    // 2024 when New York changes its clocks (1710054000 and 1730613600), and 4102444800, which
    // does not fit a signed 32-bit integer.
    for (double t : {0.0, 1797336000.0, 1797368399.9, 1710054000.0, 1730613600.0, 4102444800.0}) {
      const std::string text = eventHubsDateTimeString(t);
      EXPECT_EQ(text, pythonJapanTime(t)) << zone << " " << t;
      // Reading the text back gives the floor of t, since the layout holds no fraction:
      // 1797368399.9 returns as 1797368399.
      EXPECT_EQ(dateForEventHubsDateTimeString(text), std::floor(t)) << text;
      std::string rfc = text;
      // Index 10 is the space between date and time, after the ten characters of "yyyy-MM-dd"; the
      // RFC 3339 layout differs from the other in this character alone.
      rfc[10] = 'T';
      EXPECT_EQ(RFC3339DateTimeString(t), rfc);
      EXPECT_EQ(dateForRFC3339DateTimeString(rfc), std::floor(t)) << rfc;
    }
  }
  // A variable that was not set is removed again, not set to empty, so that later tests in the
  // process see the zone they started with.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  // The reader must accept its exact layout only. 31 February and month 13 have the right shape
  // but name no real date, and must be refused, not carried over into the next month or year. The
  // "T" form belongs to the other reader.
  for (const char* bad : {"", "2026-12-15 21:00", "2026-12-15T21:00:00", "2026-02-31 00:00:00",
                          "2026-13-01 00:00:00", "2026-12-15 21:00:00Z", "20x6-12-15 21:00:00"})
    EXPECT_FALSE(dateForEventHubsDateTimeString(bad)) << bad;
}

// A model the test sets.
class FakeModel : public EventHubsHalmModel {
 public:
  uint8_t areaCode() override { return 27; }
  foundation::Dictionary tunerInfo() override {
    std::lock_guard lock(m);
    return tuner;
  }
  // Read without the lock, unlike tuner and onAir; the tests set it between posts, on the thread
  // that also pumps the executor.
  std::optional<foundation::Dictionary> eventInfo() override { return present; }
  FileContentPtr playingContent() override { return playing; }
  ChannelPtr currentChannel() override { return current; }
  // Each request for a guide item leaves the channel's service id in asked, in order of arrival;
  // FourThreadsInArrivalOrder uses this as its record of handled notifications. A null channel is
  // answered but not recorded.
  EPGItemPtr currentEpgItem(const ChannelPtr& channel) override {
    std::lock_guard lock(m);
    if (channel) asked.push_back(channel->serviceId());
    return onAir;
  }
  std::optional<std::pair<double, double>> mainWindowSize() override {
    return std::pair{1280.0, 720.0};
  }

  std::mutex m;
  foundation::Dictionary tuner;
  std::optional<foundation::Dictionary> present;
  FileContentPtr playing;
  ChannelPtr current;
  EPGItemPtr onAir;
  std::vector<uint16_t> asked;
};

// Runs a sender against a private notification centre and executor, so nothing is handled until
// post() pumps the loop on the test's thread, and no other observer is involved. Consent is left
// unset: a test that expects events has to switch it on itself.
class EventHubsHalmSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started()) << server.error();
    server.setRoutes(R"({"/syslog/messages": {"status": 201, "body": ""}})");
    net::HttpClientOptions options;
    // The local server's certificate is issued by the test's own authority, so the client has to
    // be given that authority for the HTTPS connection to be accepted.
    options.caFile = test::testCertificates().caCert.string();
    client = std::make_unique<net::HttpClient>(options);
    setEventHubsTransport(client.get(), 20s);
    UDSetString("127.0.0.1:" + std::to_string(server.port()), kTelemetryEndpointHostKey);
    UDSetString(std::string("signing-key"), kTelemetrySigningKeyKey);
    sender = std::make_unique<EventHubsSenderHalm>(model, &center, &loop);
  }
  void TearDown() override {
    // The sender goes first, while the transport is still in place. The transport was handed a
    // bare pointer to the client, so it is cleared before the client is destroyed.
    sender.reset();
    setEventHubsTransport(nullptr, {});
    client.reset();
  }
  void post(const char* name, foundation::Dictionary info = {}) {
    center.post(name, {}, std::move(info));
    // Pumping goes on for as long as the executor reports a zero wait, meaning that more work is
    // due now. On return the handlers have run, but a request they started may still be on its
    // way; events() does that waiting.
    while (loop.pump() == std::optional<foundation::Executor::Duration>(0ns)) {
    }
  }
  // The types of the events the server received, once it has n.
  std::vector<json> events(size_t n) {
    // Waits for at most 400 steps of 50 ms, about 20 seconds, and then returns whatever has
    // arrived. The result can hold fewer or more than n bodies, so callers check the size before
    // indexing.
    for (int i = 0; i < 400 && server.requests().size() < n; ++i) std::this_thread::sleep_for(50ms);
    std::vector<json> out;
    for (const auto& r : server.requests()) out.push_back(json::parse(r.body));
    return out;
  }

  Settings settings;
  test::LocalHttpServer server{test::LocalHttpServer::Scheme::Https};
  std::unique_ptr<net::HttpClient> client;
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
  foundation::NotificationCenter center;
  foundation::LoopExecutor loop;
  std::unique_ptr<EventHubsSenderHalm> sender;
};

// With consent: a connection, a channel, its stop, a recording played and left, and the
// disconnection send their events in that order with the blocks filled in; the sender's id,
// never a serial number, is the user's.
TEST_F(EventHubsHalmSession, ASessionsEventsInOrder) {
  UDSetBool(true, keys::PersistentIsEnabledCollectLog);
  model->tuner = {{"modelNumber", "ZEPH-QM200"}, {"firmwareRevision", 3}};
  const auto channel = makeChannel(32736, 1024);
  // Set before the steps because the channel's handler reads the guide item when it runs; without
  // one, a channel selection sends no event.
  model->onAir = makeItem(0x1234, 1797336000, 1800, 0, 0);
  // Posts run side by side: each step waits for its event before the next.
  const std::pair<const char*, foundation::Dictionary> steps[] = {
      {ControlDeviceNotification,
       {{ControlDeviceNotificationType, ControlDeviceNotification_DeviceConnected}}},
      {kDidSelectChannelNotification, {{"Channel", channelValue(channel)}}},
      {ControlModelDidStopPreviewNotification, {}},
      {DidSelectMediaContentNotification,
       {{"err", 0},
        {"forTrickPlay", false},
        {"FileContent", fileContentValue(makeContent(5, 60000, 0))}}},
      {WillDeselectMediaContentNotification, {}},
      {ControlDeviceNotification,
       {{ControlDeviceNotificationType, ControlDeviceNotification_DeviceDisconnected}}},
  };
  size_t n = 0;
  for (const auto& [name, info] : steps) {
    post(name, info);
    ASSERT_EQ(events(++n).size(), n) << name;
  }
  const auto got = events(6);
  ASSERT_EQ(got.size(), 6u);
  std::vector<std::string> types;
  for (const auto& e : got) types.push_back(e.value("type", ""));
  EXPECT_EQ(types, (std::vector<std::string>{"activate", "live_play", "live_stop", "file_play",
                                             "file_stop", "deactivate"}));
  EXPECT_EQ(
      got[0]["device"],
      (json::array({{{"name", "ZEPH-QM200"},
                     {"tunerInfo", {{"modelNumber", "ZEPH-QM200"}, {"firmwareRevision", 3}}}}})));
  EXPECT_EQ(got[0]["user"], (json{{"id", getUUIDString()}, {"area_code", "27"}}));
  EXPECT_EQ(got[1]["content"]["service"]["service_id"], "1024");
  // 0x1234 is expected in decimal, as the text "4660".
  EXPECT_EQ(got[1]["content"]["program"]["event_id"], std::to_string(0x1234));
  EXPECT_EQ(got[1]["status"]["video"]["window"]["width"], "1280");
  EXPECT_EQ(got[3]["content"]["id"], 5);
  // The key has to be present with a null value: got is const, and the JSON library's const
  // operator[] requires the key to exist.
  EXPECT_TRUE(got[3]["stream"].is_null());
  EXPECT_TRUE(got[3].contains("status"));
  // The device block outlives the disconnection.
  EXPECT_EQ(got[5]["device"], got[0]["device"]);
}

// Cases that send nothing, or something else than the notification's name suggests; each
// followed by a marker so that "nothing" is seen.
TEST_F(EventHubsHalmSession, EdgeCasesAsATable) {
  UDSetBool(true, keys::PersistentIsEnabledCollectLog);
  const auto channel = makeChannel(4, 101);
  // The cases share one sender and one model, so their order is part of the test. The first needs
  // a sender that has not yet told of live television, and the last two need the live_play just
  // before them: the first stop ends it, the second finds nothing to end. What prepare sets stays
  // until a later case changes it.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* name;
    foundation::Dictionary info;
    const char* expected;  // nullptr: nothing
  } cases[] = {
      {"the stream stopped with no live television told",
       [] {},
       ControlModelDidStopPreviewNotification,
       {},
       nullptr},
      {"a connection without a model number",
       [&] {
         model->tuner = {{"firmwareRevision", 1}};
       },
       ControlDeviceNotification,
       {{ControlDeviceNotificationType, ControlDeviceNotification_DeviceConnected}},
       nullptr},
      {"a failed channel selection",
       [&] { model->onAir = makeItem(1, 0, 60, 0, 0); },
       kDidSelectChannelNotification,
       {{"Channel", channelValue(channel)}, {"err", 5}},
       nullptr},
      {"a channel without a guide item",
       [&] { model->onAir = nullptr; },
       kDidSelectChannelNotification,
       {{"Channel", channelValue(channel)}},
       nullptr},
      {"a recording opened for trick play",
       [] {},
       DidSelectMediaContentNotification,
       {{"forTrickPlay", true}, {"FileContent", fileContentValue(makeContent(1, 1000, 0))}},
       nullptr},
      {"a failed programme update",
       [] {},
       kProgramUpdateWithServiceIdNotification,
       {{"err", 1}},
       nullptr},
      {"a programme update while a recording plays",
       [&] { model->playing = makeContent(9, 1000, 0); },
       kProgramUpdateWithServiceIdNotification,
       {},
       "file_play"},
      {"a programme update without a guide item: the present event",
       [&] {
         // The recording left by the case before must go, or the update would send file_play
         // again. onAir is still null from an earlier case, which is what makes the handler fall
         // back on the present event with id 77.
         model->playing = nullptr;
         model->current = channel;
         model->present = foundation::Dictionary{{kProgramEventId, 77}};
       },
       kProgramUpdateWithServiceIdNotification,
       {},
       "live_play"},
      {"live television stopped", [] {}, ControlModelDidStopPreviewNotification, {}, "live_stop"},
      {"the stream stopped again (a recording left)",
       [] {},
       ControlModelDidStopPreviewNotification,
       {},
       nullptr},
  };
  // Counts all requests received so far, markers included, so each case looks only at what it
  // added.
  size_t seen = 0;
  int marker = 0;
  for (auto& c : cases) {
    c.prepare();
    post(c.name, c.info);
    if (c.expected) {
      // The event first (posts run side by side), then the marker.
      const auto got = events(seen + 1);
      ASSERT_EQ(got.size(), seen + 1) << c.what;
      EXPECT_EQ(got[seen]["type"], c.expected) << c.what;
      // The case is recognised by words in its description; rewording that description would
      // silently skip these checks.
      if (std::string(c.what).find("present event") != std::string::npos) {
        EXPECT_EQ(got[seen]["content"]["program"]["event_id"], 77);
        EXPECT_EQ(got[seen]["content"]["service"]["broadcasting"], "bs");
      }
      if (std::string(c.expected) == "file_play") {
        EXPECT_EQ(got[seen]["content"]["id"], 9);
      }
      ++seen;
    }
    // The marker is numbered so that an old one cannot pass for the current one. With an exact
    // count of seen + 1, an unexpected event shows up either as one request too many or as a last
    // body that is not this marker.
    sender->sendValue(json{{"marker", ++marker}}, "marker");
    const auto got = events(seen + 1);
    ASSERT_EQ(got.size(), seen + 1) << c.what;
    EXPECT_EQ(got.back()["marker"], marker) << c.what;
    seen = got.size();
  }
  // A last pause for an event that is slower than the marker behind it; the markers alone would
  // miss one from the final case.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.requests().size(), seen) << "an event came late";
  // A default json is null: the block was never created, not created empty.
  EXPECT_EQ(sender->deviceValue(), json()) << "a connection without a model number set it";
}

// Without consent nothing leaves all session, while the handlers still run.
TEST_F(EventHubsHalmSession, NothingWithoutConsent) {
  // The store is new, so consent has no value at all, and this must count as a refusal.
  model->tuner = {{"modelNumber", "ZEPH-QM200"}};
  post(ControlDeviceNotification,
       {{ControlDeviceNotificationType, ControlDeviceNotification_DeviceConnected}});
  post(ControlModelDidStopPreviewNotification);
  // The block was filled in by the connection's handler, which shows that consent holds back the
  // sending and not the handling.
  EXPECT_EQ(sender->deviceValue()[0]["name"], "ZEPH-QM200");
  UDSetBool(true, keys::PersistentIsEnabledCollectLog);
  // Consent given now must not release the earlier events: the marker has to be the only request,
  // not merely the last.
  sender->sendValue(json{{"marker", 1}}, "marker");
  const auto got = events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["type"], "marker");
}

// Notifications posted from four threads are handled on the executor in the order they
// arrived.
TEST(EventHubsHalmThreads, FourThreadsInArrivalOrder) {
  // Neither a transport nor consent is set up here, and the model has no guide item, so the test
  // concerns the handling order alone.
  Settings settings;
  auto model = std::make_shared<FakeModel>();
  foundation::NotificationCenter center;
  foundation::LoopExecutor loop;
  // Declared after the centre and the loop it was given pointers to, so it is destroyed before
  // them.
  EventHubsSenderHalm sender(model, &center, &loop);
  std::mutex order;
  std::vector<uint16_t> posted;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::lock_guard lock(order);  // arrival order is the order of these posts
        // Gives every post its own id: thread 2 at i = 199 yields 2200. The four ranges do not
        // overlap, so a lost, repeated or swapped notification changes the list.
        const uint16_t sid = static_cast<uint16_t>(t * 1000 + i + 1);
        posted.push_back(sid);
        center.post(kDidSelectChannelNotification, {},
                    {{"Channel", channelValue(makeChannel(32736, sid))}});
      }
      // The thread that finishes last posts the stop, after all 800 notifications have been
      // posted, so the stop is queued behind the work they caused.
      if (++done == 4) loop.post([&] { loop.stop(); });
    });
  }
  loop.run();
  for (auto& t : threads) t.join();
  // Handles whatever was still queued when the loop stopped, before the lists are compared.
  while (loop.pump() == std::optional<foundation::Executor::Duration>(0ns)) {
  }
  std::lock_guard lock(model->m);
  // Comparing whole lists checks the order and also that no notification was dropped or handled
  // twice.
  EXPECT_EQ(model->asked, posted);
}

}  // namespace
}  // namespace zeph::app
