// A long stream through the recorder's settings: every picture, the average bit rate and the
// receiver buffers.
#include <gtest/gtest.h>

#include "KvTSVideoTranscoder.h"
#include "tests/streams.h"

namespace zeph::tsv::test {
namespace {

// 20 s of 1440x1080i MPEG-2 with AAC.
fs::path LongMpeg2Ts() {
  // The interlace filter weaves two pictures of the 60000/1001 source into one frame, so 600
  // frames last 600 * 1001 / 30000 = 20.02 s and the 21 s tone outlasts them.
  return zeph::test::cached("tsv_m2_1080i_20s.ts", [](const fs::path& out) {
    RunTool({"bash", "-c",
             "ffmpeg -v error -nostdin -f lavfi -i "
             "'testsrc2=size=1440x1080:rate=60000/1001,noise=alls=8:allf=t' -f lavfi -i "
             "'sine=frequency=997:sample_rate=48000:duration=21' -map 0:v -map 1:a -vf "
             "'interlace=scan=tff:lowpass=0' -frames:v 600 -c:v mpeg2video -b:v 18M -maxrate 20M "
             "-bufsize 9781248 -g 15 -bf 2 -flags +ildct+ilme -top 1 -aspect 16:9 -c:a aac -b:a "
             "192k -aac_pns 0 -muxdelay 0.1" +
                 TsOptions() + "-y " + out.string()});
  });
}

TEST(TranscodeControllerLong, EveryPictureAtTheAverageBitRate) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const fs::path src = LongMpeg2Ts();
  TSV_HANDLE h = nullptr;
  ASSERT_EQ(TSV_createHandle(&h, 0), 0);
  _TSV_VIDEO_FULLSEG_TRANSCODE_PARAMETER full{};
  full.first_word = full.second_word = 2;
  full.output_video_type = 1;
  full.encoder_option = 1;
  full.max_bit_rate = 4000;
  full.average_bit_rate = 3900;
  full.video_profile = 1;
  full.h264_level = 41;
  TSV_setConfigure(h, 3, 0, 0);
  TSV_setConfigure(h, 2, 1, 0);
  // The structure's address travels as an integer, so its fields must be filled in before this
  // call.
  TSV_setConfigure(h, 4, uint64_t(uintptr_t(&full)), 0);
  ASSERT_EQ(TSV_detectConfigure(h), 0);
  const Bytes in = zeph::test::read_file(src);
  Bytes out;
  const size_t chunk = 1 << 20;
  for (size_t pos = 0;; pos += chunk) {
    // Once pos reaches the end, n is 0 and one more call passes a null pointer with the last flag
    // set. It also happens when the input is an exact multiple of the chunk size.
    const size_t n = pos < in.size() ? std::min(chunk, in.size() - pos) : 0;
    const uint8_t* o = nullptr;
    uint64_t olen = 0;
    ASSERT_EQ(TSV_transcode(h, n ? in.data() + pos : nullptr, n, &o, &olen, n == 0), 0);
    // The output is copied out before the next call, so the test does not depend on how long the
    // handle keeps that buffer.
    out.insert(out.end(), o, o + olen);
    if (n == 0) break;
  }
  TSV_deleteHandle(h);
  zeph::test::TempDir dir;
  zeph::test::write_file(dir / "out.ts", out);
  const auto video = Probe(dir / "out.ts", "v");
  EXPECT_EQ(video.size(), Probe(src, "v").size());
  uint64_t bytes = 0;
  for (const auto& p : video) bytes += p.size;
  // Each picture lasts 1001/30000 s, so 600 pictures span 20.02 s and 9,759,750 bytes would give
  // exactly 3900 kbit/s. The tolerance below accepts 3510 to 4290.
  const double kbps = bytes * 8.0 / (video.size() * 1001.0 / 30000.0) / 1000.0;
  EXPECT_NEAR(kbps, 3900.0, 390.0);
  auto decode = zeph::test::run(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", (dir / "out.ts").string(), "-f", "null", "-"});
  // At this log level ffmpeg prints only errors, so any text here means the decoder or demuxer
  // complained.
  EXPECT_EQ(decode.err, "");
  // The independent T-STD check over the whole stream, at the level the stream declares.
  auto tstd =
      zeph::test::run({"python3", (zeph::test::source_dir() / "tools/tstd/tstd.py").string(),
                       (dir / "out.ts").string()});
  EXPECT_EQ(tstd.status, 0) << tstd.out;
}

}  // namespace
}  // namespace zeph::tsv::test
