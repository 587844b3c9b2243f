// Decoding of the conformance streams and of x264 streams against their
// reference output, bit for bit.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/tests/decode_util.h"
#include "zeph_test.h"

namespace zeph::h264b::test {
namespace {

namespace fs = std::filesystem;

struct Reference {
  std::string md5;
  size_t size = 0;
};

// Each entry is a digest, a stream name and a byte count separated by white space. Reading stops
// at the first incomplete entry, and a repeated name keeps the last one.
std::map<std::string, Reference> References() {
  std::map<std::string, Reference> refs;
  std::istringstream in(zeph::test::read_text(zeph::test::testdata_dir() / "h264/reference.md5"));
  std::string md5, name;
  size_t size;
  while (in >> md5 >> name >> size) refs[name] = {md5, size};
  return refs;
}

// md5sum prints 32 hex digits followed by the file name, so the first 32 characters are the
// digest.
std::string Md5Of(const fs::path& file) {
  const auto r = zeph::test::run({"md5sum", file.string()});
  return r.out.substr(0, 32);
}

// Runs the decode driver; returns its output file.
fs::path RunDriver(const fs::path& in, const zeph::test::TempDir& tmp) {
  const fs::path out = tmp / "out.yuv";
  const auto r = zeph::test::run({ZEPH_TOOL_H264_DECODE, "--baseline", in.string(), out.string()});
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failure
  // the path is still returned and the caller's own checks run as well.
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// Baseline streams inside the decoder's envelope (level 3.0 or lower, at most
// 1,620 macroblocks, CAVLC, frames, one slice group).
const char* const kInside[] = {
    "BA_MW_D.264",   "BANM_MW_D.264",  "BA1_Sony_D.jsv",  "BA1_FT_C.264",  "NL1_Sony_D.jsv",
    "SVA_BA1_B.264", "SVA_Base_B.264", "SVA_NL1_B.264",   "MIDR_MW_D.264", "NRF_MW_E.264",
    "MPS_MW_A.264",  "LS_SVA_D.264",   "BAMQ1_JVC_C.264", "CI_MW_D.264",   "MR1_BT_A.h264",
    "MR1_MW_A.264",  "SarVui.264",     "Static.264",      "test_vd_1d.264"};

// Streams outside it: level 3.1, CABAC, main and high profile, B slices.
const char* const kOutside[] = {"CVFC1_Sony_C.jsv",
                                "test_qcif_cabac.264",
                                "Cisco_Men_whisper_640x320_CABAC_Bframe_9.264",
                                "Cisco_Men_whisper_640x320_CAVLC_Bframe_9.264",
                                "test_scalinglist_jm.264",
                                "QCIF_2P_I_allIPCM.264"};

// The parameter is both the file name under the h264 test data and the key into References().
class H264BConformance : public ::testing::TestWithParam<const char*> {};

TEST_P(H264BConformance, DriverOutputMatchesReferenceMd5) {
  const auto refs = References();
  // Stops here for a stream without a reference entry; refs.at below would throw instead.
  ASSERT_TRUE(refs.count(GetParam())) << GetParam();
  zeph::test::TempDir tmp;
  const fs::path out = RunDriver(zeph::test::testdata_dir() / "h264" / GetParam(), tmp);
  // Compared apart from the digest, so that a failure shows whether pictures are missing or only
  // their contents differ.
  EXPECT_EQ(fs::file_size(out), refs.at(GetParam()).size);
  EXPECT_EQ(Md5Of(out), refs.at(GetParam()).md5);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264BConformance, ::testing::ValuesIn(kInside),
                         [](const auto& info) {
                           std::string n = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // BA_MW_D.264 becomes BA_MW_D_264.
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The streaming input path (chunks that cut NAL units and start codes
// anywhere) gives the same pictures.
TEST(H264BConformanceStreaming, ChunkedInputMatchesReference) {
  const auto refs = References();
  for (const char* name : {"BA1_FT_C.264", "MR1_BT_A.h264", "NRF_MW_E.264"}) {
    const auto data = zeph::test::read_file(zeph::test::testdata_dir() / "h264" / name);
    // The 997 is what asks for chunked input; the calls that feed whole streams leave it out.
    const Decoded d = DecodeStream(data, 0, {}, 997);
    zeph::test::TempDir tmp;
    zeph::test::write_file(tmp / "out.yuv", d.bytes);
    EXPECT_EQ(Md5Of(tmp / "out.yuv"), refs.at(name).md5) << name;
    // A picture can be reported as damaged and still have the right bytes, so the digest alone
    // would not show it.
    EXPECT_EQ(d.damaged, 0) << name;
  }
}

TEST(H264BConformanceOutside, StreamsOutsideTheEnvelopeGiveNoPictures) {
  for (const char* name : kOutside) {
    zeph::test::TempDir tmp;
    const fs::path out = RunDriver(zeph::test::testdata_dir() / "h264" / name, tmp);
    // RunDriver also expects exit status 0, so an unsupported stream has to end as an empty output
    // file, not as a driver failure.
    EXPECT_EQ(fs::file_size(out), 0u) << name;
  }
}

// x264 streams like those of one-segment services, against ffmpeg.
struct X264Case {
  const char* name;
  const char* size;
  std::vector<std::string> options;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in messages instead
// of the raw bytes of the struct.
void PrintTo(const X264Case& c, std::ostream* os) { *os << c.name; }

class H264BX264 : public ::testing::TestWithParam<X264Case> {};

TEST_P(H264BX264, DriverOutputMatchesFfmpeg) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const X264Case& c = GetParam();
  const fs::path stream = X264Stream(c.name, c.size, c.options);
  zeph::test::TempDir tmp;
  const fs::path out = RunDriver(stream, tmp);
  const auto ours = zeph::test::read_file(out);
  const auto ref = FfmpegDecode(stream);
  // Two empty outputs would compare equal, so an ffmpeg run that produced nothing must fail here.
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(ours.size(), ref.size());
  // Compared as a bool, so a mismatch does not print picture data; the size check above gives the
  // numbers.
  EXPECT_TRUE(ours == ref);
}

// The sizes matter for cropping: 320x240 is exactly 20 by 15 macroblocks, 320x180 is coded as
// 320x192 with 12 rows cropped, and 318x178 is coded as 320x192 with 2 columns and 14 rows
// cropped. The case names contain only letters and digits, so they serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(
    Streams, H264BX264,
    ::testing::Values(
        X264Case{"onesegment", "320x240", {"--ref", "3", "--slices", "4", "--keyint", "30"}},
        X264Case{"manyrefs", "320x240", {"--ref", "16", "--keyint", "60", "--qp", "30"}},
        X264Case{"manyslices", "320x240", {"--ref", "4", "--slice-max-size", "300", "--qp", "12"}},
        X264Case{"intrarefresh",
                 "320x240",
                 {"--ref", "2", "--slices", "3", "--keyint", "10", "--intra-refresh"}},
        X264Case{"nodeblock", "320x240", {"--ref", "2", "--no-deblock"}},
        X264Case{"deblockoffsets", "320x240", {"--ref", "2", "--deblock", "3:-2", "--qp", "38"}},
        X264Case{"crop180", "320x180", {"--ref", "3", "--slices", "2"}},
        X264Case{"oddcrop", "318x178", {"--ref", "1"}},
        X264Case{"constrained", "320x240", {"--ref", "2", "--constrained-intra", "--qp", "20"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Slices of QP 0 (a stream of QP 1 whose picture parameter set is rewritten
// one lower), P slices starting with skip runs among them.
TEST(H264BX264Qp0, SlicesOfQp0DecodeAsFfmpegDoes) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path qp1 = X264Stream("qp1flat", "320x240",
                                  {"--qp", "1", "--ipratio", "1.0", "--ref", "1", "--keyint", "8"});
  const auto data = LowerInitialQp(zeph::test::read_file(qp1));
  zeph::test::TempDir tmp;
  zeph::test::write_file(tmp / "qp0.264", data);
  const Decoded d = DecodeStream(data);
  // ffmpeg has to read the rewritten file, not qp1, since both decoders must see the lowered
  // parameter set.
  const auto ref = FfmpegDecode(tmp / "qp0.264");
  // The fixed count keeps the byte comparison from passing on two outputs that are equally short.
  EXPECT_EQ(d.pictures, 30);
  EXPECT_EQ(d.damaged, 0);
  EXPECT_TRUE(d.bytes == ref);
}

// Deblocking switched off by key 3 equals ffmpeg skipping the loop filter.
TEST(H264BDeblocking, Key3MatchesFfmpegSkipLoopFilter) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  // Encoded with the same settings as the onesegment case above, which runs with the loop filter
  // on.
  const fs::path stream =
      X264Stream("onesegment", "320x240", {"--ref", "3", "--slices", "4", "--keyint", "30"});
  const auto data = zeph::test::read_file(stream);
  const Decoded on = DecodeStream(data);
  const Decoded off = DecodeStream(data, 0, {{KvH264BDecKeyDeblocking, 1}});
  const auto ref_on = FfmpegDecode(stream);
  const auto ref_off = FfmpegDecode(stream, {"-skip_loop_filter", "all"});
  EXPECT_TRUE(on.bytes == ref_on);
  EXPECT_TRUE(off.bytes == ref_off);
  // Proves that the loop filter changes this stream at all; without that, both comparisons could
  // pass even if the key had no effect.
  EXPECT_FALSE(ref_on == ref_off);
}

}  // namespace
}  // namespace zeph::h264b::test
