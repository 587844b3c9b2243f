// SSE2 forms of the deblocking edge filters: eight lines at a time in 16-bit
// lanes, so every intermediate value is exact; rows of a vertical edge are
// transposed into columns and back.
#include "platform/ipp/h264_deblock_simd.h"

#ifdef ZEPH_IPP_DEBLOCK_SSE2
#include <emmintrin.h>

#include <cstring>

#include "platform/ipp/h264_deblock_columns.h"

namespace zeph::ipp {
namespace {

using deblock::LoadLumaColumns;
using deblock::StoreLumaColumns;

// Filters luma and chroma block edges with nothing newer than SSE2, building absolute difference,
// blend and zero-extension from simpler instructions. The luma path loads sixteen lines as byte
// columns, splits them into two groups of eight 16-bit lanes, filters each group and packs them
// together again before storing. The chroma path handles the eight lines of one plane in a single
// group and writes back only p0 and q0. In both, the weak and strong results are computed side by
// side and masks choose per line. Nothing is kept between calls.
inline __m128i Abs(__m128i a, __m128i b) {
  return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}
// SSE2 has no blend instruction, so the two sides are masked and merged. This needs each mask lane
// to be all ones or all zeros; a partial mask would mix bits of a and b.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Clamp(__m128i x, __m128i lo, __m128i hi) {
  return _mm_min_epi16(_mm_max_epi16(x, lo), hi);
}

// Eight lines of a luma edge in 16-bit lanes; bs and tc0 per lane. Writes the
// filtered p2..q2 back into the lanes.
struct LumaLanes {
  // FilterLuma16 fills this by position, so the order must stay p3 to q3.
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

inline void FilterLuma8(LumaLanes& l, __m128i bs, __m128i tc0, __m128i alpha, __m128i beta) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  const __m128i d0 = Abs(l.p0, l.q0);
  // The four conditions are joined into one mask: non-zero strength, the step across the edge
  // under alpha, and the step next to it on each side under beta. With beta 4, a difference of 3
  // passes and 4 does not.
  __m128i on = _mm_cmpgt_epi16(bs, zero);
  on = _mm_and_si128(on, _mm_cmplt_epi16(d0, alpha));
  on = _mm_and_si128(on, _mm_cmplt_epi16(Abs(l.p1, l.p0), beta));
  on = _mm_and_si128(on, _mm_cmplt_epi16(Abs(l.q1, l.q0), beta));
  // Lanes are left as they came when no line qualifies. The test covers this group of eight only;
  // the other group decides for itself.
  if (_mm_movemask_epi8(on) == 0) return;
  const __m128i ap = _mm_cmplt_epi16(Abs(l.p2, l.p0), beta);
  const __m128i aq = _mm_cmplt_epi16(Abs(l.q2, l.q0), beta);
  const __m128i strong4 = _mm_cmpgt_epi16(bs, _mm_set1_epi16(3));

  // bS below 4.
  const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
  // Compare masks count as -1, so each smooth side has widened tc by one: tc0 1 with only ap true
  // gives limits of -2 and 2.
  const __m128i ntc = _mm_sub_epi16(zero, tc);
  __m128i delta =
      _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(l.q0, l.p0), 2), _mm_sub_epi16(l.p1, l.q1));
  // The 4 rounds before the arithmetic shift, which keeps the sign. A step from p0 80 to q0 90
  // with p1 80 and q1 90 gives (40 - 10 + 4) >> 3 = 4, cut to 2 if tc is 2, so the edge becomes 82
  // and 88.
  delta = Clamp(_mm_srai_epi16(_mm_add_epi16(delta, four), 3), ntc, tc);
  // No clip to 0..255 is done here; the unsigned saturating pack after the filter does it.
  const __m128i np0 = _mm_add_epi16(l.p0, delta);
  const __m128i nq0 = _mm_sub_epi16(l.q0, delta);
  const __m128i avg = _mm_avg_epu16(l.p0, l.q0);
  const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
  const __m128i dp1 =
      _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(l.p2, avg), _mm_add_epi16(l.p1, l.p1)), 1);
  const __m128i dq1 =
      _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(l.q2, avg), _mm_add_epi16(l.q1, l.q1)), 1);
  // p1 is adjusted only on a smooth p side, by at most tc0. With tc0 0 it doesn't move, though p0
  // still may by up to tc.
  const __m128i np1 = Select(ap, _mm_add_epi16(l.p1, Clamp(dp1, ntc0, tc0)), l.p1);
  const __m128i nq1 = Select(aq, _mm_add_epi16(l.q1, Clamp(dq1, ntc0, tc0)), l.q1);

  // bS 4.
  const __m128i strong = _mm_cmplt_epi16(d0, _mm_add_epi16(_mm_srai_epi16(alpha, 2), two));
  // ap and aq serve both filters: they widen tc in the weak one and, together with a step under
  // alpha / 4 + 2, open the long form of the strong one.
  const __m128i sp = _mm_and_si128(ap, strong), sq = _mm_and_si128(aq, strong);
  const __m128i p0q0 = _mm_add_epi16(l.p0, l.q0);
  // p side: (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, (p2 + p1 + p0 + q0 + 2) >> 2,
  // (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3; else (2p1 + p0 + q1 + 2) >> 2.
  const __m128i p_sum = _mm_add_epi16(_mm_add_epi16(l.p2, l.p1), p0q0);
  // For a flat 60 against a flat 68, p_sum is 248. sp0 is 508 >> 3 = 63, sp1 250 >> 2 = 62 and sp2
  // 492 >> 3 = 61, so the p side climbs 60 61 62 63.
  const __m128i sp0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(p_sum, _mm_add_epi16(l.p1, p0q0)), _mm_add_epi16(l.q1, four)), 3);
  const __m128i sp1 = _mm_srai_epi16(_mm_add_epi16(p_sum, two), 2);
  const __m128i sp2 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l.p3, l.p3), _mm_add_epi16(l.p2, l.p2)),
                    _mm_add_epi16(p_sum, four)),
      3);
  const __m128i wp0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l.p1, l.p1), _mm_add_epi16(l.p0, l.q1)), two), 2);
  const __m128i q_sum = _mm_add_epi16(_mm_add_epi16(l.q2, l.q1), p0q0);
  // The mirror of the p side. In the same example q_sum is 264, and q0, q1, q2 become 65, 66, 67
  // in front of the unchanged 68.
  const __m128i sq0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(q_sum, _mm_add_epi16(l.q1, p0q0)), _mm_add_epi16(l.p1, four)), 3);
  const __m128i sq1 = _mm_srai_epi16(_mm_add_epi16(q_sum, two), 2);
  const __m128i sq2 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l.q3, l.q3), _mm_add_epi16(l.q2, l.q2)),
                    _mm_add_epi16(q_sum, four)),
      3);
  const __m128i wq0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l.q1, l.q1), _mm_add_epi16(l.q0, l.p1)), two), 2);

  const __m128i on4 = _mm_and_si128(on, strong4), on3 = _mm_andnot_si128(strong4, on);
  // p2 and q2 change only in the long strong form. These writes have to come last, since the
  // formulas above need the unfiltered samples.
  l.p2 = Select(_mm_and_si128(on4, sp), sp2, l.p2);
  l.q2 = Select(_mm_and_si128(on4, sq), sq2, l.q2);
  l.p1 = Select(on4, Select(sp, sp1, l.p1), Select(on3, np1, l.p1));
  l.q1 = Select(on4, Select(sq, sq1, l.q1), Select(on3, nq1, l.q1));
  // p0 changes in every filtered lane: long or short strong form at bS 4, clipped delta below it,
  // the old sample where the line is off.
  l.p0 = Select(on4, Select(sp, sp0, wp0), Select(on3, np0, l.p0));
  l.q0 = Select(on4, Select(sq, sq0, wq0), Select(on3, nq0, l.q0));
}

// Per-line strengths and clipping values: each of the four values repeated
// for `repeat` lines, as 16 bytes.
inline __m128i Spread4(const void* v, int repeat) {
  uint32_t w;
  std::memcpy(&w, v, 4);
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(w));
  x = _mm_unpacklo_epi8(x, x);  // each value twice
  // For luma each value covers four lines and fills all 16 bytes. With repeat 2 only the low 8
  // bytes hold values, which is all that the eight chroma lines need.
  if (repeat == 4) x = _mm_unpacklo_epi16(x, x);
  return x;
}

// Interleaving with zero bytes widens without sign, so samples above 127 stay positive in the
// 16-bit compares.
inline __m128i Lo16(__m128i x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }
inline __m128i Hi16(__m128i x) { return _mm_unpackhi_epi8(x, _mm_setzero_si128()); }

// Filters 16 lines given as 16-byte columns p3..q3; answers the columns.
inline void FilterLuma16(__m128i c[8], __m128i bs8, __m128i tc8, __m128i alpha, __m128i beta) {
  LumaLanes lo{Lo16(c[0]), Lo16(c[1]), Lo16(c[2]), Lo16(c[3]),
               Lo16(c[4]), Lo16(c[5]), Lo16(c[6]), Lo16(c[7])};
  LumaLanes hi{Hi16(c[0]), Hi16(c[1]), Hi16(c[2]), Hi16(c[3]),
               Hi16(c[4]), Hi16(c[5]), Hi16(c[6]), Hi16(c[7])};
  FilterLuma8(lo, Lo16(bs8), Lo16(tc8), alpha, beta);
  FilterLuma8(hi, Hi16(bs8), Hi16(tc8), alpha, beta);
  // Packing lo before hi restores the line order and saturates to 0..255. c[0] and c[7] are left
  // alone, as the store for a vertical edge still reads them.
  c[1] = _mm_packus_epi16(lo.p2, hi.p2);
  c[2] = _mm_packus_epi16(lo.p1, hi.p1);
  c[3] = _mm_packus_epi16(lo.p0, hi.p0);
  c[4] = _mm_packus_epi16(lo.q0, hi.q0);
  c[5] = _mm_packus_epi16(lo.q1, hi.q1);
  c[6] = _mm_packus_epi16(lo.q2, hi.q2);
}

inline bool AllZero(const uint8_t bs[4]) {
  uint32_t w;
  std::memcpy(&w, bs, 4);
  return w == 0;
}

// Eight lines of a chroma edge: p1 p0 q0 q1 in 16-bit lanes; answers p0, q0.
inline void FilterChroma8(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i bs, __m128i tc0,
                          __m128i alpha, __m128i beta) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  __m128i on = _mm_cmpgt_epi16(bs, zero);
  on = _mm_and_si128(on, _mm_cmplt_epi16(Abs(p0, q0), alpha));
  on = _mm_and_si128(on, _mm_cmplt_epi16(Abs(p1, p0), beta));
  on = _mm_and_si128(on, _mm_cmplt_epi16(Abs(q1, q0), beta));
  const __m128i strong4 = _mm_cmpgt_epi16(bs, _mm_set1_epi16(3));
  // The chroma limit is one above tc0, with no smoothness test, so tc0 0 still allows a change of
  // 1.
  const __m128i tc = _mm_add_epi16(tc0, _mm_set1_epi16(1));
  __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
  delta = Clamp(_mm_srai_epi16(_mm_add_epi16(delta, four), 3), _mm_sub_epi16(zero, tc), tc);
  const __m128i np0 = _mm_add_epi16(p0, delta), nq0 = _mm_sub_epi16(q0, delta);
  const __m128i wp0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p1, p1), _mm_add_epi16(p0, q1)), two), 2);
  const __m128i wq0 = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q1, q1), _mm_add_epi16(q0, p1)), two), 2);
  // Both results exist for every lane; the inner choice is by strength, the outer one keeps
  // samples of lines that are off.
  p0 = Select(on, Select(strong4, wp0, np0), p0);
  q0 = Select(on, Select(strong4, wq0, nq0), q0);
}

}  // namespace

void FilterLumaEdgeSse2(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                        int beta, const int8_t tc0[4]) {
  if (AllZero(bs)) return;
  // The column loaders handle only a stride of 1 in one of the two directions, so other layouts go
  // line by line through the plain form.
  if (along != 1 && across != 1) {
    FilterLumaEdgePlain(q0, across, along, bs, alpha, beta, tc0);
    return;
  }
  const __m128i bs8 = Spread4(bs, 4), tc8 = Spread4(tc0, 4);
  const __m128i va = _mm_set1_epi16(static_cast<int16_t>(alpha));
  const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(beta));
  __m128i c[8];
  LoadLumaColumns(q0, across, along, c);
  FilterLuma16(c, bs8, tc8, va, vb);
  StoreLumaColumns(q0, across, along, c);
}

void FilterChromaEdgeSse2(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                          int beta, const int8_t tc0[4]) {
  if (AllZero(bs)) return;
  if (along != 1 && across != 1) {
    FilterChromaEdgePlain(q0, across, along, bs, alpha, beta, tc0);
    return;
  }
  const __m128i bs8 = Lo16(Spread4(bs, 2)), tc8 = Lo16(Spread4(tc0, 2));
  const __m128i va = _mm_set1_epi16(static_cast<int16_t>(alpha));
  const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(beta));
  if (along == 1) {
    // Loads the eight samples of row i counted from the edge, so -1 is p0 and 0 is q0.
    auto load = [&](int i) {
      return Lo16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + i * across)));
    };
    __m128i p0 = load(-1), qq0 = load(0);
    FilterChroma8(load(-2), p0, qq0, load(1), bs8, tc8, va, vb);
    // The register is packed with itself because only the low 8 bytes are stored.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 - across), _mm_packus_epi16(p0, p0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0), _mm_packus_epi16(qq0, qq0));
    return;
  }
  // A vertical edge: eight rows of p1 p0 q0 q1.
  uint8_t* base = q0 - 2;
  __m128i a[4];
  for (int i = 0; i < 4; ++i) {
    uint32_t w0, w1;
    std::memcpy(&w0, base + (2 * i) * along, 4);
    std::memcpy(&w1, base + (2 * i + 1) * along, 4);
    a[i] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(w0)),
                             _mm_cvtsi32_si128(static_cast<int>(w1)));
  }
  const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]);  // rows 0..3: samples 0..3
  const __m128i b1 = _mm_unpacklo_epi16(a[2], a[3]);  // rows 4..7
  const __m128i c01 = _mm_unpacklo_epi32(b0, b1);     // p1 (rows 0..7), p0
  const __m128i c23 = _mm_unpackhi_epi32(b0, b1);     // q0, q1
  // Each transposed register holds two columns: p1 and p0 in c01, q0 and q1 in c23. The low half
  // is widened directly, while p0 must first be shifted down.
  __m128i p0 = Lo16(_mm_srli_si128(c01, 8)), qq0 = Lo16(c23);
  FilterChroma8(Lo16(c01), p0, qq0, Hi16(c23), bs8, tc8, va, vb);
  const __m128i pq = _mm_unpacklo_epi8(_mm_packus_epi16(p0, p0), _mm_packus_epi16(qq0, qq0));
  alignas(16) uint8_t pairs[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs), pq);
  // base + 1 is p0's place, so each row gets its new p0 and q0 as one pair and the outer samples
  // aren't rewritten.
  for (int i = 0; i < 8; ++i) std::memcpy(base + 1 + i * along, pairs + 2 * i, 2);
}

}  // namespace zeph::ipp

#endif
