// AVX2 form of the luma edge filter: all sixteen lines at once in 16-bit lanes
// of 256-bit registers, the same arithmetic as the SSE2 form's eight.
#include "platform/ipp/h264_deblock_simd.h"

#ifdef ZEPH_IPP_DEBLOCK_AVX2
#include <immintrin.h>

#include <cstring>

#include "platform/ipp/h264_deblock_columns.h"

#define ZEPH_AVX2 __attribute__((target("avx2")))

namespace zeph::ipp {
namespace {

ZEPH_AVX2 inline __m256i Abs256(__m256i a, __m256i b) {
  return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}
ZEPH_AVX2 inline __m256i Select256(__m256i mask, __m256i a, __m256i b) {
  return _mm256_blendv_epi8(b, a, mask);
}
ZEPH_AVX2 inline __m256i Clamp256(__m256i x, __m256i lo, __m256i hi) {
  return _mm256_min_epi16(_mm256_max_epi16(x, lo), hi);
}

struct Lanes {
  __m256i p3, p2, p1, p0, q0, q1, q2, q3;
};

ZEPH_AVX2 inline void FilterLuma(Lanes& l, __m256i bs, __m256i tc0, __m256i alpha, __m256i beta) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
  const __m256i d0 = Abs256(l.p0, l.q0);
  __m256i on = _mm256_cmpgt_epi16(bs, zero);
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(alpha, d0));
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(beta, Abs256(l.p1, l.p0)));
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(beta, Abs256(l.q1, l.q0)));
  if (_mm256_movemask_epi8(on) == 0) return;
  const __m256i ap = _mm256_cmpgt_epi16(beta, Abs256(l.p2, l.p0));
  const __m256i aq = _mm256_cmpgt_epi16(beta, Abs256(l.q2, l.q0));
  const __m256i strong4 = _mm256_cmpgt_epi16(bs, _mm256_set1_epi16(3));

  // bS below 4.
  const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
  const __m256i ntc = _mm256_sub_epi16(zero, tc);
  __m256i delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(l.q0, l.p0), 2),
                                   _mm256_sub_epi16(l.p1, l.q1));
  delta = Clamp256(_mm256_srai_epi16(_mm256_add_epi16(delta, four), 3), ntc, tc);
  const __m256i np0 = _mm256_add_epi16(l.p0, delta);
  const __m256i nq0 = _mm256_sub_epi16(l.q0, delta);
  const __m256i avg = _mm256_avg_epu16(l.p0, l.q0);
  const __m256i ntc0 = _mm256_sub_epi16(zero, tc0);
  const __m256i dp1 = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_add_epi16(l.p2, avg), _mm256_add_epi16(l.p1, l.p1)), 1);
  const __m256i dq1 = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_add_epi16(l.q2, avg), _mm256_add_epi16(l.q1, l.q1)), 1);
  const __m256i np1 = Select256(ap, _mm256_add_epi16(l.p1, Clamp256(dp1, ntc0, tc0)), l.p1);
  const __m256i nq1 = Select256(aq, _mm256_add_epi16(l.q1, Clamp256(dq1, ntc0, tc0)), l.q1);

  // bS 4.
  const __m256i strong = _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_srai_epi16(alpha, 2), two), d0);
  const __m256i sp = _mm256_and_si256(ap, strong), sq = _mm256_and_si256(aq, strong);
  const __m256i p0q0 = _mm256_add_epi16(l.p0, l.q0);
  const __m256i p_sum = _mm256_add_epi16(_mm256_add_epi16(l.p2, l.p1), p0q0);
  const __m256i sp0 =
      _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p_sum, _mm256_add_epi16(l.p1, p0q0)),
                                         _mm256_add_epi16(l.q1, four)),
                        3);
  const __m256i sp1 = _mm256_srai_epi16(_mm256_add_epi16(p_sum, two), 2);
  const __m256i sp2 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(l.p3, l.p3), _mm256_add_epi16(l.p2, l.p2)),
                       _mm256_add_epi16(p_sum, four)),
      3);
  const __m256i wp0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(l.p1, l.p1), _mm256_add_epi16(l.p0, l.q1)),
                       two),
      2);
  const __m256i q_sum = _mm256_add_epi16(_mm256_add_epi16(l.q2, l.q1), p0q0);
  const __m256i sq0 =
      _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q_sum, _mm256_add_epi16(l.q1, p0q0)),
                                         _mm256_add_epi16(l.p1, four)),
                        3);
  const __m256i sq1 = _mm256_srai_epi16(_mm256_add_epi16(q_sum, two), 2);
  const __m256i sq2 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(l.q3, l.q3), _mm256_add_epi16(l.q2, l.q2)),
                       _mm256_add_epi16(q_sum, four)),
      3);
  const __m256i wq0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(l.q1, l.q1), _mm256_add_epi16(l.q0, l.p1)),
                       two),
      2);

  const __m256i on4 = _mm256_and_si256(on, strong4), on3 = _mm256_andnot_si256(strong4, on);
  l.p2 = Select256(_mm256_and_si256(on4, sp), sp2, l.p2);
  l.q2 = Select256(_mm256_and_si256(on4, sq), sq2, l.q2);
  l.p1 = Select256(on4, Select256(sp, sp1, l.p1), Select256(on3, np1, l.p1));
  l.q1 = Select256(on4, Select256(sq, sq1, l.q1), Select256(on3, nq1, l.q1));
  l.p0 = Select256(on4, Select256(sp, sp0, wp0), Select256(on3, np0, l.p0));
  l.q0 = Select256(on4, Select256(sq, sq0, wq0), Select256(on3, nq0, l.q0));
}

// Each of the four values for four lines, as sixteen 16-bit lanes.
ZEPH_AVX2 inline __m256i Spread(const void* v) {
  uint32_t w;
  std::memcpy(&w, v, 4);
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(w));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);
  return _mm256_cvtepu8_epi16(x);
}

ZEPH_AVX2 inline __m256i Widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }
ZEPH_AVX2 inline __m128i Narrow(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

}  // namespace

ZEPH_AVX2 void FilterLumaEdgeAvx2(uint8_t* q0, int across, int along, const uint8_t bs[4],
                                  int alpha, int beta, const int8_t tc0[4]) {
  uint32_t any;
  std::memcpy(&any, bs, 4);
  if (!any) return;
  if (along != 1 && across != 1) {
    FilterLumaEdgePlain(q0, across, along, bs, alpha, beta, tc0);
    return;
  }
  __m128i c[8];
  deblock::LoadLumaColumns(q0, across, along, c);
  Lanes l{Widen(c[0]), Widen(c[1]), Widen(c[2]), Widen(c[3]),
          Widen(c[4]), Widen(c[5]), Widen(c[6]), Widen(c[7])};
  FilterLuma(l, Spread(bs), Spread(tc0), _mm256_set1_epi16(static_cast<int16_t>(alpha)),
             _mm256_set1_epi16(static_cast<int16_t>(beta)));
  c[1] = Narrow(l.p2);
  c[2] = Narrow(l.p1);
  c[3] = Narrow(l.p0);
  c[4] = Narrow(l.q0);
  c[5] = Narrow(l.q1);
  c[6] = Narrow(l.q2);
  deblock::StoreLumaColumns(q0, across, along, c);
}

}  // namespace zeph::ipp

#endif

#undef ZEPH_AVX2
