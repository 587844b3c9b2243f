// SSE2 forms of residual scaling and of the 4x4 and 8x8 inverse transforms. Scaling
// multiplies 16-bit coefficients and level scales into 32-bit products. The transforms: rows first,
// then columns, each 1-D pass on four 32-bit lanes at a time between transpositions, so every sum
// is the plain form's. The final addition saturates through 16 and 8 bits, which clips exactly as
// the plain form does.
#include "platform/ipp/h264_residual_simd.h"

#ifdef ZEPH_IPP_RESIDUAL_SSE2
#include <emmintrin.h>

#include <cstring>

#include "platform/ipp/kernel_attributes.h"

namespace zeph::ipp {
namespace {

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
  const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab0, cd0);
  b = _mm_unpackhi_epi64(ab0, cd0);
  c = _mm_unpacklo_epi64(ab1, cd1);
  d = _mm_unpackhi_epi64(ab1, cd1);
}

// The 4-point transform of x0..x3 (each lane one line).
inline void Idct4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i e = _mm_add_epi32(x0, x2), f = _mm_sub_epi32(x0, x2);
  const __m128i g = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3);
  const __m128i h = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
  x0 = _mm_add_epi32(e, h);
  x1 = _mm_add_epi32(f, g);
  x2 = _mm_sub_epi32(f, g);
  x3 = _mm_sub_epi32(e, h);
}

inline __m128i Widen16(__m128i v) {  // four int16 to int32
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// (r + 32) >> 6 of two rows of four, as eight 16-bit values.
inline __m128i Residual(__m128i r0, __m128i r1) {
  const __m128i k32 = _mm_set1_epi32(32);
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(r0, k32), 6),
                         _mm_srai_epi32(_mm_add_epi32(r1, k32), 6));
}

inline __m128i Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
inline void Store4(uint8_t* p, __m128i v) {
  const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, 4);
}

// The 8-point transform of x[0..7] (each lane one line).
inline void Idct8(__m128i x[8]) {
  auto add = _mm_add_epi32;
  auto sub = _mm_sub_epi32;
  auto half = [](__m128i v) { return _mm_srai_epi32(v, 1); };
  auto quarter = [](__m128i v) { return _mm_srai_epi32(v, 2); };
  const __m128i d0 = x[0], d1 = x[1], d2 = x[2], d3 = x[3], d4 = x[4], d5 = x[5], d6 = x[6],
                d7 = x[7];
  const __m128i e0 = add(d0, d4), e2 = sub(d0, d4);
  const __m128i e1 = sub(sub(sub(d5, d3), d7), half(d7));
  const __m128i e3 = sub(sub(add(d1, d7), d3), half(d3));
  const __m128i e4 = sub(half(d2), d6);
  const __m128i e5 = add(add(sub(d7, d1), d5), half(d5));
  const __m128i e6 = add(d2, half(d6));
  const __m128i e7 = add(add(add(d3, d5), d1), half(d1));
  const __m128i f0 = add(e0, e6), f1 = add(e1, quarter(e7)), f2 = add(e2, e4),
                f3 = add(e3, quarter(e5)), f4 = sub(e2, e4), f5 = sub(quarter(e3), e5),
                f6 = sub(e0, e6), f7 = sub(e7, quarter(e1));
  x[0] = add(f0, f7);
  x[1] = add(f2, f5);
  x[2] = add(f4, f3);
  x[3] = add(f6, f1);
  x[4] = sub(f6, f1);
  x[5] = sub(f4, f3);
  x[6] = sub(f2, f5);
  x[7] = sub(f0, f7);
}

// Transposes an 8x8 block of 32-bit values held as rows of two halves.
inline void Transpose8(__m128i lo[8], __m128i hi[8]) {
  Transpose4(lo[0], lo[1], lo[2], lo[3]);
  Transpose4(hi[4], hi[5], hi[6], hi[7]);
  Transpose4(hi[0], hi[1], hi[2], hi[3]);
  Transpose4(lo[4], lo[5], lo[6], lo[7]);
  for (int i = 0; i < 4; ++i) {  // swap the off-diagonal quarters
    const __m128i t = hi[i];
    hi[i] = lo[4 + i];
    lo[4 + i] = t;
  }
}

}  // namespace

ZEPH_DSP_KERNEL void InverseTransform4x4AddSse2(uint8_t* dst, int stride, const int16_t d[16]) {
  const __m128i r01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i r23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8));
  __m128i x0 = Widen16(r01), x1 = Widen16(_mm_srli_si128(r01, 8)), x2 = Widen16(r23),
          x3 = Widen16(_mm_srli_si128(r23, 8));
  Transpose4(x0, x1, x2, x3);  // x_j: element j of each row
  Idct4(x0, x1, x2, x3);       // the rows' transforms
  Transpose4(x0, x1, x2, x3);  // x_i: row i
  Idct4(x0, x1, x2, x3);       // the columns' transforms, row by row
  const __m128i zero = _mm_setzero_si128();
  const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(dst), Load4(dst + stride)), zero);
  const __m128i p23 =
      _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(dst + 2 * stride), Load4(dst + 3 * stride)), zero);
  const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p01, Residual(x0, x1)),
                                       _mm_adds_epi16(p23, Residual(x2, x3)));
  Store4(dst, out);
  Store4(dst + stride, _mm_srli_si128(out, 4));
  Store4(dst + 2 * stride, _mm_srli_si128(out, 8));
  Store4(dst + 3 * stride, _mm_srli_si128(out, 12));
}

ZEPH_DSP_KERNEL void InverseTransform8x8AddSse2(uint8_t* dst, int stride, const int32_t d[64]) {
  __m128i lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    lo[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8 * i));
    hi[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8 * i + 4));
  }
  Transpose8(lo, hi);  // lo[j], hi[j]: element j of rows 0..3, 4..7
  Idct8(lo);
  Idct8(hi);
  Transpose8(lo, hi);  // lo[i], hi[i]: row i
  Idct8(lo);
  Idct8(hi);
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    uint8_t* row = dst + i * stride;
    const __m128i p =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    const __m128i v = _mm_packus_epi16(_mm_adds_epi16(p, Residual(lo[i], hi[i])), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), v);
  }
}

namespace {

// Level scales of 16 bits (all of them, as four registers of four).
inline bool Fits16(const __m128i l[4]) {
  __m128i high = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) high = _mm_or_si128(high, _mm_srai_epi32(l[i], 15));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF;
}

// Eight 16-bit coefficients times eight 16-bit level scales, scaled by
// 2^shift (rounded when negative) and held to 16 bits.
inline __m128i Scale8(__m128i c, __m128i ls, int shift) {
  const __m128i lo = _mm_mullo_epi16(c, ls), hi = _mm_mulhi_epi16(c, ls);
  __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
  if (shift >= 0) {
    // Held to 16 bits first: a product beyond them stays beyond after the shift.
    const __m128i v = _mm_packs_epi32(p0, p1);
    const __m128i count = _mm_cvtsi32_si128(shift);
    p0 = _mm_sll_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), count);
    p1 = _mm_sll_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), count);
  } else {
    const __m128i round = _mm_set1_epi32(1 << (-shift - 1));
    const __m128i count = _mm_cvtsi32_si128(-shift);
    p0 = _mm_sra_epi32(_mm_add_epi32(p0, round), count);
    p1 = _mm_sra_epi32(_mm_add_epi32(p1, round), count);
  }
  return _mm_packs_epi32(p0, p1);
}

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

}  // namespace

namespace {

// v of the normalisation for each position of a 4x4 block, by qp % 6.
struct FlatScales {
  alignas(16) int16_t v[6][16];
  constexpr FlatScales() : v{} {
    constexpr int16_t kV[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                  {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    for (int m = 0; m < 6; ++m)
      for (int i = 0; i < 16; ++i) {
        const int r = i >> 2, c = i & 3;
        v[m][i] = kV[m][(r & 1) == 0 && (c & 1) == 0 ? 0 : (r & 1) == 1 && (c & 1) == 1 ? 1 : 2];
      }
  }
};
constexpr FlatScales kFlat;

}  // namespace

ZEPH_DSP_KERNEL void ScaleResidual4x4Sse2(int16_t coeffs[16], int qp, bool skip_dc) {
  if (qp < 0 || qp > 51) return ScaleResidual4x4Plain(coeffs, qp, skip_dc);
  const int16_t dc = coeffs[0];
  const __m128i count = _mm_cvtsi32_si128(qp / 6);
  for (int h = 0; h < 2; ++h) {
    __m128i* p = reinterpret_cast<__m128i*>(coeffs + 8 * h);
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(kFlat.v[qp % 6] + 8 * h));
    _mm_storeu_si128(p, _mm_sll_epi16(_mm_mullo_epi16(_mm_loadu_si128(p), v), count));
  }
  if (skip_dc) coeffs[0] = dc;
}

ZEPH_DSP_KERNEL void ScaleResidual4x4WeightedSse2(int16_t coeffs[16], const int32_t level_scale[16],
                                                  int qp_div6, bool skip_dc) {
  const int shift = qp_div6 - 4;
  const __m128i l[4] = {Load128(level_scale), Load128(level_scale + 4), Load128(level_scale + 8),
                        Load128(level_scale + 12)};
  if (shift < -14 || shift > 14 || !Fits16(l))
    return ScaleResidual4x4WeightedPlain(coeffs, level_scale, qp_div6, skip_dc);
  const int16_t dc = coeffs[0];
  const __m128i a = Scale8(Load128(coeffs), _mm_packs_epi32(l[0], l[1]), shift);
  const __m128i b = Scale8(Load128(coeffs + 8), _mm_packs_epi32(l[2], l[3]), shift);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + 8), b);
  if (skip_dc) coeffs[0] = dc;
}

ZEPH_DSP_KERNEL void ScaleResidual8x8WeightedSse2(int32_t coeffs[64], const int32_t level_scale[64],
                                                  int qp_div6) {
  const int shift = qp_div6 - 6;
  if (shift < -14 || shift > 14) return ScaleResidual8x8WeightedPlain(coeffs, level_scale, qp_div6);
  // Coefficients and level scales of 16 bits, eight of each at a time.
  __m128i c16[8], l16[8];
  __m128i outside = _mm_setzero_si128(), high = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    const __m128i c0 = Load128(coeffs + 8 * i), c1 = Load128(coeffs + 8 * i + 4);
    c16[i] = _mm_packs_epi32(c0, c1);
    // A coefficient changed by the packing lies outside 16 bits.
    outside = _mm_or_si128(
        outside, _mm_xor_si128(c0, _mm_srai_epi32(_mm_unpacklo_epi16(c16[i], c16[i]), 16)));
    outside = _mm_or_si128(
        outside, _mm_xor_si128(c1, _mm_srai_epi32(_mm_unpackhi_epi16(c16[i], c16[i]), 16)));
    const __m128i l0 = Load128(level_scale + 8 * i), l1 = Load128(level_scale + 8 * i + 4);
    high = _mm_or_si128(high, _mm_or_si128(_mm_srai_epi32(l0, 15), _mm_srai_epi32(l1, 15)));
    l16[i] = _mm_packs_epi32(l0, l1);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(outside, high), _mm_setzero_si128())) !=
      0xFFFF)
    return ScaleResidual8x8WeightedPlain(coeffs, level_scale, qp_div6);
  for (int i = 0; i < 8; ++i) {
    const __m128i v = Scale8(c16[i], l16[i], shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + 8 * i),
                     _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + 8 * i + 4),
                     _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
  }
}

}  // namespace zeph::ipp

#endif
