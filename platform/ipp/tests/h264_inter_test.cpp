// Fractional sample interpolation against a sample-by-sample evaluation of
// the six-tap and bilinear equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/ipp/h264_primitives.h"

namespace zeph::ipp {
namespace {

// Width, height and row pitch of the square test images.
constexpr int kS = 40;

int Clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The standard's named samples around integer position (x, y) of img.
struct Samples {
  const uint8_t* img;
  int rows = kS;  // rows outside 0..rows-1 are the nearest edge row
  // Only rows are clamped; x must leave room within the row for the filter taps.
  int G(int x, int y) const { return img[(y < 0 ? 0 : y >= rows ? rows - 1 : y) * kS + x]; }
  // The weights 1, -5, 20, 20, -5, 1 sum to 32, so a flat area of 100 gives 3200 and b brings it
  // back with (3200 + 16) >> 5 = 100. The raw sum is kept apart because j needs it before rounding
  // and clipping.
  int B1(int x, int y) const {  // unclipped horizontal half sample
    return G(x - 2, y) - 5 * G(x - 1, y) + 20 * G(x, y) + 20 * G(x + 1, y) - 5 * G(x + 2, y) +
           G(x + 3, y);
  }
  // The same filter down a column, also unclipped.
  int H1(int x, int y) const {
    return G(x, y - 2) - 5 * G(x, y - 1) + 20 * G(x, y) + 20 * G(x, y + 1) - 5 * G(x, y + 2) +
           G(x, y + 3);
  }
  int b(int x, int y) const { return Clip((B1(x, y) + 16) >> 5); }
  int h(int x, int y) const { return Clip((H1(x, y) + 16) >> 5); }
  // Filters six unclipped horizontal sums vertically. The combined gain is 32 * 32 = 1024, hence
  // the + 512 and >> 10; starting from the clipped b values would give other results.
  int j(int x, int y) const {
    const int j1 = B1(x, y - 2) - 5 * B1(x, y - 1) + 20 * B1(x, y) + 20 * B1(x, y + 1) -
                   5 * B1(x, y + 2) + B1(x, y + 3);
    return Clip((j1 + 512) >> 10);
  }
  // m is the vertical half sample one column to the right, and s the horizontal one a row below.
  int m(int x, int y) const { return h(x + 1, y); }
  int s(int x, int y) const { return b(x, y + 1); }
  // Table 8-12: the sample at quarter position (dx, dy) right of and below G.
  int At(int x, int y, int dx, int dy) const {
    auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    // The row of the switch is dy and the column dx. For dx = 3, dy = 1 the index is 7, the
    // average of b above and m to the right. Quarter positions average two neighbouring whole or
    // half samples, each already rounded and clipped.
    switch (dy * 4 + dx) {
      case 0:
        return G(x, y);
      case 1:
        return avg(G(x, y), b(x, y));  // a
      case 2:
        return b(x, y);  // b
      case 3:
        return avg(G(x + 1, y), b(x, y));  // c
      case 4:
        return avg(G(x, y), h(x, y));  // d
      case 5:
        return avg(b(x, y), h(x, y));  // e
      case 6:
        return avg(b(x, y), j(x, y));  // f
      case 7:
        return avg(b(x, y), m(x, y));  // g
      case 8:
        return h(x, y);  // h
      case 9:
        return avg(h(x, y), j(x, y));  // i
      case 10:
        return j(x, y);  // j
      case 11:
        return avg(j(x, y), m(x, y));  // k
      case 12:
        return avg(G(x, y + 1), h(x, y));  // n
      case 13:
        return avg(h(x, y), s(x, y));  // p
      case 14:
        return avg(j(x, y), s(x, y));  // q
      default:
        return avg(m(x, y), s(x, y));  // r
    }
  }
};

// The fixed seed makes a failure repeatable, and the message names the fraction and the sample.
TEST(IppInterpolateLuma, EverySixteenthPositionMatchesTheEquations) {
  std::mt19937 rng(3);
  uint8_t img[kS * kS];
  for (uint8_t& v : img) v = static_cast<uint8_t>(rng());
  const Samples smp{img};
  const int sizes[][2] = {{16, 16}, {8, 4}, {4, 8}, {4, 4}, {16, 8}};
  for (const auto& sz : sizes) {
    for (int dy = 0; dy < 4; ++dy) {
      for (int dx = 0; dx < 4; ++dx) {
        uint8_t out[16 * 16];
        // The block starts at row 5, column 6. The largest, 16x16, needs rows 3 to 23 and columns
        // 4 to 24 with its taps, all inside the image, so no clamping takes part here.
        InterpolateLuma(img + 5 * kS + 6, kS, out, 16, dx, dy, sz[0], sz[1]);
        for (int y = 0; y < sz[1]; ++y)
          for (int x = 0; x < sz[0]; ++x)
            ASSERT_EQ(out[y * 16 + x], smp.At(6 + x, 5 + y, dx, dy))
                << dx << "," << dy << " at " << x << "," << y;
      }
    }
  }
}

TEST(IppInterpolateChroma, BilinearWeights) {
  std::mt19937 rng(4);
  uint8_t img[kS * kS];
  for (uint8_t& v : img) v = static_cast<uint8_t>(rng());
  for (int dy = 0; dy < 8; ++dy) {
    for (int dx = 0; dx < 8; ++dx) {
      uint8_t out[8 * 8];
      InterpolateChroma(img + 3 * kS + 2, kS, out, 8, dx, dy, 8, 4);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
          const uint8_t* p = img + (3 + y) * kS + 2 + x;
          // The four weights sum to 64, so 32 rounds to nearest. At dx = dy = 0 the result is p[0]
          // itself.
          const int v = ((8 - dx) * (8 - dy) * p[0] + dx * (8 - dy) * p[1] + (8 - dx) * dy * p[kS] +
                         dx * dy * p[kS + 1] + 32) >>
                        6;
          ASSERT_EQ(out[y * 8 + x], v) << dx << "," << dy;
        }
    }
  }
}

// Blocks reaching above the first or below the last row of a plane, by a
// few rows or by many, against the equations on the clamped sample array.
TEST(IppInterpolateLuma, ClampedRowsMatchTheEquations) {
  std::mt19937 rng(5);
  uint8_t img[kS * kS];
  for (uint8_t& v : img) v = static_cast<uint8_t>(rng());
  // The image holds random samples below row 11 too, so an implementation that reads past the
  // plane gets wrong values and fails the comparison.
  constexpr int kRows = 12;  // the plane: rows 0..11 of img
  const Samples smp{img, kRows};
  // At -40 and 30 every row used, taps included, lies outside the plane and clamps to one edge
  // row. At -17 a 16-row block ends at row -2, and only its lower taps reach past row 0. The
  // values between cross an edge or stay near it.
  const int ys[] = {-40, -17, -3, -1, 0, 1, 5, 9, 11, 30};
  const int sizes[][2] = {{16, 16}, {8, 8}, {4, 4}, {16, 8}};
  for (const auto& sz : sizes) {
    for (int y0 : ys) {
      for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 4; ++dx) {
          uint8_t out[16 * 16];
          // The source pointer stays at row 0 of the plane; the block's row goes in separately as
          // y0, which may be negative or beyond the last row.
          InterpolateLumaClamped(img + 6, kS, kRows, y0, out, 16, dx, dy, sz[0], sz[1]);
          for (int y = 0; y < sz[1]; ++y)
            for (int x = 0; x < sz[0]; ++x)
              ASSERT_EQ(out[y * 16 + x], smp.At(6 + x, y0 + y, dx, dy))
                  << "row " << y0 << " frac " << dx << "," << dy << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(IppInterpolateChroma, ClampedRowsMatchTheEquations) {
  std::mt19937 rng(6);
  uint8_t img[kS * kS];
  for (uint8_t& v : img) v = static_cast<uint8_t>(rng());
  constexpr int kRows = 6;
  // Clamps the row as Samples::G does; the columns used, 2 to 10, are always inside the image.
  auto at = [&](int x, int y) {
    return int(img[(y < 0 ? 0 : y >= kRows ? kRows - 1 : y) * kS + x]);
  };
  // At 5 the first row of the block is the last of the plane, so its lower neighbour is that same
  // row again. From 6 on, and at -20, all rows read come from a single edge row.
  for (int y0 : {-20, -2, -1, 0, 3, 5, 6, 25}) {
    for (int dy = 0; dy < 8; ++dy) {
      for (int dx = 0; dx < 8; dx += 3) {
        uint8_t out[8 * 8];
        InterpolateChromaClamped(img + 2, kS, kRows, y0, out, 8, dx, dy, 8, 8);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const int yy = y0 + y, xx = 2 + x;
            const int v = ((8 - dx) * (8 - dy) * at(xx, yy) + dx * (8 - dy) * at(xx + 1, yy) +
                           (8 - dx) * dy * at(xx, yy + 1) + dx * dy * at(xx + 1, yy + 1) + 32) >>
                          6;
            ASSERT_EQ(out[y * 8 + x], v) << "row " << y0 << " frac " << dx << "," << dy;
          }
      }
    }
  }
}

// Weighted prediction (explicit, uni- and bi-directional) and the default
// average, sample by sample against the weighting equations, over the
// denominators, negative and large weights and offsets that clip.
TEST(IppWeighting, MatchesTheEquations) {
  std::mt19937 rng(7);
  uint8_t a[16 * 16], b[16 * 16];
  for (int i = 0; i < 256; ++i) {
    a[i] = static_cast<uint8_t>(rng());
    b[i] = static_cast<uint8_t>(rng());
  }
  // Puts the extreme pairs 0 with 255 and 255 with 0 in every case, whatever the generator
  // produced.
  a[0] = 0, a[1] = 255, b[0] = 255, b[1] = 0;
  auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  struct W {
    int denom, w0, o0, w1, o1;
  };
  // With denominator 5, a weight of 32 stands for 1: the one-directional result equals its input
  // and the two-directional one is the rounded average. Other rows use negative weights or large
  // offsets to force clipping at both ends.
  const W cases[] = {{0, 1, 0, 1, 0},   {0, -3, 10, 2, -5},  {5, 32, 0, 32, 0},
                     {5, 16, 0, 48, 0}, {5, -64, 0, 128, 0}, {7, 127, -128, -128, 127},
                     {1, 2, 0, 0, 1},   {6, 65, 3, -1, -4},  {2, 4, 127, 4, 127}};
  for (const W& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.denom << " " << c.w0 << " " << c.o0 << " " << c.w1 << " " << c.o1);
    uint8_t uni[16 * 16];
    // UniDirWeightBlock works in place, so it gets a copy and a stays intact for the other checks.
    std::copy(a, a + 256, uni);
    UniDirWeightBlock(uni, 16, c.denom, c.w0, c.o0, 16, 16);
    uint8_t bi[16 * 16];
    BiDirWeightBlock(a, b, bi, 16, 16, c.denom, c.w0, c.o0, c.w1, c.o1, 16, 16);
    for (int i = 0; i < 256; ++i) {
      // Denominator 0 has no rounding term, as 1 << (denom - 1) would shift by a negative count.
      const int u = c.denom >= 1 ? clip(((a[i] * c.w0 + (1 << (c.denom - 1))) >> c.denom) + c.o0)
                                 : clip(a[i] * c.w0 + c.o0);
      ASSERT_EQ(uni[i], u) << i;
      // Two predictions add one more bit to the shift, and the offsets are averaged with rounding.
      // For denominator 5, weights 16 and 48 and samples 0 and 255, this is (12240 + 32) >> 6 =
      // 191.
      const int v = clip(((a[i] * c.w0 + b[i] * c.w1 + (1 << c.denom)) >> (c.denom + 1)) +
                         ((c.o0 + c.o1 + 1) >> 1));
      ASSERT_EQ(bi[i], v) << i;
    }
  }
  // Partial blocks leave the rest of the destination alone; pitches differ.
  uint8_t avg[16 * 16] = {};
  // avg starts at zero, so a write outside the 8x4 area shows up. The second source begins one
  // sample into b, which is why the expected value pairs a at x with b at x + 1.
  AverageBlock(a, b + 1, avg, 8, 4, 16, 16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int want = x < 8 && y < 4 ? (a[y * 16 + x] + b[y * 16 + x + 1] + 1) >> 1 : 0;
      ASSERT_EQ(avg[y * 16 + x], want) << x << "," << y;
    }
}

}  // namespace
}  // namespace zeph::ipp
