// tsv-tool mux: the stream stages chained as the transcode controller runs them, checked with
// ffmpeg, ffprobe, x264's own reconstruction and the independent T-STD checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "TableManager/TSFields.h"
#include "native/stream/KvTSVideoTranscoder/tests/streams.h"

using namespace zeph::tsv::test;

namespace {

// PID 0x111 carries the video in the source and in the output, and the PCR too when the layout has
// no separate PCR PID. PMT packets, on 0x1F0, are counted and parsed instead of compared byte for
// byte.
constexpr uint16_t kVideo = 0x111, kPmt = 0x1F0;

struct MuxCase {
  // The name also builds the cached reconstruction's file name, so cases with different x264
  // options need different names.
  const char* name;
  const char* x264;
  bool pcr_pid;  // PCR on its own PID
};

fs::path Tool() { return zeph::test::bin_dir() / "tsv-tool"; }

struct Output {
  fs::path ts, yuv, es;
};

// Encodes the elementary stream, then runs the tool's mux command on it and the chosen source. The
// check on the exit status is an EXPECT because gtest's ASSERT macros only work in functions
// returning void; a failed mux therefore still returns its paths and the caller's own checks go on
// to fail.
Output Make(const MuxCase& c, zeph::test::TempDir& tmp) {
  Output o;
  const std::string name = std::string("mux_") + c.name;
  // x264 writes its reconstruction while encoding, so the .yuv belongs to exactly this .264 and
  // can later be compared with ffmpeg's decode.
  const std::string opts = std::string(c.x264) + " --level 4.0 --b-pyramid none --dump-yuv " +
                           (zeph::test::cache_dir() / (name + ".yuv")).string();
  o.es = X264(name, ".264", "320x180", 75, "30000/1001", opts);
  o.yuv = zeph::test::cache_dir() / (name + ".yuv");
  o.ts = tmp / "out.ts";
  const fs::path src = c.pcr_pid ? Mpeg2TsPcrPid() : Mpeg2Ts();
  auto r = zeph::test::run({Tool().string(), "mux", src.string(), o.es.string(), o.ts.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

// The pointers refer into ts, which must outlive the result and stay unmodified. An incomplete
// packet at the end is left out.
std::vector<const uint8_t*> PacketsOf(const Bytes& ts) {
  std::vector<const uint8_t*> v;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) v.push_back(&ts[i]);
  return v;
}

}  // namespace

class TsvMux : public ::testing::TestWithParam<MuxCase> {};

TEST_P(TsvMux, StreamsTimesAndBuffers) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  zeph::test::TempDir tmp;
  const Output o = Make(GetParam(), tmp);
  const Bytes out = zeph::test::read_file(o.ts);
  ASSERT_EQ(out.size() % 188, 0u);

  // Time stamps: DTS rises by 3003, PTS >= DTS, the sorted PTS step by 3003.
  auto video = Probe(o.ts, "v");
  ASSERT_EQ(video.size(), 75u);
  std::vector<int64_t> pts;
  for (size_t i = 0; i < video.size(); ++i) {
    if (i > 0) {
      // One frame at 30000/1001 fps lasts 90000 * 1001 / 30000 = 3003 ticks of the 90 kHz clock.
      EXPECT_EQ(video[i].dts - video[i - 1].dts, 3003) << i;
    }
    EXPECT_GE(video[i].pts, video[i].dts);
    pts.push_back(video[i].pts);
  }
  // With B-frames the PTS are not in order when listed in decoding order, so they are sorted
  // before the even spacing is tested.
  std::sort(pts.begin(), pts.end());
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], 3003) << i;

  // One ffmpeg run: the video copied out, the video decoded, and the whole stream decoded.
  auto dec = zeph::test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-nostdin",
                              "-threads",
                              "1",
                              "-i",
                              o.ts.string(),
                              "-map",
                              "0:v",
                              "-c",
                              "copy",
                              "-f",
                              "h264",
                              (tmp / "v.264").string(),
                              "-map",
                              "0:v",
                              "-fps_mode",
                              "passthrough",
                              "-f",
                              "rawvideo",
                              "-pix_fmt",
                              "yuv420p",
                              (tmp / "d.yuv").string(),
                              "-map",
                              "0",
                              "-f",
                              "null",
                              "-"});
  // ffmpeg decodes the whole stream without a word.
  EXPECT_EQ(dec.status, 0);
  // At log level "error" ffmpeg prints errors only, so any text here means the demuxer or a
  // decoder objected.
  EXPECT_EQ(dec.err, "");
  // The video is x264's stream unchanged: its decode equals x264's reconstruction.
  EXPECT_TRUE(zeph::test::read_file(tmp / "v.264") == zeph::test::read_file(o.es));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the raw frame data.
  EXPECT_TRUE(zeph::test::read_file(tmp / "d.yuv") == zeph::test::read_file(o.yuv));

  // The independent T-STD check: no overflow, no video byte over 1 s before its DTS.
  auto tstd = zeph::test::run(
      {"python3", (zeph::test::source_dir() / "tools/tstd/tstd.py").string(), o.ts.string()});
  EXPECT_EQ(tstd.status, 0) << tstd.out;
  const auto at = tstd.out.find("largest lead before DTS ");
  ASSERT_NE(at, std::string::npos) << tstd.out;
  // 24 is the length of the searched text including its last space, so the number starts there;
  // stod stops at the first character after it. Changing the text means changing this offset.
  EXPECT_LT(std::stod(tstd.out.substr(at + 24)), 1.0);
}

// Builds two ordered lists, the packets expected from the source and those found in the output,
// then compares them index by index. PMT packets and video packets without a PCR are left out of
// both lists, so one lost, repeated or moved system packet shows as a difference in size or
// content.
TEST_P(TsvMux, SystemPacketsPassOnceInOrderAndPcrPacketsAreRepaired) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  zeph::test::TempDir tmp;
  const Output o = Make(GetParam(), tmp);
  const Bytes src = zeph::test::read_file(GetParam().pcr_pid ? Mpeg2TsPcrPid() : Mpeg2Ts());
  const Bytes out = zeph::test::read_file(o.ts);
  const auto in_packets = PacketsOf(src);
  const auto out_packets = PacketsOf(out);

  // Source system packets from the first GOP start on, the PAT current then leading.
  size_t first = 0;
  const uint8_t* pat = nullptr;
  for (size_t i = 0; i < in_packets.size(); ++i) {
    // Overwritten until the video starts, so it ends as the last PAT before the first video packet
    // with the payload unit start bit (0x40) set.
    if (Pid(in_packets[i]) == 0) pat = in_packets[i];
    if (Pid(in_packets[i]) == kVideo && (in_packets[i][1] & 0x40)) {
      first = i;
      break;
    }
  }
  ASSERT_NE(pat, nullptr);
  std::vector<const uint8_t*> expected{pat};
  size_t source_pmts = 0;
  for (size_t i = first; i < in_packets.size(); ++i) {
    const uint8_t* p = in_packets[i];
    if (Pid(p) == kPmt) {
      ++source_pmts;
      continue;
    }
    // Video payload is replaced, but a source video packet with a PCR still has to leave its clock
    // value in the output.
    if (Pid(p) == kVideo && !HasPcr(p)) continue;
    expected.push_back(p);
  }
  std::vector<const uint8_t*> got;
  size_t out_pmts = 0;
  uint8_t last_video_cc = 0xFF;
  bool cc_ok = true;
  for (const uint8_t* p : out_packets) {
    const uint16_t pid = Pid(p);
    if (pid == kPmt) {
      ++out_pmts;
      // Here p[4] is the pointer field, which holds for a PMT packet that starts a section and has
      // no adaptation field. With pointer 0 the section starts at byte 5 and 183 bytes remain.
      const uint8_t* sec = p + 5 + p[4];
      TSV_LIB::_BD_PMT_FIELD pmt;
      ASSERT_TRUE(pmt.SetData(sec, 183 - p[4]));
      for (uint64_t k = 0; k < pmt.stream_count; ++k)
        if (pmt.elementary_PID[k] == kVideo) {
          EXPECT_EQ(pmt.stream_type[k], 0x1B);
        }
      continue;
    }
    if (pid == kVideo) {
      // An adaptation field control of 2 means no payload. The field then fills the packet: 4
      // header bytes, 1 length byte and 183 more make 188.
      const bool adaptation_only = ((p[3] >> 4) & 3) == 2;
      if (adaptation_only) {
        // A repaired PCR packet: no payload, the counter of the video packet before it.
        EXPECT_EQ(p[4], 183);
        EXPECT_EQ(p[1] & 0x40, 0);
        // The counter advances only on packets with payload, so this one must repeat the last
        // value. 0xFF lies outside the 4-bit range and marks that no counter has been seen yet.
        if (last_video_cc != 0xFF) cc_ok &= (p[3] & 0x0F) == last_video_cc;
        got.push_back(p);
        continue;
      }
      const uint8_t cc = p[3] & 0x0F;
      // Payload packets count modulo 16, so 15 is followed by 0.
      if (last_video_cc != 0xFF) cc_ok &= cc == ((last_video_cc + 1) & 0x0F);
      last_video_cc = cc;
      if (HasPcr(p)) got.push_back(p);
      continue;
    }
    got.push_back(p);
  }
  EXPECT_TRUE(cc_ok) << "video continuity counters";
  // source_pmts starts counting at the first GOP start; the output must hold exactly one PMT more
  // than that.
  EXPECT_EQ(out_pmts, source_pmts + 1);
  ASSERT_EQ(got.size(), expected.size());
  size_t pcrs = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (Pid(got[i]) == kVideo) {
      ASSERT_TRUE(HasPcr(got[i])) << i;
      ASSERT_TRUE(HasPcr(expected[i])) << i;
      // Only the PCR can be compared on the video PID, because the rest of the packet has been
      // rewritten. Packets on other PIDs must match in all 188 bytes.
      EXPECT_EQ(Pcr(got[i]), Pcr(expected[i])) << i;
      ++pcrs;
    } else {
      EXPECT_TRUE(std::equal(got[i], got[i] + 188, expected[i])) << "packet " << i;
    }
  }
  // Keeps the PCR comparison from passing with hardly anything compared. With a separate PCR PID
  // the clock packets go through the byte comparison instead.
  if (!GetParam().pcr_pid) {
    EXPECT_GT(pcrs, 10u);
  }
}

// One case runs under the sanitizers; the others run among the heavy tests.
#ifdef TSV_TOOL_HEAVY_TESTS
INSTANTIATE_TEST_SUITE_P(Streams, TsvMux,
                         ::testing::Values(MuxCase{"b0_pcr_video", "--bframes 0", false},
                                           MuxCase{"b3_pcr_video", "--bframes 3", false}),
                         [](const auto& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Streams, TsvMux,
                         ::testing::Values(MuxCase{"b2_pcr_pid", "--bframes 2", true}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// The parameter is true for the source with the PCR on its own PID.
class TsvMux192 : public ::testing::TestWithParam<bool> {};

TEST_P(TsvMux192, SourcePacketsCarryArrivalStampsThatFollowThePcr) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  zeph::test::TempDir tmp;
  // Name and options equal those Make() passes for the b2_pcr_pid case. Change both together, or
  // one name would stand for two different encodings.
  const fs::path es = X264("mux_b2_pcr_pid", ".264", "320x180", 75, "30000/1001",
                           "--bframes 2 --level 4.0 --b-pyramid none --dump-yuv " +
                               (zeph::test::cache_dir() / "mux_b2_pcr_pid.yuv").string());
  const fs::path src = GetParam() ? Mpeg2TsPcrPid() : Mpeg2Ts();
  const fs::path out_file = tmp / "out.m2ts";
  auto r = zeph::test::run(
      {Tool().string(), "mux", src.string(), es.string(), out_file.string(), "--sp"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes out = zeph::test::read_file(out_file);
  ASSERT_GT(out.size(), 0u);
  // 6144 bytes are 32 packets of 192 bytes, so the output must end on a whole unit of 32.
  EXPECT_EQ(out.size() % 6144, 0u);

  // Stamps never go back (modulo 2^30); between PCR packets they move by the PCR difference.
  const uint16_t pcr_pid = GetParam() ? 0x1FF : kVideo;
  // -1 means that no stamp or PCR has been seen, which keeps the first packet out of the
  // comparisons.
  int64_t previous = -1, last_stamp = -1, last_pcr = -1;
  size_t pcr_pairs = 0, trailing_nulls = 0;
  for (size_t off = 0; off + 192 <= out.size(); off += 192) {
    const uint8_t* h = &out[off];
    // Each 188-byte packet follows a 4-byte header whose low 30 bits are the arrival stamp; the
    // two bits above must be zero.
    const int64_t s = ((int64_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3]) & 0x3FFFFFFF;
    EXPECT_EQ(h[0] >> 6, 0);
    if (previous >= 0) {
      // A masked difference below half the range counts as forward, also across the wrap. A stamp
      // one tick back would give 2^30 - 1 and fail.
      EXPECT_LT((s - previous) & 0x3FFFFFFF, 1 << 29) << off / 192;
    }
    previous = s;
    const uint8_t* p = h + 4;
    ASSERT_EQ(p[0], 0x47);
    // Counts the current run of null packets; any other packet resets it, so after the loop it
    // holds the run at the end of the file.
    trailing_nulls = Pid(p) == 0x1FFF ? trailing_nulls + 1 : 0;
    if (Pid(p) == pcr_pid && HasPcr(p)) {
      const int64_t pcr = Pcr(p);
      // Pairs 40,500,000 ticks or more apart, 1.5 s at 27 MHz, are not compared. The later packet
      // still becomes the reference for the next pair.
      if (last_pcr >= 0 && pcr - last_pcr < 40500000) {
        EXPECT_EQ((s - last_stamp) & 0x3FFFFFFF, pcr - last_pcr) << off / 192;
        ++pcr_pairs;
      }
      last_pcr = pcr;
      last_stamp = s;
    }
  }
  EXPECT_GT(pcr_pairs, 10u);
  // Filling up the last unit of 32 packets takes 31 nulls at most; a longer run would be a
  // needless extra unit.
  EXPECT_LT(trailing_nulls, 32u);

  auto probe = Probe(out_file, "v");
  EXPECT_EQ(probe.size(), 75u);
  auto dec = zeph::test::run(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", out_file.string(), "-f", "null", "-"});
  EXPECT_EQ(dec.status, 0);
  EXPECT_EQ(dec.err, "");
  auto tstd = zeph::test::run(
      {"python3", (zeph::test::source_dir() / "tools/tstd/tstd.py").string(), out_file.string()});
  EXPECT_EQ(tstd.status, 0) << tstd.out;
}

#ifdef TSV_TOOL_HEAVY_TESTS
INSTANTIATE_TEST_SUITE_P(PcrLayouts, TsvMux192, ::testing::Values(true),
                         [](const auto&) { return "pcr_pid"; });
#else
INSTANTIATE_TEST_SUITE_P(PcrLayouts, TsvMux192, ::testing::Values(false),
                         [](const auto&) { return "pcr_video"; });
#endif

#ifdef TSV_TOOL_HEAVY_TESTS
// The checker's answers on whole streams (its interface runs under the sanitizers in the
// transcoder's own tests).
TEST(TsvCheck, ResolutionCheckerAnswers) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  // The two x264 streams differ in picture size alone, so only the non-standard-size answer may
  // change between them.
  struct Case {
    fs::path file;
    const char* answer;
  };
  // Three frames a second keep 20 s of stream short to make.
  const Case cases[] = {
      {Mpeg2Ts(), "h264 0 non-standard-size 0 finished 1"},
      {X264Ts("check_1080", "1440x1080", 60, "3", "--preset ultrafast", 20),
       "h264 1 non-standard-size 0 finished 1"},
      {X264Ts("check_180", "320x180", 60, "3", "--preset ultrafast", 20),
       "h264 1 non-standard-size 1 finished 1"},
  };
  for (const Case& c : cases) {
    auto r = zeph::test::run({Tool().string(), "check", c.file.string()});
    // The whole of standard output must be this single line, so any extra text fails too.
    EXPECT_EQ(r.out, std::string(c.answer) + "\n") << c.file;
  }
}
#endif
