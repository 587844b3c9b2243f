// The driver feeds large slices as the stream engine does; none of many small frames in one
// slice may be lost.
#include <gtest/gtest.h>

#include "zeph_test.h"

namespace {

TEST(AacDecodeDriver, ManySmallFramesInOneSliceAllDecode) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  namespace zt = zeph::test;
  // 20 s of silence at 8 kbit/s: frames of about 11 bytes, over a thousand in one slice.
  const auto in = zt::cached("aac_driver_silence_8k.aac", [](const zt::fs::path& out) {
    const auto r = zt::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "anullsrc=r=48000:cl=mono", "-t", "20", "-c:a", "aac", "-b:a", "8k",
                            "-aac_pns", "0", "-f", "adts", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const auto probe = zt::run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                              "stream=nb_read_packets", "-of", "csv=p=0", in.string()});
  ASSERT_EQ(probe.status, 0) << probe.err;
  const long frames = std::stol(probe.out);
  ASSERT_GT(frames, 900);
  zt::TempDir dir;
  const auto r = zt::run({ZEPH_TOOL_AAC_DECODE, in.string(), (dir / "out.raw").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("frames " + std::to_string(frames) + " "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("errors 0 "), std::string::npos) << r.err;
  // The decoder holds back the PCM of its first two frames; each other frame is 1,024 mono
  // samples.
  EXPECT_EQ(zt::read_file(dir / "out.raw").size(), size_t(frames - 2) * 1024 * 2);
}

}  // namespace
