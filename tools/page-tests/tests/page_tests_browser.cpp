// The browser tests of the pages (run.sh: Debian's chromium through puppeteer-core), with the
// pages served and answered by bridge-run on a simulated stick that plays two generated
// stations. The stations are made here; run.sh gets them, bridge-run and the stick's facts in
// a configuration file (ZEPH_BRIDGE_RUN_CONFIG).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(PageTests, EveryPageInChromiumAgainstBridgeRun) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const char* tool : {"node", "npm", "chromium"}) ZEPH_REQUIRE_TOOL(tool);
  zeph::test::StationSpec red;
  red.frequency = 521142857;  // channel 21
  red.transportStreamId = 32736;
  red.serviceId = 0x0400;
  red.serviceName = "ゼフ総合";
  red.oneSegServiceId = 0x0580;
  red.oneSegServiceName = "ゼフ総合ワンセグ";
  red.remoteControlKeyId = 1;
  red.colour = "red";
  zeph::test::StationSpec blue = red;
  blue.frequency = 557142857;  // channel 27
  blue.transportStreamId = 32744;
  blue.serviceId = 0x0440;
  blue.serviceName = "ひかりテレビ";
  blue.oneSegServiceId = 0x05C8;
  blue.oneSegServiceName = "ひかりワンセグ";
  blue.remoteControlKeyId = 4;
  blue.colour = "blue";

  zeph::test::TempDir dir;
  json stations = json::array();
  for (const auto* s : {&red, &blue}) {
    const fs::path file = zeph::test::buildStation(*s);
    ASSERT_FALSE(file.empty());
    stations.push_back({{"frequency", s->frequency},
                        {"file", file.string()},
                        {"transportStreamId", s->transportStreamId},
                        {"networkId", s->networkId()},
                        {"remoteControlKeyId", s->remoteControlKeyId},
                        {"serviceId", s->serviceId},
                        {"serviceName", s->serviceName},
                        {"oneSegServiceId", s->oneSegServiceId},
                        {"oneSegServiceName", s->oneSegServiceName}});
  }
  const tunersim::Config stick;
  const json config = {
      {"bridgeRun", ZEPH_TOOL_BRIDGE_RUN},
      {"stations", stations},
      {"stick",
       {{"serialNumber", stick.serialNumber},
        {"modelName", tunersim::kModelName},
        {"versionBytes", {1, 2, 3, 4}}}},
  };
  const fs::path configFile = dir / "config.json";
  const std::string text = config.dump();
  zeph::test::write_file(configFile, text.data(), text.size());

  // The pages' dates are checked in Japan time whatever the machine's zone.
  ::setenv("ZEPH_BRIDGE_RUN_CONFIG", configFile.c_str(), 1);
  ::setenv("TZ", "America/New_York", 1);
  const fs::path build = zeph::test::binary_dir();
  const auto r = zeph::test::run(
      {"bash", (zeph::test::source_dir() / "tools/page-tests/run.sh").string(), "--out",
       (build / "test-artifacts/pages").string(), "--modules", (build / "page-tests").string()});
  std::printf("%s", r.out.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
