// A large intra picture (1440x1080, cropped at the bottom) against ffmpeg.
#include <gtest/gtest.h>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_samples.h"

namespace {

TEST(IntraX264Heavy, Cropped1440x1080MatchesFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  h264hp_test::ExpectSameAsFfmpeg(
      h264hp_test::X264("intra-cavlc-1440", "1440x1080", {"--keyint", "1", "--no-cabac"}, 2));
}

}  // namespace
