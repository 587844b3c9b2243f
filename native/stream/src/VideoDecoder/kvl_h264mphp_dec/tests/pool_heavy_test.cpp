// The worker pool with many workers and large pictures: 8 workers against
// ffmpeg, one B-pyramid stream decoded again and again, and 1080-line pictures.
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

TEST(H264PoolHeavy, EightWorkersMatchFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"p8-ref16", {"--ref", "16", "--bframes", "2"}},
      {"p8-strict-open-gop", {"--bframes", "3", "--b-pyramid", "strict", "--open-gop"}},
      {"p8-temporal", {"--bframes", "3", "--direct", "temporal", "--partitions", "all"}},
      {"p8-i400", {"--output-csp", "i400", "--bframes", "2", "--weightp", "2"}},
      {"p8-slices-cavlc", {"--no-cabac", "--bframes", "2", "--slice-max-mbs", "17"}},
  };
  for (const auto& [name, options] : cases) {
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
  for (int run = 0; run < 20; ++run)
    ASSERT_TRUE(Joined(DecodeWithWorkers(stream, 8)) == want) << "run " << run;
}

TEST(H264PoolHeavy, LargePicturesWithOneAndEightWorkers) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto file = h264hp_test::X264(
      "p8-1080", "1920x1080",
      {"--keyint", "12", "--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--weightp", "2"},
      12);
  const Bytes stream = zt::read_file(file);
  const Bytes want = h264hp_test::FfmpegI420(file);
  EXPECT_TRUE(Joined(DecodeWithWorkers(stream, 1)) == want);
  EXPECT_TRUE(Joined(DecodeWithWorkers(stream, 8)) == want);
}

}  // namespace
