// The vector forms of residual scaling and the inverse transforms give exactly
// what the plain forms give: sparse and dense coefficients, small and of the largest 16-bit sizes,
// on predictions of random, 0 and 255 samples; nothing outside the block
// changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/ipp/h264_residual_simd.h"

namespace zeph::ipp {
namespace {

#ifdef ZEPH_IPP_RESIDUAL_SSE2

constexpr int kStride = 20;

// A coefficient: zero often, small mostly, sometimes of the largest sizes.
int Coefficient(std::mt19937& rng, int kind) {
  if (rng() % 3 == 0) return 0;
  switch (kind) {
    case 0:
      return static_cast<int>(rng() % 64) - 32;
    case 1:
      return static_cast<int>(rng() % 4096) - 2048;
    case 2:
      return rng() % 2 ? 32767 : -32768;
    default:
      return static_cast<int16_t>(rng());
  }
}

std::vector<uint8_t> Prediction(std::mt19937& rng, int kind) {
  std::vector<uint8_t> p(kStride * 12, 0);
  for (auto& v : p) v = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? 0 : 255;
  return p;
}

TEST(IppSimdForms, InverseTransformsEqualThePlainForms) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 20000; ++trial) {
    const int ckind = trial % 4, pkind = (trial / 4) % 3;
    int16_t c4[16];
    for (auto& v : c4) v = static_cast<int16_t>(Coefficient(rng, ckind));
    std::vector<uint8_t> a = Prediction(rng, pkind), b = a;
    InverseTransform4x4AddPlain(a.data() + kStride + 2, kStride, c4);
    InverseTransform4x4AddSse2(b.data() + kStride + 2, kStride, c4);
    ASSERT_EQ(a, b) << "4x4, trial " << trial;

    int32_t c8[64];
    for (auto& v : c8) v = Coefficient(rng, ckind);
    a = Prediction(rng, pkind);
    b = a;
    InverseTransform8x8AddPlain(a.data() + kStride + 2, kStride, c8);
    InverseTransform8x8AddSse2(b.data() + kStride + 2, kStride, c8);
    ASSERT_EQ(a, b) << "8x8, trial " << trial;
  }
}

TEST(IppSimdForms, ResidualScalingEqualsThePlainForms) {
  std::mt19937 rng(22);
  // Level scales: flat (16 times the normalisation), random lists, the largest
  // of 8-bit weights, and beyond 16 bits (the plain form's path).
  auto scale = [&](int kind) -> int32_t {
    switch (kind) {
      case 0:
        return 16 * (10 + static_cast<int>(rng() % 20));
      case 1:
        return static_cast<int32_t>(1 + rng() % 255) * (10 + static_cast<int>(rng() % 20));
      case 2:
        return 255 * 29;
      default:
        return rng() % 4 ? 255 * 25 : 70000;
    }
  };
  for (int trial = 0; trial < 20000; ++trial) {
    const int ckind = trial % 4, skind = (trial / 4) % 4;
    const int qpDiv6 = static_cast<int>(rng() % 12) - 1;  // the stream's 0..8 and beyond
    int32_t ls4[16], ls8[64];
    for (auto& v : ls4) v = scale(skind);
    for (auto& v : ls8) v = scale(skind);
    int16_t a4[16], b4[16];
    for (auto& v : a4) v = static_cast<int16_t>(Coefficient(rng, ckind));
    std::copy(a4, a4 + 16, b4);
    const bool skipDc = rng() % 2;
    ScaleResidual4x4WeightedPlain(a4, ls4, qpDiv6, skipDc);
    ScaleResidual4x4WeightedSse2(b4, ls4, qpDiv6, skipDc);
    ASSERT_TRUE(std::equal(a4, a4 + 16, b4)) << "4x4, trial " << trial;

    const int qp = static_cast<int>(rng() % 52);
    std::copy(a4, a4 + 16, b4);  // the same block once more, with flat scaling
    ScaleResidual4x4Plain(a4, qp, skipDc);
    ScaleResidual4x4Sse2(b4, qp, skipDc);
    ASSERT_TRUE(std::equal(a4, a4 + 16, b4)) << "flat 4x4, qp " << qp << ", trial " << trial;

    int32_t a8[64], b8[64];
    for (auto& v : a8) v = Coefficient(rng, ckind);
    if (trial % 50 == 0) a8[rng() % 64] = rng() % 2 ? 40000 : -40000;  // beyond 16 bits
    std::copy(a8, a8 + 64, b8);
    ScaleResidual8x8WeightedPlain(a8, ls8, qpDiv6);
    ScaleResidual8x8WeightedSse2(b8, ls8, qpDiv6);
    ASSERT_TRUE(std::equal(a8, a8 + 64, b8)) << "8x8, trial " << trial;
  }
}

#endif

}  // namespace
}  // namespace zeph::ipp
