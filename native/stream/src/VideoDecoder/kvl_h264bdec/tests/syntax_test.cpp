// Input path and syntax readers: NAL splitting, bit reading, parameter sets
// and CAVLC blocks.
#include <gtest/gtest.h>

#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/parameter_sets.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/mb/cavlc.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/nalu.h"

namespace zeph::h264b {
namespace {

using Bytes = std::vector<uint8_t>;

// Drains every finished unit into a flat vector that is easy to compare: the first byte is the NAL
// type, the rest the payload. The copy is bounded by n->size, and PopFront comes after it because
// n points at the front unit.
std::vector<Bytes> Split(NaluSplitter& s) {
  std::vector<Bytes> out;
  while (Nalu* n = s.Front()) {
    Bytes b = {static_cast<uint8_t>(n->type)};
    b.insert(b.end(), n->payload.begin(),
             n->payload.begin() + static_cast<std::ptrdiff_t>(n->size));
    out.push_back(b);
    s.PopFront();
  }
  return out;
}

TEST(H264BNaluSplitter, StartCodesZerosAndEmulationPrevention) {
  // With true the last unit is complete at the end of the call, so Split sees it with no start
  // code after it. The type is the low five bits of the header byte: 0x67 gives 7, 0x68 gives 8.
  NaluSplitter s(true);
  const Bytes in = {0x11, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 3, 0, 5, 0, 0, 0, 0, 1, 0x68, 9, 0, 0};
  s.Add(in.data(), in.size());
  const auto units = Split(s);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0], (Bytes{7, 1, 2, 0, 0, 0, 5}));  // 03 removed, leading junk dropped
  EXPECT_EQ(units[1], (Bytes{8, 9, 0, 0}));           // trailing zeros of the call kept
}

// The two zeros that end a and the 1 that begins b form one start code. Until b arrives the first
// unit may still go on, so the count is 0; afterwards 0x65 is finished as type 5 without those
// zeros, and 0x41 stays open.
TEST(H264BNaluSplitter, StreamingJoinsCallsAndSplitStartCodes) {
  NaluSplitter s(false);
  const Bytes a = {0, 0, 1, 0x65, 7, 8, 0, 0};
  const Bytes b = {1, 0x41, 9};
  s.Add(a.data(), a.size());
  EXPECT_EQ(s.Count(), 0u);
  s.Add(b.data(), b.size());
  auto units = Split(s);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0], (Bytes{5, 7, 8}));
  EXPECT_TRUE(s.HasOpenUnit());
}

TEST(H264BNaluSplitter, ForbiddenBitDropsTheUnit) {
  NaluSplitter s(true);
  // 0xe7 is 0x67 with the top bit set, so the first unit disappears and only the type 8 unit comes
  // out.
  const Bytes in = {0, 0, 1, 0xe7, 1, 2, 0, 0, 1, 0x68, 3};
  s.Add(in.data(), in.size());
  const auto units = Split(s);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0][0], 8);
}

TEST(H264BBitReader, ExpGolombAndRbspEnd) {
  const uint8_t ue[] = {0b01001100, 0b10101000, 0, 0, 0, 0, 0, 0, 0, 0};
  BitReader r(ue, 2);
  EXPECT_EQ(r.Ue(), 1u);  // 010
  EXPECT_EQ(r.Ue(), 2u);  // 011
  EXPECT_EQ(r.Se(), -2);  // 00101
  // The bits left are 01000: the last 1 is the stop bit, and the 0 before it still counts as data.
  EXPECT_TRUE(r.MoreRbspData());
  const uint8_t stop[] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(BitReader(stop, 1).MoreRbspData());
  // Here one data bit precedes the stop bit, whereas 0x80 above holds the stop bit alone.
  const uint8_t more[] = {0xc0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(BitReader(more, 1).MoreRbspData());
  // Reads beyond the payload give zeros and report the overrun.
  BitReader end(stop, 1);
  // Taking exactly the eight bits of the payload is no overrun; only the next read passes the end.
  end.Get(8);
  EXPECT_FALSE(end.Overrun());
  EXPECT_EQ(end.Get(16), 0u);
  EXPECT_TRUE(end.Overrun());
}

// Writes syntax elements.
struct Writer {
  Bytes d;
  // Bits written so far; n % 8 is the next free position in the last byte of d, counted from its
  // top bit.
  int n = 0;
  Writer& Bit(uint32_t b) {
    if (n % 8 == 0) d.push_back(0);
    if (b) d.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
    return *this;
  }
  Writer& Bits(uint32_t v, int k) {
    for (int i = k - 1; i >= 0; --i) Bit((v >> i) & 1);
    return *this;
  }
  Writer& Ue(uint32_t v) {
    // Widened to 64 bits so that adding 1 to the largest uint32_t does not wrap to 0.
    const uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    // As many zeros as there are bits below the leading 1, then the value itself: v = 4 gives x =
    // 5, len = 2 and the code 00101.
    for (int i = 0; i < len; ++i) Bit(0);
    for (int i = len; i >= 0; --i) Bit((x >> i) & 1);
    return *this;
  }
  // Positive values take the odd codes and the others the even ones: 1 becomes 1, -1 becomes 2,
  // -26 becomes 52.
  Writer& Se(int v) { return Ue(v > 0 ? 2 * v - 1 : -2 * v); }
  Bytes Rbsp() {
    Bit(1);
    while (n % 8) Bit(0);
    Bytes b = d;
    // Sixteen zero bytes follow the payload as room for read-ahead; callers pass size() - 16 as
    // the length.
    b.resize(b.size() + 16, 0);
    return b;
  }
};

struct SpsFields {
  int profile = 66, cs0 = 0, reserved = 0, level = 30;
  // Size in macroblocks: 20 by 15 is 320 by 240 samples.
  uint32_t w = 20, h = 15;
  bool crop = false;
  uint32_t crop_lr = 0;
};

int ParseWith(const SpsFields& f) {
  Writer w;
  w.Bits(f.profile, 8).Bit(f.cs0).Bits(0, 3).Bits(f.reserved, 4).Bits(f.level, 8);
  w.Ue(0).Ue(0).Ue(0).Ue(4).Ue(1).Bit(0).Ue(f.w - 1).Ue(f.h - 1).Bit(1).Bit(1);
  w.Bit(f.crop);
  // Only the left offset varies. It counts units of two luma samples, so 7 takes 14 of a 16 sample
  // width.
  if (f.crop) w.Ue(f.crop_lr).Ue(0).Ue(0).Ue(0);
  w.Bit(0);
  Bytes b = w.Rbsp();
  std::shared_ptr<Sps> sps;
  return ParseSps(b.data(), b.size() - 16, &sps);
}

// Each case changes a few fields of an accepted default set. The size limit lies between 45 x 36 =
// 1620 macroblocks, which pass, and 46 x 36 = 1656, which do not.
TEST(H264BParameterSets, SequenceSetEnvelope) {
  struct Case {
    SpsFields f;
    int expected;
  } cases[] = {
      {{}, kOk},
      {{.profile = 77, .cs0 = 1}, kOk},
      {{.profile = 77, .cs0 = 0}, kRefused},
      {{.reserved = 1}, kRefused},
      {{.level = 31}, kUnsupported},
      {{.w = 45, .h = 36}, kOk},
      {{.w = 46, .h = 36}, kUnsupported},
      {{.w = 65535, .h = 65535}, kUnsupported},             // the product does not fit in 32 bits
      {{.w = 1, .h = 1, .crop = true, .crop_lr = 7}, kOk},  // 2 samples left
      {{.w = 1, .h = 1, .crop = true, .crop_lr = 8}, kRefused},  // none left
      {{.w = 1, .h = 2, .crop = true, .crop_lr = 6}, kOk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseWith(c.f), c.expected)
        << c.f.profile << " " << c.f.level << " " << c.f.w << "x" << c.f.h << " " << c.f.crop_lr;
}

int ParsePpsWith(int cabac, int weighted, int qp) {
  Writer w;
  w.Ue(0).Ue(0).Bit(cabac).Bit(0).Ue(0).Ue(0).Ue(0).Bit(weighted).Bits(0, 2);
  // The first signed value is the initial QP minus 26, so -26 means QP 0 and 26 means QP 52, one
  // above the H.264 maximum of 51.
  w.Se(qp).Se(0).Se(0).Bit(1).Bit(0).Bit(0);
  Bytes b = w.Rbsp();
  std::shared_ptr<Pps> pps;
  return ParsePps(b.data(), b.size() - 16, &pps);
}

TEST(H264BParameterSets, PictureSetEnvelope) {
  EXPECT_EQ(ParsePpsWith(0, 0, 0), kOk);
  EXPECT_EQ(ParsePpsWith(1, 0, 0), kRefused);
  EXPECT_EQ(ParsePpsWith(0, 1, 0), kRefused);
  EXPECT_EQ(ParsePpsWith(0, 0, -26), kOk);
  EXPECT_EQ(ParsePpsWith(0, 0, 26), kRefused);
}

TEST(H264BCavlc, BlockEdgeCases) {
  int16_t c[16] = {0};
  int total = -1;
  // nC >= 8: the fixed-length code 000011 is an empty block.
  Writer w;
  w.Bits(3, 6);
  Bytes b = w.Rbsp();
  BitReader r(b.data(), b.size() - 16);
  EXPECT_EQ(CavlcReadBlock(r, 8, 16, c, &total), 0);
  EXPECT_EQ(total, 0);
  // nC 8, TotalCoeff 1, TrailingOnes 1, sign +, total_zeros 15: the last
  // position of the scan.
  Writer w2;
  // The nine bits 000000001 are the code for 15 zeros before the single coefficient, which puts it
  // at index 15.
  w2.Bits(0b000001, 6).Bit(0).Bits(1, 9);
  b = w2.Rbsp();
  BitReader r2(b.data(), b.size() - 16);
  EXPECT_EQ(CavlcReadBlock(r2, 8, 16, c, &total), 0);
  EXPECT_EQ(total, 1);
  EXPECT_EQ(c[15], 1);
  // The same in an AC block (15 coefficients) places a coefficient beyond the block.
  BitReader r3(b.data(), b.size() - 16);
  int16_t d[16] = {0};
  // With 15 coefficients the last index is 14, so the same bits must give an error instead of a
  // write to d[15].
  EXPECT_NE(CavlcReadBlock(r3, 8, 15, d, &total), 0);
}

}  // namespace
}  // namespace zeph::h264b
