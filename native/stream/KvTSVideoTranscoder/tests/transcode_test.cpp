// A short stream through a checkout handle, read back by ffmpeg (kept short: it also runs
// under the sanitizers).
#include "tests/transcode_util.h"

namespace zeph::tsv::test {
namespace {

// One second of 720x480 MPEG-2 (two GOPs) at 16:9 with AAC: small, as it runs under the
// sanitizers.
fs::path ShortMpeg2Ts() {
  return zeph::test::cached("tsv_m2_480i_1s.ts", [](const fs::path& out) {
    RunTool({"bash", "-c",
             "ffmpeg -v error -nostdin -f lavfi -i 'testsrc2=size=720x480:rate=30000/1001' "
             "-f lavfi -i 'sine=frequency=997:sample_rate=48000:duration=1.1' -frames:v 30 "
             "-map 0:v -map 1:a -c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +ildct+ilme -top 1 "
             "-aspect 16:9 -c:a aac -b:a 192k -aac_pns 0 -muxdelay 0.1" +
                 TsOptions() + "-y " + out.string()});
  });
}

// Byte lengths of the ADTS frames of an AAC stream, in order.
std::vector<size_t> AdtsFrames(const Bytes& aac) {
  std::vector<size_t> out;
  for (size_t pos = 0; pos + 7 <= aac.size();) {
    const size_t length = ((aac[pos + 3] & 3) << 11) | (aac[pos + 4] << 3) | (aac[pos + 5] >> 5);
    if (aac[pos] != 0xFF || length < 7) break;
    out.push_back(length);
    pos += length;
  }
  return out;
}

TEST(TranscodeController, CheckoutPassesADTSFramesThrough) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const fs::path src = ShortMpeg2Ts();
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
  // One frame per PES.
  size_t pes = 0;
  for (const Bytes& p : PidPackets(out, 0x112)) pes += (p[1] & 0x40) != 0;
  EXPECT_EQ(pes, AdtsFrames(b).size());
  const auto audio = Probe(dir / "out.ts", "a");
  ASSERT_GT(audio.size(), 10u);
  for (size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i].pts - audio[i - 1].pts, 1920) << i;
  const std::string v = Ffprobe(dir / "out.ts", "stream=width,height");
  // Preset 5 at 16:9 is 640x360; the encoder works at half that size.
  EXPECT_NE(v.find("width=320"), std::string::npos) << v;
  EXPECT_NE(v.find("height=180"), std::string::npos) << v;
  EXPECT_EQ(Probe(dir / "out.ts", "v").size(), 30u);
}

// Packet index of the video GOP starts (PES starts whose data begins with a sequence header).
std::vector<size_t> GopStarts(const Bytes& ts) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 1 < ts.size() / 188; ++i) {
    const uint8_t* p = &ts[i * 188];
    if (Pid(p) != 0x111 || !(p[1] & 0x40)) continue;
    const size_t off = (p[3] & 0x20) ? 5u + p[4] : 4u;
    if (off + 9 >= 188 || off + 9 + p[off + 8] + 4 > 188) continue;
    const uint8_t* es = p + off + 9 + p[off + 8];
    if (es[0] == 0 && es[1] == 0 && es[2] == 1 && es[3] == 0xB3) starts.push_back(i);
  }
  return starts;
}

// A continuity error in the last GOP: that GOP is dropped, and the end of the input still
// brings out every picture of the GOPs before it and whatever the multiplexer held, so the
// output ends cleanly in either packet size.
TEST(TranscodeController, BrokenLastGOPStillEndsTheOutput) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  Bytes in = zeph::test::read_file(ShortMpeg2Ts());
  const std::vector<size_t> starts = GopStarts(in);
  ASSERT_GE(starts.size(), 2u);
  // The pictures of the GOPs before the last one.
  size_t kept = 0;
  for (size_t i = 0; i < starts.back(); ++i)
    kept += Pid(&in[i * 188]) == 0x111 && (in[i * 188 + 1] & 0x40);
  size_t seen = 0;
  for (size_t i = starts.back() + 1; i < in.size() / 188; ++i) {
    uint8_t* p = &in[i * 188];
    if (Pid(p) == 0x111 && (p[3] & 0x10) && ++seen == 10) {
      p[3] = uint8_t((p[3] & 0xF0) | ((p[3] + 5) & 0x0F));
      break;
    }
  }
  ASSERT_EQ(seen, 10u);
  struct Case {
    const char* name;
    Settings settings;
  };
  Settings sp;
  sp.source_packets = true;
  Settings editor;
  editor.type = 2;
  editor.mode = 1;
  editor.edits = {{0, 0, starts.size() - 1, 0}};
  const Case cases[] = {
      {"188-byte packets", Settings{}}, {"192-byte packets", sp}, {"GOP editor", editor}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = Transcode(in, c.settings, 65536);
    ASSERT_EQ(out.size() % (c.settings.source_packets ? 192 : 188), 0u);
    zeph::test::TempDir dir;
    zeph::test::write_file(dir / "out.ts", out);
    EXPECT_EQ(Probe(dir / "out.ts", "v").size(), kept);
    auto decode = zeph::test::run(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", (dir / "out.ts").string(), "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
  }
}

// A GOP in which the audio PID appears only in a packet without payload leaves nothing in the
// audio store under that PID: that GOP has no audio to give, and the transcode goes on.
TEST(TranscodeController, AudioPIDWithoutDataInAGOPIsNoFailure) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const Bytes src = zeph::test::read_file(ShortMpeg2Ts());
  const std::vector<size_t> starts = GopStarts(src);
  ASSERT_GE(starts.size(), 2u);
  // No audio before the second GOP but one adaptation-only packet of the audio PID.
  Bytes in;
  for (size_t i = 0; i < src.size() / 188; ++i) {
    const uint8_t* p = &src[i * 188];
    if (Pid(p) == 0x112 && i < starts[1]) continue;
    in.insert(in.end(), p, p + 188);
    if (i == starts[0] + 1) {
      Bytes stuffing(188, 0xFF);
      stuffing[0] = 0x47;
      stuffing[1] = 0x01;
      stuffing[2] = 0x12;
      stuffing[3] = 0x20;
      stuffing[4] = 183;
      stuffing[5] = 0x00;
      in.insert(in.end(), stuffing.begin(), stuffing.end());
    }
  }
  Settings checkout;
  checkout.mode = 1;
  Settings editor = checkout;
  editor.type = 2;
  editor.edits = {{0, 0, starts.size() - 1, 0}};
  for (const Settings& s : {checkout, editor}) {
    SCOPED_TRACE(s.type);
    const Bytes out = Transcode(in, s, 65536);  // every call answers 0
    zeph::test::TempDir dir;
    zeph::test::write_file(dir / "out.ts", out);
    EXPECT_EQ(Probe(dir / "out.ts", "v").size(), 30u);
    EXPECT_GT(Probe(dir / "out.ts", "a").size(), 10u);
  }
}

}  // namespace
}  // namespace zeph::tsv::test
