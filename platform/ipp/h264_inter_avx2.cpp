// AVX2 forms of interpolation: the luma six taps of 16-wide blocks on one row
// and of 8-wide blocks on two rows at a time in 16-bit lanes (the sums fit
// exactly, as in the SSE2 forms; the second pass of the centre half sample in
// 32 bits), and the chroma bilinear filter of both chroma planes at once from
// byte pairs (products of at most 64 x 255 summed in 16 bits). Every load reads
// only samples the plain forms read.
#include "platform/ipp/h264_inter_simd.h"

#ifdef ZEPH_IPP_INTER_AVX2
#include <immintrin.h>

#include <cstring>

#include "platform/ipp/kernel_attributes.h"

#define ZEPH_AVX2 __attribute__((target("avx2")))

namespace zeph::ipp {
namespace {

ZEPH_AVX2 inline __m128i Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
ZEPH_AVX2 inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
ZEPH_AVX2 inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
ZEPH_AVX2 inline void Store4(uint8_t* p, __m128i v) {
  const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, 4);
}
ZEPH_AVX2 inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
ZEPH_AVX2 inline void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Sixteen samples of one row, or eight of row p and eight of row q, in 16-bit lanes.
ZEPH_AVX2 inline __m256i Row16(const uint8_t* p) { return _mm256_cvtepu8_epi16(Load16(p)); }
ZEPH_AVX2 inline __m256i Rows8(const uint8_t* p, const uint8_t* q) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load8(p), Load8(q)));
}

// a - 5b + 20c + 20d - 5e + f in 16-bit lanes.
ZEPH_AVX2 inline __m256i Tap(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
  const __m256i t =
      _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, d), 2), _mm256_add_epi16(b, e));
  return _mm256_add_epi16(_mm256_add_epi16(t, _mm256_slli_epi16(t, 2)), _mm256_add_epi16(a, f));
}

// (x + 16) >> 5 of 16-bit sums.
ZEPH_AVX2 inline __m256i Round5(__m256i x) {
  return _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(16)), 5);
}

// Sixteen 16-bit lanes clipped to bytes, in lane order.
ZEPH_AVX2 inline __m128i Bytes(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The horizontal six-tap sums of 16 outputs of row s, or of 8 outputs of rows s and t.
ZEPH_AVX2 inline __m256i TapH16(const uint8_t* s) {
  return Tap(Row16(s - 2), Row16(s - 1), Row16(s), Row16(s + 1), Row16(s + 2), Row16(s + 3));
}
ZEPH_AVX2 inline __m256i TapH8x2(const uint8_t* s, const uint8_t* t) {
  return Tap(Rows8(s - 2, t - 2), Rows8(s - 1, t - 1), Rows8(s, t), Rows8(s + 1, t + 1),
             Rows8(s + 2, t + 2), Rows8(s + 3, t + 3));
}

constexpr int kT = 16;  // stride of the intermediate planes

// Horizontal half samples b of a W x h block (h even for W 8).
template <int W>
ZEPH_AVX2 ZEPH_DSP_KERNEL void HalfH(const uint8_t* src, int ss, uint8_t* out, int os, int h) {
  if constexpr (W == 16) {
    for (int y = 0; y < h; ++y) Store16(out + y * os, Bytes(Round5(TapH16(src + y * ss))));
  } else {
    for (int y = 0; y < h; y += 2) {
      const __m128i v = Bytes(Round5(TapH8x2(src + y * ss, src + (y + 1) * ss)));
      Store8(out + y * os, v);
      Store8(out + (y + 1) * os, _mm_unpackhi_epi64(v, v));
    }
  }
}

// Vertical half samples h: a window of six rows (W 16), or of six row pairs (W 8).
template <int W>
ZEPH_AVX2 ZEPH_DSP_KERNEL void HalfV(const uint8_t* src, int ss, uint8_t* out, int os, int h) {
  if constexpr (W == 16) {
    __m256i r0 = Row16(src - 2 * ss), r1 = Row16(src - ss), r2 = Row16(src), r3 = Row16(src + ss),
            r4 = Row16(src + 2 * ss);
    for (int y = 0; y < h; ++y) {
      const __m256i r5 = Row16(src + (y + 3) * ss);
      Store16(out + y * os, Bytes(Round5(Tap(r0, r1, r2, r3, r4, r5))));
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  } else {
    // Rows y + k and y + k + 1 for the pair of outputs y, y + 1.
    __m256i p0 = Rows8(src - 2 * ss, src - ss), p1 = Rows8(src - ss, src),
            p2 = Rows8(src, src + ss), p3 = Rows8(src + ss, src + 2 * ss);
    for (int y = 0; y < h; y += 2) {
      const uint8_t* s = src + (y + 2) * ss;
      const __m256i p4 = Rows8(s, s + ss), p5 = Rows8(s + ss, s + 2 * ss);
      const __m128i v = Bytes(Round5(Tap(p0, p1, p2, p3, p4, p5)));
      Store8(out + y * os, v);
      Store8(out + (y + 1) * os, _mm_unpackhi_epi64(v, v));
      p0 = p2;
      p1 = p3;
      p2 = p4;
      p3 = p5;
    }
  }
}

// (a - 5b + 20c + 20d - 5e + f + 512) >> 10 of 32-bit sums from pairs of
// 16-bit lanes (a, b), (c, d), (e, f).
ZEPH_AVX2 inline __m256i Centre(__m256i ab, __m256i cd, __m256i ef) {
  const __m256i k15 = _mm256_set1_epi32(static_cast<int>(0xFFFB0001u));  // (1, -5)
  const __m256i k2020 = _mm256_set1_epi32(0x00140014);                   // (20, 20)
  const __m256i k51 = _mm256_set1_epi32(0x0001FFFB);                     // (-5, 1)
  const __m256i s =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(ab, k15), _mm256_madd_epi16(cd, k2020)),
                       _mm256_add_epi32(_mm256_madd_epi16(ef, k51), _mm256_set1_epi32(512)));
  return _mm256_srai_epi32(s, 10);
}

ZEPH_AVX2 inline __m256i LoadSums(const int16_t* t) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
}

// Sixteen centre samples from the six rows of sums at t, t + step, ...: each a
// row of 16, or two rows of 8 (step 8).
ZEPH_AVX2 inline __m128i CentreColumn(const int16_t* t, int step) {
  const __m256i a = LoadSums(t), b = LoadSums(t + step), c = LoadSums(t + 2 * step),
                d = LoadSums(t + 3 * step), e = LoadSums(t + 4 * step), f = LoadSums(t + 5 * step);
  const __m256i lo =
      Centre(_mm256_unpacklo_epi16(a, b), _mm256_unpacklo_epi16(c, d), _mm256_unpacklo_epi16(e, f));
  const __m256i hi =
      Centre(_mm256_unpackhi_epi16(a, b), _mm256_unpackhi_epi16(c, d), _mm256_unpackhi_epi16(e, f));
  return Bytes(_mm256_packs_epi32(lo, hi));
}

// Centre half samples j: unclipped horizontal sums of rows -2 .. h + 2, then the
// vertical six taps on them in 32 bits.
template <int W>
ZEPH_AVX2 ZEPH_DSP_KERNEL void HalfC(const uint8_t* src, int ss, uint8_t* out, int os, int h) {
  // Rows of W sums, one after the other; the pass over h + 5 rows of W 8 ends
  // with one row of its own.
  alignas(32) int16_t tmp[22 * kT];
  if constexpr (W == 16) {
    for (int y = -2; y < h + 3; ++y)
      _mm256_store_si256(reinterpret_cast<__m256i*>(tmp + (y + 2) * 16), TapH16(src + y * ss));
  } else {
    int y = -2;
    for (; y + 1 < h + 3; y += 2)
      _mm256_store_si256(reinterpret_cast<__m256i*>(tmp + (y + 2) * 8),
                         TapH8x2(src + y * ss, src + (y + 1) * ss));
    const uint8_t* s = src + y * ss;  // the last row alone
    const __m128i a = Load8(s - 2), b = Load8(s - 1), c = Load8(s), d = Load8(s + 1),
                  e = Load8(s + 2), f = Load8(s + 3);
    const __m256i last =
        Tap(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b), _mm256_cvtepu8_epi16(c),
            _mm256_cvtepu8_epi16(d), _mm256_cvtepu8_epi16(e), _mm256_cvtepu8_epi16(f));
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp + (y + 2) * 8), _mm256_castsi256_si128(last));
  }
  if constexpr (W == 16) {
    for (int y = 0; y < h; ++y) Store16(out + y * os, CentreColumn(tmp + y * 16, 16));
  } else {
    for (int y = 0; y < h; y += 2) {
      const __m128i v = CentreColumn(tmp + y * 8, 8);
      Store8(out + y * os, v);
      Store8(out + (y + 1) * os, _mm_unpackhi_epi64(v, v));
    }
  }
}

// dst = mean of a and b, rows of W.
template <int W>
ZEPH_AVX2 inline void Mean(const uint8_t* a, int as, const uint8_t* b, int bs, uint8_t* dst, int ds,
                           int h) {
  for (int y = 0; y < h; ++y) {
    if constexpr (W == 16) {
      Store16(dst + y * ds, _mm_avg_epu8(Load16(a + y * as), Load16(b + y * bs)));
    } else {
      Store8(dst + y * ds, _mm_avg_epu8(Load8(a + y * as), Load8(b + y * bs)));
    }
  }
}

template <int W>
ZEPH_AVX2 ZEPH_DSP_KERNEL void Luma(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx,
                                    int dy, int h) {
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < h; ++y) {
      if constexpr (W == 16) {
        Store16(dst + y * ds, Load16(src + y * ss));
      } else {
        Store8(dst + y * ds, Load8(src + y * ss));
      }
    }
    return;
  }
  alignas(32) uint8_t a[16 * kT], b[16 * kT];
  if (dy == 0) {  // a, b, c
    if (dx == 2) return HalfH<W>(src, ss, dst, ds, h);
    HalfH<W>(src, ss, a, kT, h);
    return Mean<W>(src + (dx == 1 ? 0 : 1), ss, a, kT, dst, ds, h);
  }
  if (dx == 0) {  // d, h, n
    if (dy == 2) return HalfV<W>(src, ss, dst, ds, h);
    HalfV<W>(src, ss, a, kT, h);
    return Mean<W>(src + (dy == 1 ? 0 : ss), ss, a, kT, dst, ds, h);
  }
  if (dx == 2) {  // f, j, q
    if (dy == 2) return HalfC<W>(src, ss, dst, ds, h);
    HalfC<W>(src, ss, a, kT, h);
    HalfH<W>(src + (dy == 1 ? 0 : ss), ss, b, kT, h);
    return Mean<W>(b, kT, a, kT, dst, ds, h);
  }
  if (dy == 2) {  // i, k
    HalfC<W>(src, ss, a, kT, h);
    HalfV<W>(src + (dx == 1 ? 0 : 1), ss, b, kT, h);
    return Mean<W>(b, kT, a, kT, dst, ds, h);
  }
  // e, g, p, r: mean of a horizontal and a vertical half sample.
  HalfH<W>(src + (dy == 1 ? 0 : ss), ss, a, kT, h);
  HalfV<W>(src + (dx == 1 ? 0 : 1), ss, b, kT, h);
  Mean<W>(a, kT, b, kT, dst, ds, h);
}

// Byte pairs (p[x], p[x + 1]) of W samples of a row (4 or 8).
template <int W>
ZEPH_AVX2 inline __m128i Pairs(const uint8_t* p) {
  if constexpr (W == 4) return _mm_unpacklo_epi8(Load4(p), Load4(p + 1));
  return _mm_unpacklo_epi8(Load8(p), Load8(p + 1));
}

// Cb's row in the low half, Cr's in the high half.
ZEPH_AVX2 inline __m256i Both(__m128i cb, __m128i cr) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(cb), cr, 1);
}

// Both chroma planes: the byte pairs of a row of Cb beside those of Cr, each
// pair weighted (A, B) for the row above and (C, D) for the row below.
template <int W>
ZEPH_AVX2 ZEPH_DSP_KERNEL void ChromaPair(const uint8_t* cb, const uint8_t* cr, int ss,
                                          uint8_t* dcb, uint8_t* dcr, int ds, int dx, int dy,
                                          int h) {
  if (dx == 0 && dy == 0) {  // whole samples: rows copied, nothing beyond the block read
    for (int y = 0; y < h; ++y) {
      if constexpr (W == 4) {
        Store4(dcb + y * ds, Load4(cb + y * ss));
        Store4(dcr + y * ds, Load4(cr + y * ss));
      } else {
        Store8(dcb + y * ds, Load8(cb + y * ss));
        Store8(dcr + y * ds, Load8(cr + y * ss));
      }
    }
    return;
  }
  const int wa = (8 - dx) * (8 - dy), wb = dx * (8 - dy), wc = (8 - dx) * dy, wd = dx * dy;
  if constexpr (W == 4) {
    const __m128i ab = _mm_set1_epi16(static_cast<int16_t>(wa | wb << 8));
    const __m128i cd = _mm_set1_epi16(static_cast<int16_t>(wc | wd << 8));
    const __m128i r32 = _mm_set1_epi16(32);
    auto row = [&](int y) {
      return _mm_unpacklo_epi64(Pairs<4>(cb + y * ss), Pairs<4>(cr + y * ss));
    };
    __m128i up = row(0);
    for (int y = 0; y < h; ++y) {
      const __m128i down = row(y + 1);
      __m128i v = _mm_add_epi16(_mm_maddubs_epi16(up, ab), _mm_maddubs_epi16(down, cd));
      v = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
      v = _mm_packus_epi16(v, v);
      Store4(dcb + y * ds, v);
      Store4(dcr + y * ds, _mm_srli_si128(v, 4));
      up = down;
    }
  } else {
    const __m256i ab = _mm256_set1_epi16(static_cast<int16_t>(wa | wb << 8));
    const __m256i cd = _mm256_set1_epi16(static_cast<int16_t>(wc | wd << 8));
    const __m256i r32 = _mm256_set1_epi16(32);
    __m256i up = Both(Pairs<8>(cb), Pairs<8>(cr));
    for (int y = 0; y < h; ++y) {
      const __m256i down = Both(Pairs<8>(cb + (y + 1) * ss), Pairs<8>(cr + (y + 1) * ss));
      __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(up, ab), _mm256_maddubs_epi16(down, cd));
      v = _mm256_srli_epi16(_mm256_add_epi16(v, r32), 6);
      const __m128i bytes = Bytes(v);
      Store8(dcb + y * ds, bytes);
      Store8(dcr + y * ds, _mm_unpackhi_epi64(bytes, bytes));
      up = down;
    }
  }
}

}  // namespace

void InterpolateLumaAvx2(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy, int w,
                         int h) {
  if (w == 16 && h <= 16) return Luma<16>(src, ss, dst, ds, dx, dy, h);
  if (w == 8 && h <= 16 && h % 2 == 0) return Luma<8>(src, ss, dst, ds, dx, dy, h);
  InterpolateLumaSse2(src, ss, dst, ds, dx, dy, w, h);
}

void InterpolateChromaPairAvx2(const uint8_t* cb, const uint8_t* cr, int ss, uint8_t* dcb,
                               uint8_t* dcr, int ds, int dx, int dy, int w, int h) {
  if (w == 4 && h <= 8) return ChromaPair<4>(cb, cr, ss, dcb, dcr, ds, dx, dy, h);
  if (w == 8 && h <= 8) return ChromaPair<8>(cb, cr, ss, dcb, dcr, ds, dx, dy, h);
  InterpolateChromaSse2(cb, ss, dcb, ds, dx, dy, w, h);
  InterpolateChromaSse2(cr, ss, dcr, ds, dx, dy, w, h);
}

}  // namespace zeph::ipp

#endif
