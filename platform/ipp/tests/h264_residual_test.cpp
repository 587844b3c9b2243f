// Scaling and the inverse 4x4 transform, evaluated by hand from the equations.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ipp/h264_primitives.h"

namespace zeph::ipp {
namespace {

TEST(IppResidual, FlatScalingByPositionClassAndQp) {
  struct Case {
    int qp, pos, expected;  // level 1 at raster position pos
  } cases[] = {{0, 0, 10},   {0, 5, 16},    {0, 1, 13},   {0, 4, 13},      {6, 0, 20},
               {12, 10, 40}, {17, 15, 116}, {28, 2, 256}, {51, 0, 14 << 8}};
  for (const Case& c : cases) {
    int16_t b[16] = {0};
    b[c.pos] = 1;
    ScaleResidual4x4(b, c.qp, false);
    EXPECT_EQ(b[c.pos], c.expected) << "qp " << c.qp << " pos " << c.pos;
  }
  int16_t dc[16] = {7, 1};
  ScaleResidual4x4(dc, 0, true);
  EXPECT_EQ(dc[0], 7);  // an already scaled DC is left alone
  EXPECT_EQ(dc[1], 13);
}

TEST(IppResidual, InverseTransformOfSingleCoefficients) {
  uint8_t px[4 * 8];
  // DC 64: every residual (64 + 32) >> 6 = 1.
  std::memset(px, 100, sizeof(px));
  int16_t d[16] = {64};
  InverseTransform4x4Add(px, 8, d);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px[y * 8 + x], 101);
  EXPECT_EQ(px[4], 100);  // outside the block
  // d[0][1] = 64: rows give 64, 32, -32, -64 across; columns copy them down.
  std::memset(px, 100, sizeof(px));
  int16_t e[16] = {0, 64};
  InverseTransform4x4Add(px, 8, e);
  const int expect[4] = {101, 101, 100, 99};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px[y * 8 + x], expect[x]) << x << "," << y;
}

TEST(IppResidual, ReconstructionClipsAndClearsTheBlock) {
  uint8_t pred[16], out[16];
  std::memset(pred, 250, sizeof(pred));
  int16_t c[16] = {40};  // level 40 at QP 12: 40 * 10 << 2 = 1600, residual 25
  DequantTransformResidualAndAdd(pred, 4, c, nullptr, out, 4, 12);
  for (uint8_t v : out) EXPECT_EQ(v, 255);
  for (int16_t v : c) EXPECT_EQ(v, 0);
  std::memset(pred, 10, sizeof(pred));
  int16_t ac[16] = {0};
  const int16_t dc = -1600;  // given DC: residual -25 everywhere
  DequantTransformResidualAndAdd(pred, 4, ac, &dc, out, 4, 30);
  for (uint8_t v : out) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace zeph::ipp
