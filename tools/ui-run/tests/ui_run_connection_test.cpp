// ui-run's connection window over the process's control facade on the simulated stick: it
// connects to a stick with a station and closes 2 s after the session reports "connected"; a
// stick that answers nothing, or none, fails the session with "CN-EM-010", the animation stopped
// and the window open.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/testsupport/json_lines.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<json> uiRun(const fs::path& config, const std::vector<std::string>& args,
                        const std::string& input) {
  std::vector<std::string> argv = {"env",
                                   "QT_QPA_PLATFORM=offscreen",
                                   ZEPH_TOOL_UI_RUN,
                                   "--window",
                                   "connection",
                                   "--config-home",
                                   config.string(),
                                   "--show-keys"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = zeph::test::run(argv, input);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<json> lines;
  lines = zeph::test::jsonLines(r.out);
  return lines;
}

std::vector<std::string> statuses(const std::vector<json>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.contains("status")) out.push_back(l["status"]);
  return out;
}

const json* first(const std::vector<json>& lines, const std::string& key, const json& value) {
  for (const auto& l : lines)
    if (l.contains(key) && l[key] == value) return &l;
  return nullptr;
}

TEST(UiRunConnection, ConnectsAndClosesTwoSecondsLater) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::StationSpec red;
  red.frequency = 521142857;
  red.transportStreamId = 32736;
  red.serviceId = 0x0400;
  red.serviceName = "ゼフ総合";
  const fs::path file = zeph::test::buildStation(red);
  ASSERT_FALSE(file.empty());
  zeph::test::TempDir dir;
  const auto lines =
      uiRun(dir / "config", {"--station", "521142857=" + file.string()}, "wait-closed 60\n");
  // The frameless 804 x 452 layout of a first connection, with no close button.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["window"], "ConnectionWindow");
  EXPECT_EQ(lines[0]["frameless"], true);
  EXPECT_EQ(lines[0]["closable"], false);
  EXPECT_EQ(lines[0]["frame"][2], 804);
  EXPECT_EQ(lines[0]["frame"][3], 452);
  const auto texts = statuses(lines);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "ConnectingTuner");
  EXPECT_EQ(texts.back(), "NolletConnectedMessage");
  const json* connected = first(lines, "session", 5);
  const json* closed = first(lines, "closed", true);
  ASSERT_TRUE(connected && closed);
  const int64_t after = (*closed)["ms"].get<int64_t>() - (*connected)["ms"].get<int64_t>();
  EXPECT_GE(after, 2000);
  EXPECT_LT(after, 10000);
}

TEST(UiRunConnection, SilentStickAndNoStickFailTheSessionWithTheWindowOpen) {
  zeph::test::TempDir dir;
  // A stick that answers nothing fails after the transport's time-outs; without a stick the
  // device link reports the failure after its 3.0 s check.
  for (const char* stick : {"silent", "none"}) {
    SCOPED_TRACE(stick);
    auto lines =
        uiRun(dir / stick, {"--stick", stick}, "wait-status CN-EM-010 60\nwait 0.5\ndump\nquit\n");
    EXPECT_NE(first(lines, "result", "wait-status CN-EM-010 60"), nullptr);
    const auto texts = statuses(lines);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "ConnectingTuner");
    EXPECT_EQ(texts.back(), "CN-EM-010");
    const json* failed = first(lines, "session", 6);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ((*failed)["error"], json({"EstablishSessionErrorDomain", 5}));
    EXPECT_EQ(first(lines, "closed", true), nullptr);  // the window stays open
    EXPECT_NE(first(lines, "widget", "messageField"), nullptr);
    // The animation stopped and its picture is hidden.
    EXPECT_EQ(first(lines, "widget", "animationImageViewHorizontal"), nullptr);
  }
}

}  // namespace
