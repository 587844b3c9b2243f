// model-run's channel, preset, catalogue and session commands: a scan stored for an area and
// one cancelled, the filters and look-ups over the stored list, the preset table, the stored
// lists read back as at launch, and the connection session with and without a stick. Each line
// of output is JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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
  json result(const std::string& command, size_t nth = 0) const {
    for (const auto& l : lines)
      if (l.value("command", "") == command && nth-- == 0) return l["result"];
    return json();
  }
  std::vector<json> events(const std::string& name) const {
    std::vector<json> out;
    for (const auto& l : lines)
      if (l.value("name", "") == name) out.push_back(l["userInfo"]);
    return out;
  }
};

// Runs model-run with its settings in `config`.
Output modelRun(const fs::path& config, std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "XDG_CONFIG_HOME=" + config.string(), ZEPH_TOOL_MODEL_RUN});
  const auto r = zeph::test::run(args);
  Output out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  out.lines = zeph::test::jsonLines(r.out);
  return out;
}

std::set<uint32_t> ids(const json& channels) {
  std::set<uint32_t> out;
  for (const auto& c : channels) out.insert(c["channelRefId"].get<uint32_t>());
  return out;
}

TEST(ModelRunChannels, ScanListsFiltersPresetsCatalogueAndSession) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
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

  // A scan for area 23, filters and look-ups over it, a scan for area 24 cancelled at once.
  const uint32_t redFull = 32736u << 16 | 0x0400, redOne = 32736u << 16 | 0x0580,
                 blueFull = 32744u << 16 | 0x0440;
  auto out = modelRun(config, {"--station",
                               "521142857=" + redFile.string(),
                               "--station",
                               "557142857=" + blueFile.string(),
                               "connect",
                               "scanlist",
                               "1",
                               "23",
                               "channels",
                               "filteredChannelListTR",
                               "channels",
                               "filteredChannelListOneseg",
                               "channels",
                               "filteredChannelListALL",
                               "lookup",
                               "ChannelWithAnotherSegment",
                               std::to_string(redOne),
                               "lookup",
                               "channelWithServiceId",
                               std::to_string(0x0440),
                               "32744",
                               "lookup",
                               "channelsWith",
                               "51",
                               "0",
                               "scanlist",
                               "1",
                               "24",
                               "0",
                               "session",
                               "term"});
  EXPECT_EQ(out.result("scanlist"), 0);
  std::vector<double> progress;
  for (const auto& e : out.events("scanlist progress")) progress.push_back(e["progress"]);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  const json stored = out.result("scanlist stored");
  EXPECT_EQ(stored["areaCode"], 23);
  EXPECT_EQ(ids(stored["channels"]), (std::set<uint32_t>{redFull, redOne, blueFull}));
  EXPECT_EQ(ids(out.result("channels filteredChannelListTR")),
            (std::set<uint32_t>{redFull, redOne, blueFull}));
  EXPECT_EQ(ids(out.result("channels filteredChannelListOneseg")), std::set<uint32_t>{redOne});
  // The stick receives terrestrial broadcasts: the bridge's waves let them through.
  EXPECT_EQ(out.result("channels filteredChannelListALL").size(), 3u);
  EXPECT_EQ(out.result("lookup ChannelWithAnotherSegment")["channelRefId"], redFull);
  EXPECT_EQ(out.result("lookup channelWithServiceId")["serviceName"], "ひかり");
  // Remote key 5 and service number 0 make 051 for both full-segment services.
  EXPECT_EQ(ids(out.result("lookup channelsWith")), (std::set<uint32_t>{redFull, blueFull}));
  EXPECT_EQ(out.result("scanlist set"), "0x00000000");  // the list handed back to the receivers
  EXPECT_EQ(out.result("scanlist set", 1), nullptr);    // not after the cancelled scan
  EXPECT_EQ(out.result("scanlist", 1), 0);
  EXPECT_EQ(out.result("scanlist cancel"), "0x00000000");
  EXPECT_EQ(out.result("scanlist stored", 1)["channels"], nullptr);  // nothing stored for 24
  EXPECT_EQ(out.result("session"), false);                           // the bridge runs already

  // The stored lists as at launch, the preset table and the catalogue (no stick needed).
  out =
      modelRun(config, {"load", "23", "lookup", "channelWithId", std::to_string(blueFull), "lookup",
                        "lastChannelFullseg", "presets", "presets", "関東", "presets", "関東",
                        "東京都", "presets", "関東", "東京都", "東京都全域", "catalogue"});
  EXPECT_EQ(ids(out.result("load")["channels"]), (std::set<uint32_t>{redFull, redOne, blueFull}));
  EXPECT_EQ(out.result("lookup channelWithId")["serviceName"], "ひかり");
  EXPECT_EQ(out.result("lookup lastChannelFullseg"), nullptr);
  const json regions = out.result("presets");
  ASSERT_EQ(regions.size(), 10u);
  EXPECT_EQ(regions[0], "北海道");
  EXPECT_EQ(out.result("presets 関東")[0], "東京都");
  EXPECT_EQ(out.result("presets 関東 東京都"), json::array({"東京都全域"}));
  const json tokyo = out.result("presets 関東 東京都 東京都全域");
  EXPECT_EQ(tokyo["areaCode"], 23);
  EXPECT_GE(tokyo["channels"].size(), 10u);
  EXPECT_EQ(out.result("catalogue")["maxContents"], 500);
  EXPECT_EQ(out.result("catalogue")["models"].size(), 11u);

  // The session: connected through the stand-in facade; with no stick, failed with error 5
  // once the 3 s for a stick have passed.
  out = modelRun(config, {"session", "term"});
  std::vector<int> states;
  for (const auto& e : out.events("session")) states.push_back(e["state"]);
  EXPECT_EQ(states, (std::vector<int>{1, 5}));
  out = modelRun(config, {"stick", "unplug", "session", "term"});
  states.clear();
  for (const auto& e : out.events("session")) states.push_back(e["state"]);
  EXPECT_EQ(states, (std::vector<int>{1, 6}));
  const auto failed = out.events("session");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back()["error"], (json{{"domain", "EstablishSessionErrorDomain"}, {"code", 5}}));
  EXPECT_EQ(out.events("facade disconnect").size(), 1u);
}

}  // namespace
