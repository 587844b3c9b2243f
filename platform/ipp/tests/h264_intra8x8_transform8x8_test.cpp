// Intra_8x8 availability rules and the 8x8 inverse transform against its
// matrix form.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/ipp/h264_primitives.h"

namespace zeph::ipp {
namespace {

// Each mode refuses exactly when a neighbour it reads is missing; DC never does.
TEST(Intra8x8, ModesNeedTheirNeighbours) {
  struct Case {
    int mode;
    unsigned needs;
  };
  const Case cases[] = {
      {0, kAvailUp},
      {1, kAvailLeft},
      {2, 0},
      {3, kAvailUp},
      {4, kAvailUp | kAvailLeft | kAvailUpLeft},
      {5, kAvailUp | kAvailLeft | kAvailUpLeft},
      {6, kAvailUp | kAvailLeft | kAvailUpLeft},
      {7, kAvailUp},
      {8, kAvailLeft},
  };
  const unsigned all = kAvailUp | kAvailLeft | kAvailUpLeft | kAvailUpRight;
  for (const Case& c : cases) {
    for (unsigned avail = 0; avail <= all; ++avail) {
      if (avail & ~all) continue;
      std::vector<uint8_t> plane(32 * 32, 77);
      uint8_t* dst = plane.data() + 8 * 32 + 8;
      const bool ok = PredictIntra8x8(dst, 32, c.mode, avail);
      EXPECT_EQ(ok, (avail & c.needs) == c.needs) << "mode " << c.mode << " avail " << avail;
      if (!ok) {
        EXPECT_EQ(dst[0], 77) << "nothing written";
      }
    }
  }
  std::vector<uint8_t> plane(32 * 32, 0);
  EXPECT_FALSE(PredictIntra8x8(plane.data() + 8 * 32 + 8, 32, 9, kAvailUp | kAvailLeft));
}

// DC with no neighbour is 128; vertical copies the filtered row above.
TEST(Intra8x8, DcAloneAndFilteredVertical) {
  std::vector<uint8_t> plane(32 * 32, 0);
  uint8_t* dst = plane.data() + 8 * 32 + 8;
  ASSERT_TRUE(PredictIntra8x8(dst, 32, 2, 0));
  EXPECT_EQ(dst[7 * 32 + 7], 128);
  // Row above: 0, 40, 0, 40, ... with the upper-left 0 and no upper right
  // (replaced by p[7,-1] = 40).
  for (int x = 0; x < 8; ++x) dst[x - 32] = static_cast<uint8_t>((x & 1) * 40);
  dst[-33] = 0;
  ASSERT_TRUE(PredictIntra8x8(dst, 32, 0, kAvailUp | kAvailUpLeft));
  // p'[0] = (0 + 2*0 + 40 + 2) >> 2 = 10; p'[x] = (40 + 0 + 40 + 2) >> 2 = 20 for
  // even x, (0 + 80 + 0 + 2) >> 2 = 20 for odd x; p'[7] = (0 + 2*40 + 40 + 2) >> 2 = 30.
  const int want[8] = {10, 20, 20, 20, 20, 20, 20, 30};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[y * 32 + x], want[x]) << x << "," << y;
}

// With coefficients that are multiples of 64 every shift of the butterflies is
// exact, so the transform equals T^T d T / 64 with the standard's matrix.
TEST(Transform8x8, EqualsMatrixFormOnExactInputs) {
  const int T[8][8] = {{8, 8, 8, 8, 8, 8, 8, 8},     {12, 10, 6, 3, -3, -6, -10, -12},
                       {8, 4, -4, -8, -8, -4, 4, 8}, {10, -3, -12, -6, 6, 12, 3, -10},
                       {8, -8, -8, 8, 8, -8, -8, 8}, {6, -12, 3, 10, -10, -3, 12, -6},
                       {4, -8, 8, -4, -4, 8, -8, 4}, {3, -6, 10, -12, 12, -10, 6, -3}};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coef(-3, 3);
  for (int round = 0; round < 50; ++round) {
    int32_t d[64];
    for (int& v : d) v = coef(rng) * 64;
    std::vector<uint8_t> block(64, 128);
    InverseTransform8x8Add(block.data(), 8, d);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        int64_t r = 0;
        for (int i = 0; i < 8; ++i)
          for (int j = 0; j < 8; ++j) r += int64_t{T[i][y]} * d[i * 8 + j] * T[j][x];
        ASSERT_EQ(r % 64, 0);
        const int want = std::clamp(128 + static_cast<int>((r / 64 + 32) >> 6), 0, 255);
        EXPECT_EQ(block[y * 8 + x], want) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace zeph::ipp
