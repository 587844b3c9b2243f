// Damaged input: truncated and corrupted access units, lost slices and lost
// pictures. Nothing may crash or read out of bounds; the result codes tell
// damaged pictures apart.
#include <gtest/gtest.h>

#include <random>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/tests/decode_util.h"
#include "zeph_test.h"

namespace zeph::h264b::test {
namespace {

namespace fs = std::filesystem;

// results holds one code per access unit, the one its feeding call returned; damaged also counts
// further pictures fetched from the same unit, whose codes never reach results.
struct FeedResult {
  int pictures = 0, damaged = 0;
  std::vector<int> results;
  std::vector<uint8_t> bytes;
};

// Feeds one access unit per call, as the stream engine does.
FeedResult Feed(const std::vector<std::vector<uint8_t>>& aus) {
  FeedResult run;
  Handle h;
  // 115200 is 320 * 240 * 3 / 2, one I420 picture of the streams used here. The buffer has the
  // same size, so a larger picture needs both raised.
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyMaximumSize, 115200);
  AlignedBuffer buf(115200);
  for (const auto& au : aus) {
    KvH264BDecPictureInfo info{};
    int rc = KvH264BDec_Decode(h.h, au.data(), static_cast<uint32_t>(au.size()), &info);
    run.results.push_back(rc);
    // 1 announces a picture, 2 a damaged one. A positive result of the fetch means another is
    // waiting; the call with length 0 then refills info, whose outputBytes sets how much is copied
    // next.
    while (rc == 1 || rc == 2) {
      run.damaged += rc == 2;
      int32_t n;
      const int got = KvH264BDec_GetOutputBuffer(h.h, buf.data, &n);
      EXPECT_GE(got, 0);
      run.bytes.insert(run.bytes.end(), buf.data, buf.data + info.outputBytes);
      ++run.pictures;
      if (got <= 0) break;
      rc = KvH264BDec_Decode(h.h, buf.data, 0, &info);
    }
  }
  return run;
}

fs::path OneSegment() {
  return X264Stream("onesegment", "320x240", {"--ref", "3", "--slices", "4", "--keyint", "30"});
}

TEST(H264BDamaged, TruncatedAccessUnitsAreReportedDamaged) {
  ZEPH_REQUIRE_TOOL("x264");
  auto aus = AccessUnits(zeph::test::read_file(OneSegment()));
  ASSERT_EQ(aus.size(), 30u);
  // Cuts units 1, 4, ... 28, ten of the thirty, to two thirds. Unit 0 stays whole, since the rest
  // depends on its parameter sets and IDR picture.
  for (size_t i = 1; i < aus.size(); i += 3) aus[i].resize(aus[i].size() * 2 / 3);
  const FeedResult run = Feed(aus);
  EXPECT_EQ(run.pictures, 30);
  EXPECT_GT(run.damaged, 0);
  // A cut unit must still yield a picture from its own call, so 0 or a negative code fails here.
  for (int rc : run.results) EXPECT_TRUE(rc == 1 || rc == 2) << rc;
}

TEST(H264BDamaged, FlippedBitsNeverFailTheCall) {
  ZEPH_REQUIRE_TOOL("x264");
  auto aus = AccessUnits(zeph::test::read_file(OneSegment()));
  // The fixed seed gives the same flips on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (size_t i = 0; i < aus.size(); ++i) {
    for (int k = 0; k < 6; ++k) {
      // The first 40 bytes of each unit stay intact. Every unit must be longer than 40 bytes, or
      // the unsigned subtraction gives 0 or wraps.
      const size_t pos = 40 + rng() % (aus[i].size() - 40);
      aus[i][pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
  }
  const FeedResult run = Feed(aus);
  EXPECT_GT(run.pictures, 20);
  for (int rc : run.results) EXPECT_GE(rc, 0) << rc;
}

TEST(H264BDamaged, LostSliceIsConcealedWithoutDamage) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  auto aus = AccessUnits(zeph::test::read_file(OneSegment()));
  // Drop the third slice of picture 5 (a P picture).
  auto units = Units(aus[5]);
  std::vector<uint8_t> rebuilt;
  int slices = 0;
  for (auto& u : units) {
    const int type = u[3] & 0x1f;
    // Units start at a three-byte start code, so u[3] is the NAL header. The counter also steps
    // for the dropped slice, which is why it ends at 4 below.
    if ((type == 1 || type == 5) && ++slices == 3) continue;
    rebuilt.insert(rebuilt.end(), u.begin(), u.end());
  }
  ASSERT_EQ(slices, 4);
  aus[5] = rebuilt;
  const FeedResult run = Feed(aus);
  EXPECT_EQ(run.pictures, 30);
  // Missing macroblocks are filled in and the picture reported as 1; the code 2 is not used for a
  // slice that never arrived.
  EXPECT_EQ(run.damaged, 0);
  // Pictures before the loss are exact.
  const auto ref = FfmpegDecode(OneSegment());
  const size_t frame = 320 * 240 * 3 / 2;
  ASSERT_EQ(run.bytes.size(), ref.size());
  // Pictures 0 to 4 must match. The first six together must not, which proves that the dropped
  // slice really changed picture 5.
  EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + 5 * frame, run.bytes.begin()));
  EXPECT_FALSE(std::equal(ref.begin(), ref.begin() + 6 * frame, run.bytes.begin()));
}

TEST(H264BDamaged, LostPicturesDoNotStopDecodingAndTheNextIdrIsExact) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path stream = X264Stream("gop10", "320x240", {"--ref", "2", "--keyint", "10"});
  auto aus = AccessUnits(zeph::test::read_file(stream));
  ASSERT_EQ(aus.size(), 30u);
  auto lost = aus;
  // The later picture goes first: erasing 3 before 13 would shift the indices and remove picture
  // 14 instead.
  lost.erase(lost.begin() + 13);  // a P picture: a gap in frame_num follows
  lost.erase(lost.begin() + 3);
  const FeedResult run = Feed(lost);
  EXPECT_EQ(run.pictures, 28);
  const auto ref = FfmpegDecode(stream);
  const size_t frame = 320 * 240 * 3 / 2;
  // No picture is output in place of a lost one, so with two missing, source picture 20 sits at
  // position 18 of the output.
  ASSERT_EQ(run.bytes.size(), 28 * frame);
  // Pictures 20..29 follow an IDR picture and are decoded exactly.
  EXPECT_TRUE(std::equal(ref.begin() + 20 * frame, ref.end(), run.bytes.begin() + 18 * frame));
  EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + 3 * frame, run.bytes.begin()));
}

TEST(H264BDamaged, RepeatedParameterSetsKeepTheReferences) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path stream = X264Stream("gop10", "320x240", {"--ref", "2", "--keyint", "10"});
  auto aus = AccessUnits(zeph::test::read_file(stream));
  // Send the parameter sets of the first access unit again before every picture.
  std::vector<uint8_t> sets;
  for (auto& u : Units(aus[0])) {
    const int type = u[3] & 0x1f;
    if (type == 7 || type == 8) sets.insert(sets.end(), u.begin(), u.end());
  }
  // If a repeated, identical set reset the decoder, the P pictures would lose their references and
  // the comparison with ffmpeg would fail.
  for (size_t i = 1; i < aus.size(); ++i) aus[i].insert(aus[i].begin(), sets.begin(), sets.end());
  const FeedResult run = Feed(aus);
  EXPECT_EQ(run.damaged, 0);
  EXPECT_TRUE(run.bytes == FfmpegDecode(stream));
}

TEST(H264BSei, BufferingPeriodAndPictureTimingReachThePictures) {
  ZEPH_REQUIRE_TOOL("x264");
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path stream = X264Stream(
      "hrd", "320x240",
      {"--nal-hrd", "vbr", "--vbv-maxrate", "400", "--vbv-bufsize", "800", "--keyint", "10"}, 12);
  // The delays as ffmpeg's header trace prints them.
  const auto r = zeph::test::run({"ffmpeg", "-i", stream.string(), "-c", "copy", "-bsf:v",
                                  "trace_headers", "-f", "null", "-"});
  std::vector<uint32_t> delays;
  size_t pos = 0;
  // The trailing space keeps out longer names such as cpb_removal_delay_length_minus1. The value
  // is read after the next equals sign, and the search resumes from there.
  while ((pos = r.err.find("cpb_removal_delay ", pos)) != std::string::npos) {
    const size_t eq = r.err.find("= ", pos);
    delays.push_back(static_cast<uint32_t>(std::stoul(r.err.substr(eq + 2))));
    pos = eq;
  }
  ASSERT_EQ(delays.size(), 12u);
  const auto aus = AccessUnits(zeph::test::read_file(stream));
  Handle h;
  AlignedBuffer buf(115200);
  for (size_t i = 0; i < aus.size(); ++i) {
    KvH264BDecPictureInfo info{};
    ASSERT_EQ(KvH264BDec_Decode(h.h, aus[i].data(), static_cast<uint32_t>(aus[i].size()), &info),
              1);
    EXPECT_EQ(info.hasPictureTiming, 1);
    EXPECT_EQ(info.cpbRemovalDelay, delays[i]) << i;
    // With a key interval of 10, the twelve pictures have IDR pictures at 0 and 10, and only these
    // carry a buffering period.
    EXPECT_EQ(info.hasBufferingPeriod, i % 10 == 0 ? 1 : 0) << i;
    EXPECT_EQ(info.hasVui, 1);
    // H.264 counts two ticks a frame, so the 15 frames a second of the source appear as 30 / (2 *
    // 1).
    EXPECT_EQ(info.timeScale, 30u);
    EXPECT_EQ(info.numUnitsInTick, 1u);
    int32_t n;
    // Takes the picture out before the next unit goes in, so that the next description belongs to
    // the next picture.
    KvH264BDec_GetOutputBuffer(h.h, buf.data, &n);
  }
}

}  // namespace
}  // namespace zeph::h264b::test
