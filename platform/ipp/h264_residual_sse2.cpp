// SSE2 forms of the 4x4 and 8x8 inverse transforms: rows first, then columns,
// each 1-D pass on four 32-bit lanes at a time between transpositions, so
// every sum is the plain form's. The final addition saturates through 16 and
// 8 bits, which clips exactly as the plain form does.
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

}  // namespace zeph::ipp

#endif
