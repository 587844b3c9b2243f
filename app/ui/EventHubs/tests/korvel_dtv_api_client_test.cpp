// The guide client: its readers on hand-made answers, and requests to a local HTTPS server
// (python3, a test authority) with the main executor and its clock driven by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "KorvelDtvApiClient.h"
#include "UserDefaults.h"
#include "local_http_server.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/settings_store.h"
#include "platform/log/log.h"
#include "platform/net/http_client.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Reduces a ranked list to pairs that are easy to compare. An entry without a numeric service id
// reads -1. Each entry must already have rankInSegment, because reading a missing member of a
// const object is undefined in the JSON library.
std::vector<std::pair<int64_t, int64_t>> serviceAndRank(const KorvelJsonList& list) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& e : list) {
    json id = e.contains("program") && e["program"].is_object()
                  ? e["program"].value("service_id", json())
                  : json();
    out.emplace_back(id.is_number() ? id.get<int64_t>() : -1, e["rankInSegment"].get<int64_t>());
  }
  return out;
}

// Full-seg entries come first, then one-seg, each sorted by falling count. In the first case 1025
// (count 9) and 1024 (count 5) get ranks 1 and 2, while 1432, also with count 9, is one-seg and
// starts again at 1.
TEST(KorvelRankingTest, SplitsSortsAndRanksEachSegment) {
  using R = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* body;
    // Equal counts share a rank and the next rank skips ahead: counts 90, 70, 70, 50 give 1, 2, 2,
    // 4.
    R expected;
  } cases[] = {
      {R"([{"program": {"service_id": 1024}, "count": 5},
           {"program": {"service_id": 1432}, "count": 9},
           {"program": {"service_id": 1025}, "count": 9}])",
       {{1025, 1}, {1024, 2}, {1432, 1}}},
      {R"([{"program": {"service_id": 1}, "count": 90}, {"program": {"service_id": 2}, "count": 70},
           {"program": {"service_id": 3}, "count": 70}, {"program": {"service_id": 4}, "count": 50}])",
       {{1, 1}, {2, 2}, {3, 2}, {4, 4}}},
      // A null service id is full-seg; one-seg lists rank on their own from 1.
      {R"([{"program": {"service_id": null}, "count": 1}, {"program": {"service_id": 1433}, "count": 1},
           {"program": {"service_id": 1432}, "count": 3}])",
       {{-1, 1}, {1432, 1}, {1433, 2}}},
      // Elements of other kinds are skipped; a count that is no number reads 0.
      {R"([1, "x", null, [], {"program": {"service_id": 7}, "count": "12"},
           {"program": {"service_id": 8}, "count": 1}, {"count": 2}])",
       {{-1, 1}, {8, 2}, {7, 3}}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    auto ranked = rankPresentPrograms(c.body);
    ASSERT_TRUE(ranked) << c.body;
    EXPECT_EQ(serviceAndRank(*ranked), c.expected) << c.body;
  }
  // The rank is added to the entry, and members the reader does not know are kept.
  auto kept = rankPresentPrograms(R"([{"program": {"service_id": 5}, "count": 1, "x": "y"}])");
  EXPECT_EQ((*kept)[0]["x"], "y");
  // Broken text and any top level that is no array give no value at all, unlike "[]", which is a
  // good answer with an empty list. "\"[]\"" is a JSON string that merely contains brackets.
  for (const char* bad : {"", "[{\"count\": 1}", "{}", "42", "\"[]\"", "null"}) {
    EXPECT_FALSE(rankPresentPrograms(bad)) << bad;
    EXPECT_FALSE(readSchedulePrograms(bad)) << bad;
  }
  auto schedule = readSchedulePrograms(R"([{"service_id": 2}, 3, {"service_id": 1}])");
  ASSERT_TRUE(schedule);
  // The number 3 is skipped, and the others keep the order of the answer; a schedule is not
  // sorted.
  ASSERT_EQ(schedule->size(), 2u);
  EXPECT_EQ((*schedule)[0]["service_id"], 2);
  // These samples turn on the two bits of 0x0180: 1432 is 0x598 and has both, 1024 is 0x400 and
  // has neither, and 0x0100 has one, which is not enough.
  EXPECT_TRUE(isOneseg(1432));
  EXPECT_FALSE(isOneseg(1024));
  EXPECT_TRUE(isOneseg(0x0180));
  EXPECT_FALSE(isOneseg(0x0100));
}

// An answer whose one entry holds `levels` arrays inside each other: 2 + levels levels in all.
std::string deepAnswer(int levels) {
  // The entry carries service_id both inside program and beside it, so the same text suits the
  // ranking reader and the schedule reader. Only the depth can then decide whether it is accepted.
  return R"([{"program": {"service_id": 1024}, "count": 1, "service_id": 1024, "deep": )" +
         std::string(size_t(levels), '[') + std::string(size_t(levels), ']') + "}]";
}

// Answers are read up to 512 levels; a deeper one is refused whole, like any other invalid
// answer, instead of being copied entry by entry one recursion per level.
TEST(KorvelRankingTest, AnswersNestedDeeperThan512LevelsAreRefused) {
  struct Case {
    const char* name;
    int levels;
    bool read;
  } cases[] = {
      {"512 levels", 510, true}, {"513 levels", 511, false}, {"300,002 levels", 300000, false}};
  for (const auto& c : cases) {
    // Names the case in failures, as the body itself can be 600 KB long.
    SCOPED_TRACE(c.name);
    const std::string body = deepAnswer(c.levels);
    auto ranked = rankPresentPrograms(body);
    auto schedule = readSchedulePrograms(body);
    ASSERT_EQ(ranked.has_value(), c.read);
    ASSERT_EQ(schedule.has_value(), c.read);
    if (c.read) {
      ASSERT_EQ(ranked->size(), 1u);
      EXPECT_EQ((*ranked)[0]["rankInSegment"], 1);
      ASSERT_EQ(schedule->size(), 1u);
      // A schedule entry comes through unchanged. The ranked one is not compared as a whole,
      // because it gains rankInSegment.
      EXPECT_EQ((*schedule)[0], json::parse(body)[0]);
    }
  }
}

class KorvelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started()) << server.error();
    // Set before the host and key below, so that these go into the temporary store.
    setUserDefaultsStore(&store);
    UDSetString("127.0.0.1:" + std::to_string(server.port()), kGuideServiceHostKey);
    UDSetString(std::string("api-key-1"), kGuideServiceApiKeyKey);
    net::HttpClientOptions options;
    options.caFile = test::testCertificates().caCert.string();
    http = std::make_unique<net::HttpClient>(options);
    client = std::make_unique<KorvelDtvApiClient>(http.get());
    // A fixed time makes the since and until values of schedule URLs predictable; the .7 must not
    // show up in them.
    client->setClock([] { return 1735520400.7; });  // 2024-12-30 10:00:00 in Japan
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The handlers capture this, so the tokens are kept and cleared first in TearDown.
    tokens.push_back(center.addObserver(KorvelDtvApiClientDidReceiveRequestAuthenticateNotification,
                                        [this](const auto&) { ++authNotices; }));
    tokens.push_back(center.addObserver(KorvelDtvApiClientDidReceivePresentProgramsNotification,
                                        [this](const auto&) { ++rankingNotices; }));
    tokens.push_back(center.addObserver(KorvelDtvApiClientDidReceiveScheduleProgramsNotification,
                                        [this](const foundation::Notification& n) {
                                          ++scheduleNotices;
                                          auto it = n.userInfo.find("json");
                                          // A notification without a list leaves the previous
                                          // lastSchedule in place.
                                          if (it != n.userInfo.end())
                                            lastSchedule = it->second.object<KorvelJsonList>();
                                        }));
  }
  void TearDown() override {
    tokens.clear();
    // The client holds a raw pointer to http and must go first.
    client.reset();
    http.reset();
    setUserDefaultsStore(nullptr);
  }
  // Runs the main executor until the condition holds (answers come from other threads).
  bool until(const std::function<bool()>& condition) {
    // Nothing runs on the main executor unless a test drives it, so each round runs the pending
    // work before looking at the condition. After at least 20 s of waiting it returns false, which
    // callers turn into a failure.
    for (int i = 0; i < 2000; ++i) {
      main.runPending();
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void authenticate() {
    // The key comes from the settings without a request to the server, so request counts still
    // start at 0 afterwards. The assertion below ends just this helper, not the calling test.
    client->requestAuthenticate();
    ASSERT_TRUE(until([&] { return client->authJson().has_value(); }));
  }
  size_t requestCount() { return server.requests().size(); }

  test::LocalHttpServer server{test::LocalHttpServer::Scheme::Https};
  test::TempDir dir;
  foundation::SettingsStore store{dir / "settings.json"};
  foundation::ManualExecutor main;
  // Refers to main, so it is declared after it and destroyed before it.
  foundation::ScopedMainExecutor scoped{main};
  std::unique_ptr<net::HttpClient> http;
  std::unique_ptr<KorvelDtvApiClient> client;
  std::vector<foundation::ObserverToken> tokens;
  std::atomic<int> authNotices{0}, rankingNotices{0}, scheduleNotices{0};
  // Shares ownership with the client, so the list stays valid even after the client replaces its
  // own.
  std::shared_ptr<const KorvelJsonList> lastSchedule;
};

TEST_F(KorvelClientTest, RankingRequestsUrlsHeadersStoresAndExpiry) {
  // Without a key the call starts the authentication instead, which is why one notice arrives
  // although the test never asked for it.
  client->requestPresentProgramsWithChannels({1024}, 1);  // before the key: dropped
  ASSERT_TRUE(until([&] { return authNotices == 1; }));
  EXPECT_EQ(requestCount(), 0u);
  EXPECT_EQ((*client->authJson())["valueOfXApiKey"], "api-key-1");

  server.setRoutes(R"({"/api/v1/presentprograms/ranking": {"body":
      "[{\"program\": {\"service_id\": 1024}, \"count\": 5}]"}})");
  // Index 2 asks for bs and fills the BS list. Several channels repeat the service_ids parameter.
  client->requestPresentProgramsWithChannels({1024, 1432}, 2);
  ASSERT_TRUE(until([&] { return client->presentProgramsBS() != nullptr; }));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path,
            "/api/v1/presentprograms/ranking?broadcast_type=bs&service_ids=1024&service_ids=1432");
  EXPECT_EQ(log[0].header("X-Api-Key"), "api-key-1");
  // The key travels in X-Api-Key alone; a header that was not sent reads as an empty string.
  EXPECT_EQ(log[0].header("Authorization"), "");
  EXPECT_EQ(log[0].header("token_type"), "");

  // A list lives 120 s from its latest answer. The second one arrives at 100 s, so the list must
  // still be there at 219 s and be gone at 220 s. If the first answer's expiry still counted, it
  // would vanish at 120 s.
  main.advance(100s);
  // Without channels the query is left out altogether, including the broadcast type.
  client->requestPresentProgramsWithChannels({}, 2);
  ASSERT_TRUE(until([&] { return rankingNotices == 2; }));
  EXPECT_EQ(server.requests().back().path, "/api/v1/presentprograms/ranking");
  main.advance(119s);
  EXPECT_NE(client->presentProgramsBS(), nullptr);
  main.advance(1s);
  EXPECT_EQ(client->presentProgramsBS(), nullptr);

  client->requestPresentProgramsWithChannels({1024}, 0);  // announced, stored nowhere
  ASSERT_TRUE(until([&] { return rankingNotices == 3; }));
  EXPECT_EQ(server.requests().back().path,
            "/api/v1/presentprograms/ranking?broadcast_type=tr&service_ids=1024");
  EXPECT_EQ(client->presentProgramsTR(), nullptr);
  EXPECT_EQ(client->presentProgramsBS(), nullptr);
  EXPECT_EQ(client->presentProgramsCS(), nullptr);
}

TEST_F(KorvelClientTest, ScheduleAsksForJapanTimeAndRetriesUnusableAnswers) {
  authenticate();
  // Valid JSON with a good status, but an object instead of an array, so it counts as unusable and
  // a retry is scheduled.
  server.setRoutes(R"({"/api/v2/scheduleprograms": {"body": "{\"error\": \"busy\"}"}})");
  client->requestScheduleProgramsWithChannels({1024, 1025}, 1);
  // The request count alone is not enough: the server logs a request before the client has judged
  // the answer. The timer shows that the retry is set.
  ASSERT_TRUE(until([&] { return requestCount() == 1 && main.timerCount() == 1; }));
  EXPECT_EQ(server.requests()[0].path,
            "/api/v2/scheduleprograms?since=2024-12-30T10:00:00&until=2024-12-30T10:00:00"
            "&broadcast_type=tr&service_ids=1024&service_ids=1025&uses_nhk_api_programs=true");

  // Two more failures with equal arguments: three retries pending, one request when they fire.
  client->requestScheduleProgramsWithChannels({1024, 1025}, 1);
  client->requestScheduleProgramsWithChannels({1024, 1025}, 1);
  ASSERT_TRUE(until([&] { return requestCount() == 3 && main.timerCount() == 3; }));
  // The good answer must be in place before the clock moves, since the retries ask again at 120 s.
  server.setRoutes(R"({"/api/v2/scheduleprograms": {"body": "[{\"service_id\": 1024}]"}})");
  main.advance(119s);
  EXPECT_EQ(requestCount(), 3u);
  main.advance(1s);
  ASSERT_TRUE(until([&] { return scheduleNotices == 1; }));
  // Three requests failed and three retries were due, but equal arguments are merged, so one more
  // request makes four.
  EXPECT_EQ(requestCount(), 4u);
  ASSERT_NE(client->scheduleProgramsTR(), nullptr);
  EXPECT_EQ(client->scheduleProgramsTR()->size(), 1u);
  // Compares addresses: the notification carries the very list the client stored, not a copy.
  EXPECT_EQ(lastSchedule, client->scheduleProgramsTR());

  client->requestScheduleProgramsWithChannels({}, 3);  // bare path; index 3 is not stored
  ASSERT_TRUE(until([&] { return scheduleNotices == 2; }));
  EXPECT_EQ(server.requests().back().path, "/api/v2/scheduleprograms");
  // The answer for index 3 was announced but must not overwrite the TR list.
  EXPECT_EQ(client->scheduleProgramsTR()->at(0)["service_id"], 1024);
}

TEST_F(KorvelClientTest, BrokenAnswersStoreNothingAndAScheduleBeforeTheKeyComesLater) {
  server.setRoutes(R"({"/api/v2/scheduleprograms": {"body": "[]"}})");
  // Unlike a ranking, a schedule asked for too early is not dropped. It waits for the 120 s retry
  // and goes out then, with the key in place.
  client->requestScheduleProgramsWithChannels({1024}, 1);  // before the key
  ASSERT_TRUE(until([&] { return authNotices == 1; }));
  EXPECT_EQ(requestCount(), 0u);
  main.advance(120s);
  ASSERT_TRUE(until([&] { return scheduleNotices == 1; }));
  EXPECT_EQ(requestCount(), 1u);
  // An empty array is a usable answer: it is stored as an empty list, not as null.
  EXPECT_TRUE(client->scheduleProgramsTR()->empty());

  // In turn: text cut off in the middle, a number instead of an array, a body of 9 MiB (9 *
  // 1048576 bytes), and a good body under an error status.
  const char* broken[] = {R"({"body": "[{\"service_id\": 1"})", R"({"body": "42"})",
                          R"({"body_size": 9437184})", R"({"status": 500, "body": "[]"})"};
  for (const char* route : broken) {
    server.setRoutes(std::string(R"({"/api/v1/presentprograms/ranking": )") + route + "}");
    size_t before = requestCount();
    client->requestPresentProgramsWithChannels({1024}, 1);
    ASSERT_TRUE(until([&] { return requestCount() == before + 1; }));
    // Nothing signals that an answer was thrown away, so the executor runs for another 200 ms to
    // let a wrong store or notice show up.
    for (int i = 0; i < 20; ++i) {
      main.runPending();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(client->presentProgramsTR(), nullptr) << route;
    EXPECT_EQ(rankingNotices, 0) << route;
  }
}

// 600 KB, far under the size limit, nested 300,002 levels: refused on the downloading
// thread like any unusable answer (the schedule is asked again), and the process lives on.
TEST_F(KorvelClientTest, ADeeplyNestedAnswerIsRefusedOnTheDownloadThread) {
  authenticate();
  log::CaptureSink warnings(log::Level::Warning);
  // A JSON string that holds the nested text, not the nested value itself, so dump() below merely
  // escapes it and never descends 300,002 levels.
  const json body = deepAnswer(300000);
  server.setRoutes(json{{"/api/v1/presentprograms/ranking", {{"body", body}}},
                        {"/api/v2/scheduleprograms", {{"body", body}}}}
                       .dump());
  client->requestPresentProgramsWithChannels({1024}, 1);
  client->requestScheduleProgramsWithChannels({1024}, 1);
  // Two requests but one timer, because a refused ranking is not asked again.
  ASSERT_TRUE(until([&] { return requestCount() == 2 && main.timerCount() == 1; }));
  // Each refusal is logged with its reason; the ranking's line is also the sign that its
  // download thread is done (it is not asked again, so no timer tells).
  auto refusals = [&] {
    std::vector<std::string> out;
    for (const auto& line : warnings.lines())
      if (line.text.find("nested deeper than 512 levels") != std::string::npos)
        out.push_back(line.text.substr(0, line.text.find(" (")));
    // The order in which the two refusals are logged is not fixed, so they are sorted before
    // comparing.
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> both{"ranking answer refused", "schedule answer refused"};
  // The result is ignored on purpose: if the wait runs out, the comparison below fails and prints
  // the lines that were found.
  until([&] { return refusals() == both; });
  EXPECT_EQ(refusals(), both);
  // Gives a wrongly posted notice time to reach the main executor before the counts are checked.
  for (int i = 0; i < 20; ++i) {
    main.runPending();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(client->presentProgramsTR(), nullptr);
  EXPECT_EQ(client->scheduleProgramsTR(), nullptr);
  EXPECT_EQ(rankingNotices, 0);
  EXPECT_EQ(scheduleNotices, 0);

  server.setRoutes(R"({"/api/v2/scheduleprograms": {"body": "[{\"service_id\": 1024}]"}})");
  // The refused schedule recovers through its normal retry once the server gives a good answer.
  main.advance(120s);
  ASSERT_TRUE(until([&] { return scheduleNotices == 1; }));
  EXPECT_EQ(client->scheduleProgramsTR()->size(), 1u);
}

TEST_F(KorvelClientTest, NoHostOrKeyAsksNothing) {
  UDSetString(std::string(""), kGuideServiceApiKeyKey);
  client->requestAuthenticate();
  client->requestScheduleProgramsWithChannels({1024}, 1);
  for (int i = 0; i < 30; ++i) {
    main.runPending();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(client->authJson());
  // With an empty key the schedule request does not even leave a retry behind.
  EXPECT_EQ(main.timerCount(), 0u);
  UDSetString(std::string("api-key-1"), kGuideServiceApiKeyKey);
  authenticate();
  // The key is known by now, so the empty host alone has to stop both requests.
  UDSetString(std::string(""), kGuideServiceHostKey);
  client->requestPresentProgramsWithChannels({1024}, 1);
  client->requestScheduleProgramsWithChannels({1024}, 1);
  // 300 s covers more than two retry intervals of 120 s, so a pending retry would have fired. The
  // real pause after it lets a stray request reach the server.
  main.advance(300s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(KorvelClientTest, ReadersOnAnotherThreadSeeWholeLists) {
  authenticate();
  server.setRoutes(R"({"/api/v1/presentprograms/ranking": {"body":
      "[{\"program\": {\"service_id\": 1}, \"count\": 3}, {\"program\": {\"service_id\": 2}, \"count\": 1}]"}})");
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // Reads without a lock while the main thread replaces the list. Null is fine before the first
  // answer; a size other than 2 would mean a half-built list was visible.
  std::thread reader([&] {
    while (!stop) {
      auto list = client->presentProgramsTR();
      if (list && list->size() != 2) ++torn;
    }
  });
  for (int i = 1; i <= 5; ++i) {
    client->requestPresentProgramsWithChannels({1, 2}, 1);
    // Waiting for the i-th notice makes sure that five separate lists are stored while the reader
    // runs.
    ASSERT_TRUE(until([&] { return rankingNotices == i; }));
  }
  // Must be set before join(), or the reader's loop would never end.
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace zeph::app
