// Samples of intra pictures decoded by the high-profile decoder, compared
// byte for byte with ffmpeg's decoding of the same streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_samples.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_stream_gen.h"
#include "platform/log/log.h"
#include "tools/h264-decode/order/picture_order.h"
#include "zeph_test.h"

namespace {

namespace zt = zeph::test;
using h264hp_test::Bytes;
using h264hp_test::Decode;
using h264hp_test::ExpectSameAsFfmpeg;
using h264hp_test::FfmpegI420;

struct IntraCase {
  const char* name;
  std::vector<std::string> options;
  const char* size = "352x288";
  bool interlaced = false;  // frames of two moving fields, so that MBAFF pairs mix
};

class IntraX264 : public ::testing::TestWithParam<IntraCase> {};

TEST_P(IntraX264, SamplesMatchFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const IntraCase& c = GetParam();
  std::vector<std::string> options = {"--keyint", "1"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const zt::fs::path source = c.interlaced ? h264hp_test::InterlacedSource("352", "144", 2) : "";
  ExpectSameAsFfmpeg(h264hp_test::X264(std::string("intra-") + c.name, c.size, options, 2, source));
}

// Weight lists of every kind, 8x8 lists not flat.
zt::fs::path CqmFile() {
  return zt::cached("h264hp-intra.cqm", [](const zt::fs::path& out) {
    std::ostringstream s;
    const char* names[] = {"INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV",
                           "INTER4X4_LUMA", "INTER4X4_CHROMAU", "INTER4X4_CHROMAV",
                           "INTRA8X8_LUMA", "INTER8X8_LUMA"};
    for (int l = 0; l < 8; ++l) {
      s << names[l] << " =\n";
      const int n = l < 6 ? 16 : 64;
      for (int i = 0; i < n; ++i) s << (i ? "," : "") << 4 + (i * 7 + l * 13) % 57;
      s << "\n";
    }
    const std::string text = s.str();
    zt::write_file(out, text.data(), text.size());
  });
}

const IntraCase kCavlcCases[] = {
    {"cavlc", {"--no-cabac"}},
    {"cavlc-no8x8", {"--no-cabac", "--no-8x8dct"}},
    {"cavlc-cqm-jvt", {"--no-cabac", "--cqm", "jvt"}},
    {"cavlc-deblock-low", {"--no-cabac", "--deblock", "-6:6"}},
    {"cavlc-deblock-high", {"--no-cabac", "--deblock", "6:-6"}},
    {"cavlc-no-deblock", {"--no-cabac", "--no-deblock"}},
    {"cavlc-i400", {"--no-cabac", "--output-csp", "i400"}},
    {"cavlc-slices", {"--no-cabac", "--slice-max-mbs", "7"}},
    {"cavlc-qp10", {"--no-cabac", "--qp", "10"}},
    {"cavlc-qp51", {"--no-cabac", "--qp", "51"}},
    {"cavlc-chroma-offset", {"--no-cabac", "--chroma-qp-offset", "-7"}},
    {"cavlc-tff", {"--no-cabac", "--tff", "--slices", "4"}, "352x288", true},
    {"cavlc-bff", {"--no-cabac", "--bff", "--slices", "4", "--no-8x8dct"}, "352x288", true},
};

const IntraCase kCabacCases[] = {
    {"cabac", {}},
    {"cabac-no8x8", {"--no-8x8dct"}},
    {"cabac-cqm-jvt", {"--cqm", "jvt"}},
    {"cabac-deblock-low", {"--deblock", "-6:6"}},
    {"cabac-deblock-high", {"--deblock", "6:-6"}},
    {"cabac-no-deblock", {"--no-deblock"}},
    {"cabac-i400", {"--output-csp", "i400"}},
    {"cabac-slices", {"--slice-max-mbs", "7"}},
    {"cabac-qp10", {"--qp", "10"}},
    {"cabac-qp51", {"--qp", "51"}},
    {"cabac-chroma-offset", {"--chroma-qp-offset", "9"}},
    {"cabac-tff", {"--tff", "--slices", "4", "--no-8x8dct"}, "352x288", true},
    {"cabac-bff", {"--bff", "--slices", "4", "--deblock", "3:-2"}, "352x288", true},
};

std::string IntraCaseName(const ::testing::TestParamInfo<IntraCase>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cavlc, IntraX264, ::testing::ValuesIn(kCavlcCases), IntraCaseName);
INSTANTIATE_TEST_SUITE_P(Cabac, IntraX264, ::testing::ValuesIn(kCabacCases), IntraCaseName);

TEST(IntraX264Cqm, WeightListsFromAFile) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const char* entropy : {"--no-cabac", "--cabac"}) {
    SCOPED_TRACE(entropy);
    ExpectSameAsFfmpeg(
        h264hp_test::X264(std::string("intra-cqmfile") + entropy, "352x288",
                          {"--keyint", "1", entropy, "--cqmfile", CqmFile().string()}, 2));
  }
}

// The intra conformance streams give the published checksums.
TEST(IntraConformance, MatchesReferenceMd5) {
  ZEPH_REQUIRE_TOOL("md5sum");
  std::map<std::string, std::string> refs;
  std::istringstream in(zt::read_text(zt::testdata_dir() / "h264/reference.md5"));
  std::string md5, name, size;
  while (in >> md5 >> name >> size) refs[name] = md5;
  for (const char* name :
       {"BAMQ1_JVC_C.264", "SVA_BA1_B.264", "SVA_NL1_B.264", "BA1_Sony_D.jsv", "NL1_Sony_D.jsv"}) {
    SCOPED_TRACE(name);
    const auto order = Decode(zt::read_file(zt::testdata_dir() / "h264" / name));
    std::string all;
    for (const auto& p : order.pictures) {
      EXPECT_FALSE(p.info.is_broken);
      all.append(p.i420.begin(), p.i420.end());
    }
    const auto r = zt::run({"md5sum"}, all);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 32), refs[name]);
  }
}

// Pictures of I_PCM macroblocks (frames and field pairs, PCM bytes at every
// bit alignment of the headers) and P pictures of skipped macroblocks: each
// picture shown equals ffmpeg's picture at the same output position.
TEST(IntraPcm, GeneratedPicturesMatchFfmpeg) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const auto& gen :
       {h264hp_test::GapStream(), h264hp_test::LongTermStream(), h264hp_test::FieldStream()}) {
    zt::TempDir tmp;
    const Bytes data = gen.Encode();
    zt::write_file(tmp / "gen.264", data);
    const auto order = Decode(data);
    const Bytes want = FfmpegI420(tmp / "gen.264");
    int compared = 0;
    size_t offset = 0;
    for (const auto& p : order.pictures) {
      const size_t n = size_t(p.info.width) * p.info.height * 3 / 2;
      // Pictures predicted from frames missing in a gap are broken.
      if (!p.i420.empty() && !p.info.is_broken) {
        ASSERT_LE(offset + n, want.size());
        EXPECT_TRUE(std::equal(p.i420.begin(), p.i420.end(), want.begin() + offset));
        ++compared;
      }
      offset += n;
    }
    EXPECT_GT(compared, 0);
  }
}

// The CABAC I_PCM picture of the conformance stream (its P picture is not
// decoded yet).
TEST(IntraPcm, CabacConformancePictureMatchesFfmpeg) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto file = zt::testdata_dir() / "h264/QCIF_2P_I_allIPCM.264";
  const auto order = Decode(zt::read_file(file));
  const Bytes want = FfmpegI420(file);
  ASSERT_EQ(order.pictures.size(), 2u);
  const auto& p = order.pictures[0];
  EXPECT_FALSE(p.info.is_broken);
  ASSERT_EQ(p.i420.size(), 176u * 144 * 3 / 2);
  ASSERT_GE(want.size(), p.i420.size());
  EXPECT_TRUE(std::equal(p.i420.begin(), p.i420.end(), want.begin()));
  EXPECT_FALSE(order.pictures[1].info.is_broken);
}

// A slice asking for a prediction from a neighbour that does not exist (the
// row above the picture) marks its picture broken; the next IDR decodes.
TEST(IntraFaults, ModeWithoutNeighbourMarksPictureBroken) {
  h264hp_test::GenStream g;
  g.seq.widthMbs = 1;
  g.seq.heightMapUnits = 1;
  auto bad = h264hp_test::GenIdr();
  bad.macroblocks = [](h264hp_test::BitWriter& w) {
    w.ue(0);  // I_NxN
    for (int i = 0; i < 16; ++i) {
      w.u(1, 0);  // rem_intra4x4_pred_mode 0: vertical, from above
      w.u(3, 0);
    }
    w.ue(0);  // intra_chroma_pred_mode DC
    w.ue(3);  // coded_block_pattern 0
  };
  auto good = h264hp_test::GenIdr(0x40);
  good.idrPicId = 1;
  g.pictures = {bad, good};
  const auto order = Decode(g.Encode());
  ASSERT_EQ(order.pictures.size(), 2u);
  EXPECT_TRUE(order.pictures[0].info.is_broken);
  EXPECT_FALSE(order.pictures[1].info.is_broken);
  ASSERT_FALSE(order.pictures[1].i420.empty());
  EXPECT_EQ(order.pictures[1].i420[0], 0x40);
}

}  // namespace

namespace {

// Damage to the second of three IDR pictures, CAVLC and CABAC: a cut slice
// or flipped bits. No read leaves its buffer (checked under the sanitizers),
// the pictures before and after decode exactly.
void ExpectOnlyTheDamagedPictureSuffers(const char* entropy) {
  const auto file = h264hp_test::X264(std::string("intra-damage") + entropy, "176x144",
                                      {"--keyint", "1", entropy, "--qp", "16"}, 3);
  const Bytes want = FfmpegI420(file);
  const size_t frame = 176 * 144 * 3 / 2;
  ASSERT_EQ(want.size(), 3 * frame);
  const auto units = h264hp_test::SplitStream(zt::read_file(file));
  std::vector<size_t> slices;
  for (size_t i = 0; i < units.size(); ++i)
    if ((units[i][0] & 31) == 5) slices.push_back(i);
  ASSERT_EQ(slices.size(), 3u);
  const size_t target = slices[1];
  const size_t length = units[target].size();
  struct Damage {
    const char* what;
    size_t cut;                // bytes kept, 0: none cut
    std::vector<size_t> bits;  // bits flipped (after the header byte)
  };
  const Damage damages[] = {
      {"cut after the header", 12, {}},
      {"cut in the middle", length / 2, {}},
      {"cut before the end", length - 3, {}},
      {"flip early", 0, {60}},
      {"flip middle", 0, {length * 4}},
      {"flips late", 0, {length * 8 - 40, length * 8 - 30}},
      {"flips everywhere", 0, {100, 900, 1700, 2500, 3300, 4100}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes stream;
    for (size_t i = 0; i < units.size(); ++i) {
      Bytes u = units[i];
      if (i == target) {
        if (d.cut) u.resize(d.cut);
        for (size_t b : d.bits) {
          const size_t byte = 1 + b / 8;
          if (byte < u.size()) u[byte] ^= static_cast<uint8_t>(0x80 >> (b % 8));
        }
      }
      stream.insert(stream.end(), {0, 0, 0, 1});
      int zeros = 0;  // emulation prevention put back
      for (uint8_t b : u) {
        if (zeros >= 2 && b <= 3) {
          stream.push_back(3);
          zeros = 0;
        }
        stream.push_back(b);
        zeros = b ? 0 : zeros + 1;
      }
    }
    const auto order = Decode(stream);
    ASSERT_EQ(order.pictures.size(), 3u);
    for (int k : {0, 2}) {
      const auto& p = order.pictures[size_t(k)];
      EXPECT_FALSE(p.info.is_broken) << "picture " << k;
      ASSERT_EQ(p.i420.size(), frame);
      EXPECT_TRUE(std::equal(p.i420.begin(), p.i420.end(), want.begin() + k * frame))
          << "picture " << k;
    }
    if (d.cut) {
      EXPECT_TRUE(order.pictures[1].info.is_broken);
    }
  }
}

TEST(IntraDamage, OnlyTheDamagedPictureSuffers) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  for (const char* entropy : {"--no-cabac", "--cabac"}) {
    SCOPED_TRACE(entropy);
    ExpectOnlyTheDamagedPictureSuffers(entropy);
  }
}

}  // namespace

namespace {

// A picture that lost a slice says how many macroblocks no slice covered.
TEST(InterParse, LostSliceLeavesMacroblocksUncovered) {
  ZEPH_REQUIRE_TOOL("x264");
  const Bytes data = zt::read_file(h264hp_test::X264(
      "inter-lost-slice", "176x144", {"--no-cabac", "--keyint", "4", "--slices", "3"}, 2));
  // The units of the byte stream (each from its start code), the second slice
  // left out.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i);
  starts.push_back(data.size());
  Bytes cut;
  int slices = 0;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const int type = data[starts[k] + 3] & 31;
    if ((type == 1 || type == 5) && ++slices == 2) continue;
    cut.insert(cut.end(), data.begin() + long(starts[k]), data.begin() + long(starts[k + 1]));
  }
  zeph::log::CaptureSink log;
  Decode(cut);
  EXPECT_TRUE(log.contains("of 99 macroblocks in no slice", "H264HP"));
}

}  // namespace

namespace {

// MBAFF frames of mixed frame and field pairs (interlaced pictures, both
// field orders, four slices, CAVLC and CABAC, intra and with P and B slices:
// neighbour vectors scaled between frame and field pairs, spatial and
// temporal direct, field references, explicit weights, mixed-edge
// deblocking) parse to the end of every slice and every picture equals ffmpeg's.
TEST(MbaffDecode, PicturesMatchFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto src = h264hp_test::InterlacedSource("176", "72", 10);
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"intra-tff", {"--tff", "--keyint", "1", "--slices", "4"}},
      {"intra-bff", {"--bff", "--keyint", "1", "--cqm", "jvt", "--qp", "14"}},
      {"inter-tff",
       {"--tff", "--bframes", "3", "--b-pyramid", "normal", "--ref", "3", "--weightp", "2",
        "--slices", "4"}},
      {"inter-bff",
       {"--bff", "--bframes", "2", "--partitions", "all", "--direct", "temporal", "--ref", "4"}},
      {"constrained", {"--tff", "--constrained-intra", "--bframes", "2", "--no-8x8dct"}},
  };
  for (const char* entropy : {"--no-cabac", "--cabac"}) {
    for (const auto& [name, options] : cases) {
      SCOPED_TRACE(std::string(name) + entropy);
      std::vector<std::string> o = {entropy};
      o.insert(o.end(), options.begin(), options.end());
      const auto file =
          h264hp_test::X264(std::string("mbaff-") + name + entropy, "176x144", o, 10, src);
      zeph::log::CaptureSink log;
      const auto order = Decode(zt::read_file(file));
      EXPECT_FALSE(log.contains("in no slice"));
      ASSERT_EQ(order.pictures.size(), 10u);
      for (const auto& p : order.pictures) {
        EXPECT_FALSE(p.info.is_broken);
        EXPECT_FALSE(p.info.is_skipped);
      }
      EXPECT_EQ(h264hp_test::ExpectDecodedPicturesSameAsFfmpeg(file, order), 10);
    }
  }
}

}  // namespace
