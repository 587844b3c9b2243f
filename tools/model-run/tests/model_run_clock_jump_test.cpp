// A recording across the clock's jumps: a station whose file loops every 10 s (its PCR and time
// stamps going back 10 s at each seam) recorded for 25 s through the receiver bridge, then
// played through the facade: its length against the pictures ffprobe counts, and each position
// (from the start, past the first seam, paused and resumed there) against the picture drawn
// then, whose grey levels tell its time within the loop; then sought forward and back across the
// stretches, each picture drawn there against its position likewise.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tools/model-run/tests/model_run_tool.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kLoop = 10;

zeph::test::StationSpec station() {
  zeph::test::StationSpec s;
  s.frequency = 521142857;  // channel 21
  s.transportStreamId = 32736;
  s.serviceId = 1024;
  s.serviceName = "ループ";
  s.clockPicture = true;
  s.seconds = int(kLoop);
  s.remoteControlKeyId = 1;
  s.events = {};
  return s;
}

zeph::test::ModelRun modelRun(const fs::path& dir, const std::vector<std::string>& commands) {
  return zeph::test::modelRun(dir, zeph::test::buildStation(station()), station().bitRate, {},
                              commands);
}

// The time within the loop a picture shows, from a PPM's grey levels at the middle of its three
// thirds; -1 when it cannot be read.
double pictureTime(const fs::path& ppm) {
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return -1;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return -1;
  auto luma = [&](int x) { return 16 + rgb[(size_t(h / 2) * w + x) * 3 + 1] * 219.0 / 255.0; };
  const double units = std::round((luma(w / 2) - 20) / 16);
  const double frame = std::round((luma(5 * w / 6) - 20) / 7);
  return units + frame / 30;
}

// a - b on the loop's circle, in [-kLoop/2, kLoop/2).
double loopDiff(double a, double b) {
  double d = std::fmod(a - b, kLoop);
  if (d < -kLoop / 2) d += kLoop;
  if (d >= kLoop / 2) d -= kLoop;
  return d;
}

double probe(const fs::path& file, const std::vector<std::string>& what) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "p:1024:v"};
  argv.insert(argv.end(), what.begin(), what.end());
  argv.insert(argv.end(), {"-of", "csv=p=0", file.string()});
  const auto r = zeph::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? std::strtod(r.out.c_str(), nullptr) : 0.0;
}

TEST(ModelRunClockJump, LengthsAndPositionsFollowTheIndexAcrossTheClocksJumps) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::TempDir dir;
  fs::create_directories(dir / "rec");

  const auto recorded = modelRun(
      dir.path(), {"connect", "remake",      "259",  "scan",      "1",      "select",
                   "32736",   "1024",        "21",   "521142857", "call",   "setSegmentChange",
                   "12",      "1",           "wait", "2",         "record", "--title",
                   "ループ",  "--stop-date", "+25",  "wait",      "27",     "contents"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const json contents = recorded.result("contents");
  ASSERT_EQ(contents.size(), 1u) << contents.dump();
  const int64_t index = contents[0]["programIndex"];
  const double length = contents[0]["duration"];
  const fs::path stream =
      fs::path(contents[0]["path"].get<std::string>()) / ("rec" + std::to_string(index) + ".bin");

  // The length: that of the pictures recorded (30 a second, every one counted, also those
  // before the first intra picture), less what the index leaves after its last entry (0.5 s at
  // most). Counted from the last entry before each seam, each seam may lose up to 0.5 s more:
  // within 1 s of the pictures, the library's rule for every recording.
  const double pictures =
      probe(stream, {"-count_packets", "-show_entries", "stream=nb_read_packets"}) / 30;
  std::printf("length %.3f s, pictures %.3f s\n", length, pictures);
  EXPECT_LE(length, pictures + 0.05);
  EXPECT_GE(length, pictures - 1.0);

  // Position 0 is the earliest time stamp of the first GOP (as ffprobe reads the stream's
  // start); the first picture decoded may come up to a GOP later.
  const fs::path first = dir / "first.ppm";
  const auto decoded =
      zeph::test::run({"ffmpeg", "-nostdin", "-v", "error", "-i", stream.string(), "-map",
                       "0:p:1024:v", "-frames:v", "1", "-pix_fmt", "rgb24", "-y", first.string()});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const double streamStart = probe(stream, {"-show_entries", "stream=start_time"});
  const double firstDecoded =
      probe(stream, {"-read_intervals", "%+1", "-show_entries", "frame=pts_time"});
  ASSERT_GE(firstDecoded, streamStart);
  ASSERT_LT(firstDecoded - streamStart, 1);
  ASSERT_GE(pictureTime(first), 0);
  const double start = pictureTime(first) - (firstDecoded - streamStart);

  // Played from the start through the first seam (at most 10 s in), paused, held and resumed.
  const std::string idx = std::to_string(index);
  auto frame = [&](const std::string& name) { return (dir / (name + ".ppm")).string(); };
  const auto played = modelRun(dir.path(), {"start",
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
                                            "2",
                                            "position",
                                            "frame",
                                            frame("start"),
                                            "wait",
                                            "12",
                                            "position",
                                            "frame",
                                            frame("across"),
                                            "pause",
                                            "wait",
                                            "1.5",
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
                                            frame("resumed"),
                                            "deselect",
                                            "stop"});
  ASSERT_EQ(played.status, 0) << played.err;
  const json play = played.result("playrec");
  ASSERT_EQ(play.value("err", -1), 0) << play.dump();
  EXPECT_NEAR(play.value("duration", -1.0), length, 0.01) << "the player's length";

  // Position n against its range and the picture drawn just after it.
  auto check = [&](size_t n, const std::string& picture, double low, double high) {
    SCOPED_TRACE(picture);
    const json p = played.result("position", n);
    const double at = p.value("currentTime", -1.0);
    EXPECT_GE(at, low) << p.dump();
    EXPECT_LE(at, high) << p.dump();
    const double shown = pictureTime(frame(picture));
    std::printf("%s: position %.3f, picture %.3f of the loop, expected %.3f\n", picture.c_str(), at,
                shown, std::fmod(start + at, kLoop));
    EXPECT_NEAR(loopDiff(shown, start + at), 0, 0.25) << "the picture drawn";
    return at;
  };
  const double begun = check(0, "start", 0.3, 2.3);
  // Past the first seam (at most 10 s in): the position has run on with the pictures (it stood
  // at the length, or went back, where it followed the time stamps).
  const double across = check(1, "across", begun + 10.5, begun + 12.7);
  // A pause holds the position and the picture.
  const double paused = check(2, "paused", across, across + 0.7);
  EXPECT_NEAR(check(3, "held", paused, paused + 0.05), paused, 0.05);
  EXPECT_NEAR(pictureTime(frame("held")), pictureTime(frame("paused")), 0.01);
  check(4, "resumed", paused + 1.0, paused + 2.3);

  // Sought forward into the third stretch of the clock, then back into the second and the
  // first: each time it moves on from the place sought, and the picture drawn there is the one
  // of the position (a seek back once kept the picture of the old place while the sound ran on,
  // and one into another stretch drew pictures decoded from the old place's).
  std::vector<std::string> seeks = {"start", "scanlist", "1",       "23", "play", "32736", "1024",
                                    "wait",  "2",        "playrec", idx,  "wait", "3"};
  const std::vector<double> targets = {0.8 * length, 0.5 * length, 0.1 * length};
  for (size_t n = 0; n < targets.size(); ++n)
    seeks.insert(seeks.end(),
                 {"seek", std::to_string(targets[n]), "until-position", "+0.6", "10", "pause",
                  "position", "frame", frame("sought" + std::to_string(n)), "resume"});
  seeks.insert(seeks.end(), {"deselect", "stop"});
  const auto sought = modelRun(dir.path(), seeks);
  ASSERT_EQ(sought.status, 0) << sought.err;
  for (size_t n = 0; n < targets.size(); ++n) {
    SCOPED_TRACE(targets[n]);
    const json moved = sought.result("until-position", n);
    EXPECT_FALSE(moved.value("timeOut", false)) << moved.dump();
    const double at = sought.result("position", n).value("currentTime", -1.0);
    const double shown = pictureTime(frame("sought" + std::to_string(n)));
    std::printf("sought %.3f: moved on %s, position %.3f, picture %.3f, expected %.3f\n",
                targets[n], moved.dump().c_str(), at, shown, std::fmod(start + at, kLoop));
    EXPECT_GE(at, targets[n] + 0.5);
    EXPECT_LE(at, targets[n] + 2.5);
    EXPECT_NEAR(loopDiff(shown, start + at), 0, 0.25) << "the picture drawn";
  }
}

}  // namespace
