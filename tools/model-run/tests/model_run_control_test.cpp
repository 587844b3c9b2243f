// model-run's facade commands over the whole stack with a generated station whose full-segment
// service sounds 997 Hz and whose one-segment service sounds 440 Hz at 320x180: the facade
// starts, the scanned list is stored, "play" shows the full-segment service (its picture and
// only its tone heard, as ffmpeg measures them), the fixed one-segment mode shows the other
// (picture 320x180, only 440 Hz heard), the programme's name, the facade's state, and the
// automatic segment change on a strong and then a weak signal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tools/model-run/tests/model_run_tool.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

zeph::test::StationSpec station() {
  zeph::test::StationSpec s;
  s.frequency = 521142857;  // channel 21
  s.transportStreamId = 32736;
  s.serviceId = 1024;
  s.serviceName = "総合";
  s.oneSegServiceId = 0x0588;
  s.oneSegServiceName = "総合ワンセグ";
  s.oneSegMedia = true;
  s.toneHz = 997;
  s.oneSegToneHz = 440;
  s.colour = "green";
  s.seconds = 10;
  s.remoteControlKeyId = 1;
  s.events = {{0xA000, {2026, 12, 15, 10, 0, 0}, {1, 0, 0}, "ニュース７", "今日の出来事"},
              {0xA001, {2026, 12, 15, 11, 0, 0}, {0, 30, 0}, "天気", "T"}};
  return s;
}

zeph::test::ModelRun modelRun(const fs::path& dir, const std::vector<std::string>& commands) {
  return zeph::test::modelRun(dir, zeph::test::buildStation(station()), station().bitRate,
                              {"--now", "2026-12-15T10:30:00+09:00"}, commands);
}

// ffmpeg's mean level (dB) of the PCM within a narrow band around a frequency.
double bandLevel(const fs::path& pcm, int hz) {
  const auto r = zeph::test::run({"ffmpeg", "-nostdin", "-hide_banner", "-f", "s16le", "-ar",
                                  "48000", "-ac", "2", "-i", pcm.string(), "-af",
                                  "bandpass=f=" + std::to_string(hz) + ":t=q:w=30,volumedetect",
                                  "-f", "null", "-"});
  std::smatch m;
  static const std::regex mean("mean_volume: (-?[0-9.]+|-inf) dB");
  if (!std::regex_search(r.err, m, mean)) {
    ADD_FAILURE() << "no level: " << r.err;
    return 0;
  }
  return m[1] == "-inf" ? -200 : std::stod(m[1]);
}

TEST(ModelRunControl, PlaysAndSwitchesSegmentsAsThePlayerView) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::TempDir dir;
  const std::string full = dir.path() / "full.ppm", one = dir.path() / "one.ppm",
                    fullPcm = dir.path() / "full.pcm", onePcm = dir.path() / "one.pcm";
  // The programme is asked while full-segment is shown (the one-segment service has none).
  const std::vector<std::string> commands = {
      "start", "scanlist", "1",     "23",      "size", "640",   "360",  "play", "32736", "1024",
      "wait",  "4",        "frame", full,      "pcm",  fullPcm, "wait", "3",    "pcm",   "none",
      "event", "segmode",  "2",     "wait",    "5",    "frame", one,    "pcm",  onePcm,  "wait",
      "3",     "pcm",      "none",  "segmode", "0",    "state", "stop"};
  const auto run = modelRun(dir.path(), commands);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.result("start"), json("started"));
  const json play = run.result("play");
  EXPECT_EQ(play["result"], "0x00000000");
  EXPECT_EQ(play["item"]["streamSourceType"], 259);
  // The full-segment picture (at the MPEG-2 decoder's size of it), not the one-segment one.
  EXPECT_EQ(run.result("frame")["width"], 320);
  EXPECT_NE(run.result("frame")["height"], 180);
  EXPECT_EQ(run.result("segmode"), 2);
  EXPECT_EQ(run.result("frame", 1), (json{{"width", 320}, {"height", 180}}));
  // Only the shown segment's tone is heard.
  const double full997 = bandLevel(fullPcm, 997), full440 = bandLevel(fullPcm, 440);
  const double one997 = bandLevel(onePcm, 997), one440 = bandLevel(onePcm, 440);
  EXPECT_GT(full997, -40) << "the full-segment tone";
  EXPECT_LT(full440, full997 - 30) << "no one-segment tone with full-segment shown";
  EXPECT_GT(one440, -40) << "the one-segment tone";
  EXPECT_LT(one997, one440 - 30) << "no full-segment tone with one-segment shown";
  const json event = run.result("event");
  EXPECT_EQ(event["eventName"], "ニュース７");
  EXPECT_EQ(event["eventInfo"]["ProgramNextEventId"], 0xA001);
  const json state = run.result("state");
  EXPECT_EQ(state["segmentChangeMode"], 0);
  EXPECT_EQ(state["item"]["playerItemType"], 1);
  EXPECT_EQ(state["nextChannel"]["serviceId"], 1024);
  EXPECT_EQ(run.result("stop"), json(true));
}

// The segment follows the signal in automatic reception: a strong signal keeps the full-segment
// service shown as the player view tuned it (no proposal from the receiver's judgement in 13 s,
// which would come after 10 s if the judgement believed one segment was shown); a weak one then
// hands over to the one-segment service through the timed states.
TEST(ModelRunControl, TheSegmentFollowsTheSignalOnly) {
  zeph::test::TempDir dir;
  const std::string full = dir.path() / "full.ppm", one = dir.path() / "one.ppm";
  const std::vector<std::string> commands = {
      "start", "scanlist", "1",    "23",   "autoseg", "on",    "size",  "640", "360",
      "play",  "32736",    "1024", "wait", "13",      "state", "frame", full,  "stick",
      "level", "10",       "wait", "16",   "state",   "frame", one,     "stop"};
  const auto run = modelRun(dir.path(), commands);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.result("start"), json("started"));
  ASSERT_EQ(run.result("play")["result"], "0x00000000");
  // The time the signal weakened.
  double weakened = -1;
  for (const auto& l : run.lines)
    if (l.value("command", "").rfind("stick", 0) == 0) weakened = l.value("time", -1.0);
  ASSERT_GT(weakened, 0);
  std::vector<json> proposals, forced;
  for (const auto& l : run.lines) {
    const std::string name = l.value("name", "");
    if (name == "AutoSegmentChangeNotification") {
      EXPECT_GT(l.value("time", 0.0), weakened) << "a proposal while the signal was good: " << l;
      proposals.push_back(l["userInfo"]);
    } else if (name == "DidAutoSegmentChangeNotification" && l.value("time", 0.0) > weakened) {
      forced.push_back(l["userInfo"]);
    }
  }
  const json good = run.result("state");
  EXPECT_EQ(good["currentSegmentState"], 13);
  EXPECT_EQ(good["segmentIsOneseg"], false);
  EXPECT_NE(run.result("frame"), (json{{"width", 320}, {"height", 180}}));
  // Weak: the receiver proposes the one segment behind the full segment.
  ASSERT_FALSE(proposals.empty());
  EXPECT_EQ(proposals.front(), (json{{"isOneseg", false}, {"subDecode", true}}));
  // The hand-over's timed steps: one segment shown with the full segment behind, then alone.
  const std::vector<json> steps = {json{{"isOneseg", true}, {"subDecode", true}},
                                   json{{"isOneseg", true}, {"subDecode", false}}};
  EXPECT_EQ(forced, steps);
  const json weak = run.result("state", 1);
  EXPECT_EQ(weak["currentSegmentState"], 10);
  EXPECT_EQ(weak["segmentIsOneseg"], true);
  EXPECT_EQ(run.result("frame", 1), (json{{"width", 320}, {"height", 180}}));
}

}  // namespace
