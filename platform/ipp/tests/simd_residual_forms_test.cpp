// The vector forms of the inverse transforms give exactly what the plain forms
// give: sparse and dense coefficients, small and of the largest 16-bit sizes,
// on predictions of random, 0 and 255 samples; nothing outside the block
// changes.
#include <gtest/gtest.h>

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

#endif

}  // namespace
}  // namespace zeph::ipp
