// Intra prediction against hand-evaluated equations of the standard.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ipp/h264_primitives.h"

namespace zeph::ipp {
namespace {

// A 32x32 canvas; the block under test starts at (8, 8).
struct Canvas {
  uint8_t px[32 * 32];
  static constexpr int kStride = 32;
  Canvas() { std::memset(px, 0, sizeof(px)); }
  uint8_t* Block() { return px + 8 * kStride + 8; }
  uint8_t& At(int x, int y) { return px[(8 + y) * kStride + 8 + x]; }  // x, y from -1
};

constexpr unsigned kAll = kAvailUp | kAvailLeft | kAvailUpLeft | kAvailUpRight;

// Upper row 10..80 (p[0..7,-1]), left column 100, 110, 120, 130, corner 5.
Canvas Neighbours4x4() {
  Canvas c;
  for (int x = 0; x < 8; ++x) c.At(x, -1) = static_cast<uint8_t>(10 * (x + 1));
  for (int y = 0; y < 4; ++y) c.At(-1, y) = static_cast<uint8_t>(100 + 10 * y);
  c.At(-1, -1) = 5;
  return c;
}

TEST(IppIntra4x4, ModesFollowTheirEquations) {
  struct Case {
    int mode;
    int x, y;
    int expected;
  } cases[] = {
      {0, 2, 3, 30},   // vertical: p[x,-1]
      {1, 2, 3, 130},  // horizontal: p[-1,y]
      {2, 0, 0, (10 + 20 + 30 + 40 + 100 + 110 + 120 + 130 + 4) >> 3},
      {3, 0, 0, (10 + 2 * 20 + 30 + 2) >> 2},  // diagonal down left
      {3, 3, 3, (70 + 3 * 80 + 2) >> 2},
      {4, 0, 0, (10 + 2 * 5 + 100 + 2) >> 2},     // diagonal down right, x == y
      {4, 2, 0, (10 + 2 * 20 + 30 + 2) >> 2},     // x > y
      {4, 0, 2, (100 + 2 * 110 + 120 + 2) >> 2},  // x < y
      {5, 0, 0, (5 + 10 + 1) >> 1},               // vertical right, zVR 0
      {5, 0, 1, (100 + 2 * 5 + 10 + 2) >> 2},     // zVR -1
      {5, 0, 3, (120 + 2 * 110 + 100 + 2) >> 2},  // zVR -3
      {6, 0, 0, (5 + 100 + 1) >> 1},              // horizontal down, zHD 0
      {6, 2, 0, (20 + 2 * 10 + 5 + 2) >> 2},      // zHD -2
      {7, 1, 1, (20 + 2 * 30 + 40 + 2) >> 2},     // vertical left, odd row
      {7, 3, 2, (50 + 60 + 1) >> 1},
      {8, 0, 0, (100 + 110 + 1) >> 1},      // horizontal up
      {8, 1, 2, (120 + 3 * 130 + 2) >> 2},  // zHU 5
      {8, 3, 3, 130},                       // zHU > 5
  };
  for (const Case& c : cases) {
    Canvas cv = Neighbours4x4();
    ASSERT_TRUE(PredictIntra4x4(cv.Block(), Canvas::kStride, c.mode, kAll)) << c.mode;
    EXPECT_EQ(cv.At(c.x, c.y), c.expected) << "mode " << c.mode << " at " << c.x << "," << c.y;
  }
}

TEST(IppIntra4x4, MissingUpperRightRepeatsTheLastUpperSample) {
  Canvas a = Neighbours4x4();
  ASSERT_TRUE(PredictIntra4x4(a.Block(), Canvas::kStride, 3, kAll & ~kAvailUpRight));
  EXPECT_EQ(a.At(3, 3), 40);  // every p[x,-1] with x > 3 reads as 40
}

TEST(IppIntra4x4, DcFallsBackAndModesNeedTheirNeighbours) {
  Canvas c = Neighbours4x4();
  ASSERT_TRUE(PredictIntra4x4(c.Block(), Canvas::kStride, 2, kAvailLeft));
  EXPECT_EQ(c.At(3, 3), (100 + 110 + 120 + 130 + 2) >> 2);
  c = Neighbours4x4();
  ASSERT_TRUE(PredictIntra4x4(c.Block(), Canvas::kStride, 2, 0));
  EXPECT_EQ(c.At(1, 2), 128);
  struct Refusal {
    int mode;
    unsigned avail;
  } refused[] = {{0, kAvailLeft},
                 {1, kAvailUp},
                 {3, kAvailLeft},
                 {4, kAvailUp | kAvailLeft},
                 {5, kAvailUp | kAvailUpLeft},
                 {6, kAvailLeft | kAvailUpLeft},
                 {7, kAvailLeft},
                 {8, kAvailUp},
                 {9, kAll},
                 {-1, kAll}};
  for (const Refusal& r : refused) {
    Canvas d = Neighbours4x4();
    EXPECT_FALSE(PredictIntra4x4(d.Block(), Canvas::kStride, r.mode, r.avail)) << r.mode;
    EXPECT_EQ(d.At(0, 0), 0);  // nothing written
  }
}

TEST(IppIntra16x16, PlaneReproducesALinearRamp) {
  // Samples 2x + 3y + 20 around the block: the plane prediction continues them.
  Canvas c;
  for (int x = -1; x < 16; ++x) c.At(x, -1) = static_cast<uint8_t>(2 * x + 3 * -1 + 20);
  for (int y = 0; y < 16; ++y) c.At(-1, y) = static_cast<uint8_t>(2 * -1 + 3 * y + 20);
  ASSERT_TRUE(
      PredictIntra16x16(c.Block(), Canvas::kStride, 3, kAvailUp | kAvailLeft | kAvailUpLeft));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(c.At(x, y), 2 * x + 3 * y + 20) << x << "," << y;
  EXPECT_FALSE(PredictIntra16x16(c.Block(), Canvas::kStride, 3, kAvailUp | kAvailLeft));
}

TEST(IppIntra16x16, DcUsesTheAvailableSides) {
  Canvas c;
  for (int i = 0; i < 16; ++i) {
    c.At(i, -1) = 40;
    c.At(-1, i) = 81;
  }
  ASSERT_TRUE(PredictIntra16x16(c.Block(), Canvas::kStride, 2, kAvailUp | kAvailLeft));
  EXPECT_EQ(c.At(15, 15), (16 * 40 + 16 * 81 + 16) >> 5);
  ASSERT_TRUE(PredictIntra16x16(c.Block(), Canvas::kStride, 2, kAvailUp));
  EXPECT_EQ(c.At(0, 0), 40);
}

TEST(IppIntraChroma, DcBlocksPreferTheirOwnSide) {
  Canvas c;
  for (int i = 0; i < 8; ++i) {
    c.At(i, -1) = static_cast<uint8_t>(i < 4 ? 10 : 50);
    c.At(-1, i) = static_cast<uint8_t>(i < 4 ? 90 : 130);
  }
  ASSERT_TRUE(PredictIntraChroma8x8(c.Block(), Canvas::kStride, 0, kAvailUp | kAvailLeft));
  EXPECT_EQ(c.At(0, 0), (4 * 10 + 4 * 90 + 4) >> 3);   // both sides
  EXPECT_EQ(c.At(4, 0), 50);                           // upper right: the upper samples
  EXPECT_EQ(c.At(0, 4), 130);                          // lower left: the left samples
  EXPECT_EQ(c.At(4, 4), (4 * 50 + 4 * 130 + 4) >> 3);  // both sides
  ASSERT_TRUE(PredictIntraChroma8x8(c.Block(), Canvas::kStride, 0, kAvailLeft));
  EXPECT_EQ(c.At(4, 0), 90);  // upper right falls back to the left samples
  EXPECT_FALSE(PredictIntraChroma8x8(c.Block(), Canvas::kStride, 4, kAvailUp | kAvailLeft));
  EXPECT_FALSE(PredictIntraChroma8x8(c.Block(), Canvas::kStride, 2, kAvailLeft));
}

// A left column from two macroblocks of which one may not be used: each DC
// block takes its own half; horizontal and plane need both halves.
TEST(IppIntraChroma, HalvesOfTheLeftColumn) {
  Canvas c;
  for (int i = 0; i < 8; ++i) {
    c.At(i, -1) = static_cast<uint8_t>(i < 4 ? 10 : 50);
    c.At(-1, i) = static_cast<uint8_t>(i < 4 ? 90 : 130);
  }
  c.At(-1, -1) = 70;
  const unsigned up = kAvailUp | kAvailUpLeft;
  ASSERT_TRUE(PredictIntraChroma8x8Halves(c.Block(), Canvas::kStride, 0, up, false, true));
  EXPECT_EQ(c.At(0, 0), 10);  // upper half: no left samples
  EXPECT_EQ(c.At(4, 0), 50);
  EXPECT_EQ(c.At(0, 4), 130);  // lower half: its own left samples
  EXPECT_EQ(c.At(4, 4), (4 * 50 + 4 * 130 + 4) >> 3);
  ASSERT_TRUE(PredictIntraChroma8x8Halves(c.Block(), Canvas::kStride, 0, up, true, false));
  EXPECT_EQ(c.At(0, 0), (4 * 10 + 4 * 90 + 4) >> 3);
  EXPECT_EQ(c.At(0, 4), 10);  // lower left without its left samples: the upper ones
  EXPECT_EQ(c.At(4, 4), 50);
  for (int mode : {1, 3}) {
    EXPECT_FALSE(PredictIntraChroma8x8Halves(c.Block(), Canvas::kStride, mode, up, true, false));
    EXPECT_FALSE(PredictIntraChroma8x8Halves(c.Block(), Canvas::kStride, mode, up, false, true));
    EXPECT_TRUE(PredictIntraChroma8x8Halves(c.Block(), Canvas::kStride, mode, up, true, true));
  }
}

}  // namespace
}  // namespace zeph::ipp
