// A short stream through a checkout handle, read back by ffmpeg (kept short: it also runs
// under the sanitizers).
#include "tests/transcode_util.h"

namespace zeph::tsv::test {
namespace {

TEST(TranscodeController, CheckoutPassesADTSFramesThrough) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const fs::path src = Mpeg2Ts();
  const Bytes in = zeph::test::read_file(src);
  Settings s;
  s.mode = 1;
  s.size_preset = 5;
  const Bytes out = Transcode(in, s, 65536);
  zeph::test::TempDir dir;
  zeph::test::write_file(dir / "out.ts", out);
  for (const std::string name : {"src", "out"}) {
    const fs::path file = name == "src" ? src : dir / "out.ts";
    RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-map", "0:a", "-c", "copy",
             "-f", "data", "-y", (dir / (name + ".aac")).string()});
  }
  const Bytes a = zeph::test::read_file(dir / "src.aac"),
              b = zeph::test::read_file(dir / "out.aac");
  ASSERT_FALSE(b.empty());
  // The output's frames are the source's, in order (the source's first frames may precede the
  // first GOP).
  ASSERT_LE(b.size(), a.size());
  EXPECT_TRUE(std::equal(b.begin(), b.end(), a.end() - int64_t(b.size())));
  const auto audio = Probe(dir / "out.ts", "a");
  ASSERT_GT(audio.size(), 10u);
  for (size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i].pts - audio[i - 1].pts, 1920) << i;
  const std::string v = Ffprobe(dir / "out.ts", "stream=width,height");
  // Preset 5 at 16:9 is 640x360; the encoder works at half that size.
  EXPECT_NE(v.find("width=320"), std::string::npos) << v;
  EXPECT_NE(v.find("height=180"), std::string::npos) << v;
  EXPECT_EQ(Probe(dir / "out.ts", "v").size(), 60u);
}

}  // namespace
}  // namespace zeph::tsv::test
