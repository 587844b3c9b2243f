// The schedule cache: on-air lookups and genres on hand-made entries (in any local zone), its
// refresh chain on the test clock against a local HTTPS server, and its pictures checked by
// ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <thread>

#include "KorvelScheduleProgramsManager.h"
#include "UserDefaults.h"
#include "local_http_server.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/resources.h"
#include "platform/foundation/settings_store.h"
#include "platform/net/http_client.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Manager = KorvelScheduleProgramsManager;

// 2024-12-30 20:00:00 in Japan.
constexpr double k2000 = 1735556400;

// Each test gets a local HTTPS server, its own settings store, and a guide client and cache that
// run on a hand-driven main executor. SetUp points the guide host and key settings at the server
// before the client is built.
class ScheduleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started()) << server.error();
    setUserDefaultsStore(&store);
    UDSetString("127.0.0.1:" + std::to_string(server.port()), kGuideServiceHostKey);
    UDSetString(std::string("api-key-1"), kGuideServiceApiKeyKey);
    net::HttpClientOptions options;
    options.caFile = test::testCertificates().caCert.string();
    http = std::make_unique<net::HttpClient>(options);
    client = std::make_unique<KorvelDtvApiClient>(http.get());
    manager = std::make_unique<Manager>(
        *client, [this] { return channels; }, http.get());
    // The clock both objects read is `base` plus the executor's own time, so one main.advance()
    // moves the due timers and the time of day together.
    auto clock = [this] { return base + std::chrono::duration<double>(main.now()).count(); };
    client->setClock(clock);
    manager->setClock(clock);
  }
  // Taken down in reverse order of building: the manager was given the client and the HTTP client,
  // and the client the HTTP client.
  void TearDown() override {
    manager.reset();
    client.reset();
    http.reset();
    setUserDefaultsStore(nullptr);
  }
  // Gives an asynchronous result up to 2000 rounds of 10 ms, about 20 seconds. Each round runs the
  // main executor's pending work first, because the condition usually depends on a callback queued
  // there.
  bool until(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
      main.runPending();
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Hands the cache an answer as the guide client announces it.
  void answer(const json& list) {
    foundation::Dictionary info;
    info["json"] = foundation::Value::fromObject(
        std::make_shared<const KorvelJsonList>(list.begin(), list.end()));
    foundation::NotificationCenter::defaultCenter().post(
        KorvelDtvApiClientDidReceiveScheduleProgramsNotification, client->notificationObject(),
        info);
  }
  // Solves base + main.now() = unixSeconds, so it also holds after earlier advances: with 600 s
  // already advanced, at(k2000) sets base to k2000 - 600.
  void at(double unixSeconds) {
    base = unixSeconds - std::chrono::duration<double>(main.now()).count();
  }

  test::LocalHttpServer server{test::LocalHttpServer::Scheme::Https};
  test::TempDir dir;
  foundation::SettingsStore store{dir / "settings.json"};
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped{main};
  std::unique_ptr<net::HttpClient> http;
  std::unique_ptr<KorvelDtvApiClient> client;
  std::unique_ptr<Manager> manager;
  // Read through `this` whenever the manager asks for its channels, so a test can change the list
  // after SetUp.
  std::vector<uint16_t> channels;
  double base = k2000;
};

// The extra members are written last, so one with the same key replaces a basic one.
json entry(int service, const char* start, const char* duration, json extra = json::object()) {
  json e = {{"service_id", service}, {"start_time", start}, {"duration", duration}};
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

// "0:54:00" is 3240 seconds, so the programme is on air at 1800 and 3239 seconds but at neither 0
// nor 3240. A duration or start that cannot be read leaves its entry never on air here.
TEST_F(ScheduleFixture, OnAirStrictlyBetweenStartAndEndInJapanTimeWhateverTheZone) {
  answer(json::array({entry(1024, "2024-12-30T20:00:00", "0:54:00", {{"name", "News"}}),
                      entry(1025, "2024-12-30T20:00:00", "x", {{"name", "Zero"}}),
                      entry(1026, "bad", "1:00:00", {{"name", "Bad"}})}));
  // The start times carry no zone. Read as local time they would be 9 hours off in UTC and 14 in
  // New York, and the lookups would miss.
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    ::setenv("TZ", zone, 1);
    struct Case {
      double at;
      const char* name;
    } cases[] = {{k2000 + 1800, "News"}, {k2000 + 3239, "News"}, {k2000, ""}, {k2000 + 3240, ""}};
    for (const auto& c : cases) {
      at(c.at);
      EXPECT_EQ(manager->getEventName(1024), c.name) << zone << " " << c.at;
      EXPECT_EQ(manager->getEventName(1025), "") << zone;
      EXPECT_EQ(manager->getEventName(1026), "") << zone;
    }
  }
  ::unsetenv("TZ");
}

// The sub name follows after a space unless it is null, missing or equal to the name. The space
// stays even when there is no name, hence " Only".
TEST_F(ScheduleFixture, NamesJoinADifferentSubNameAndTheLaterEntryWins) {
  struct Case {
    json extra;
    const char* name;
  } cases[] = {
      {{{"name", "News"}, {"sub_name", "Weather"}}, "News Weather"},
      {{{"name", "News"}, {"sub_name", "News"}}, "News"},
      {{{"name", "News"}, {"sub_name", nullptr}}, "News"},
      {{{"name", "News"}}, "News"},
      {{{"sub_name", "Only"}}, " Only"},
  };
  at(k2000 + 60);
  for (const auto& c : cases) {
    answer(json::array({entry(1024, "2024-12-30T20:00:00", "1:00:00", c.extra)}));
    EXPECT_EQ(manager->getEventName(1024), c.name) << c.extra.dump();
  }
  // At 20:01 both programmes are on air, 20:00 to 21:00 and 19:30 to 20:30. B wins by its place in
  // the list, although it started earlier.
  answer(json::array({entry(1024, "2024-12-30T20:00:00", "1:00:00", {{"name", "A"}}),
                      entry(1024, "2024-12-30T19:30:00", "1:00:00", {{"name", "B"}})}));
  EXPECT_EQ(manager->getEventName(1024), "B");
}

TEST(ScheduleGenreTest, CategoriesContentsAndIcons) {
  // The pairs sit on the edges of the accepted ranges: 20059 still gives 1 and 20060 gives 0, the
  // answer for categories that are not known.
  struct Case {
    int64_t category;
    int genre;
  } categories[] = {{10000, 1},  {20059, 1},  {20060, 0}, {30500, 3}, {84007, 9}, {84008, 0},
                    {86000, 15}, {90004, 15}, {90005, 0}, {-1, 0},    {0, 0},     {82008, 11}};
  for (const auto& c : categories)
    EXPECT_EQ(Manager::convertKadokawaEPGCategoriesToAribMainGenreCode(c.category), c.genre)
        << c.category;
  // The category goes before the contents (30500 gives 3 although the contents say 6), and a null
  // category counts as missing. A category of the wrong type gives 0 without a look at the
  // contents; with neither usable the result is 255.
  struct Entry {
    json e;
    int genre;
  } entries[] = {
      {{{"category_id_level_1", 30500}, {"contents", {{{"content_nibble_level_1", 6}}}}}, 3},
      {{{"contents", {{{"content_nibble_level_1", 6}}}}}, 6},
      {{{"category_id_level_1", nullptr}, {"contents", {{{"content_nibble_level_1", 7}}}}}, 7},
      {{{"contents", json::array()}}, 255},
      {{{"contents", {1, 2}}}, 255},
      {json::object(), 255},
      {{{"category_id_level_1", "30500"}}, 0},
  };
  for (const auto& c : entries) EXPECT_EQ(Manager::genreOfEntry(c.e), c.genre) << c.e.dump();
  EXPECT_EQ(Manager::genreIcon(3).value_or(""), "img_drama.png");
  EXPECT_EQ(Manager::genreIcon(15).value_or(""), "img_other.png");
  EXPECT_EQ(Manager::genreIcon(0).value_or(""), "img_news.png");
  // 255 has no icon, unlike 0, which has one. The thumbnails rely on this difference to reach the
  // default picture.
  EXPECT_FALSE(Manager::genreIcon(255));
}

TEST_F(ScheduleFixture, AskAgainWhenTheEarliestProgrammeEndsAtLeastAMinuteLater) {
  at(k2000 + 3000);  // 20:50: the 20:00 programme ends in ten minutes
  server.setRoutes(R"({"/api/v2/scheduleprograms": {"body": "[]"}})");
  client->requestAuthenticate();  // no checked channel yet: the notice asks nothing
  ASSERT_TRUE(until([&] { return client->authJson().has_value(); }));
  std::atomic<int> answers{0};
  // Registered before the hand-made answer, which therefore counts as the first; the server's
  // answers are the second and third.
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      KorvelDtvApiClientDidReceiveScheduleProgramsNotification, [&](const auto&) { ++answers; });
  channels = {1024};
  // The programmes end at 21:00 and 21:30. From 20:50 the earlier end is 600 seconds away, so
  // nothing is asked at 599 and one request goes out at 600.
  answer(json::array({entry(1024, "2024-12-30T20:00:00", "1:00:00"),
                      entry(1025, "2024-12-30T20:30:00", "1:00:00")}));
  EXPECT_EQ(main.timerCount(), 1u);
  main.advance(599s);
  EXPECT_EQ(server.requests().size(), 0u);
  main.advance(1s);
  ASSERT_TRUE(until([&] { return answers == 2; }));
  EXPECT_EQ(server.requests().size(), 1u);

  // The empty answer that came back waits a minute, not a moment.
  EXPECT_EQ(main.timerCount(), 1u);
  main.advance(59s);
  EXPECT_EQ(server.requests().size(), 1u);
  main.advance(1s);
  ASSERT_TRUE(until([&] { return answers == 3; }));
  EXPECT_EQ(server.requests().size(), 2u);

  // Answers and notices never pile up refreshes: one stays pending.
  for (int i = 0; i < 5; ++i) answer(json::array());
  EXPECT_EQ(main.timerCount(), 1u);
  // That no request comes cannot be waited for, so the loop gives a wrong one 200 ms to arrive
  // before the count is compared.
  channels.clear();
  manager->setup();  // no checked channel: nothing asked
  for (int i = 0; i < 20; ++i) {
    main.runPending();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

// With nw=1 ffprobe prints bare name=value lines without section marks, which can be compared as
// text.
std::string ffprobe(const std::string& file, const std::string& entries) {
  auto r = test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=" + entries, "-of", "default=nw=1", file});
  return r.out;
}

TEST_F(ScheduleFixture, ThumbnailsArePicturesIconsOrTheDefault) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  std::string picture = "\xff\xd8\xff\xe0 server picture bytes \x01\x02";
  // The picture travels as base64 because its bytes are not valid UTF-8 and could not be dumped as
  // a JSON string. The big body is one byte over 2 MiB.
  server.setRoutes(json{
      {"/p.jpg",
       {{"body_b64", foundation::base64Encode(foundation::Data(picture.begin(), picture.end()))}}},
      {"/big.jpg", {{"body_size", 2 * 1024 * 1024 + 1}}},
      {"/slow.jpg", {{"silent", true}, {"delay", 8}}}}
                       .dump());
  at(k2000 + 60);
  // Every entry with an image also has the drama category, so the checks below show that a picture
  // that fails gives the default and not the genre's icon.
  auto withImage = [&](int service, const std::string& url) {
    return entry(service, "2024-12-30T20:00:00", "1:00:00",
                 {{"image", {{"url", url}}}, {"category_id_level_1", 30500}});
  };
  answer(json::array({withImage(1, server.url("/p.jpg")), withImage(2, "file:///etc/passwd"),
                      withImage(3, server.url("/big.jpg")), withImage(4, server.url("/slow.jpg")),
                      entry(5, "2024-12-30T20:00:00", "1:00:00", {{"category_id_level_1", 30500}}),
                      entry(6, "2024-12-30T20:00:00", "1:00:00", {{"contents", json::array()}})}));
  auto bytes = manager->getThumbnail(1);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), picture);
  manager->getThumbnail(1);
  EXPECT_EQ(server.requests().size(), 1u);  // kept per URL

  auto fallback = manager->getThumbnail(99);  // nothing on air
  ASSERT_FALSE(fallback.empty());
  // In turn: a URL that is not HTTP, a body that is too large, a server that stays silent, and an
  // entry with neither image nor genre.
  for (int service : {2, 3, 4, 6}) EXPECT_EQ(manager->getThumbnail(service), fallback) << service;

  struct Icon {
    int service;
    const char* png;
  } icons[] = {{5, "img_drama.png"}, {99, "buhin_06_2.png"}};
  for (const auto& icon : icons) {
    auto jpeg = manager->getThumbnail(icon.service);
    auto file = dir / (std::string(icon.png) + ".jpg");
    test::write_file(file, jpeg);
    auto png = foundation::Bundle::main().resource(icon.png).string();
    // ffprobe prints the fields in its own order, with pix_fmt after the size, whatever order was
    // asked for. The size must be the PNG's own.
    EXPECT_EQ(ffprobe(file.string(), "codec_name,profile,pix_fmt,width,height"),
              "codec_name=mjpeg\nprofile=Progressive\n" + ffprobe(png, "width,height") +
                  "pix_fmt=yuvj444p\n")
        << icon.png;
    // Both pictures become rgb24 first, so the filter compares like with like. Its summary is
    // logged at info level on the error stream.
    auto psnr =
        test::run({"ffmpeg", "-v", "info", "-i", png, "-i", file.string(), "-lavfi",
                   "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr", "-f", "null", "-"});
    auto at = psnr.err.find("average:");
    ASSERT_NE(at, std::string::npos) << psnr.err;
    // The 8 skips "average:". The JPEG is lossy, so closeness is asked for, at least 35 dB, and
    // not equality.
    EXPECT_GE(std::atof(psnr.err.c_str() + at + 8), 35.0) << icon.png << psnr.err.substr(at);
  }
}

}  // namespace
}  // namespace zeph::app
