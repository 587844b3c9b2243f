// Times of the high-profile stage carried by delimiter count, checked on the pictures of the
// high-profile decoder's picture management (h264-decode --order) for an MBAFF B-pyramid
// stream that ffmpeg multiplexed: against ffprobe's frame times, with PES times on every or
// only some access units. Texture sides and aspect flags as a table.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpuH264MPHP/TimestampManager.h"
#include "ts_pes.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TEST(MphpStageGeometry, TextureSideAndAspectFlag) {
  struct Side {
    uint32_t w, h, side;
  };
  for (const Side& c : {Side{1440, 1080, 2048}, Side{1280, 720, 2048}, Side{320, 240, 512},
                        Side{1920, 1080, 2048}, Side{720, 480, 1024}, Side{2048, 1366, 4096}})
    EXPECT_EQ(zeph::video::TextureSide(c.w, c.h), c.side) << c.w << "x" << c.h;
  struct Aspect {
    uint32_t x, y;
    int32_t flag;
  };
  for (const Aspect& c : {Aspect{16, 9, 1}, Aspect{4, 3, 0}, Aspect{3, 2, 0}, Aspect{14, 9, 1},
                          Aspect{221, 100, 1}, Aspect{1, 1, 0}})
    EXPECT_EQ(zeph::video::AspectFlag(c.x, c.y), c.flag) << c.x << ":" << c.y;
}

TEST(MphpStageTiming, MapKeepsOneTimePerCountAndForgetsThePast) {
  OutputTimingManager m;
  EXPECT_TRUE(m.SaveOutputTiming(3, {300}));
  EXPECT_FALSE(m.SaveOutputTiming(3, {999}));
  EXPECT_TRUE(m.SaveOutputTiming(1, {500}));
  EXPECT_TRUE(m.SaveOutputTiming(2, {100}));
  OutputTimingManager::OutputTiming t{7};
  EXPECT_FALSE(m.GetOutputTiming(4, &t));
  EXPECT_EQ(t.time, 0);
  EXPECT_TRUE(m.GetOutputTiming(3, &t));
  EXPECT_EQ(t.time, 300);
  int64_t smallest = 0;
  EXPECT_TRUE(m.GetSmallestTimestamp(&smallest));
  EXPECT_EQ(smallest, 100);
  m.RemovePastOutputTiming(300);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.GetOutputTiming(1, &t));
}

TEST(MphpStageTiming, WithoutTimesThePicturesFollowTheAverage) {
  // no time saved, no VUI timing: the smallest saved time, then the average per picture, half
  // an average more after a repeated first field
  TimestampManager tm;
  tm.Map().SaveOutputTiming(5, {1000000});
  TimestampManager::TimestampInfo out;
  TimestampManager::FrameTimingInfo p;
  p.delimiter_count = 9;
  tm.GetTimestamp(p, &out);
  EXPECT_EQ(out.time, 1000000);
  EXPECT_TRUE(out.discontinuity);
  p.repeat_first_field = true;
  tm.GetTimestamp(p, &out);
  EXPECT_EQ(out.time, 1000000 + 900900);
  EXPECT_FALSE(out.discontinuity);
  p.repeat_first_field = false;
  tm.GetTimestamp(p, &out);
  EXPECT_EQ(out.time, 1000000 + 2 * 900900 + 450450);
  EXPECT_EQ(out.duration, 900900);
  // with timing: its own duration, two thirds of it after a repeated first field
  p.timing_present = true;
  p.num_units_in_tick = 1001;
  p.time_scale = 60000;
  p.tick_count = 3;
  p.repeat_first_field = true;
  tm.GetTimestamp(p, &out);
  EXPECT_EQ(out.duration, 1351350);
  p.repeat_first_field = false;
  p.tick_count = 2;
  tm.GetTimestamp(p, &out);
  EXPECT_EQ(out.duration, 900900 * 2 / 3);
  // a discontinuity goes out once
  tm.Clear();
  tm.GetTimestamp(p, &out);
  EXPECT_TRUE(out.discontinuity);
}

fs::path Make(const std::string& name, std::vector<std::string> argv) {
  return zeph::test::cached(name, [&](const fs::path& out) {
    for (auto& a : argv)
      if (a == "OUT") a = out.string();
    auto r = zeph::test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

int Delimiters(const Bytes& pes) {
  int n = 0;
  const size_t start = pes.size() > 8 ? 9u + pes[8] : pes.size();
  for (size_t i = start; i + 3 < pes.size(); ++i)
    if (pes[i] == 0 && pes[i + 1] == 0 && pes[i + 2] == 1 && (pes[i + 3] & 0x1F) == 9) ++n;
  return n;
}

int Field(const std::string& line, const std::string& key) {
  const auto at = line.find(" " + key + "=");
  return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 2));
}

TEST(MphpStageTiming, PicturesOfAnMbaffPyramidGetFfprobesTimes) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const auto src =
      Make("mphp-480i.y4m", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=720x480:rate=60000/1001,noise=alls=8:allf=t", "-vf",
                             "interlace=scan=tff:lowpass=0", "-frames:v", "24", "-pix_fmt",
                             "yuv420p", "-f", "yuv4mpegpipe", "OUT"});
  // libx264 through ffmpeg, so that the TS carries exact times
  const auto ts =
      Make("mphp-480i-x.ts",
           {"ffmpeg", "-v", "error", "-y", "-i", src.string(), "-c:v", "libx264", "-x264-params",
            "level=4.0:keyint=12:bframes=3:b-pyramid=normal:ref=4:weightp=2:slices=4:aud=1:tff=1",
            "-f", "mpegts", "-streamid", "0:0x111", "OUT"});
  const auto es = Make("mphp-480i-x.264", {"ffmpeg", "-v", "error", "-y", "-i", ts.string(), "-c",
                                           "copy", "-f", "h264", "OUT"});
  // the decoder's pictures in output order
  auto order = zeph::test::run({ZEPH_TOOL_H264_DECODE, "--order", es.string()});
  ASSERT_EQ(order.status, 0) << order.err;
  std::vector<std::string> pictures;
  std::istringstream in(order.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) pictures.push_back(line);
  // the stream's VUI timing, when it has one
  uint32_t units = 0, scale = 0;
  auto trace = zeph::test::run(
      {"ffmpeg", "-i", es.string(), "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  std::smatch m;
  if (std::regex_search(trace.err, m, std::regex("num_units_in_tick +[01]+ += +([0-9]+)")))
    units = uint32_t(std::stoul(m[1]));
  if (std::regex_search(trace.err, m, std::regex("time_scale +[01]+ += +([0-9]+)")))
    scale = uint32_t(std::stoul(m[1]));
  auto probe = zeph::test::run(
      {"ffprobe", "-v", "error", "-show_entries", "frame=pts", "-of", "csv=p=0", ts.string()});
  std::vector<int64_t> want;
  std::istringstream pin(probe.out);
  for (std::string line; std::getline(pin, line);)
    if (!line.empty()) want.push_back(std::stoll(line) * 300);
  ASSERT_EQ(pictures.size(), want.size());
  const auto pes = zeph::test::PesOf(zeph::test::read_file(ts), 0x111);

  for (int every : {1, 3}) {
    SCOPED_TRACE("a time on every " + std::to_string(every) + " PES");
    // as the stage reads the PES: a pending time goes to the next delimiter
    TimestampManager tm;
    uint32_t count = 0;
    bool pending = false;
    int64_t pending_time = 0;
    for (size_t i = 0; i < pes.size(); ++i) {
      if (pes[i].pts >= 0 && i % every == 0) {
        pending = true;
        pending_time = pes[i].pts * 300;
      }
      for (int d = Delimiters(pes[i].bytes); d > 0; --d) {
        ++count;
        if (pending) tm.Map().SaveOutputTiming(count, {pending_time});
        pending = false;
      }
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(pictures[i]);
      TimestampManager::FrameTimingInfo f;
      f.delimiter_count = uint32_t(Field(pictures[i], "aud"));
      const int structure = Field(pictures[i], "structure");
      f.repeat_first_field = structure == 3 || structure == 4;
      f.timing_present = Field(pictures[i], "timing") == 1;
      f.num_units_in_tick = units;
      f.time_scale = scale;
      f.tick_count = uint32_t(Field(pictures[i], "ticks"));
      TimestampManager::TimestampInfo out;
      tm.GetTimestamp(f, &out);
      EXPECT_EQ(out.time, want[i]);
      EXPECT_EQ(out.discontinuity, i == 0);
    }
  }
}

}  // namespace
