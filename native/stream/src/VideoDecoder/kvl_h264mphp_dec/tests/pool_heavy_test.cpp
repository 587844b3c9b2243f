// The worker pool with many workers and large pictures: 8 workers against
// ffmpeg, one B-pyramid stream decoded again and again, 1080-line pictures, and
// macroblock-adaptive frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_interface.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_samples.h"
#include "zeph_test.h"

namespace {

namespace zt = zeph::test;
using h264hp_test::Bytes;
using h264hp_test::DecodeWithWorkers;
using h264hp_test::Joined;

// Each case is decoded once with 8 workers, and its joined output must equal ffmpeg's byte for
// byte. The checks are EXPECT, so one differing case is reported by name and the rest still run.
TEST(H264PoolHeavy, EightWorkersMatchFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  // A 176x144 picture is 11 by 9 macroblocks, 99 in all. With at most 17 per slice the last case
  // has at least 6 slices, and as 17 is no multiple of 11, a full first slice ends inside row 1.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"p8-ref16", {"--ref", "16", "--bframes", "2"}},
      {"p8-strict-open-gop", {"--bframes", "3", "--b-pyramid", "strict", "--open-gop"}},
      {"p8-temporal", {"--bframes", "3", "--direct", "temporal", "--partitions", "all"}},
      {"p8-i400", {"--output-csp", "i400", "--bframes", "2", "--weightp", "2"}},
      {"p8-slices-cavlc", {"--no-cabac", "--bframes", "2", "--slice-max-mbs", "17"}},
  };
  for (const auto& [name, options] : cases) {
    // A keyframe comes at least every 10 pictures, so the 20 pictures cross at least one boundary
    // between groups while workers are busy.
    std::vector<std::string> all = {"--keyint", "10"};
    all.insert(all.end(), options.begin(), options.end());
    const auto file = h264hp_test::X264(name, "176x144", all, 20);
    const Bytes want = h264hp_test::FfmpegI420(file);
    EXPECT_TRUE(Joined(DecodeWithWorkers(zt::read_file(file), 8)) == want) << name;
  }
}

TEST(H264PoolHeavy, ShortPyramidStreamTwentyTimesWithEightWorkers) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto file = h264hp_test::X264(
      "p8-repeat", "176x144",
      {"--keyint", "6", "--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--weightb"}, 12);
  const Bytes stream = zt::read_file(file);
  const Bytes want = h264hp_test::FfmpegI420(file);
  // Thread timing can differ from run to run, so an ordering fault may show in only some of them.
  // The expected bytes are made once, and ASSERT stops at the first run that differs.
  for (int run = 0; run < 20; ++run)
    ASSERT_TRUE(Joined(DecodeWithWorkers(stream, 8)) == want) << "run " << run;
}

TEST(H264PoolHeavy, LargePicturesWithOneAndEightWorkers) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  // 1080 is not a multiple of 16: the stream codes 68 macroblock rows, 1088 lines, and the last 8
  // must be cropped for the bytes to match.
  const auto file = h264hp_test::X264(
      "p8-1080", "1920x1080",
      {"--keyint", "12", "--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--weightp", "2"},
      12);
  const Bytes stream = zt::read_file(file);
  const Bytes want = h264hp_test::FfmpegI420(file);
  // A mismatch here too points at decoding itself; one with 8 workers alone points at how they
  // share the work.
  EXPECT_TRUE(Joined(DecodeWithWorkers(stream, 1)) == want);
  EXPECT_TRUE(Joined(DecodeWithWorkers(stream, 8)) == want);
}

// Macroblock-adaptive frames (interlaced x264 streams with P and B pictures) give the same
// bytes as ffmpeg with 1, 2, 4 and 8 workers, and a short one the same 20 times with 8.
TEST(H264PoolHeavy, MbaffStreamsWithEveryWorkerCount) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  // The source height, 72, is half the 144 lines of the coded frame, the height of one field.
  const auto src = h264hp_test::InterlacedSource("176", "72", 12);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"p8-mbaff-tff-cabac",
       {"--tff", "--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--weightp", "2"}},
      {"p8-mbaff-bff-cavlc",
       {"--bff", "--no-cabac", "--bframes", "2", "--direct", "temporal", "--slices", "3"}},
  };
  for (const auto& [name, options] : cases) {
    std::vector<std::string> all = {"--keyint", "6"};
    all.insert(all.end(), options.begin(), options.end());
    const auto file = h264hp_test::X264(name, "176x144", all, 12, src);
    const Bytes stream = zt::read_file(file);
    const Bytes want = h264hp_test::FfmpegI420(file);
    for (int workers : {1, 2, 4, 8})
      EXPECT_TRUE(Joined(DecodeWithWorkers(stream, workers)) == want) << name << " " << workers;
    // Only the first case goes on to the repeated runs. Names tell the cases apart, so they must
    // stay unique. A failed ASSERT below leaves the whole test, and the second case is then not
    // tried.
    if (name != cases.front().first) continue;
    for (int run = 0; run < 20; ++run)
      ASSERT_TRUE(Joined(DecodeWithWorkers(stream, 8)) == want) << "run " << run;
  }
}

// One 1440x1080 interlaced CABAC stream of 12 pictures, as broadcast, with 1 and 8 workers.
TEST(H264PoolHeavy, BroadcastSizeMbaffWithOneAndEightWorkers) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto src = h264hp_test::InterlacedSource("1440", "540", 12);
  // Macroblock pairs cover 32 lines, so 1080 lines take 34 rows of 90 pairs, again 1088 lines
  // before cropping.
  const auto file = h264hp_test::X264("p8-mbaff-1080i", "1440x1080",
                                      {"--tff", "--keyint", "12", "--bframes", "3", "--b-pyramid",
                                       "normal", "--ref", "4", "--weightp", "2"},
                                      12, src);
  const Bytes stream = zt::read_file(file);
  const Bytes want = h264hp_test::FfmpegI420(file);
  EXPECT_TRUE(Joined(DecodeWithWorkers(stream, 1)) == want);
  EXPECT_TRUE(Joined(DecodeWithWorkers(stream, 8)) == want);
}

}  // namespace
