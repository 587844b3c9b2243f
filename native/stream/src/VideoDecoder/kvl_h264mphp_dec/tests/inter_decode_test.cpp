// P and B pictures of the high-profile decoder (motion vector prediction,
// direct modes, interpolation, weighting, inter residuals and deblocking
// strengths) compared byte for byte with ffmpeg and with the conformance
// streams' published checksums.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_samples.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_stream_gen.h"
#include "zeph_test.h"

namespace {

namespace zt = zeph::test;
using h264hp_test::Bytes;
using h264hp_test::Decode;
using h264hp_test::ExpectSameAsFfmpeg;
using h264hp_test::FfmpegI420;

// A picture that moves by a few samples every frame and wraps round, so that
// motion vectors reach past every edge of the picture.
zt::fs::path ScrollSource() {
  return zt::cached("h264hp-src-scroll.y4m", [](const zt::fs::path& out) {
    auto r = zt::run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                      "testsrc2=size=176x144:rate=25", "-vf", "scroll=h=0.03:v=-0.05", "-frames:v",
                      "10", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

struct InterCase {
  const char* name;
  std::vector<std::string> options;
  bool scroll = false;
};

class InterX264 : public ::testing::TestWithParam<InterCase> {};

TEST_P(InterX264, SamplesMatchFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const InterCase& c = GetParam();
  std::vector<std::string> options = {"--keyint", "10"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  ExpectSameAsFfmpeg(h264hp_test::X264(std::string("inter-") + c.name, "176x144", options, 10,
                                       c.scroll ? ScrollSource() : zt::fs::path()));
}

const InterCase kCases[] = {
    {"p-cavlc", {"--no-cabac", "--bframes", "0", "--ref", "3", "--partitions", "all"}},
    {"p-cabac", {"--bframes", "0", "--ref", "3", "--partitions", "all"}},
    {"p-weighted", {"--bframes", "0", "--ref", "3", "--weightp", "2"}},
    {"pyramid-weighted",
     {"--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--weightp", "2", "--weightb"}},
    {"pyramid-weighted-cavlc",
     {"--no-cabac", "--bframes", "3", "--b-pyramid", "normal", "--ref", "4", "--weightp", "2",
      "--weightb"}},
    {"strict-open-gop", {"--bframes", "3", "--b-pyramid", "strict", "--open-gop"}},
    {"spatial", {"--bframes", "2", "--direct", "spatial", "--partitions", "all", "--ref", "2"}},
    {"spatial-cavlc-no8x8",
     {"--no-cabac", "--bframes", "2", "--direct", "spatial", "--no-8x8dct", "--b-adapt", "0"}},
    {"temporal", {"--bframes", "2", "--direct", "temporal", "--partitions", "all", "--ref", "3"}},
    {"temporal-cavlc-no8x8",
     {"--no-cabac", "--bframes", "3", "--direct", "temporal", "--no-8x8dct", "--partitions",
      "all"}},
    {"ref16", {"--ref", "16", "--bframes", "2"}},
    {"i400", {"--output-csp", "i400", "--bframes", "2", "--weightp", "2"}},
    {"slices", {"--bframes", "2", "--slices", "3", "--ref", "2"}},
    {"slices-cavlc", {"--no-cabac", "--bframes", "2", "--slice-max-mbs", "17"}},
    {"cqm-jvt", {"--cqm", "jvt", "--bframes", "2"}},
    {"constrained-intra", {"--constrained-intra", "--bframes", "2", "--no-cabac"}},
    {"no-deblock", {"--no-deblock", "--bframes", "2"}},
    {"deblock-high", {"--deblock", "6:6", "--bframes", "2", "--qp", "40"}},
    {"scroll-merange", {"--bframes", "2", "--merange", "64", "--me", "umh"}, true},
    {"scroll-merange-cavlc",
     {"--no-cabac", "--bframes", "0", "--merange", "64", "--me", "esa", "--partitions", "all"},
     true},
};

std::string CaseName(const ::testing::TestParamInfo<InterCase>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Streams, InterX264, ::testing::ValuesIn(kCases), CaseName);

// Two bands of noise moving apart faster and faster (0, 600, 1800 samples): x264 follows them
// with motion vectors of 1200 samples each way, so that the differences between a vector and
// its prediction (the neighbours of the other band) pass 2048 samples.
TEST(InterX264Motion, LongMotionVectorDifferencesInCavlcMatchFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto source = zt::cached("h264hp-src-bands.y4m", [](const zt::fs::path& out) {
    auto r = zt::run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                      "testsrc2=size=4480x16:rate=25,trim=end_frame=1,noise=alls=60:allf=u,"
                      "loop=loop=2:size=1,setpts=N/25/TB,split[a][b];"
                      "[a]crop=w=2560:h=16:x='300*n*(n+1)':y=0[t];"
                      "[b]crop=w=2560:h=16:x='1800-300*n*(n+1)':y=0[u];[t][u]vstack",
                      "-frames:v", "3", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  ExpectSameAsFfmpeg(h264hp_test::X264(
      "inter-bands-cavlc", "2560x32",
      {"--threads", "1", "--no-cabac", "--merange", "1024", "--me", "esa", "--mvrange", "2048",
       "--bframes", "0", "--keyint", "10", "--no-scenecut", "--ref", "1"},
      3, source));
}

std::map<std::string, std::string> ReferenceMd5() {
  std::map<std::string, std::string> refs;
  std::istringstream in(zt::read_text(zt::testdata_dir() / "h264/reference.md5"));
  std::string md5, name, size;
  while (in >> md5 >> name >> size) refs[name] = md5;
  return refs;
}

std::string Md5(const Bytes& data) {
  const auto r = zt::run({"md5sum"}, std::string(data.begin(), data.end()));
  EXPECT_EQ(r.status, 0);
  return r.out.substr(0, 32);
}

// The conformance streams with P and B pictures (the intra ones have a test
// of their own; the two long ones run among the heavy tests).
TEST(InterConformance, MatchesReferenceMd5) {
  ZEPH_REQUIRE_TOOL("md5sum");
  const auto refs = ReferenceMd5();
  for (const char* name :
       {"BA_MW_D.264", "BANM_MW_D.264", "MIDR_MW_D.264", "NRF_MW_E.264", "MPS_MW_A.264",
        "SVA_Base_B.264", "CI_MW_D.264", "MR1_BT_A.h264", "MR1_MW_A.264", "SarVui.264",
        "Static.264", "test_vd_1d.264", "test_qcif_cabac.264", "test_scalinglist_jm.264",
        "Cisco_Men_whisper_640x320_CAVLC_Bframe_9.264",
        "Cisco_Men_whisper_640x320_CABAC_Bframe_9.264", "QCIF_2P_I_allIPCM.264"}) {
    SCOPED_TRACE(name);
    const auto order = Decode(zt::read_file(zt::testdata_dir() / "h264" / name));
    Bytes all;
    for (const auto& p : order.pictures) {
      EXPECT_FALSE(p.info.is_broken);
      EXPECT_FALSE(p.info.is_skipped);
      all.insert(all.end(), p.i420.begin(), p.i420.end());
    }
    EXPECT_EQ(Md5(all), refs.at(name));
  }
}

// The checksum of CVFC1_Sony_C is that of ffmpeg's output, which keeps the 26
// columns the stream crops on the left (ffmpeg only crops whole alignment
// units there). Each picture equals ffmpeg's without those columns.
TEST(InterConformance, LeftCroppedStreamMatchesFfmpegWithoutTheCroppedColumns) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto file = zt::testdata_dir() / "h264/CVFC1_Sony_C.jsv";
  const auto order = Decode(zt::read_file(file));
  const Bytes want = FfmpegI420(file);
  ASSERT_EQ(want.size(), 50u * 326 * 168 * 3 / 2);
  ASSERT_EQ(order.pictures.size(), 50u);
  for (size_t f = 0; f < order.pictures.size(); ++f) {
    const auto& p = order.pictures[f];
    ASSERT_EQ(p.width, 300);
    ASSERT_EQ(p.height, 168);
    ASSERT_EQ(p.i420.size(), 300u * 168 * 3 / 2);
    const uint8_t* ref = want.data() + f * (326 * 168 * 3 / 2);
    const uint8_t* got = p.i420.data();
    // Planes: luma 326 wide with 26 columns cut, chroma 163 wide with 13 cut.
    for (int plane = 0; plane < 3; ++plane) {
      const int rw = plane ? 163 : 326, gw = plane ? 150 : 300, h = plane ? 84 : 168;
      const int cut = plane ? 13 : 26;
      for (int y = 0; y < h; ++y)
        ASSERT_TRUE(std::equal(got + y * gw, got + y * gw + gw, ref + y * rw + cut))
            << "picture " << f << " plane " << plane << " row " << y;
      got += gw * h;
      ref += rw * h;
    }
  }
}

// A cut IDR picture: the pictures predicted from it are marked broken rather
// than shown from a damaged reference, and every picture from the next IDR
// on equals ffmpeg's.
TEST(InterFaults, PicturesPredictedFromABrokenPictureAreBroken) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const char* entropy : {"--no-cabac", "--cabac"}) {
    SCOPED_TRACE(entropy);
    const auto file = h264hp_test::X264(
        std::string("inter-damage") + entropy, "176x144",
        {entropy, "--keyint", "5", "--min-keyint", "5", "--bframes", "0", "--scenecut", "0"}, 10);
    const Bytes want = FfmpegI420(file);
    const size_t frame = 176 * 144 * 3 / 2;
    ASSERT_EQ(want.size(), 10 * frame);
    auto units = h264hp_test::SplitStream(zt::read_file(file));
    Bytes stream;
    bool cut = false;
    for (auto& u : units) {
      if ((u[0] & 31) == 5 && !cut) {
        u.resize(u.size() / 2);
        cut = true;
      }
      stream.insert(stream.end(), {0, 0, 0, 1});
      stream.insert(stream.end(), u.begin(), u.end());
    }
    const auto order = Decode(stream);
    ASSERT_EQ(order.pictures.size(), 10u);
    for (size_t k = 0; k < 5; ++k) EXPECT_TRUE(order.pictures[k].info.is_broken) << k;
    for (size_t k = 5; k < 10; ++k) {
      const auto& p = order.pictures[k];
      EXPECT_FALSE(p.info.is_broken) << k;
      ASSERT_EQ(p.i420.size(), frame);
      EXPECT_TRUE(std::equal(p.i420.begin(), p.i420.end(), want.begin() + k * frame)) << k;
    }
  }
}

// A reference cut from the stream (frame_num gap, gaps allowed): a B picture
// whose list-0 entry is the gap frame and whose list-1 entry is a decoded
// picture predicts from the decoded one in both lists instead of breaking.
TEST(InterFaults, BiPredictionWithOneReferenceCutUsesTheOtherInBothLists) {
  using h264hp_test::GenPicture;
  for (bool spatial : {true, false}) {
    SCOPED_TRACE(spatial ? "spatial" : "temporal");
    h264hp_test::GenStream g;
    g.seq.gapsAllowed = true;
    g.seq.widthMbs = 2;
    g.seq.maxNumRefFrames = 3;
    g.seq.maxNumReorderFrames = 1;
    g.seq.maxDecFrameBuffering = 3;
    GenPicture intra = h264hp_test::GenP(2, 8);  // frame_num 1 is missing
    intra.intra = true;
    intra.sample = 0xC0;
    GenPicture b = h264hp_test::GenP(3, 4, 0);
    b.bSlice = true;
    b.directSpatial = spatial;
    b.modifications = {{0, 1}, {3}};  // picture number 1: the gap frame
    g.pictures = {h264hp_test::GenIdr(0x40), intra, b};
    const auto order = Decode(g.Encode());
    ASSERT_EQ(order.pictures.size(), 3u);
    const uint8_t want[3] = {0x40, 0xC0, 0xC0};
    for (size_t k = 0; k < 3; ++k) {
      const auto& p = order.pictures[k];
      EXPECT_FALSE(p.info.is_broken) << k;
      EXPECT_EQ(p.i420, Bytes(32 * 16 * 3 / 2, want[k])) << k;
    }
  }
}

}  // namespace

namespace {

// Field pictures of skipped macroblocks after a pair of intra fields of
// different samples: a P frame, then B fields with spatial and temporal
// direct prediction, the latter with list 0 modified so that the field of
// the opposite parity comes first. Temporal direct takes, for a co-located
// frame, the field of the current parity of its reference frame. Every
// picture equals ffmpeg's.
TEST(InterFields, DirectPredictionOfFieldsMatchesFfmpeg) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  using h264hp_test::GenPicture;
  h264hp_test::GenStream g;
  g.seq.frameMbsOnly = false;
  g.seq.heightMapUnits = 1;
  g.seq.maxNumRefFrames = 2;
  g.seq.maxNumReorderFrames = 2;
  g.seq.maxDecFrameBuffering = 2;
  GenPicture top = h264hp_test::GenIdr(0x40);
  top.field = 1;
  GenPicture bottom = h264hp_test::GenP(0, 1);
  bottom.intra = true;
  bottom.field = 2;
  bottom.sample = 0xC0;
  GenPicture p = h264hp_test::GenP(1, 8);  // a frame copying the pair
  for (bool spatial : {true, false}) {
    SCOPED_TRACE(spatial ? "spatial" : "temporal");
    std::vector<GenPicture> bs;
    for (int parity : {1, 2}) {
      GenPicture b = h264hp_test::GenP(2, parity == 1 ? 4 : 5, 0);
      b.field = parity;
      b.bSlice = true;
      b.directSpatial = spatial;
      b.numRefIdxActive = 2;
      // The opposite parity's field of the first frame first: picture
      // number 2 * FrameNumWrap + 0 (opposite parity) is CurrPicNum - 5.
      b.modifications = {{0, 4}, {3}};
      bs.push_back(b);
    }
    g.pictures = {top, bottom, p, bs[0], bs[1]};
    zt::TempDir tmp;
    const Bytes data = g.Encode();
    zt::write_file(tmp / "fields.264", data);
    const auto order = Decode(data);
    Bytes got;
    for (const auto& pic : order.pictures) {
      EXPECT_FALSE(pic.info.is_broken);
      got.insert(got.end(), pic.i420.begin(), pic.i420.end());
    }
    const Bytes want = FfmpegI420(tmp / "fields.264");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
