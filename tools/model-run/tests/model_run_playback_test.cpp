// model-run's player of recordings over the whole stack: a generated station whose picture tells
// its time in grey levels is recorded for 70 s (the receiver bridge's recorder), with a short
// one-segment recording after it, then played in
// a second run through the facade (its receiver made again for the recording): from the start,
// a seek, jumps back and forth, a pause, three skips back in a row, a stop, deselections near
// the end and further from it (also after a stop, as the playback display's close button
// does), a tap on the seek bar and three skips forward; the one-segment
// recording from its start. Each position is compared with its target and, after seeks, with the
// time of the picture drawn then (its grey levels, less those of the recording's first picture
// as ffmpeg decodes it). The receiver's requests are logged as they return (model-run's
// --receiver-log, around the real receivers): the repeated skip is one seek.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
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
  s.oneSegServiceId = 0x0580;
  s.oneSegServiceName = "総合ワンセグ";
  s.oneSegMedia = true;
  s.clockPicture = true;
  s.seconds = 110;
  s.remoteControlKeyId = 1;
  s.events = {};
  return s;
}

using ToolRun = zeph::test::ModelRun;

ToolRun modelRun(const fs::path& dir, const std::vector<std::string>& commands) {
  return zeph::test::modelRun(dir, zeph::test::buildStation(station()), station().bitRate,
                              {"--receiver-log", "1"}, commands);
}

// The time a picture shows (seconds from the station's start), from a PPM's grey levels at the
// middle of its three thirds; -1 when it cannot be read.
double pictureTime(const fs::path& ppm) {
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return -1;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return -1;
  auto luma = [&](int x) {
    const size_t at = (size_t(h / 2) * w + x) * 3;
    // Video range back from the full-range grey drawn.
    return 16 + rgb[at + 1] * 219.0 / 255.0;
  };
  const double tens = std::round((luma(w / 6) - 20) / 16);
  const double units = std::round((luma(w / 2) - 20) / 16);
  const double frame = std::round((luma(5 * w / 6) - 20) / 7);
  return tens * 10 + units + frame / 30;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ModelRunPlayback, PlaysSeeksJumpsPausesSkipsAndResumesARecording) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::TempDir dir;
  fs::create_directories(dir / "rec");

  // The recording, made through the receiver bridge.
  const ToolRun recorded = modelRun(
      dir.path(), {"connect", "remake",      "259",    "scan",      "1",        "select",
                   "32736",   "1024",        "21",     "521142857", "call",     "setSegmentChange",
                   "12",      "1",           "wait",   "2",         "record",   "--title",
                   "再生",    "--stop-date", "+70",    "wait",      "72",       "current",
                   "32736",   "1408",        "record", "--title",   "ワンセグ", "--stop-date",
                   "+8",      "wait",        "10",     "contents"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const json contents = recorded.result("contents");
  ASSERT_EQ(contents.size(), 2u) << contents.dump();
  json full, oneseg;
  for (const auto& c : contents) (c["profile"] == 4098 ? full : oneseg) = c;
  ASSERT_EQ(oneseg.value("profile", 0), 3) << "one-segment: " << contents.dump();
  const int64_t index = full["programIndex"];
  const double length = full["duration"];
  EXPECT_NEAR(length, 70, 1.0);
  const fs::path stream =
      fs::path(full["path"].get<std::string>()) / ("rec" + std::to_string(index) + ".bin");
  const fs::path first = dir / "first.ppm";
  const auto decoded =
      zeph::test::run({"ffmpeg", "-nostdin", "-v", "error", "-i", stream.string(), "-map",
                       "0:p:1024:v", "-frames:v", "1", "-pix_fmt", "rgb24", "-y", first.string()});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // The position counts from the stream's start as ffprobe reads it (the earliest time stamp of
  // the first GOP, also of pictures that cannot be decoded when the recording began within a
  // GOP); the first picture decoded may come up to a GOP later.
  auto probe = [&](const std::vector<std::string>& what) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "p:1024:v"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.insert(argv.end(), {"-of", "csv=p=0", stream.string()});
    const auto r = zeph::test::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? std::strtod(r.out.c_str(), nullptr) : 0.0;
  };
  const double streamStart = probe({"-show_entries", "stream=start_time"});
  // The first picture decoded within the first 3 s (the frames' lines in display order): the
  // first packet alone decodes to nothing when the recording began within a GOP.
  const double firstDecoded = probe({"-read_intervals", "%+3", "-show_entries", "frame=pts_time"});
  std::printf("stream start %.3f, first picture decoded %.3f\n", streamStart, firstDecoded);
  ASSERT_GE(firstDecoded, streamStart);
  ASSERT_GE(pictureTime(first), 0);
  const double start = pictureTime(first) - (firstDecoded - streamStart);

  // Played through the facade, as the playback display does.
  const std::string idx = std::to_string(index);
  auto fromEnd = [&](double seconds) { return std::to_string(std::floor(length - seconds)); };
  auto frame = [&](const std::string& name) { return (dir / (name + ".ppm")).string(); };
  const std::vector<std::string> commands =
      std::vector<std::string>{"start",
                               "scanlist",
                               "1",
                               "23",
                               "play",
                               "32736",
                               "1024",
                               "wait",
                               "2",
                               "playrec",
                               idx,
                               "wait",
                               "3",
                               "position",
                               "frame",
                               frame("start"),
                               "seek",
                               "20",
                               "wait",
                               "2",
                               "position",
                               "frame",
                               frame("seek"),
                               "jump",
                               "-10.4",
                               "wait",
                               "2",
                               "position",
                               "frame",
                               frame("back"),
                               "jump",
                               "15",
                               "wait",
                               "2",
                               "position",
                               "frame",
                               frame("forth"),
                               "pause",
                               "wait",
                               "2",
                               "position",
                               "frame",
                               frame("paused"),
                               "wait",
                               "1",
                               "position",
                               "frame",
                               frame("held"),
                               "resume",
                               "wait",
                               "2",
                               "position",
                               "frame",
                               frame("resumed")} +
      std::vector<std::string>{
          // Three presses 0.5 s apart: one seek 1 s after the last, 30 s back.
          "seek", "40", "wait", "1", "position", "skip", "b", "wait", "0.5", "skip", "b", "wait",
          "0.5", "skip", "b", "wait", "0.8", "position", "wait", "2.2", "position", "frame",
          frame("skipped"),
          // Stopped at 30: the library keeps the point, the next selection starts there.
          "seek", "30", "wait", "1", "position", "playrec-stop", "deselect", "wait", "1", "playrec",
          idx, "wait", "2", "position", "frame", frame("again"),
          // Left 8 s before the end (the player view closed): the next selection starts from
          // the beginning.
          "seek", fromEnd(8), "wait", "1", "deselect", "item", "live", "32736", "1024", "wait", "1",
          "playrec", idx, "wait", "2", "position",
          // A tap at the middle of the seek bar.
          "drag", "0.5", "wait", "2", "position",
          // Three presses forward 0.5 s apart: one seek 1 s after the last, 45 s on.
          "seek", "5", "wait", "1", "position", "skip", "f", "wait", "0.5", "skip", "f", "wait",
          "0.5", "skip", "f", "wait", "0.8", "position", "wait", "2.2", "position", "frame",
          frame("forward"),
          // Deselected without a stop and selected again: 10 s before the end from the
          // beginning, 20 s before the end from there.
          "seek", fromEnd(10), "wait", "1", "position", "deselect", "playrec", idx, "wait", "2",
          "position", "seek", fromEnd(20), "wait", "1", "position", "deselect", "playrec", idx,
          "wait", "2", "position",
          // Closed 10 s before the end as the playback display's close button does (the stream
          // stopped first, then deselected): from the beginning next time.
          "seek", fromEnd(10), "wait", "1", "position", "playrec-stop", "deselect", "playrec", idx,
          "wait", "2", "position",
          // The one-segment recording.
          "deselect", "playrec", std::to_string(oneseg["programIndex"].get<int64_t>()), "wait", "3",
          "position", "deselect", "stop"};
  const ToolRun played = modelRun(dir.path(), commands);

  EXPECT_EQ(played.status, 0) << played.err;
  if (played.status != 0)
    for (const auto& l : played.lines)
      if (l.contains("command")) std::printf("%s\n", l.dump().c_str());

  const json play = played.result("playrec");
  ASSERT_EQ(play["err"], 0) << play.dump();
  EXPECT_EQ(play["sourceType"], 4) << "the recordings' receiver";
  EXPECT_FALSE(play["isChasing"]);
  EXPECT_EQ(played.count("FileContentPlayerControllerDidStartNotification"), 7u);

  // Position n (the position command's nth answer) against where it should be and, with a
  // picture, against the time of the picture drawn just after it: the position names the
  // picture shown (its time stamp less the recording's first picture's), though the stream's
  // clock runs 1.4 s ahead of the pictures' time stamps on this station.
  auto check = [&](size_t n, const std::string& picture, double low, double high) {
    SCOPED_TRACE(picture.empty() ? "position " + std::to_string(n) : picture);
    const json p = played.result("position", n);
    const double at = p.value("currentTime", -1.0);
    EXPECT_GE(at, low) << p.dump();
    EXPECT_LE(at, high) << p.dump();
    if (picture.empty()) return at;
    const double shown = pictureTime(frame(picture)) - start;
    std::printf("%s: position %.3f, picture %.3f\n", picture.c_str(), at, shown);
    EXPECT_NEAR(at, shown, 0.25) << "the picture drawn";
    return at;
  };
  const double kGop = 0.5;
  // The pictures of a new place come once the clock has run the 1.4 s it leads them by: until
  // then the position holds the target, after it the picture shown, which may lie up to a GOP
  // before the target.
  check(0, "start", 0.3, 3.3);
  const double sought = check(1, "seek", 20 - kGop, 22.3);
  // Jumps are relative to where the playback was.
  const double back = check(2, "back", sought - 10.4 - kGop, sought - 10.4 + 2.3);
  check(3, "forth", back + 15 - kGop, back + 15 + 2.3);
  // A pause holds the position and the picture.
  const double paused = check(4, "paused", 0, 100);
  const double held = check(5, "held", 0, 100);
  EXPECT_NEAR(held, paused, 0.05);
  EXPECT_NEAR(pictureTime(frame("held")), pictureTime(frame("paused")), 0.01);
  check(6, "resumed", paused + 1.0, paused + 2.1);

  // The skips: nothing moved before the settle, then one seek to 45 s before the first press.
  const double pressedAt = check(7, "", 40 - kGop, 41.3);
  const double beforeSettle = check(8, "", pressedAt, pressedAt + 2.5);
  EXPECT_GT(beforeSettle, 35) << "no seek yet";
  check(9, "skipped", pressedAt - 30 - 1.5, pressedAt - 30 + 3.5);
  EXPECT_EQ(played.result("skip", 2)["skipInterval"], -30.0) << "10 s a press back";

  // The stop keeps the resume point, where the next selection starts.
  const double stoppedAt = check(10, "", 30 - kGop, 31.3);
  const json again = played.result("playrec", 1);
  ASSERT_EQ(again["err"], 0) << again.dump();
  EXPECT_NEAR(again.value("resumeTime", -1.0), stoppedAt, 0.5);
  check(11, "", stoppedAt - kGop, stoppedAt + 2.5);
  // Left near the end: from the beginning next time.
  check(12, "", 0, 2.5);
  // The seek bar's middle.
  check(13, "", length / 2 - kGop, length / 2 + 2.3);

  // The forward skips: the receiver saw one seek, 1 s after the third press, to 45 s after
  // where the first press found the playback; the picture is then within a GOP of it.
  const double from = check(14, "", 5 - kGop, 6.3);
  const double target = played.result("skip", 5).value("apparentPosition", -1.0);
  // The presses start from the position the control last polled (once a second).
  EXPECT_NEAR(target, from + 45, 1.3) << "15 s a press";
  EXPECT_GT(check(15, "", from, from + 2.5), from + 0.5) << "no seek yet";
  check(16, "forward", target - kGop, target + 2.3);
  auto timeOf = [&](const std::string& command, size_t nth) {
    for (const auto& l : played.lines)
      if (l.value("command", "") == command && nth-- == 0) return l.value("time", -1.0);
    return -1.0;
  };
  const double firstPress = timeOf("skip", 3), thirdPress = timeOf("skip", 5);
  const double settled = timeOf("position", 16);
  std::vector<json> seeks;
  for (const auto& l : played.lines) {
    const double t = l.value("time", -1.0);
    if (t >= firstPress && t <= settled &&
        l.value("receiver", "").rfind("execute 326 op=0 ", 0) == 0)
      seeks.push_back(l);
  }
  ASSERT_EQ(seeks.size(), 1u) << "one seek for the three presses";
  const std::string expected =
      "execute 326 op=0 origin=0 ms=" + std::to_string(int64_t(std::trunc(target * 1000)));
  EXPECT_EQ(seeks[0]["receiver"], expected);
  EXPECT_EQ(seeks[0]["answer"], 0);
  EXPECT_GE(seeks[0].value("time", 0.0) - thirdPress, 0.95) << "after the settle";
  EXPECT_LE(seeks[0].value("time", 0.0) - thirdPress, 1.8);

  // Deselected 10 s before the end: the next selection starts at 0; 20 s before: there.
  check(17, "", length - 10 - 1 - kGop, length - 10 + 1.3);
  const json rewound = played.result("playrec", 3);
  ASSERT_EQ(rewound["err"], 0) << rewound.dump();
  EXPECT_LT(rewound.value("resumeTime", -1.0), 0.5) << rewound.dump();
  check(18, "", 0, 2.5);
  const double left = check(19, "", length - 20 - 1 - kGop, length - 20 + 1.3);
  const json resumed = played.result("playrec", 4);
  ASSERT_EQ(resumed["err"], 0) << resumed.dump();
  // The stored point is where the playback was at the deselection: the position read plus the
  // time that went by until then (long on a loaded machine).
  const double readAt = timeOf("position", 19);
  double deselectedAt = -1;
  for (const auto& l : played.lines)
    if (l.value("command", "") == "deselect" && l.value("time", -1.0) >= readAt) {
      deselectedAt = l.value("time", -1.0);
      break;
    }
  ASSERT_GE(deselectedAt, readAt) << "a deselection after the position read";
  EXPECT_NEAR(resumed.value("resumeTime", -1.0), left + (deselectedAt - readAt), 0.5)
      << resumed.dump();
  // Playback resumes from the GOP at or before the stored point, which may lie before the
  // position read before the deselection.
  check(20, "", std::min(left, resumed.value("resumeTime", left)) - kGop, left + 2.5);
  // Stopped, then deselected 10 s before the end: the next selection starts at 0.
  check(21, "", length - 10 - 1 - kGop, length - 10 + 1.3);
  const json closed = played.result("playrec", 5);
  ASSERT_EQ(closed["err"], 0) << closed.dump();
  EXPECT_LT(closed.value("resumeTime", -1.0), 0.5) << closed.dump();
  check(22, "", 0, 2.5);

  // The one-segment recording on the one-segment recordings' receiver.
  const json oneSegPlay = played.result("playrec", 6);
  EXPECT_EQ(oneSegPlay["err"], 0) << oneSegPlay.dump();
  EXPECT_EQ(oneSegPlay["sourceType"], 3);
  // It plays from its start: moved on from it (a loaded machine starts it late).
  check(23, "", 0.1, 3.3);
  if (::testing::Test::HasFailure())
    for (const auto& l : played.lines)
      if (l.contains("command") ||
          (l.contains("receiver") && l.value("receiver", "").find(" op=4 ") == std::string::npos))
        std::printf("%s\n", l.dump().c_str());
}

}  // namespace
