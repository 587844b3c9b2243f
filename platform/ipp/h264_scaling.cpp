// Dequantisation with scaling lists, the DC transforms and the 8x8 inverse
// transform of residual blocks.
#include "platform/ipp/cpu_features.h"
#include "platform/ipp/h264_primitives.h"
#include "platform/ipp/h264_residual_simd.h"
#include "platform/ipp/sample_clip.h"

namespace zeph::ipp {
namespace {

// Scaled coefficients of conforming streams lie in -2^15 .. 2^15 - 1; values
// of damaged data are held there too, so that no later sum overflows.
inline int32_t Sat16(int64_t v) {
  return static_cast<int32_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// (v * 2^shift) for shift >= 0, else rounded v / 2^-shift.
inline int32_t ScaleShift(int64_t v, int shift) {
  // Multiplying by a power of two avoids shifting a negative value left. In the other direction
  // half the divisor is added first: v = 10 with shift -2 gives (10 + 2) >> 2 = 3. The 64-bit sum
  // leaves room for the full product before Sat16 narrows it.
  return Sat16(shift >= 0 ? v * (int64_t{1} << shift)
                          : (v + (int64_t{1} << (-shift - 1))) >> -shift);
}

}  // namespace

// The level scales carry a factor of 16, hence qp_div6 - 4: below 4 the product is shifted right
// with rounding, from 4 on it is shifted left. A coefficient 3 with level scale 160 and qp_div6 2
// gives (480 + 2) >> 2 = 120.
void ScaleResidual4x4WeightedPlain(int16_t coeffs[16], const int32_t level_scale[16], int qp_div6,
                                   bool skip_dc) {
  for (int i = skip_dc ? 1 : 0; i < 16; ++i) {
    if (!coeffs[i]) continue;
    coeffs[i] = static_cast<int16_t>(ScaleShift(int64_t{coeffs[i]} * level_scale[i], qp_div6 - 4));
  }
}

// As the 4x4 form, but with 6 in place of 4 and no separate DC. The results stay within 16 bits
// although stored in 32, which is the range the vector form of the 8x8 transform requires.
void ScaleResidual8x8WeightedPlain(int32_t coeffs[64], const int32_t level_scale[64], int qp_div6) {
  for (int i = 0; i < 64; ++i) {
    if (!coeffs[i]) continue;
    coeffs[i] = ScaleShift(int64_t{coeffs[i]} * level_scale[i], qp_div6 - 6);
  }
}

// Applies a 4x4 matrix of plus and minus ones to rows and then columns, and scales only after
// both. The sums of sixteen 16-bit values fit easily in 32 bits. With c[0] = 4 alone, level_scale0
// 160 and qp 24, each output is (640 + 2) >> 2 = 160.
void InverseLumaDc16x16(const int16_t c[16], int32_t level_scale0, int qp, int32_t dc[16]) {
  int32_t f[16];
  for (int i = 0; i < 4; ++i) {  // rows
    const int32_t a = c[i * 4], b = c[i * 4 + 1], cc = c[i * 4 + 2], d = c[i * 4 + 3];
    f[i * 4] = a + b + cc + d;
    f[i * 4 + 1] = a + b - cc - d;
    f[i * 4 + 2] = a - b - cc + d;
    f[i * 4 + 3] = a - b + cc - d;
  }
  const int div = qp / 6;
  for (int j = 0; j < 4; ++j) {  // columns
    const int32_t a = f[j], b = f[4 + j], cc = f[8 + j], d = f[12 + j];
    const int32_t g[4] = {a + b + cc + d, a + b - cc - d, a - b - cc + d, a - b + cc - d};
    for (int i = 0; i < 4; ++i) {
      // All sixteen values use the one level scale, since each is the DC of its own block. The
      // shift turns from right to left at qp 36.
      dc[i * 4 + j] = ScaleShift(int64_t{g[i]} * level_scale0, div - 6);
    }
  }
}

// The 2x2 sums and differences are scaled up by qp / 6 before the fixed shift by 5, which drops
// the fraction without rounding. With c[0] = 2 alone, level_scale0 160 and qp 12, each output is
// (2 * 160 * 4) >> 5 = 40.
void InverseChromaDc2x2(const int16_t c[4], int32_t level_scale0, int qp, int32_t dc[4]) {
  const int32_t f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3],
                        c[0] + c[1] - c[2] - c[3], c[0] - c[1] - c[2] + c[3]};
  for (int i = 0; i < 4; ++i)
    dc[i] = Sat16(((int64_t{f[i]} * level_scale0) * (int64_t{1} << (qp / 6))) >> 5);
}

void InverseTransform8x8AddPlain(uint8_t* dst, int stride, const int32_t d[64]) {
  int32_t t[64];
  // One 8-point pass; step and ostep are the distances between successive inputs and outputs, 1
  // along a row and 8 down a column. Even inputs feed e0, e2, e4 and e6, odd inputs the others,
  // and the two halves meet in the final sums and differences.
  auto one = [](const int32_t* in, int step, int32_t* out, int ostep) {
    const int32_t d0 = in[0], d1 = in[step], d2 = in[2 * step], d3 = in[3 * step];
    const int32_t d4 = in[4 * step], d5 = in[5 * step], d6 = in[6 * step], d7 = in[7 * step];
    const int32_t e0 = d0 + d4, e1 = -d3 + d5 - d7 - (d7 >> 1), e2 = d0 - d4,
                  e3 = d1 + d7 - d3 - (d3 >> 1), e4 = (d2 >> 1) - d6,
                  e5 = -d1 + d7 + d5 + (d5 >> 1), e6 = d2 + (d6 >> 1),
                  e7 = d3 + d5 + d1 + (d1 >> 1);
    const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2),
                  f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    out[0] = f0 + f7;
    out[ostep] = f2 + f5;
    out[2 * ostep] = f4 + f3;
    out[3 * ostep] = f6 + f1;
    out[4 * ostep] = f6 - f1;
    out[5 * ostep] = f4 - f3;
    out[6 * ostep] = f2 - f5;
    out[7 * ostep] = f0 - f7;
  };
  for (int i = 0; i < 8; ++i) one(d + 8 * i, 1, t + 8 * i, 1);  // rows
  int32_t r[64];
  // Rounding waits until both passes are done: r still carries a factor of 64, which the + 32 and
  // >> 6 below remove. A lone d[0] = 64 therefore adds 1 to every sample.
  for (int j = 0; j < 8; ++j) one(t + j, 8, r + j, 8);  // columns
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      uint8_t* p = dst + i * stride + j;
      *p = Clip1(*p + ((r[i * 8 + j] + 32) >> 6));
    }
  }
}

void ScaleResidual4x4Weighted(int16_t coeffs[16], const int32_t level_scale[16], int qp_div6,
                              bool skip_dc) {
  using Form = void (*)(int16_t*, const int32_t*, int, bool);
  static const Form form = [] {
#ifdef ZEPH_IPP_RESIDUAL_SSE2
    // The vector form itself hands level scales or shifts it can't hold to the plain form, so
    // callers need no range check here.
    if (simdLevel() >= SimdLevel::kSse2) return Form{ScaleResidual4x4WeightedSse2};
#endif
    return Form{ScaleResidual4x4WeightedPlain};
  }();
  form(coeffs, level_scale, qp_div6, skip_dc);
}

void ScaleResidual8x8Weighted(int32_t coeffs[64], const int32_t level_scale[64], int qp_div6) {
  using Form = void (*)(int32_t*, const int32_t*, int);
  static const Form form = [] {
#ifdef ZEPH_IPP_RESIDUAL_SSE2
    if (simdLevel() >= SimdLevel::kSse2) return Form{ScaleResidual8x8WeightedSse2};
#endif
    return Form{ScaleResidual8x8WeightedPlain};
  }();
  form(coeffs, level_scale, qp_div6);
}

// Adds to the prediction already in dst. The coefficients must lie within 16 bits, as
// ScaleResidual8x8Weighted leaves them, for both forms to agree.
void InverseTransform8x8Add(uint8_t* dst, int stride, const int32_t d[64]) {
  using Form = void (*)(uint8_t*, int, const int32_t*);
  static const Form form = [] {
#ifdef ZEPH_IPP_RESIDUAL_SSE2
    if (simdLevel() >= SimdLevel::kSse2) return Form{InverseTransform8x8AddSse2};
#endif
    return Form{InverseTransform8x8AddPlain};
  }();
  form(dst, stride, d);
}

}  // namespace zeph::ipp
