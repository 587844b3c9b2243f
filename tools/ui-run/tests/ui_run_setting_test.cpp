// ui-run's settings pages on the simulated stick with a generated station: the native window's
// toolbar and heights, its close button across a real scan from the channel pane, the
// information pane on the stick, the initialise action in a child process (settings read back
// with ud), the signal level while the station is tuned at the stick's levels, and the
// receiver messages written by ud on their tab.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tools/testsupport/json_lines.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint32_t kFrequency = 521142857;  // channel 21

std::vector<json> uiRun(const fs::path& config, const std::vector<std::string>& args,
                        const std::string& input) {
  std::vector<std::string> argv = {
      "env",        "QT_QPA_PLATFORM=offscreen", ZEPH_TOOL_UI_RUN, "--config-home", config.string(),
      "--show-keys"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = zeph::test::run(argv, input);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<json> lines;
  lines = zeph::test::jsonLines(r.out);
  return lines;
}

std::string ud(const fs::path& config, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZEPH_TOOL_UD, "--config-home", config.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

zeph::test::StationSpec station() {
  zeph::test::StationSpec s;
  s.frequency = kFrequency;
  s.transportStreamId = 32736;
  s.serviceId = 0x0400;
  s.serviceName = "ゼフ総合";
  s.oneSegServiceId = 0;
  s.colour = "red";
  return s;
}

json result(const std::vector<json>& lines, const std::string& command) {
  for (const auto& l : lines)
    if (l.value("result", "") == command) return l["value"];
  return json();
}

TEST(UiRunSetting, WindowScanInformationAndInitialiseOnTheStick) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path ts = zeph::test::buildStation(station());
  ASSERT_FALSE(ts.empty());
  zeph::test::TempDir dir;
  const fs::path config = dir / "config";
  ud(config, {"set-bool", "EasySettingIsDone", "true"});
  ud(config, {"set-integer", "UDKeyForAreaCode", "13"});
  ud(config, {"set-bool", "Persistent+AgreementPageShown", "true"});
  const auto lines = uiRun(config,
                           {"--window", "settings", "--system-version", "10.10", "--station",
                            std::to_string(kFrequency) + "=" + ts.string()},
                           "wait-connected 30\n"
                           "click ChannelSetting\n"
                           "wait 0.5\n"
                           "choose areaButton 23\n"
                           "click startCanncelButton\n"
                           "wait-state 2 120\n"
                           "wait 0.5\n"
                           "click InfoSetting\n"
                           "wait 0.5\n"
                           "dump\n"
                           "answer 1\n"
                           "click appInitButton\n"
                           "answer 0\n"
                           "click appInitButton\n"
                           "wait 5\n");

  // The toolbar: all four panes, the tuner's selected first, then as clicked.
  std::vector<std::string> panes;
  for (const auto& l : lines) {
    if (!l.contains("toolbar")) continue;
    EXPECT_EQ(l["toolbar"],
              json({"HontaiSetting", "ChannelSetting", "AgreementSetting", "InfoSetting"}));
    EXPECT_EQ(l["selected"], l["pane"]);
    panes.push_back(l["pane"]);
  }
  ASSERT_GE(panes.size(), 3u) << [&] {
    std::string all;
    for (const auto& l : lines) all += l.dump() + "\n";
    return all;
  }();
  EXPECT_EQ(panes.front(), "HontaiSetting");
  EXPECT_EQ(panes.back(), "InfoSetting");

  // Frames: the top-left never moves; the channel pane ends at 490, the information pane at
  // 540; the close button goes exactly between the scan's start and end notifications.
  json topLeft;
  std::vector<int> heights;
  std::string last;  // "start", "end" or ""
  bool sawUnclosable = false;
  int settledAfterEnd = -1;
  for (const auto& l : lines) {
    if (l.contains("notification"))
      last = l["notification"] == "ChannelScanWillStartNotification" ? "start" : "end";
    if (l.value("window", "") != "SettingWindow") continue;
    const json here = {l["frame"][0], l["frame"][1]};
    if (topLeft.is_null()) topLeft = here;
    EXPECT_EQ(here, topLeft);
    heights.push_back(l["frame"][3]);
    if (!l["closable"].get<bool>()) {
      EXPECT_EQ(last, "start");
      sawUnclosable = true;
    } else if (last == "start") {
      ADD_FAILURE() << "closable during the scan at " << l["ms"];
    }
    if (last == "end") settledAfterEnd = l["closable"].get<bool>();
  }
  EXPECT_TRUE(sawUnclosable);
  EXPECT_EQ(settledAfterEnd, 1);
  EXPECT_NE(std::find(heights.begin(), heights.end(), 490), heights.end());
  EXPECT_EQ(heights.back(), 540);
  EXPECT_EQ(result(lines, "wait-state 2 120"), true);

  // The information pane on the stick: its model number (no catalogue row), its firmware as a
  // decimal number, no GUID, dashed addresses.
  std::map<std::string, std::string> fields;
  for (const auto& l : lines)
    if (l.contains("widget") && l.contains("text")) fields[l["widget"]] = l["text"];
  EXPECT_EQ(fields["nameField"], "ZEPH-QM200");
  EXPECT_TRUE(std::regex_match(fields["fwVersionField"], std::regex("[1-9][0-9]*")))
      << fields["fwVersionField"];
  EXPECT_EQ(fields["guidField"], "");
  EXPECT_EQ(fields["macAddressField"], "----------------");
  EXPECT_EQ(fields["guidLabel"], "Tuner_FriendlyName");

  // Initialise: Cancel keeps everything, OK initialises and ends the process at once.
  std::vector<json> alerts;
  bool initialised = false;
  for (const auto& l : lines) {
    if (l.contains("alert")) alerts.push_back(l);
    if (l.value("call", "") == "initialize") initialised = true;
  }
  ASSERT_EQ(alerts.size(), 2u);
  for (const auto& a : alerts) {
    EXPECT_EQ(a["alert"], "ERR_TUNER_RESET");
    EXPECT_EQ(a["buttons"], json({"OK", "Cancel"}));
  }
  EXPECT_EQ(alerts[0]["answer"], 1);
  EXPECT_EQ(alerts[1]["answer"], 0);
  EXPECT_TRUE(initialised);
  EXPECT_TRUE(result(lines, "wait 5").is_null());  // the process ended before

  // Only the "Persistent+" keys are left.
  EXPECT_EQ(ud(config, {"get-bool", "Persistent+AgreementPageShown"}), "YES\n");
  EXPECT_EQ(ud(config, {"get-object", "EasySettingIsDone"}), "(nil)\n");
  EXPECT_EQ(ud(config, {"get-object", "UDKeyForAreaCode"}), "(nil)\n");
  EXPECT_EQ(ud(config, {"get-object", "ChannelListWithAreaCode_23"}), "(nil)\n");
}

TEST(UiRunSetting, SignalLevelOfTheTunedStationWithinAPoll) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path ts = zeph::test::buildStation(station());
  ASSERT_FALSE(ts.empty());
  zeph::test::TempDir dir;
  const auto lines = uiRun(dir / "config",
                           {"--window", "signal", "--stick-level", "20", "--station",
                            std::to_string(kFrequency) + "=" + ts.string()},
                           "wait-connected 30\n"
                           "wait 1\n"
                           "tune 32736 1024 521142857\n"
                           "wait-level 50 20\n"
                           "level 30\n"
                           "wait-level 80 20\n"
                           "quit\n");
  EXPECT_EQ(result(lines, "tune 32736 1024 521142857"), true);
  EXPECT_EQ(result(lines, "wait-level 50 20"), true);
  EXPECT_EQ(result(lines, "wait-level 80 20"), true);
  // Before the tune nothing is read ("ー"); after it each level shown is 3c - 10 of the value c
  // its read gave, and the first comes within one 5 s poll of the stick's report (1 s).
  int64_t tuned = -1, firstLevel = -1;
  json status;
  for (const auto& l : lines) {
    if (l.value("result", "") == "tune 32736 1024 521142857") tuned = l["ms"];
    if (l.contains("status")) status = l["status"];
    if (!l.contains("level")) continue;
    const int level = l["level"];
    if (status.is_null()) {
      EXPECT_EQ(level, 1000);
      EXPECT_EQ(l["text"], "ー");
      continue;
    }
    const int c = status;
    EXPECT_EQ(level, 3 * c - 10);
    EXPECT_EQ(l["text"], std::to_string(level));
    if (firstLevel < 0 && tuned >= 0) firstLevel = l["ms"];
  }
  ASSERT_GE(tuned, 0);
  ASSERT_GE(firstLevel, 0);
  EXPECT_LE(firstLevel - tuned, 6500);
}

// Messages written by ud as the receiver stores them: the receiver-message tab (chosen as the
// user clicks it) lists those kept, in order, with their dates and broadcasts; leaving the
// page stores them back without the one 31 days old and the entry that is no message.
TEST(UiRunSetting, ReceiverMessagesWrittenByUdOnTheirTab) {
  zeph::test::TempDir dir;
  const fs::path config = dir / "config";
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto message = [&](const char* text, int type, const char* age, const char* read) {
    std::string m = std::string(R"({"message":")") + text + R"(","messageType":)" +
                    std::to_string(type) + R"(,"read":)" + read;
    if (age) m += R"(,"receiveTime":{"$date":)" + std::string(age) + "}";
    return m + "}";
  };
  const std::string day29 = std::to_string(now - 29 * 86400);
  const std::string day31 = std::to_string(now - 31 * 86400);
  const std::string day1 = std::to_string(now - 86400);
  ud(config, {"set-array", "ReceiverMessages",
              "[" + message("29 days", 1, day29.c_str(), "false") + "," +
                  message("31 days", 2, day31.c_str(), "false") + "," +
                  message("no time", 4, nullptr, "true") + R"(,"not a message",)" +
                  message("string read", 2, day1.c_str(), R"("YES")") + "]"});
  const auto lines = uiRun(config, {"--window", "messages"},
                           "tab messageTabView 1\n"
                           "wait 0.3\n"
                           "dump\n"
                           "tab messageTabView 2\n"
                           "quit\n");
  EXPECT_EQ(result(lines, "tab messageTabView 1"), true);
  EXPECT_EQ(result(lines, "tab messageTabView 2"), false);  // there are two tabs
  json rows;
  for (const auto& l : lines)
    if (l.value("widget", "") == "mailTable") rows = l["rows"];
  ASSERT_EQ(rows.size(), 3u) << rows;
  const std::regex date(R"(\d{4}/\d\d/\d\d \d\d:\d\d)");
  struct Row {
    const char* title;
    bool dated;
    const char* broadcast;
  } expected[] = {{"29 days", true, "TR"}, {"no time", false, "CS"}, {"string read", true, "BS"}};
  for (size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(expected[r].title);
    EXPECT_EQ(rows[r][1], expected[r].title);
    EXPECT_EQ(std::regex_match(rows[r][2].get<std::string>(), date), expected[r].dated)
        << rows[r][2];
    EXPECT_EQ(rows[r][3], expected[r].broadcast);
  }
  const json stored = json::parse(ud(config, {"get-array", "ReceiverMessages"}));
  ASSERT_EQ(stored.size(), 3u) << stored;
  EXPECT_EQ(stored[0]["message"], "29 days");
  EXPECT_EQ(stored[1]["read"], true);
  EXPECT_EQ(stored[2]["read"], false);  // a read mark that is no boolean is none
}

}  // namespace
