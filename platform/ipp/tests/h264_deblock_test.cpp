// Thresholds and sample filtering of the deblocking filter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/ipp/h264_primitives.h"

namespace zeph::ipp {
namespace {

TEST(IppDeblocking, ThresholdTables) {
  EXPECT_EQ(DeblockAlpha(15), 0);
  EXPECT_EQ(DeblockAlpha(16), 4);
  EXPECT_EQ(DeblockAlpha(40), 80);
  EXPECT_EQ(DeblockAlpha(51), 255);
  EXPECT_EQ(DeblockAlpha(70), 255);  // clipped to 51
  EXPECT_EQ(DeblockBeta(16), 2);
  EXPECT_EQ(DeblockBeta(30), 8);
  EXPECT_EQ(DeblockBeta(51), 18);
  EXPECT_EQ(DeblockTc0(16, 3), 0);
  EXPECT_EQ(DeblockTc0(17, 3), 1);
  EXPECT_EQ(DeblockTc0(23, 1), 1);
  EXPECT_EQ(DeblockTc0(36, 2), 3);
  EXPECT_EQ(DeblockTc0(51, 1), 13);
  EXPECT_EQ(DeblockTc0(51, 2), 17);
  EXPECT_EQ(DeblockTc0(51, 3), 25);
  EXPECT_EQ(DeblockTc0(30, 0), 0);
}

// One line across a vertical edge: p3 p2 p1 p0 | q0 q1 q2 q3.
std::array<int, 8> FilterLine(std::array<int, 8> v, int bs, int alpha, int beta, int tc0,
                              bool chroma) {
  uint8_t img[16 * 8];
  std::memset(img, 0, sizeof(img));
  for (int line = 0; line < 16; ++line)
    for (int i = 0; i < 8; ++i) img[line * 8 + i] = static_cast<uint8_t>(v[size_t(i)]);
  const uint8_t bss[4] = {static_cast<uint8_t>(bs), static_cast<uint8_t>(bs),
                          static_cast<uint8_t>(bs), static_cast<uint8_t>(bs)};
  const int8_t tcs[4] = {static_cast<int8_t>(tc0), static_cast<int8_t>(tc0),
                         static_cast<int8_t>(tc0), static_cast<int8_t>(tc0)};
  if (chroma)
    FilterChromaEdge(img + 4, 1, 8, bss, alpha, beta, tcs);
  else
    FilterLumaEdge(img + 4, 1, 8, bss, alpha, beta, tcs);
  std::array<int, 8> out;
  for (int i = 0; i < 8; ++i) out[size_t(i)] = img[i];
  return out;
}

TEST(IppDeblocking, NormalFilterOfAStep) {
  // p = 60 60 60 60, q = 70 70 70 70, alpha 20, beta 6, tC0 2: ap = aq = 0 < beta,
  // tC = 4; delta = Clip3(-4, 4, (40 + 0 + 4) >> 3 = 5) = 4.
  // p1' = 60 + Clip3(-2, 2, (60 + 65 - 120) >> 1 = 2) = 62; q1' = 70 + Clip3(-2, 2, -2) = 68.
  EXPECT_EQ(FilterLine({60, 60, 60, 60, 70, 70, 70, 70}, 2, 20, 6, 2, false),
            (std::array<int, 8>{60, 60, 62, 64, 66, 68, 70, 70}));
  // Chroma: tC = tC0 + 1 = 3, only p0 and q0 change.
  EXPECT_EQ(FilterLine({60, 60, 60, 60, 70, 70, 70, 70}, 2, 20, 6, 2, true),
            (std::array<int, 8>{60, 60, 60, 63, 67, 70, 70, 70}));
}

TEST(IppDeblocking, StrongFilterAtStrength4) {
  // |p0 - q0| = 10 < (alpha >> 2) + 2 = 12 and ap, aq < beta: the strong filter.
  // p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3 = (60 + 120 + 120 + 140 + 70 + 4) >> 3 = 64
  // p1' = (p2 + p1 + p0 + q0 + 2) >> 2 = 63; p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3 = 61
  EXPECT_EQ(FilterLine({60, 60, 60, 60, 70, 70, 70, 70}, 4, 40, 6, 0, false),
            (std::array<int, 8>{60, 61, 63, 64, 66, 68, 69, 70}));
  // Chroma at strength 4: p0' = (2p1 + p0 + q1 + 2) >> 2 = 63, q0' = 68.
  EXPECT_EQ(FilterLine({60, 60, 60, 60, 70, 70, 70, 70}, 4, 40, 6, 0, true),
            (std::array<int, 8>{60, 60, 60, 63, 68, 70, 70, 70}));
}

TEST(IppDeblocking, EdgesAboveTheThresholdsStay) {
  const std::array<int, 8> step = {60, 60, 60, 60, 90, 90, 90, 90};
  EXPECT_EQ(FilterLine(step, 3, 30, 6, 5, false), step);  // |p0 - q0| = 30 >= alpha
  const std::array<int, 8> rough = {60, 60, 50, 60, 65, 65, 65, 65};
  EXPECT_EQ(FilterLine(rough, 3, 30, 6, 5, false), rough);  // |p1 - p0| >= beta
  EXPECT_EQ(FilterLine({60, 60, 60, 60, 70, 70, 70, 70}, 0, 40, 6, 5, false),
            (std::array<int, 8>{60, 60, 60, 60, 70, 70, 70, 70}));  // bS 0
}

// The MBAFF halves filter every second line of a canvas (the lines between
// stay), with one strength per two luma lines or per chroma line.
TEST(IppDeblocking, MbaffHalvesFilterTheirOwnLines) {
  const std::array<int, 8> step = {60, 60, 60, 60, 70, 70, 70, 70};
  for (bool chroma : {false, true}) {
    SCOPED_TRACE(chroma ? "chroma" : "luma");
    const int lines = chroma ? 4 : 8;
    uint8_t img[16 * 8];
    for (int line = 0; line < 16; ++line)
      for (int i = 0; i < 8; ++i) img[line * 8 + i] = static_cast<uint8_t>(step[size_t(i)]);
    const uint8_t bs[4] = {4, 0, 2, 1};
    const int8_t tc0[4] = {0, 2, 2, 0};
    if (chroma)
      FilterChromaVerEdgeMbaff(img + 4, 16, bs, 40, 6, tc0);
    else
      FilterLumaVerEdgeMbaff(img + 4, 16, bs, 40, 6, tc0);
    for (int line = 0; line < 16; ++line) {
      std::array<int, 8> got;
      for (int i = 0; i < 8; ++i) got[size_t(i)] = img[line * 8 + i];
      const int k = line / 2;  // line of the half
      if (line % 2 || k >= lines) {
        EXPECT_EQ(got, step) << "line " << line;
        continue;
      }
      const int b = bs[chroma ? k : k / 2];
      const int tc = tc0[chroma ? k : k / 2];
      EXPECT_EQ(got, FilterLine(step, b, 40, 6, tc, chroma)) << "line " << line;
    }
  }
}

}  // namespace
}  // namespace zeph::ipp
