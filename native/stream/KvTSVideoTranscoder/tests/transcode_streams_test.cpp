// Whole streams through transcoder handles, read back by ffprobe and ffmpeg.
#include <cmath>
#include <cstdio>

#include "tests/transcode_util.h"

namespace zeph::tsv::test {
namespace {

constexpr size_t kHalfFrame = 720 * 540 * 3 / 2;

// The source's pictures decoded at half size by the system's MPEG-2 decoder, in display order.
Bytes HalfDecode(const fs::path& ts) {
  zeph::test::TempDir dir;
  auto r =
      zeph::test::run({ZEPH_TOOL_MPEG2_DECODE, "--half", ts.string(), (dir / "o.yuv").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return zeph::test::read_file(dir / "o.yuv");
}

// The 1080i stream with a caption PID (0x130) carrying real broadcast captions.
fs::path Mpeg2TsWithCaptions() {
  return zeph::test::cached("tsv_m2_1080i_captions.ts", [](const fs::path& out) {
    RunTool({"python3", (zeph::test::source_dir() / "tools/tsgen/add_captions.py").string(),
             Mpeg2Ts().string(), (zeph::test::testdata_dir() / "captions/aijin.es").string(),
             out.string()});
  });
}

// Mean squared error of the luma of two pictures (720x540 unless given).
double LumaMse(const uint8_t* a, const uint8_t* b, size_t luma = 720 * 540) {
  double sum = 0;
  for (size_t i = 0; i < luma; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum / double(luma);
}

// Mean luma PSNR of the 4:2:0 pictures of `got` against those of `ref` (same count).
double MeanPsnr(const Bytes& got, const Bytes& ref, size_t luma = 720 * 540) {
  const size_t frame = luma * 3 / 2, n = ref.size() / frame;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double mse = LumaMse(&got[i * frame], &ref[i * frame], luma);
    sum += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 100;
  }
  return sum / double(n);
}

// The pictures of a stream's video decoded by ffmpeg as planar 4:2:0, in display order.
Bytes FfmpegDecode(const fs::path& file) {
  zeph::test::TempDir dir;
  RunTool({"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", file.string(), "-map",
           "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p",
           (dir / "d.yuv").string()});
  return zeph::test::read_file(dir / "d.yuv");
}

// x264 on the same pictures with the transcoder's settings (veryfast, 3,900 kbit/s, a key
// frame every 15, B-frames without pyramid, Main 3.1), decoded again.
Bytes X264Reference(const Bytes& pictures) {
  zeph::test::TempDir dir;
  zeph::test::write_file(dir / "ref.yuv", pictures);
  RunTool({"x264",
           "--quiet",
           "--threads",
           "1",
           "--preset",
           "veryfast",
           "--bitrate",
           "3900",
           "--keyint",
           "15",
           "--b-pyramid",
           "none",
           "--profile",
           "main",
           "--level",
           "3.1",
           "--input-res",
           "720x540",
           "--fps",
           "30000/1001",
           "-o",
           (dir / "x.264").string(),
           (dir / "ref.yuv").string()});
  return FfmpegDecode(dir / "x.264");
}

TEST(TranscodeController, RecorderSettingsAllChunkings) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("x264");
  const fs::path src = Mpeg2TsWithCaptions();
  const Bytes in = zeph::test::read_file(src);
  const Bytes half = HalfDecode(src);
  const int pictures = int(half.size() / kHalfFrame);
  ASSERT_GT(pictures, 0);
  const auto src_video = Probe(src, "v");
  ASSERT_FALSE(PidPackets(in, 0x130).empty());
  struct Run {
    size_t chunk;
    bool sp;
  };
  for (const Run run : {Run{size_t(1) << 20, false}, Run{4099, true}, Run{1, false}}) {
    const size_t chunk = run.chunk;
    {
      const bool sp = run.sp;
      Settings s;
      s.source_packets = sp;
      const Bytes out = Transcode(in, s, chunk);
      ASSERT_FALSE(out.empty());
      if (sp) {
        ASSERT_EQ(out.size() % 192, 0u);
      } else {
        ASSERT_EQ(out.size() % 188, 0u);
      }
      zeph::test::TempDir dir;
      const fs::path file = dir / "out.ts";
      zeph::test::write_file(file, out);
      const std::string streams = Ffprobe(file,
                                          "program=program_id,pmt_pid:stream=id,codec_name,profile,"
                                          "level,width,height,sample_aspect_ratio");
      for (const char* want :
           {"pmt_pid=496", "id=0x111", "codec_name=h264", "profile=Main", "level=31", "width=720",
            "height=540", "sample_aspect_ratio=4:3", "id=0x112", "codec_name=aac", "id=0x130"})
        EXPECT_NE(streams.find(want), std::string::npos) << want << "\n" << streams;
      // The audio and caption packets are the source's, byte for byte.
      EXPECT_TRUE(PidPackets(out, 0x112) == PidPackets(in, 0x112)) << "chunk " << chunk;
      EXPECT_TRUE(PidPackets(out, 0x130) == PidPackets(in, 0x130)) << "chunk " << chunk;
      auto decode = zeph::test::run(
          {"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"});
      EXPECT_EQ(decode.err, "");
      auto trace = zeph::test::run({"ffprobe", "-v", "debug", "-show_packets", file.string()});
      EXPECT_EQ(trace.err.find("continuity"), std::string::npos);
      // The independent T-STD check at the level the stream declares finds no overflow.
      auto tstd = zeph::test::run(
          {"python3", (zeph::test::source_dir() / "tools/tstd/tstd.py").string(), file.string()});
      EXPECT_EQ(tstd.status, 0) << tstd.out;
      // Every picture, DTS rising by 3003, PTS at or after DTS, a constant offset to the source.
      const auto video = Probe(file, "v");
      ASSERT_EQ(int(video.size()), pictures);
      std::vector<int64_t> pts, src_pts;
      for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_GE(video[i].pts, video[i].dts);
        if (i) {
          EXPECT_EQ(video[i].dts - video[i - 1].dts, 3003) << i;
        }
        pts.push_back(video[i].pts);
      }
      for (const auto& p : src_video) src_pts.push_back(p.pts);
      std::sort(pts.begin(), pts.end());
      std::sort(src_pts.begin(), src_pts.end());
      ASSERT_EQ(pts.size(), src_pts.size());
      const int64_t offset = pts[0] - src_pts[0];
      EXPECT_GE(offset, 0);
      EXPECT_LE(offset, 2 * 3003);
      for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i] - src_pts[i], offset);
      // Bit rate of the video within 10 % of 3,900 kbit/s... over 2 s the rate control is
      // still settling, so only the order of magnitude is held here; the heavy test holds 10 %.
      uint64_t bytes = 0;
      for (const auto& p : video) bytes += p.size;
      const double kbps = bytes * 8.0 / (video.size() / (30000.0 / 1001.0)) / 1000.0;
      EXPECT_GT(kbps, 3900 * 0.5);
      EXPECT_LT(kbps, 3900 * 1.5);
      if (chunk != size_t(1) << 20) continue;
      // Each picture best matches its own source picture, and the pictures are as good as
      // x264's own on the same pictures and settings.
      const Bytes got = FfmpegDecode(file);
      ASSERT_EQ(got.size(), half.size());
      for (int i = 0; i < pictures; ++i) {
        const double own = LumaMse(&got[i * kHalfFrame], &half[i * kHalfFrame]);
        for (int j : {i - 1, i + 1})
          if (j >= 0 && j < pictures) {
            EXPECT_LT(own, LumaMse(&got[i * kHalfFrame], &half[j * kHalfFrame])) << i << " " << j;
          }
      }
      const double ours = MeanPsnr(got, half), x264 = MeanPsnr(X264Reference(half), half);
      EXPECT_GE(ours, x264 - 0.5) << "x264 " << x264;
      std::printf("mean luma PSNR %.2f dB, x264 %.2f dB\n", ours, x264);
    }
  }
}

// One second of MPEG-2 (two GOPs) with AAC at the given size, aspect and video PID, its time
// stamps starting `offset` seconds later than the first segment's.
fs::path Segment(const std::string& name, const std::string& size, const std::string& aspect,
                 const std::string& pid, double offset) {
  return zeph::test::cached("tsv_break_" + name + ".ts", [&](const fs::path& out) {
    RunTool({"bash", "-c",
             "ffmpeg -v error -nostdin -f lavfi -i 'testsrc2=size=" + size +
                 ":rate=30000/1001' -f lavfi -i 'sine=frequency=997:sample_rate=48000:duration=1' "
                 "-frames:v 30 -map 0:v -map 1:a -c:v mpeg2video -b:v 8M -g 15 -bf 2 "
                 "-flags +cgop -sc_threshold 1000000000 -aspect " +
                 aspect + " -c:a aac -b:a 128k -aac_pns 0 -muxdelay 0.1 -output_ts_offset " +
                 std::to_string(offset) + " -f mpegts -mpegts_pmt_start_pid 0x1f0 -streamid 0:" +
                 pid + " -streamid 1:0x112 -y " + out.string()});
  });
}

// A stream whose video changes at the join of two segments.
fs::path Joined(const std::string& name, const fs::path& a, const fs::path& b) {
  return zeph::test::cached("tsv_break_" + name + "_joined.ts", [&](const fs::path& out) {
    RunTool({"python3", (zeph::test::source_dir() / "tools/tsgen/join_ts.py").string(),
             out.string(), a.string(), b.string()});
  });
}

// PMT version_number of each PMT packet on 0x1F0, in order, without repeats.
std::vector<int> PmtVersions(const Bytes& ts) {
  std::vector<int> v;
  for (const Bytes& p : PidPackets(ts, 0x1F0)) {
    if (!(p[1] & 0x40) || (p[3] & 0x20)) continue;
    const int version = (p[5 + p[4] + 5] >> 1) & 0x1F;
    if (v.empty() || v.back() != version) v.push_back(version);
  }
  return v;
}

// Breaks in the video: a new picture size, a new aspect ratio, a new video PID. The transcoder
// goes on without an error (every call answers 0) and every picture comes out.
TEST(TranscodeController, VideoBreaksKeepEveryPicture) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const double second = 30 * 1001 / 30000.0;
  const fs::path first = Segment("1080_wide", "1440x1080", "16:9", "0x111", 0);
  struct Case {
    const char* name;
    fs::path next;
    uint16_t pid;
    const char* second_size;
  };
  const Case cases[] = {
      {"resolution", Segment("480_wide", "720x480", "16:9", "0x111", second), 0x111, "720x540"},
      {"aspect", Segment("1080_narrow", "1440x1080", "4:3", "0x111", second), 0x111, nullptr},
      {"pid", Segment("1080_wide_pid", "1440x1080", "16:9", "0x121", second), 0x121, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = Joined(c.name, first, c.next);
    const Bytes in = zeph::test::read_file(src);
    const Bytes out = Transcode(in, Settings{}, 1 << 20);  // every call answers 0
    zeph::test::TempDir dir;
    const fs::path file = dir / "out.ts";
    zeph::test::write_file(file, out);
    // Every picture of both segments, the second segment's on its own PID.
    size_t first_pictures = 0, second_pictures = 0;
    for (const auto& p : Probe(first, "v")) first_pictures += p.size > 0;
    for (const auto& p : Probe(c.next, "v")) second_pictures += p.size > 0;
    size_t got = 0;
    for (const auto& p : Probe(file, "v")) got += p.size > 0;
    EXPECT_EQ(got, first_pictures + second_pictures);
    EXPECT_FALSE(PidPackets(out, c.pid).empty());
    auto decode = zeph::test::run(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.err.find("h264"), std::string::npos) << decode.err;
    // A new PMT version for every change the PMT shows.
    const std::vector<int> versions = PmtVersions(out);
    ASSERT_FALSE(versions.empty());
    for (size_t i = 1; i < versions.size(); ++i) EXPECT_EQ(versions[i], (versions[i - 1] + 1) & 31);
    if (std::string(c.name) != "resolution") {
      EXPECT_EQ(versions.size(), 2u);
    }
  }
}

// Checkout preset 5 (640x360 at 16:9, encoded at half that): the pictures match ffmpeg's own
// decode of the source scaled to the same size.
TEST(TranscodeController, CheckoutPicturesMatchTheSourceScaledAlike) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const fs::path src = Mpeg2Ts();
  Settings s;
  s.mode = 1;
  s.size_preset = 5;
  const Bytes out = Transcode(zeph::test::read_file(src), s, 1 << 20);
  zeph::test::TempDir dir;
  zeph::test::write_file(dir / "out.ts", out);
  const Bytes got = FfmpegDecode(dir / "out.ts");
  RunTool({"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", src.string(), "-map",
           "0:v:0", "-vf", "scale=320:180", "-fps_mode", "passthrough", "-f", "rawvideo",
           "-pix_fmt", "yuv420p", (dir / "ref.yuv").string()});
  const Bytes ref = zeph::test::read_file(dir / "ref.yuv");
  ASSERT_FALSE(ref.empty());
  ASSERT_EQ(got.size(), ref.size());
  const double psnr = MeanPsnr(got, ref, 320 * 180);
  EXPECT_GE(psnr, 30.0);
  std::printf("checkout mean luma PSNR %.2f dB\n", psnr);
}

// 12 GOPs of 15 pictures at 720x480 with AAC; closed GOPs, so that every kept picture decodes.
fs::path TwelveGOPs() {
  return zeph::test::cached("tsv_m2_480i_12gop_closed.ts", [](const fs::path& out) {
    RunTool({"bash", "-c",
             "ffmpeg -v error -nostdin -f lavfi -i 'testsrc2=size=720x480:rate=30000/1001' "
             "-f lavfi -i 'sine=frequency=997:sample_rate=48000:duration=6.2' -frames:v 180 "
             "-map 0:v -map 1:a -c:v mpeg2video -b:v 6M -g 15 -bf 2 -flags +cgop -sc_threshold "
             "1000000000 -aspect 16:9 -c:a "
             "aac -b:a 128k "
             "-aac_pns 0 -muxdelay 0.1" +
                 TsOptions() + "-y " + out.string()});
  });
}

// The same with a caption PID (0x130), a caption every 0.4 s.
fs::path TwelveGOPsWithCaptions() {
  return zeph::test::cached("tsv_m2_480i_12gop_captions.ts", [](const fs::path& out) {
    RunTool({"python3", (zeph::test::source_dir() / "tools/tsgen/add_captions.py").string(),
             TwelveGOPs().string(), (zeph::test::testdata_dir() / "captions/aijin.es").string(),
             out.string(), "--every", "0.4"});
  });
}

// PTS (90 kHz) of the PES starts of one PID.
std::vector<int64_t> PesPts(const Bytes& ts, uint16_t pid) {
  std::vector<int64_t> out;
  for (const Bytes& p : PidPackets(ts, pid)) {
    if (!(p[1] & 0x40)) continue;
    const size_t off = (p[3] & 0x20) ? 5u + p[4] : 4u;
    if (off + 14 > 188 || p[off] != 0 || p[off + 1] != 0 || p[off + 2] != 1) continue;
    const uint8_t* t = &p[off + 9];
    out.push_back((int64_t((t[0] >> 1) & 7) << 30) | (int64_t(t[1]) << 22) |
                  (int64_t(t[2] >> 1) << 15) | (int64_t(t[3]) << 7) | (t[4] >> 1));
  }
  return out;
}

TEST(GOPEditor, KeepsTheListedGOPsWithContinuousTimes) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const Bytes in = zeph::test::read_file(TwelveGOPsWithCaptions());
  Settings s;
  s.type = 2;
  s.mode = 1;
  s.size_preset = 5;
  s.source_packets = true;
  s.edits = {{2, 0, 4, 0}, {7, 0, 8, 0}};
  const Bytes out = Transcode(in, s, 1 << 20);
  ASSERT_EQ(out.size() % 192, 0u);
  zeph::test::TempDir dir;
  zeph::test::write_file(dir / "out.ts", out);
  // GOP sizes of the source in decode order, by ffprobe's key flags.
  std::vector<size_t> gops;
  for (const auto& p : Probe(TwelveGOPs(), "v")) {
    if (p.key) gops.push_back(0);
    if (!gops.empty()) ++gops.back();
  }
  ASSERT_GE(gops.size(), 12u);
  const size_t kept = gops[2] + gops[3] + gops[4] + gops[7] + gops[8];
  const auto video = Probe(dir / "out.ts", "v");
  EXPECT_EQ(video.size(), kept);
  std::vector<int64_t> pts;
  for (const auto& p : video) pts.push_back(p.pts);
  std::sort(pts.begin(), pts.end());
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], 3003) << i;
  // The audio runs on across the cut, one frame (1920) after another.
  const std::vector<int64_t> audio = PesPts(out, 0x112);
  ASSERT_GT(audio.size(), 10u);
  for (size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i] - audio[i - 1], 1920) << i;
  // Each kept caption moved by its range's shift, which the video shows (first picture of the
  // range in the source and in the output).
  std::vector<int64_t> starts;  // source GOP start times
  for (const auto& p : Probe(TwelveGOPs(), "v"))
    if (p.key) starts.push_back(p.pts);
  const size_t first_range = gops[2] + gops[3] + gops[4];
  ASSERT_GT(pts.size(), first_range);
  const int64_t shifts[] = {starts[2] - pts[0], starts[7] - pts[first_range]};
  const std::vector<int64_t> source_captions = PesPts(in, 0x130), captions = PesPts(out, 0x130);
  EXPECT_GE(captions.size(), 3u);
  for (int64_t c : captions) {
    bool found = false;
    for (int64_t s : source_captions)
      for (int64_t shift : shifts) found |= c == ((s - shift) & ((int64_t{1} << 33) - 1));
    EXPECT_TRUE(found) << c;
  }
  // PCRs rise without a jump across the cut.
  int64_t previous = -1, largest_step = 0;
  for (size_t off = 4; off + 188 <= out.size(); off += 192) {
    const uint8_t* p = &out[off];
    if (!HasPcr(p)) continue;
    if (previous >= 0) largest_step = std::max(largest_step, Pcr(p) - previous);
    EXPECT_GT(Pcr(p), previous);
    previous = Pcr(p);
  }
  EXPECT_LT(largest_step, 27000000 / 5);
  auto decode = zeph::test::run(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", (dir / "out.ts").string(), "-f", "null", "-"});
  EXPECT_EQ(decode.err, "");
}

// The video ES stage over two runs on one PID, each ended by a last input (as a resolution or
// aspect break does): the second run works on a new frame transcoder, and each run gives every
// picture, the decoder's last held picture included.
TEST(VideoStage, EveryPictureInEachRunAfterAFlush) {
  zeph::test::TempDir dir;
  RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", Mpeg2Ts().string(), "-map", "0:v", "-c",
           "copy", "-f", "mpeg2video", "-y", (dir / "v.m2v").string()});
  const Bytes es = zeph::test::read_file(dir / "v.m2v");
  ASSERT_FALSE(es.empty());
  TSV_LIB::H264RevisedTranscoder stage;
  TSV_LIB::_stVideoTranscodeParams p{};
  p.output_video_type = 1;
  p.width = 1440;
  p.height = 1080;
  p.average_bit_rate = 3900;
  p.max_bit_rate = 4000;
  p.frame_rate = 29970;
  p.aspect_ratio = 2;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(stage.Initialize(&p, 0x111, false), 0);
    ASSERT_EQ(stage.InputESData(es.data(), es.size(), 0, 0), 0) << run;
    ASSERT_EQ(stage.InputESData(nullptr, 0, 1, 0), 0) << run;
    size_t units = 0, gops = 0;
    while (stage.GetTranscodedGOPNum() > 0) {
      TSV_LIB::_stTranscodeGOPData* g = nullptr;
      stage.GetTranscodedGOPData(&g);
      ASSERT_TRUE(g);
      units += g->sizes.size();
      ++gops;
      stage.DestroyTranscodedGOPData(g);
    }
    EXPECT_EQ(units, 60u) << run;
    EXPECT_GE(gops, 4u) << run;
  }
}

// A continuity error in one GOP's video: that GOP is dropped whole, later pictures keep their
// place in time, and the audio passes unchanged.
TEST(TranscodeController, ContinuityErrorDropsOneGOP) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  const fs::path src = Mpeg2Ts();
  Bytes in = zeph::test::read_file(src);
  size_t seen = 0;
  for (size_t off = in.size() / 2 / 188 * 188; off + 188 <= in.size(); off += 188) {
    uint8_t* p = &in[off];
    if (Pid(p) == 0x111 && !(p[1] & 0x40) && (p[3] & 0x10) && ++seen == 40) {
      p[3] = uint8_t((p[3] & 0xF0) | ((p[3] + 5) & 0x0F));
      break;
    }
  }
  ASSERT_EQ(seen, 40u);
  const Bytes out = Transcode(in, Settings{}, 1 << 20);
  zeph::test::TempDir dir;
  zeph::test::write_file(dir / "out.ts", out);
  std::vector<size_t> gops;
  std::set<int64_t> source_pts;
  for (const auto& p : Probe(src, "v")) {
    if (p.key) gops.push_back(0);
    if (!gops.empty()) ++gops.back();
    source_pts.insert(p.pts);
  }
  const auto video = Probe(dir / "out.ts", "v");
  ASSERT_LT(video.size(), source_pts.size());
  const size_t dropped = source_pts.size() - video.size();
  EXPECT_NE(std::find(gops.begin() + 1, gops.end(), dropped), gops.end()) << dropped;
  int64_t first = INT64_MAX;
  for (const auto& p : video) first = std::min(first, p.pts);
  const int64_t offset = first - *source_pts.begin();
  for (const auto& p : video) EXPECT_TRUE(source_pts.count(p.pts - offset)) << p.pts;
  // The audio that travelled with the kept GOPs is the source's, in order.
  const auto out_audio = PidPackets(out, 0x112), in_audio = PidPackets(in, 0x112);
  size_t k = 0;
  for (const Bytes& a : out_audio) {
    while (k < in_audio.size() && in_audio[k] != a) ++k;
    ASSERT_LT(k, in_audio.size());
    ++k;
  }
  EXPECT_GT(out_audio.size(), in_audio.size() / 2);
  auto decode = zeph::test::run(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", (dir / "out.ts").string(), "-f", "null", "-"});
  EXPECT_EQ(decode.err.find("h264"), std::string::npos) << decode.err;
}

}  // namespace
}  // namespace zeph::tsv::test
