// av-play end to end on EGL with a device that plays in real time: streams that ffmpeg made with
// a white flash and a 1 kHz beep at the start of every second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testsupport/ts_pes.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;

struct Stream {
  const char* name;
  std::vector<std::string> video;  // ffmpeg's video encoder options
  int mode;                        // -1: av-play's own choice
  int width;
  bool top_field;  // the stage shows the top field at half height
  double bar_db;
};

void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }

fs::path MakeStream(const Stream& s) {
  return zeph::test::cached(std::string("avplay-") + s.name + ".ts", [&](const fs::path& out) {
    std::vector<std::string> args = {
        "ffmpeg",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "testsrc2=s=352x240:r=30000/1001:d=4,drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:"
        "enable='lt(mod(t,1),0.03)'",
        "-f",
        "lavfi",
        "-i",
        "sine=f=1000:r=48000:d=4,volume=volume=0:enable='gte(mod(t,1),0.1)'"};
    args.insert(args.end(), s.video.begin(), s.video.end());
    for (const char* a :
         {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "mpegts", "-mpegts_pmt_start_pid",
          "0x1f0", "-streamid", "0:0x111", "-streamid", "1:0x112"})
      args.push_back(a);
    args.push_back(out.string());
    const auto r = zeph::test::run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// A flash against its beep: the beep's time minus the flash's, and how far a starved machine
// may have moved them (the picture's thread held back after its due time, the sound device dry).
struct Mark {
  double ms = 0, starved_ms = 0;
  // The mark with as much of it as starvation explains taken off.
  double unexplained() const { return std::copysign(std::max(0.0, std::abs(ms) - starved_ms), ms); }
};

struct Played {
  std::vector<std::pair<int, double>> events;  // type, seconds
  std::vector<Mark> marks;
  std::string out;
};

Played Play(const fs::path& ts, const fs::path& frames, int mode) {
  std::vector<std::string> args = {ZEPH_TOOL_AV_PLAY, ts.string(), "--marks", "--frames",
                                   frames.string()};
  if (mode >= 0) {
    args.push_back("--mode");
    args.push_back(std::to_string(mode));
  }
  const auto r = zeph::test::run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  Played p;
  p.out = r.out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "event") {
      int type = 0, data = 0;
      double t = 0;
      f >> type >> data >> t;
      p.events.push_back({type, t});
    } else if (kind == "mark") {
      double flash = 0, beep = 0, picture = 0, sound = 0;
      Mark m;
      f >> flash >> beep >> m.ms >> picture >> sound;
      m.starved_ms = picture + sound;
      p.marks.push_back(m);
    }
  }
  return p;
}

// PSNR over RGB of two pictures of equal size.
double Psnr(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

class AvPlay : public ::testing::TestWithParam<Stream> {};

TEST_P(AvPlay, SoundFirstThenPicturesAsFfmpegDecodesThemWithFlashesOnTheirBeeps) {
  const Stream& s = GetParam();
  const fs::path ts = MakeStream(s);
  zeph::test::TempDir dir;
  const Played p = Play(ts, dir / "frames", s.mode);

  // Event 12 (first audio block) before event 0 (first picture).
  double first_audio = -1, first_picture = -1;
  for (const auto& [type, t] : p.events) {
    if (type == 12 && first_audio < 0) first_audio = t;
    if (type == 0 && first_picture < 0) first_picture = t;
  }
  ASSERT_GT(first_audio, 0) << p.out;
  ASSERT_GT(first_picture, 0) << p.out;
  EXPECT_LT(first_audio, first_picture);

  // Flashes shown come with their beeps: each within 30 ms either way beyond what the machine's
  // starvation measured for that mark, and the median of what starvation leaves within 10 ms
  // (pictures follow the sound as the device plays it). Both times are those av-play reports:
  // when the renderer presented the picture and when the device began the beep.
  // The stream's first flash is on its first picture, which comes as soon as the decoder has
  // it after the sound has begun: that mark measures start-up, held to 150 ms.
  ASSERT_FALSE(p.marks.empty()) << p.out;
  std::vector<double> marks;
  for (size_t i = 0; i < p.marks.size(); ++i) {
    const Mark& m = p.marks[i];
    std::printf("mark %.1f ms, starved %.1f ms\n", m.ms, m.starved_ms);
    EXPECT_LE(std::abs(m.unexplained()), i == 0 ? 150.0 : 30.0) << p.out;
    marks.push_back(m.unexplained());
  }
  std::sort(marks.begin(), marks.end());
  const double median = marks[marks.size() / 2];
  EXPECT_GE(median, -10.0) << p.out;
  EXPECT_LE(median, 10.0) << p.out;

  // Pictures read back from the renderer against ffmpeg's decode in RGB with the same matrix
  // and range, matched by presentation time.
  const auto bytes = zeph::test::read_file(ts);
  int64_t first_pts = INT64_MAX;
  for (const auto& pes : zeph::test::PesOf(bytes, 0x111))
    if (pes.pts >= 0) first_pts = std::min(first_pts, pes.pts);
  const std::string filter =
      std::string(s.top_field ? "field=top," : "") +
      "scale=in_color_matrix=bt601:in_range=tv:out_range=pc:flags=neighbor+accurate_rnd+"
      "full_chroma_int,format=rgb24";
  const fs::path ref = dir / "ref.rgb";
  const auto r =
      zeph::test::run({"ffmpeg", "-v", "error", "-threads", "1", "-i", ts.string(), "-map", "0:v",
                       "-vf", filter, "-fps_mode", "passthrough", "-f", "rawvideo", ref.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto reference = zeph::test::read_file(ref);
  const int w = s.width, h = s.top_field ? 120 : 240;
  const size_t frame = size_t(w) * h * 3;
  size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(dir / "frames")) {
    const int64_t time = std::stoll(entry.path().stem().string()) / 300;
    const int64_t index = std::llround(double(time - first_pts) / 3003.0);
    ASSERT_GE(index, 0);
    if (size_t(index + 1) * frame > reference.size()) continue;
    const auto ppm = zeph::test::read_file(entry.path());
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + frame) << entry.path();
    const std::vector<uint8_t> rgb(ppm.begin() + long(header.size()), ppm.end());
    EXPECT_GE(Psnr(rgb, &reference[size_t(index) * frame], frame), s.bar_db) << entry.path();
    ++compared;
  }
  EXPECT_GE(compared, 10u);  // late pictures are dropped on a loaded machine
}

// A service without sound: no picture while the clock waits for audio, then pictures follow
// the broadcast clock alone once it has run 2 s.
TEST(AvPlayVideoOnly, PicturesFollowTheClockAfterTwoSecondsWithoutSound) {
  const fs::path ts = zeph::test::cached("avplay-video-only.ts", [](const fs::path& out) {
    const auto r = zeph::test::run({"ffmpeg",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=s=352x240:r=30000/1001:d=4",
                                    "-c:v",
                                    "mpeg2video",
                                    "-b:v",
                                    "3M",
                                    "-g",
                                    "15",
                                    "-bf",
                                    "2",
                                    "-f",
                                    "mpegts",
                                    "-mpegts_pmt_start_pid",
                                    "0x1f0",
                                    "-streamid",
                                    "0:0x111",
                                    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  zeph::test::TempDir dir;
  const Played p = Play(ts, dir / "frames", -1);
  bool picture = false;
  for (const auto& [type, t] : p.events) {
    EXPECT_NE(type, 12) << p.out;
    if (type == 0) picture = true;
  }
  EXPECT_TRUE(picture) << p.out;

  const auto bytes = zeph::test::read_file(ts);
  int64_t first_pts = INT64_MAX;
  for (const auto& pes : zeph::test::PesOf(bytes, 0x111))
    if (pes.pts >= 0) first_pts = std::min(first_pts, pes.pts);
  int64_t first_shown = INT64_MAX;
  size_t shown = 0;
  for (const auto& entry : fs::directory_iterator(dir / "frames")) {
    first_shown = std::min<int64_t>(first_shown, std::stoll(entry.path().stem().string()) / 300);
    ++shown;
  }
  EXPECT_GE(shown, 10u) << p.out;  // late pictures are dropped on a loaded machine
  // The clock starts ahead of the first picture's time; pictures of its first 2 s are held back.
  EXPECT_GE(first_shown - first_pts, 90000 * 9 / 10) << p.out;
}

INSTANTIATE_TEST_SUITE_P(Streams, AvPlay,
                         ::testing::Values(Stream{"mpeg2",
                                                  {"-c:v", "mpeg2video", "-b:v", "3M", "-g", "15",
                                                   "-bf", "2"},
                                                  -1,
                                                  352,
                                                  true,
                                                  30.0},
                                           Stream{"h264-baseline",
                                                  {"-c:v", "libx264", "-profile:v", "baseline",
                                                   "-level", "1.3", "-g", "15", "-s", "320x240"},
                                                  2,
                                                  320,
                                                  false,
                                                  40.0}),
                         [](const ::testing::TestParamInfo<Stream>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
