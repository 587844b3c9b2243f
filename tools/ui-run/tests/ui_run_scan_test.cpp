// ui-run's scan window on the simulated stick with two generated stations: the user's scan of
// area 23 from start to end, what the page shows and posts, the list the model stored (read back
// with ud) against the generator's services as ffprobe lists them, a check mark unticked, and a
// scan cancelled.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "tools/testsupport/json_lines.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Output {
  std::vector<json> lines;
  std::vector<json> with(const std::string& key) const {
    std::vector<json> out;
    for (const auto& l : lines)
      if (l.contains(key)) out.push_back(l);
    return out;
  }
  json result(const std::string& command) const {
    for (const auto& l : lines)
      if (l.value("result", "") == command) return l["value"];
    return json();
  }
  // The rows of the last dump of the channel table.
  json rows(size_t nth) const {
    for (const auto& l : lines)
      if (l.value("widget", "") == "channelTable" && nth-- == 0) return l["rows"];
    return json();
  }
};

Output uiRun(const fs::path& config, const std::vector<std::string>& args, const std::string& input,
             const std::string& window = "scan") {
  std::vector<std::string> argv = {"env",
                                   "QT_QPA_PLATFORM=offscreen",
                                   ZEPH_TOOL_UI_RUN,
                                   "--window",
                                   window,
                                   "--config-home",
                                   config.string(),
                                   "--show-keys"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = zeph::test::run(argv, input);
  Output out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  out.lines = zeph::test::jsonLines(r.out);
  return out;
}

json ud(const fs::path& config, const std::string& key) {
  const auto r =
      zeph::test::run({ZEPH_TOOL_UD, "--config-home", config.string(), "get-object", key});
  EXPECT_EQ(r.status, 0) << r.err;
  try {
    return json::parse(r.out);
  } catch (const json::exception&) {
    return json();
  }
}

// Program numbers of a stream as ffprobe lists them.
std::set<int> programs(const fs::path& ts) {
  const auto r =
      zeph::test::run({"ffprobe", "-v", "error", "-show_programs", "-of", "json", ts.string()});
  std::set<int> out;
  const json listed = json::parse(r.out);
  for (const auto& p : listed["programs"]) out.insert(p["program_num"].get<int>());
  return out;
}

TEST(UiRunScan, ScanOfAreaTwentyThreeOnTheStick) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  zeph::test::StationSpec red;
  red.frequency = 521142857;  // channel 21
  red.transportStreamId = 32736;
  red.serviceId = 0x0400;
  red.serviceName = "ゼフ総合";
  red.oneSegServiceId = 0x0580;
  red.oneSegServiceName = "ゼフ総合ワンセグ";
  red.colour = "red";
  zeph::test::StationSpec blue = red;
  blue.frequency = 557142857;  // channel 27
  blue.transportStreamId = 32744;
  blue.serviceId = 0x0440;
  blue.serviceName = "ひかり";
  blue.oneSegServiceId = 0;
  blue.colour = "blue";
  const fs::path redFile = zeph::test::buildStation(red), blueFile = zeph::test::buildStation(blue);
  ASSERT_FALSE(redFile.empty());
  ASSERT_FALSE(blueFile.empty());
  zeph::test::TempDir dir;
  const fs::path config = dir / "config";
  const fs::path shot = dir / "scan.png";

  const auto out = uiRun(
      config,
      {"--station", "521142857=" + redFile.string(), "--station", "557142857=" + blueFile.string()},
      "wait-connected 30\n"
      "choose areaButton 23\n"
      "click startCanncelButton\n"
      "wait-state 2 240\n"
      "dump\n"
      "click broadcastTypeBS\n"
      "dump\n"
      "click broadcastTypeAll\n"
      "toggle channelTable 0\n"
      "grab " +
          shot.string() +
          "\n"
          "close\n");
  EXPECT_EQ(out.result("wait-connected 30"), true);
  EXPECT_EQ(out.result("wait-state 2 240"), true);

  // One start and one end, finished; the progress reached 100% and the page shows the end.
  const auto notes = out.with("notification");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["notification"], "ChannelScanWillStartNotification");
  EXPECT_EQ(notes[1]["notification"], "ChannelScanDidEndNotification");
  EXPECT_EQ(notes[1]["finished"], true);
  std::vector<std::string> progress;
  for (const auto& p : out.with("page"))
    if (p["page"].contains("progress")) progress.push_back(p["page"]["progress"]);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "100%");
  const json last = out.with("page").back()["page"];
  EXPECT_EQ(last["state"], 2);
  EXPECT_EQ(last["message"], "MESSAGE_SCAN_DONE");
  EXPECT_EQ(last["button"], "RE_SCAN");
  EXPECT_TRUE(out.with("alert").empty());

  // The rows: every generated service, numbered "NNN" or "NNN-B", named as generated.
  const json rows = out.rows(0);
  ASSERT_EQ(rows.size(), 3u) << rows;
  std::set<std::string> names;
  for (const auto& r : rows) {
    EXPECT_TRUE(std::regex_match(r[0].get<std::string>(), std::regex("[0-9]{3}(-[0-9]+)?"))) << r;
    names.insert(r[1].get<std::string>());
    EXPECT_EQ(r[2], true);
  }
  EXPECT_EQ(names, (std::set<std::string>{"ゼフ総合", "ゼフ総合ワンセグ", "ひかり"}));
  EXPECT_TRUE(out.rows(1).empty());  // BS shows no terrestrial channel
  EXPECT_EQ(out.with("setupChannelMenu").size(), 1u);

  // The stored list: the services ffprobe finds in the two streams, the unticked row stored
  // unchecked once the page went.
  const json stored = ud(config, "ChannelListWithAreaCode_23");
  ASSERT_TRUE(stored.is_array()) << stored;
  std::set<int> storedIds, expectedIds = programs(redFile);
  for (int p : programs(blueFile)) expectedIds.insert(p);
  int unchecked = 0;
  for (const auto& c : stored) {
    storedIds.insert(c["serviceId"].get<int>());
    if (!c["checked"].get<bool>()) ++unchecked;
  }
  EXPECT_EQ(storedIds, expectedIds);
  EXPECT_EQ(unchecked, 1);
  EXPECT_TRUE(fs::file_size(shot) > 0);
}

// The first-run wizard's native pages on the stick: consent left unticked, the guide, the
// connection page that finishes by itself once connected, a preset area with its list, an area
// chosen, a scan, and Done closing the window. The choices are stored at once and the main thread
// waits for the receiver for none of them.
TEST(UiRunScan, WizardRunsThroughItsFourPages) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::StationSpec red;
  red.frequency = 521142857;
  red.transportStreamId = 32736;
  red.serviceId = 0x0400;
  red.serviceName = "ゼフ総合";
  const fs::path file = zeph::test::buildStation(red);
  ASSERT_FALSE(file.empty());
  zeph::test::TempDir dir;
  const fs::path config = dir / "config";
  const auto out =
      uiRun(config, {"--system-version", "10.10.5", "--station", "521142857=" + file.string()},
            "click agreementNextButton\n"
            "click nextButton\n"
            "wait-state 0 30\n"
            "receiver-waits\n"
            "choose districtButton 0\n"
            "click presetButton\n"
            "choose areaButton 23\n"
            "receiver-waits\n"
            "click startCanncelButton\n"
            "wait-state 2 240\n"
            "click doneButton\n"
            "wait-closed 5\n",
            "wizard");
  EXPECT_EQ(out.result("click agreementNextButton"), true);
  EXPECT_EQ(out.result("click nextButton"), true);
  EXPECT_EQ(out.result("choose districtButton 0"), true);
  EXPECT_EQ(out.result("click presetButton"), true);
  std::vector<json> waits;
  for (const auto& l : out.lines)
    if (l.value("result", "") == "receiver-waits") waits.push_back(l["value"]);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[1]["count"], 0) << waits[1];
  EXPECT_EQ(out.result("wait-state 2 240"), true);
  EXPECT_EQ(out.result("click doneButton"), true);
  EXPECT_FALSE(out.with("closed").empty());
  const json last = out.with("page").back()["page"];
  EXPECT_EQ(last["message"], "MESSAGE_SCAN_DONE_CLOSE");  // the wizard's text
  // Next on the untouched consent page: shown, and no consent.
  EXPECT_EQ(ud(config, "Persistent+IsEnabledCollectLog"), false);
  EXPECT_EQ(ud(config, "Persistent+DidShowAgreementKey"), true);
  // The first district's first area (Sapporo, area 10) with its preset list, then area 23.
  EXPECT_EQ(ud(config, "UDKeyForPresetLocationId"), 0);
  EXPECT_EQ(ud(config, "UDKeyForAreaCode"), 23);
  const json preset = ud(config, "ChannelListWithAreaCode_10");
  ASSERT_TRUE(preset.is_array()) << preset;
  EXPECT_FALSE(preset.empty());
}

}  // namespace
