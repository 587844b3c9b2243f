// Frame transcoder with the encoder's worker thread: access units collected while the worker
// delivers them, and teardown with pictures still in the decoder, the encoder and the queue.
#include <gtest/gtest.h>

#include <algorithm>

#include "native/stream/KvTSVideoTranscoder/kvl_h264_tc/kvl_h264_tc.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;

// 30 pictures of 352x240 MPEG-2 (two GOPs, B pictures).
std::vector<uint8_t> SmallMpeg2() {
  const fs::path es = zeph::test::cached("kvl_tc_352x240.m2v", [](const fs::path& out) {
    auto r = zeph::test::run(
        {"ffmpeg",    "-v",         "error", "-nostdin",
         "-f",        "lavfi",      "-i",    "testsrc2=size=352x240:rate=30000/1001",
         "-frames:v", "30",         "-c:v",  "mpeg2video",
         "-g",        "15",         "-bf",   "2",
         "-f",        "mpeg2video", "-y",    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  return zeph::test::read_file(es);
}

KvlH264TC::TranscodeParam Params() {
  KvlH264TC::TranscodeParam p{};
  p.decode = {0, 0, 0, 2, 2};
  // Half of 352x240 is 176x120; 160x120 makes the transcoder scale as well.
  p.encode.width = 160;
  p.encode.height = 120;
  p.encode.aspect_x = 4;
  p.encode.aspect_y = 3;
  p.encode.bit_rate = 500000;
  p.encode.peak_bit_rate = 600000;
  p.encode.frame_rate = 29970;
  return p;
}

size_t Collect(KvlH264TC& tc) {
  size_t n = 0;
  for (;;) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(tc.GetFrame(&data, &size), 0);
    if (size == 0) return n;
    EXPECT_EQ(tc.ReleaseFrame(data), 0);
    ++n;
  }
}

TEST(FrameTranscoder, CollectsWhileTheEncoderDelivers) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> es = SmallMpeg2();
  ASSERT_FALSE(es.empty());
  KvlH264TC tc;
  ASSERT_EQ(tc.Initialize(Params()), 0);
  size_t got = 0;
  for (size_t pos = 0; pos < es.size(); pos += 4096) {
    const uint32_t n = uint32_t(std::min<size_t>(4096, es.size() - pos));
    uint32_t count = 0;
    ASSERT_EQ(tc.Transcode(es.data() + pos, n, &count), 0);
    got += Collect(tc);  // while the worker may still be delivering
  }
  uint32_t count = 0;
  ASSERT_EQ(tc.Finalize(&count), 0);
  got += Collect(tc);
  EXPECT_EQ(got, 30u);
}

TEST(FrameTranscoder, TeardownWithPicturesPending) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> es = SmallMpeg2();
  for (size_t cut : {es.size() / 3, es.size()}) {
    KvlH264TC tc;
    ASSERT_EQ(tc.Initialize(Params()), 0);
    uint32_t count = 0;
    ASSERT_EQ(tc.Transcode(es.data(), uint32_t(cut), &count), 0);
    // Some access units taken, the rest left in the queue and the encoder.
    uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(tc.GetFrame(&data, &size), 0);
    if (size) {
      EXPECT_EQ(tc.ReleaseFrame(data), 0);
    }
  }
}

}  // namespace
