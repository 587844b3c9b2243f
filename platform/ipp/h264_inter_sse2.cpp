// SSE2 forms of inter prediction. Six-tap sums of 8-bit samples fit 16-bit
// lanes exactly; the second pass of the centre half sample and weighted
// bi-prediction use 32-bit products (pmaddwd). Every load reads only samples
// the plain forms read.
#include "platform/ipp/h264_inter_simd.h"

#ifdef ZEPH_IPP_INTER_SSE2
#include <emmintrin.h>

#include <cstring>

#include "platform/ipp/kernel_attributes.h"

namespace zeph::ipp {
namespace {

// The copy through memcpy has no alignment or aliasing demands and touches exactly four bytes; the
// other twelve bytes of the register are zero.
inline __m128i LoadRow4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreRow4(uint8_t* p, __m128i v) {
  const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, 4);
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Zero extension of the low or high eight bytes to 16-bit lanes. Samples stay in 0..255, so the
// signed lane arithmetic that follows sees them as non-negative.
inline __m128i Lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i Hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// W samples (4, 8 or 16) of a row: loaded, stored.
template <int W>
inline __m128i LoadW(const uint8_t* p) {
  // Exactly W bytes are read, which lets the kernels work at the edge of a plane; StoreW likewise
  // leaves the bytes to the right of the block untouched.
  if constexpr (W == 4) return LoadRow4(p);
  if constexpr (W == 8) return Load8(p);
  if constexpr (W == 16) return Load16(p);
}
template <int W>
inline void StoreW(uint8_t* p, __m128i v) {
  if constexpr (W == 4) StoreRow4(p, v);
  if constexpr (W == 8) Store8(p, v);
  if constexpr (W == 16) Store16(p, v);
}

// a - 5b + 20c + 20d - 5e + f in 16-bit lanes.
inline __m128i TapSse2(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  // The factor 20 is split as 5 x 4: t = 4(c + d) - (b + e), then 5t + a + f, so shifts and adds
  // replace multiplications. For 8-bit samples the result lies between -2550 (10 x -255) and 10710
  // (42 x 255), well inside a signed lane.
  const __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
  return _mm_add_epi16(_mm_add_epi16(t, _mm_slli_epi16(t, 2)), _mm_add_epi16(a, f));
}

// (x + 16) >> 5 of 16-bit sums.
inline __m128i Round5(__m128i x) { return _mm_srai_epi16(_mm_add_epi16(x, _mm_set1_epi16(16)), 5); }

// Horizontal six-tap sums of outputs 0..7 (reads s - 2 .. s + 10) and 0..3
// (reads s - 2 .. s + 6).
inline __m128i TapH8(const uint8_t* s) {
  return TapSse2(Lo(Load8(s - 2)), Lo(Load8(s - 1)), Lo(Load8(s)), Lo(Load8(s + 1)),
                 Lo(Load8(s + 2)), Lo(Load8(s + 3)));
}
inline __m128i TapH4(const uint8_t* s) {
  // Two loads supply all six taps. Lanes of a hold s[-2..5] and those of b s[-1..6]; a shift of 4
  // bytes drops two lanes, so lane 0 of the six operands is s[-2], s[-1], s[0], s[1], s[2], s[3].
  // The shifts bring in zeros from the top, so just lanes 0..3 of the result are valid sums.
  const __m128i a = Lo(Load8(s - 2)), b = Lo(Load8(s - 1));
  return TapSse2(a, b, _mm_srli_si128(a, 4), _mm_srli_si128(b, 4), _mm_srli_si128(a, 8),
                 _mm_srli_si128(b, 8));
}

// Clipped half samples of one row of W outputs, as bytes.
template <int W>
inline __m128i HalfHRow(const uint8_t* s) {
  // The unsigned saturation of the pack does the clipping: a sum of 10710 rounds to 335 and
  // becomes 255, a sum of -2550 rounds to -80 and becomes 0. For W 4 and 8 the pack merely repeats
  // v, and the caller stores the low W bytes.
  if constexpr (W == 4) {
    const __m128i v = Round5(TapH4(s));
    return _mm_packus_epi16(v, v);
  } else if constexpr (W == 8) {
    const __m128i v = Round5(TapH8(s));
    return _mm_packus_epi16(v, v);
  } else {
    return _mm_packus_epi16(Round5(TapH8(s)), Round5(TapH8(s + 8)));
  }
}

constexpr int kT = 16;  // stride of the intermediate planes

// Horizontal half samples b of a W x h block.
template <int W>
ZEPH_DSP_KERNEL void HalfHSse2(const uint8_t* src, int ss, uint8_t* out, int os, int h) {
  for (int y = 0; y < h; ++y) StoreW<W>(out + y * os, HalfHRow<W>(src + y * ss));
}

// Vertical half samples h: a window of six rows per group of eight columns.
template <int W>
ZEPH_DSP_KERNEL void HalfVSse2(const uint8_t* src, int ss, uint8_t* out, int os, int h) {
  // Width 16 is done as two passes over columns of 8, width 4 as one group of 4, so that no load
  // goes past the right edge of the block.
  constexpr int kGroup = W < 8 ? W : 8;
  for (int g = 0; g < W; g += kGroup) {
    const uint8_t* s = src + g;
    auto row = [&](int y) { return Lo(LoadW<kGroup>(s + y * ss)); };
    // Rows -2 .. 2 are loaded before the loop and each output adds row y + 3, so a source row is
    // loaded and widened once per group although up to six outputs use it.
    __m128i r0 = row(-2), r1 = row(-1), r2 = row(0), r3 = row(1), r4 = row(2);
    for (int y = 0; y < h; ++y) {
      const __m128i r5 = row(y + 3);
      const __m128i v = Round5(TapSse2(r0, r1, r2, r3, r4, r5));
      StoreW<kGroup>(out + y * os + g, _mm_packus_epi16(v, v));
      // The window moves down one row; the order matters, since each register must be copied
      // before it is overwritten.
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  }
}

// Centre half samples j: unclipped horizontal sums of rows -2 .. h + 2, then
// the vertical six taps on them in 32 bits.
template <int W>
ZEPH_DSP_KERNEL void HalfCSse2(const uint8_t* src, int ss, uint8_t* out, int os, int h) {
  // Room for 16 + 5 rows, so h must not exceed 16; InterpolateLumaSse2 sends taller blocks
  // elsewhere. Row r of tmp holds the sums of source row r - 2.
  alignas(16) int16_t tmp[21 * kT];
  for (int y = -2; y < h + 3; ++y) {
    const uint8_t* s = src + y * ss;
    int16_t* t = tmp + (y + 2) * kT;
    if constexpr (W == 4) {
      // Only four sums are valid here, so only four are stored; lanes 4..7 of the row stay unset
      // and the second pass must not load them.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(t), TapH4(s));
    } else {
      for (int x = 0; x < W; x += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(t + x), TapH8(s + x));
    }
  }
  // Each constant holds two 16-bit weights, the low one first, to match the interleaved lanes (a,
  // b), (c, d), (e, f). pmaddwd then gives a - 5b, 20c + 20d and -5e + f as 32-bit values; 20 x
  // 10710 alone would overflow 16 bits.
  const __m128i k15 = _mm_set1_epi32(static_cast<int>(0xFFFB0001u));  // (1, -5)
  const __m128i k2020 = _mm_set1_epi32(0x00140014);                   // (20, 20)
  const __m128i k51 = _mm_set1_epi32(0x0001FFFB);                     // (-5, 1)
  const __m128i round = _mm_set1_epi32(512);
  for (int y = 0; y < h; ++y) {
    // Output y takes tmp rows y .. y + 5, which are source rows y - 2 .. y + 3. The first pass
    // neither rounds nor clips, so one rounding covers both: in a flat area of value v the sums
    // are 32v, then 1024v, and (1024v + 512) >> 10 gives v again.
    const int16_t* t = tmp + y * kT;
    __m128i res[2];
    for (int x = 0; x < W; x += 8) {
      auto at = [&](int r) {
        const __m128i* p = reinterpret_cast<const __m128i*>(t + r * kT + x);
        return W == 4 ? _mm_loadl_epi64(p) : _mm_load_si128(p);
      };
      const __m128i a = at(0), b = at(1), c = at(2), d = at(3), e = at(4), f = at(5);
      auto sum = [&](__m128i ab, __m128i cd, __m128i ef) {
        const __m128i s =
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(ab, k15), _mm_madd_epi16(cd, k2020)),
                          _mm_add_epi32(_mm_madd_epi16(ef, k51), round));
        return _mm_srai_epi32(s, 10);
      };
      // Interleaving splits the eight columns into 0..3 and 4..7, and the signed pack puts them
      // back in order. The shifted values lie within a few hundred of zero, so that pack loses
      // nothing; the clip to bytes comes with the unsigned pack below.
      const __m128i lo =
          sum(_mm_unpacklo_epi16(a, b), _mm_unpacklo_epi16(c, d), _mm_unpacklo_epi16(e, f));
      const __m128i hi =
          sum(_mm_unpackhi_epi16(a, b), _mm_unpackhi_epi16(c, d), _mm_unpackhi_epi16(e, f));
      res[x / 8] = _mm_packs_epi32(lo, hi);
    }
    if constexpr (W == 16) {
      Store16(out + y * os, _mm_packus_epi16(res[0], res[1]));
    } else {
      StoreW<W>(out + y * os, _mm_packus_epi16(res[0], res[0]));
    }
  }
}

// dst = mean of a and b, rows of W.
template <int W>
inline void Mean(const uint8_t* a, int as, const uint8_t* b, int bs, uint8_t* dst, int ds, int h) {
  // pavgb rounds up, (a + b + 1) >> 1, so 10 and 11 give 11.
  for (int y = 0; y < h; ++y)
    StoreW<W>(dst + y * ds, _mm_avg_epu8(LoadW<W>(a + y * as), LoadW<W>(b + y * bs)));
}

// Predicts one block at quarter-sample offset (dx, dy), each 0..3. An offset of 2 is a half
// sample; 1 and 3 average two neighbouring samples, and 3 takes the neighbour one column right or
// one row down. The tests run from special to general, and each relies on the earlier ones having
// returned.
template <int W>
ZEPH_DSP_KERNEL void Luma(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy, int h) {
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < h; ++y) StoreW<W>(dst + y * ds, LoadW<W>(src + y * ss));
    return;
  }
  // Intermediate planes of 16 rows at stride kT whatever W is, so h is at most 16 here too.
  alignas(16) uint8_t a[16 * kT], b[16 * kT];
  if (dy == 0) {  // a, b, c
    if (dx == 2) return HalfHSse2<W>(src, ss, dst, ds, h);
    HalfHSse2<W>(src, ss, a, kT, h);
    return Mean<W>(src + (dx == 1 ? 0 : 1), ss, a, kT, dst, ds, h);
  }
  if (dx == 0) {  // d, h, n
    if (dy == 2) return HalfVSse2<W>(src, ss, dst, ds, h);
    HalfVSse2<W>(src, ss, a, kT, h);
    return Mean<W>(src + (dy == 1 ? 0 : ss), ss, a, kT, dst, ds, h);
  }
  if (dx == 2) {  // f, j, q
    if (dy == 2) return HalfCSse2<W>(src, ss, dst, ds, h);
    HalfCSse2<W>(src, ss, a, kT, h);
    // The centre sample is averaged with the horizontal half sample above it (dy 1) or below it
    // (dy 3), the latter found by starting one row down.
    HalfHSse2<W>(src + (dy == 1 ? 0 : ss), ss, b, kT, h);
    return Mean<W>(b, kT, a, kT, dst, ds, h);
  }
  if (dy == 2) {  // i, k
    HalfCSse2<W>(src, ss, a, kT, h);
    HalfVSse2<W>(src + (dx == 1 ? 0 : 1), ss, b, kT, h);
    return Mean<W>(b, kT, a, kT, dst, ds, h);
  }
  // e, g, p, r: mean of a horizontal and a vertical half sample.
  HalfHSse2<W>(src + (dy == 1 ? 0 : ss), ss, a, kT, h);
  // Both offsets are odd here. For dx 3, dy 1 the horizontal half sample comes from the block's
  // own row and the vertical one from the column to the right.
  HalfVSse2<W>(src + (dx == 1 ? 0 : 1), ss, b, kT, h);
  Mean<W>(a, kT, b, kT, dst, ds, h);
}

template <int W>
ZEPH_DSP_KERNEL void Chroma(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy,
                            int h) {
  // Besides being quicker, the copy keeps to the block itself; the filter below loads W + 1
  // columns and h + 1 rows even where a weight is zero.
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < h; ++y) StoreW<W>(dst + y * ds, LoadW<W>(src + y * ss));
    return;
  }
  // The four weights sum to 64: dx 2, dy 4 gives 24, 8, 24, 8. The weighted sum is thus at most 64
  // x 255 + 32 = 16352, which fits a lane, and the shift by 6 returns it to sample range.
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i wc = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i wd = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  const __m128i r32 = _mm_set1_epi16(32);
  __m128i a = Lo(LoadW<W>(src)), b = Lo(LoadW<W>(src + 1));
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + (y + 1) * ss;
    const __m128i c = Lo(LoadW<W>(s)), d = Lo(LoadW<W>(s + 1));
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
    v = _mm_add_epi16(v, _mm_add_epi16(_mm_mullo_epi16(c, wc), _mm_mullo_epi16(d, wd)));
    v = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
    StoreW<W>(dst + y * ds, _mm_packus_epi16(v, v));
    // The lower row of this output is the upper row of the next, so each row is loaded and widened
    // once.
    a = c;
    b = d;
  }
}

// Weights the block in place: ((p x weight + round) >> log2_denom) + offset, clipped to bytes.
// With log2_denom 5, weight 40 and offset 3, a sample of 100 gives 4016 >> 5 = 125, then 128.
template <int W>
ZEPH_DSP_KERNEL void UniWeight(uint8_t* block, int stride, int log2_denom, int weight, int offset,
                               int h) {
  const __m128i vw = _mm_set1_epi16(static_cast<int16_t>(weight));
  // At log2_denom 0 there is nothing to round, and the test also avoids a shift by -1.
  const __m128i vr =
      _mm_set1_epi16(static_cast<int16_t>(log2_denom > 0 ? 1 << (log2_denom - 1) : 0));
  const __m128i vo = _mm_set1_epi16(static_cast<int16_t>(offset));
  const __m128i shift = _mm_cvtsi32_si128(log2_denom);
  auto weigh = [&](__m128i p) {
    return _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(p, vw), vr), shift), vo);
  };
  for (int y = 0; y < h; ++y) {
    uint8_t* p = block + y * stride;
    const __m128i v = LoadW<W>(p);
    if constexpr (W == 16) {
      StoreW<W>(p, _mm_packus_epi16(weigh(Lo(v)), weigh(Hi(v))));
    } else {
      const __m128i r = weigh(Lo(v));
      StoreW<W>(p, _mm_packus_epi16(r, r));
    }
  }
}

template <int W>
ZEPH_DSP_KERNEL void BiWeight(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int sp,
                              int dp, int log2_denom, int w0, int o0, int w1, int o1, int h) {
  // w0 goes in the low half and w1 in the high half, matching the interleaved samples (a, b). The
  // casts to uint16_t stop the sign bits of a negative w0 from spilling into w1.
  const __m128i vw =
      _mm_set1_epi32(static_cast<int>((uint32_t(uint16_t(w1)) << 16) | uint16_t(w0)));
  // Rounding is half of the divisor 2^(log2_denom + 1), and the two offsets are averaged rounding
  // up. With log2_denom 5, both weights 32 and no offsets, samples 100 and 101 give (6432 + 32) >>
  // 6 = 101.
  const __m128i vr = _mm_set1_epi32(1 << log2_denom);
  const __m128i vo = _mm_set1_epi32((o0 + o1 + 1) >> 1);
  const __m128i shift = _mm_cvtsi32_si128(log2_denom + 1);
  auto weigh = [&](__m128i a, __m128i b) {  // eight 16-bit samples of each
    auto half = [&](__m128i ab) {
      return _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(ab, vw), vr), shift), vo);
    };
    // Saturating to 16 bits first does not alter the final clip: a value beyond that range still
    // ends as 0 or 255.
    return _mm_packs_epi32(half(_mm_unpacklo_epi16(a, b)), half(_mm_unpackhi_epi16(a, b)));
  };
  for (int y = 0; y < h; ++y) {
    const __m128i a = LoadW<W>(src0 + y * sp), b = LoadW<W>(src1 + y * sp);
    if constexpr (W == 16) {
      StoreW<W>(dst + y * dp, _mm_packus_epi16(weigh(Lo(a), Lo(b)), weigh(Hi(a), Hi(b))));
    } else {
      const __m128i r = weigh(Lo(a), Lo(b));
      StoreW<W>(dst + y * dp, _mm_packus_epi16(r, r));
    }
  }
}

inline bool InInt8(int v) { return v >= -128 && v <= 127; }
inline bool InInt16(int v) { return v >= -32768 && v <= 32767; }

}  // namespace

void InterpolateLumaSse2(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy, int w,
                         int h) {
  // The kernels' intermediate buffers hold 16 output rows, so this test must come before any of
  // them is called.
  if (h > 16) return InterpolateLumaPlain(src, ss, dst, ds, dx, dy, w, h);
  switch (w) {
    case 4:
      return Luma<4>(src, ss, dst, ds, dx, dy, h);
    case 8:
      return Luma<8>(src, ss, dst, ds, dx, dy, h);
    case 16:
      return Luma<16>(src, ss, dst, ds, dx, dy, h);
    default:
      return InterpolateLumaPlain(src, ss, dst, ds, dx, dy, w, h);
  }
}

void InterpolateChromaSse2(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy, int w,
                           int h) {
  // Chroma keeps no intermediate plane, so height needs no limit here.
  if (w == 4) return Chroma<4>(src, ss, dst, ds, dx, dy, h);
  if (w == 8) return Chroma<8>(src, ss, dst, ds, dx, dy, h);
  InterpolateChromaPlain(src, ss, dst, ds, dx, dy, w, h);
}

void UniDirWeightBlockSse2(uint8_t* block, int stride, int log2_denom, int weight, int offset,
                           int w, int h) {
  // 16-bit lanes hold every value for weights and offsets of 8 bits.
  if (log2_denom >= 0 && log2_denom <= 7 && InInt8(weight) && InInt8(offset)) {
    // The extremes just fit: 255 x -128 - 128 is -32768 at log2_denom 0. Wider weights or offsets,
    // and other widths, fall through to the plain form.
    if (w == 4) return UniWeight<4>(block, stride, log2_denom, weight, offset, h);
    if (w == 8) return UniWeight<8>(block, stride, log2_denom, weight, offset, h);
    if (w == 16) return UniWeight<16>(block, stride, log2_denom, weight, offset, h);
  }
  UniDirWeightBlockPlain(block, stride, log2_denom, weight, offset, w, h);
}

void BiDirWeightBlockSse2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int sp, int dp,
                          int log2_denom, int w0, int o0, int w1, int o1, int w, int h) {
  // pmaddwd takes 16-bit factors, so a weight outside that range would be truncated when packed
  // into the pair; such calls go to the plain form.
  if (log2_denom >= 0 && log2_denom <= 7 && InInt16(w0) && InInt16(w1) && InInt16(o0) &&
      InInt16(o1)) {
    if (w == 4) return BiWeight<4>(src0, src1, dst, sp, dp, log2_denom, w0, o0, w1, o1, h);
    if (w == 8) return BiWeight<8>(src0, src1, dst, sp, dp, log2_denom, w0, o0, w1, o1, h);
    if (w == 16) return BiWeight<16>(src0, src1, dst, sp, dp, log2_denom, w0, o0, w1, o1, h);
  }
  BiDirWeightBlockPlain(src0, src1, dst, sp, dp, log2_denom, w0, o0, w1, o1, w, h);
}

void AverageBlockSse2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int w, int h, int p0,
                      int p1, int dp) {
  // The same rounding mean as in luma prediction, with a separate pitch for each source. Note that
  // the plain form takes its arguments in the same order as this function, while Mean puts each
  // pitch after its pointer.
  if (w == 4) return Mean<4>(src0, p0, src1, p1, dst, dp, h);
  if (w == 8) return Mean<8>(src0, p0, src1, p1, dst, dp, h);
  if (w == 16) return Mean<16>(src0, p0, src1, p1, dst, dp, h);
  AverageBlockPlain(src0, src1, dst, w, h, p0, p1, dp);
}

}  // namespace zeph::ipp

#endif
