// Fractional sample interpolation against a sample-by-sample evaluation of
// the six-tap and bilinear equations.
#include <gtest/gtest.h>

#include <random>

#include "platform/ipp/h264_primitives.h"

namespace zeph::ipp {
namespace {

constexpr int kS = 40;

int Clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The standard's named samples around integer position (x, y) of img.
struct Samples {
  const uint8_t* img;
  int G(int x, int y) const { return img[y * kS + x]; }
  int B1(int x, int y) const {  // unclipped horizontal half sample
    return G(x - 2, y) - 5 * G(x - 1, y) + 20 * G(x, y) + 20 * G(x + 1, y) - 5 * G(x + 2, y) +
           G(x + 3, y);
  }
  int H1(int x, int y) const {
    return G(x, y - 2) - 5 * G(x, y - 1) + 20 * G(x, y) + 20 * G(x, y + 1) - 5 * G(x, y + 2) +
           G(x, y + 3);
  }
  int b(int x, int y) const { return Clip((B1(x, y) + 16) >> 5); }
  int h(int x, int y) const { return Clip((H1(x, y) + 16) >> 5); }
  int j(int x, int y) const {
    const int j1 = B1(x, y - 2) - 5 * B1(x, y - 1) + 20 * B1(x, y) + 20 * B1(x, y + 1) -
                   5 * B1(x, y + 2) + B1(x, y + 3);
    return Clip((j1 + 512) >> 10);
  }
  int m(int x, int y) const { return h(x + 1, y); }
  int s(int x, int y) const { return b(x, y + 1); }
  // Table 8-12: the sample at quarter position (dx, dy) right of and below G.
  int At(int x, int y, int dx, int dy) const {
    auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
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
          const int v = ((8 - dx) * (8 - dy) * p[0] + dx * (8 - dy) * p[1] + (8 - dx) * dy * p[kS] +
                         dx * dy * p[kS + 1] + 32) >>
                        6;
          ASSERT_EQ(out[y * 8 + x], v) << dx << "," << dy;
        }
    }
  }
}

}  // namespace
}  // namespace zeph::ipp
