// bridge-run over two generated stations, driven by a python3 WebSocket client as the pages
// drive the application: a scan to its end, one refused and one stopped; the lists against
// the generator's input and the seeded BS and CS channels; preview points from a local guide
// service; selection, captions, audio, antenna, platform information, visibility and its
// storage; a restart; presets against the table; the pages over HTTP; windows; initialise;
// a page's burst beside another page's requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/testsupport/local_http_server.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"
#include "tools/tuner-sim/tuner_sim.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The two stations the clients drive: their files and what the generator put in them.
struct Stations {
  zeph::test::StationSpec red, blue;
  json list = json::array();
};

// seconds: the length of the files, which the stick loops.
Stations makeStations(int seconds = 8) {
  Stations out;
  zeph::test::StationSpec& red = out.red;
  red.frequency = 521142857;  // channel 21
  red.transportStreamId = 32736;
  red.serviceId = 0x0400;
  red.serviceName = "ゼフ総合";
  red.oneSegServiceId = 0x0580;
  red.oneSegServiceName = "ゼフ総合ワンセグ";
  red.remoteControlKeyId = 5;
  red.colour = "red";
  red.seconds = seconds;
  zeph::test::StationSpec& blue = out.blue;
  blue = red;
  blue.frequency = 557142857;  // channel 27
  blue.transportStreamId = 32744;
  blue.serviceId = 0x0440;
  blue.serviceName = "ひかり";
  blue.oneSegServiceId = 0x05C8;
  blue.oneSegServiceName = "ひかりワンセグ";
  blue.remoteControlKeyId = 6;
  blue.colour = "blue";
  for (const auto* s : {&red, &out.blue}) {
    const fs::path file = zeph::test::buildStation(*s);
    if (file.empty()) return out;
    out.list.push_back({{"frequency", s->frequency},
                        {"file", file.string()},
                        {"transportStreamId", s->transportStreamId},
                        {"networkId", s->networkId()},
                        {"remoteControlKeyId", s->remoteControlKeyId},
                        {"serviceId", s->serviceId},
                        {"serviceName", s->serviceName},
                        {"oneSegServiceId", s->oneSegServiceId},
                        {"oneSegServiceName", s->oneSegServiceName}});
  }
  return out;
}

bool haveWebsockets() { return zeph::test::run({python(), "-c", "import websockets"}).status == 0; }

// Runs the client script over the configuration; its output is printed.
zeph::test::RunResult runClient(const char* script, const json& config, const fs::path& dir) {
  const fs::path configFile = dir / "config.json";
  const std::string text = config.dump();
  zeph::test::write_file(configFile, text.data(), text.size());
  const auto r = zeph::test::run(
      {python(), (zeph::test::source_dir() / "tools/bridge-run/tests" / script).string(),
       configFile.string()});
  std::printf("%s", r.out.c_str());
  return r;
}

TEST(BridgeRun, PagesDriveTheModelOnTheStick) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  if (!haveWebsockets()) {
    FAIL() << "python3-websockets missing";
  }
  const Stations stations = makeStations();
  ASSERT_EQ(stations.list.size(), 2u);
  const zeph::test::StationSpec& red = stations.red;
  const zeph::test::StationSpec& blue = stations.blue;

  zeph::test::LocalHttpServer guide(zeph::test::LocalHttpServer::Scheme::Https);
  ASSERT_TRUE(guide.started()) << guide.error();
  const json ranking = json::array({{{"program", {{"service_id", red.serviceId}}}, {"count", 12}},
                                    {{"program", {{"service_id", blue.serviceId}}}, {"count", 7}}});
  guide.setRoutes(
      json{{"/api/v1/presentprograms/ranking", {{"status", 200}, {"body", ranking.dump()}}}}
          .dump());

  zeph::test::TempDir dir;
  const tunersim::Config stick;
  const json config = {
      {"bridgeRun", ZEPH_TOOL_BRIDGE_RUN},
      {"workDir", dir.path().string()},
      {"stations", stations.list},
      {"presetTable", (zeph::test::source_dir() / "app/resources/channellist.csv").string()},
      {"guideHost", "127.0.0.1:" + std::to_string(guide.port())},
      {"guideKey", "test-key"},
      {"ca", zeph::test::testCertificates().caCert.string()},
      {"ranking", {{std::to_string(red.serviceId), 12}, {std::to_string(blue.serviceId), 7}}},
      // What the simulated stick answers: its identity, its version reply and its level.
      {"stick",
       {{"serialNumber", stick.serialNumber},
        {"modelName", tunersim::kModelName},
        {"versionBytes", {1, 2, 3, 4}},
        {"level", tunersim::TunerState{}.level}}},
  };
  const auto r = runClient("bridge_run_client.py", config, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nok\n"), std::string::npos) << r.out;
  // The guide service was asked with its key.
  bool asked = false;
  for (const auto& request : guide.requests())
    asked |= request.path.rfind("/api/v1/presentprograms/ranking", 0) == 0 &&
             request.header("X-Api-Key") == "test-key";
  EXPECT_TRUE(asked);
}

// One page's burst of requests for the model's state, with bridge-run's main thread busy as the
// application's is, holds up no other page's request and leaves no thread behind (two
// python3-websockets processes; the figures are the benchmark's, tools/bench/pages.sh).
TEST(BridgeRun, APagesBurstHoldsUpNoOtherPageAndLeavesNoThread) {
  if (!haveWebsockets()) {
    FAIL() << "python3-websockets missing";
  }
  zeph::test::TempDir dir;
  const auto r = zeph::test::run(
      {python(),
       (zeph::test::source_dir() / "tools/bridge-run/tests/bridge_run_fairness.py").string(),
       ZEPH_TOOL_BRIDGE_RUN, dir.path().string(), "1000"});
  std::printf("%s", r.out.c_str());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nok\n"), std::string::npos) << r.out;
}

// A direct recording of the first station into a folder of the test's, played back and driven
// as the record list and the player page do; checked against the store's files (xml.etree,
// ffprobe) and statvfs; protected across a restart, handed to a python3-dbus disc writer that
// bridge-run starts on a session bus of the test's, then removed.
TEST(BridgeRun, RecordsPlaysAndRemovesARecording) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("dbus-daemon");
  if (!haveWebsockets()) {
    FAIL() << "python3-websockets missing";
  }
  const Stations stations = makeStations(60);
  ASSERT_EQ(stations.list.size(), 2u);
  zeph::test::TempDir dir;
  // The first station's present event, as broadcast (Japan time).
  const zeph::test::StationEvent& present = stations.red.events.at(0);
  const json config = {
      {"bridgeRun", ZEPH_TOOL_BRIDGE_RUN},
      {"workDir", dir.path().string()},
      {"stations", stations.list},
      {"bitRate", stations.red.bitRate},
      {"present",
       {{"name", present.name}, {"start", present.start}, {"duration", present.duration}}}};
  const auto r = runClient("bridge_run_record_client.py", config, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nok\n"), std::string::npos) << r.out;
}

}  // namespace
