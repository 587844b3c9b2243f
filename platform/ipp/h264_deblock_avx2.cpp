// AVX2 form of the luma edge filter: all sixteen lines at once in 16-bit lanes
// of 256-bit registers, the same arithmetic as the SSE2 form's eight.
#include "platform/ipp/h264_deblock_simd.h"

#ifdef ZEPH_IPP_DEBLOCK_AVX2
#include <immintrin.h>

#include <cstring>

#include "platform/ipp/h264_deblock_columns.h"

// Smooths block edges by computing the weak and the strong filter for all lines at once and
// choosing between them per lane with compare masks, so no line needs its own branch. Both entry
// points return early when the four strengths are zero and hand strides the loaders can't take to
// the plain form. Otherwise samples are loaded as columns, widened to 16 bits, filtered, narrowed
// with saturation and stored. Luma fills the sixteen lanes with one edge; chroma puts Cb in the
// low eight and Cr in the high eight. The target attribute enables AVX2 function by function, so
// callers must have checked the processor first.
#define ZEPH_AVX2 __attribute__((target("avx2")))

namespace zeph::ipp {
namespace {

// Two samples differ by at most 255, so the 16-bit subtraction can't wrap.
ZEPH_AVX2 inline __m256i Abs256(__m256i a, __m256i b) {
  return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}
// The blend takes its second operand where the mask is set, hence b before a. Masks must be all
// ones or all zeros per lane, as the compares give, because the blend tests each byte's top bit on
// its own.
ZEPH_AVX2 inline __m256i Select256(__m256i mask, __m256i a, __m256i b) {
  return _mm256_blendv_epi8(b, a, mask);
}
ZEPH_AVX2 inline __m256i Clamp256(__m256i x, __m256i lo, __m256i hi) {
  return _mm256_min_epi16(_mm256_max_epi16(x, lo), hi);
}

// Lane i of each member belongs to line i of the edge. p3 and q3 are read by the strong filter but
// not changed.
struct Lanes {
  __m256i p3, p2, p1, p0, q0, q1, q2, q3;
};

ZEPH_AVX2 inline void FilterLuma(Lanes& l, __m256i bs, __m256i tc0, __m256i alpha, __m256i beta) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
  const __m256i d0 = Abs256(l.p0, l.q0);
  // A lane is filtered only if bS is non-zero, |p0 - q0| < alpha, and both |p1 - p0| and |q1 - q0|
  // are < beta. The limits come first because the compare is greater-than; equality leaves the
  // line alone.
  __m256i on = _mm256_cmpgt_epi16(bs, zero);
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(alpha, d0));
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(beta, Abs256(l.p1, l.p0)));
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(beta, Abs256(l.q1, l.q0)));
  // With no lane to filter, the members stay as loaded and the caller writes the same samples
  // back.
  if (_mm256_movemask_epi8(on) == 0) return;
  const __m256i ap = _mm256_cmpgt_epi16(beta, Abs256(l.p2, l.p0));
  const __m256i aq = _mm256_cmpgt_epi16(beta, Abs256(l.q2, l.q0));
  const __m256i strong4 = _mm256_cmpgt_epi16(bs, _mm256_set1_epi16(3));

  // bS below 4.
  const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
  // A true mask is -1, so subtracting ap and aq added one to tc0 for each smooth side: tc0 2 with
  // both sides smooth gives tc 4.
  const __m256i ntc = _mm256_sub_epi16(zero, tc);
  // With p1 60, p0 62, q0 70, q1 72 this is 4 * 8 - 12 = 20; adding 4 and shifting by 3 gives 3.
  // Within tc 4 it stands, and p0 becomes 65, q0 67.
  __m256i delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(l.q0, l.p0), 2),
                                   _mm256_sub_epi16(l.p1, l.q1));
  delta = Clamp256(_mm256_srai_epi16(_mm256_add_epi16(delta, four), 3), ntc, tc);
  // The result can leave the sample range by a little, such as 255 + 1; the saturating pack in
  // Narrow brings it back to 255.
  const __m256i np0 = _mm256_add_epi16(l.p0, delta);
  const __m256i nq0 = _mm256_sub_epi16(l.q0, delta);
  const __m256i avg = _mm256_avg_epu16(l.p0, l.q0);
  const __m256i ntc0 = _mm256_sub_epi16(zero, tc0);
  // Half of p2 + avg - 2 * p1, where avg is the rounded-up mean of p0 and q0. With p2 58, p1 60,
  // p0 62, q0 70: avg is 66, and (58 + 66 - 120) >> 1 = 2.
  const __m256i dp1 = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_add_epi16(l.p2, avg), _mm256_add_epi16(l.p1, l.p1)), 1);
  const __m256i dq1 = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_add_epi16(l.q2, avg), _mm256_add_epi16(l.q1, l.q1)), 1);
  // p1 moves only where p2 is close to p0, and its limit is the plain tc0, not the raised tc used
  // for p0 and q0.
  const __m256i np1 = Select256(ap, _mm256_add_epi16(l.p1, Clamp256(dp1, ntc0, tc0)), l.p1);
  const __m256i nq1 = Select256(aq, _mm256_add_epi16(l.q1, Clamp256(dq1, ntc0, tc0)), l.q1);

  // bS 4.
  const __m256i strong = _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_srai_epi16(alpha, 2), two), d0);
  // The long filter needs a smooth side and a small step: alpha 40 allows d0 up to 11, since 40 /
  // 4 + 2 = 12. Each side decides for itself, so p may take the long filter while q takes the
  // short one.
  const __m256i sp = _mm256_and_si256(ap, strong), sq = _mm256_and_si256(aq, strong);
  const __m256i p0q0 = _mm256_add_epi16(l.p0, l.q0);
  // p2 + p1 + p0 + q0 is common to the three long p formulas; each adds its remaining terms and
  // rounding. The largest total is 8 * 255 + 4 = 2044, well inside a 16-bit lane.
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
  // The short strong filter, (2 * p1 + p0 + q1 + 2) >> 2, which changes p0 alone on this side.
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

  // The two masks never overlap: on4 marks filtered lanes of strength 4, on3 those of strength 1
  // to 3. The and-not inverts its first operand.
  const __m256i on4 = _mm256_and_si256(on, strong4), on3 = _mm256_andnot_si256(strong4, on);
  // All candidates were computed from the unfiltered samples above, so the members may be
  // overwritten only from here on.
  l.p2 = Select256(_mm256_and_si256(on4, sp), sp2, l.p2);
  l.q2 = Select256(_mm256_and_si256(on4, sq), sq2, l.q2);
  l.p1 = Select256(on4, Select256(sp, sp1, l.p1), Select256(on3, np1, l.p1));
  l.q1 = Select256(on4, Select256(sq, sq1, l.q1), Select256(on3, nq1, l.q1));
  l.p0 = Select256(on4, Select256(sp, sp0, wp0), Select256(on3, np0, l.p0));
  l.q0 = Select256(on4, Select256(sq, sq0, wq0), Select256(on3, nq0, l.q0));
}

// Each of the four values for four lines, as sixteen 16-bit lanes.
ZEPH_AVX2 inline __m256i Spread(const void* v) {
  // Copying through an integer reads exactly four bytes with no alignment demand.
  uint32_t w;
  std::memcpy(&w, v, 4);
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(w));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);
  // Bytes a b c d have become aaaabbbbccccdddd, and each is zero-extended, so tc0 entries are
  // taken as non-negative.
  return _mm256_cvtepu8_epi16(x);
}

ZEPH_AVX2 inline __m256i Widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }
// The 256-bit pack works within each half and would mix up the line order, so the halves are
// packed as two 128-bit registers. Values outside 0..255 saturate.
ZEPH_AVX2 inline __m128i Narrow(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Sixteen lines of chroma edges in 16-bit lanes (p1 p0 q0 q1); answers p0 and
// q0. bs, tc0, alpha and beta per lane.
ZEPH_AVX2 inline void FilterChroma(__m256i p1, __m256i& p0, __m256i& q0, __m256i q1, __m256i bs,
                                   __m256i tc0, __m256i alpha, __m256i beta) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
  __m256i on = _mm256_cmpgt_epi16(bs, zero);
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(alpha, Abs256(p0, q0)));
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(beta, Abs256(p1, p0)));
  on = _mm256_and_si256(on, _mm256_cmpgt_epi16(beta, Abs256(q1, q0)));
  const __m256i strong4 = _mm256_cmpgt_epi16(bs, _mm256_set1_epi16(3));
  // Chroma has no p2 or q2 test, so the limit is tc0 + 1 in each lane.
  const __m256i tc = _mm256_add_epi16(tc0, _mm256_set1_epi16(1));
  __m256i delta =
      _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
  delta =
      Clamp256(_mm256_srai_epi16(_mm256_add_epi16(delta, four), 3), _mm256_sub_epi16(zero, tc), tc);
  const __m256i np0 = _mm256_add_epi16(p0, delta), nq0 = _mm256_sub_epi16(q0, delta);
  const __m256i wp0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(p1, p1), _mm256_add_epi16(p0, q1)), two),
      2);
  const __m256i wq0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(q1, q1), _mm256_add_epi16(q0, p1)), two),
      2);
  // Lanes outside the on mask keep their sample; the others take the strong result for bS 4 and
  // the clipped delta result below that.
  p0 = Select256(on, Select256(strong4, wp0, np0), p0);
  q0 = Select256(on, Select256(strong4, wq0, nq0), q0);
}

// The eight lines of one plane's chroma edge as p1 p0 q0 q1, 8 bytes each
// (lines in order); along 1: a horizontal edge, else across is 1.
ZEPH_AVX2 inline void LoadChroma(const uint8_t* q0, int across, int along, __m128i c[4]) {
  if (along == 1) {
    for (int i = 0; i < 4; ++i)
      c[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 + (i - 2) * across));
    return;
  }
  const uint8_t* base = q0 - 2;
  __m128i a[4];
  for (int i = 0; i < 4; ++i) {
    // Four-byte reads take in p1 to q1 of a row and nothing beyond.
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
  // Only the low 8 bytes of each c matter, as Join drops the upper half; c[0] and c[2] still carry
  // the next column there.
  c[0] = c01;
  c[1] = _mm_srli_si128(c01, 8);
  c[2] = c23;
  c[3] = _mm_srli_si128(c23, 8);
}

// Writes back p0 and q0 (8 bytes each, in the low halves) of one plane.
ZEPH_AVX2 inline void StoreChroma(uint8_t* q0, int across, int along, __m128i p0, __m128i qq0) {
  if (along == 1) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 - across), p0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q0), qq0);
    return;
  }
  // Interleaving gives p0 and q0 of each row side by side, so two bytes per row are written and p1
  // and q1 stay untouched in memory.
  alignas(16) uint8_t pairs[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi8(p0, qq0));
  for (int i = 0; i < 8; ++i) std::memcpy(q0 - 1 + i * along, pairs + 2 * i, 2);
}

// Eight lines of Cb then eight of Cr, widened to 16-bit lanes.
ZEPH_AVX2 inline __m256i Join(__m128i cb, __m128i cr) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(cb, cr));
}

}  // namespace

ZEPH_AVX2 void FilterChromaEdgePairAvx2(uint8_t* cb, uint8_t* cr, int across, int along,
                                        const uint8_t bs[4], const int alpha[2], const int beta[2],
                                        const int8_t tc0[2][4]) {
  uint32_t any;
  std::memcpy(&any, bs, 4);
  if (!any) return;
  // The loaders need lines that lie next to each other in memory or samples that do. Cb and Cr
  // share the strengths but have their own alpha, beta and tc0.
  if (along != 1 && across != 1) {
    FilterChromaEdgePlain(cb, across, along, bs, alpha[0], beta[0], tc0[0]);
    FilterChromaEdgePlain(cr, across, along, bs, alpha[1], beta[1], tc0[1]);
    return;
  }
  __m128i b[4], r[4];
  LoadChroma(cb, across, along, b);
  LoadChroma(cr, across, along, r);
  // Each strength and clipping value for two lines, Cb's lanes then Cr's.
  uint32_t s, tb, tr;
  std::memcpy(&s, bs, 4);
  std::memcpy(&tb, tc0[0], 4);
  std::memcpy(&tr, tc0[1], 4);
  // Eight chroma lines share four strengths, two lines each: 4 3 0 1 becomes 4 4 3 3 0 0 1 1, then
  // is repeated for Cr.
  const __m128i s2 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(s)),
                                       _mm_cvtsi32_si128(static_cast<int>(s)));
  const __m256i vbs = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(s2, s2));
  // The four Cb clipping values come first, then the four for Cr; doubling each byte then gives
  // the same lane order as the samples.
  const __m128i t = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(tb)),
                                       _mm_cvtsi32_si128(static_cast<int>(tr)));
  const __m256i vtc = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(t, t));
  // The first argument fills the low half, which is Cb's.
  const __m256i va = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(alpha[0])),
                                       _mm_set1_epi16(static_cast<int16_t>(alpha[1])));
  const __m256i vb = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(beta[0])),
                                       _mm_set1_epi16(static_cast<int16_t>(beta[1])));
  __m256i p0 = Join(b[1], r[1]), q0 = Join(b[2], r[2]);
  FilterChroma(Join(b[0], r[0]), p0, q0, Join(b[3], r[3]), vbs, vtc, va, vb);
  const __m128i np0 = Narrow(p0), nq0 = Narrow(q0);  // Cb in the low 8 bytes, Cr in the high
  StoreChroma(cb, across, along, np0, nq0);
  // Shifting by 8 bytes brings Cr's lines into the low half that StoreChroma reads.
  StoreChroma(cr, across, along, _mm_srli_si128(np0, 8), _mm_srli_si128(nq0, 8));
}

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
  // The initialisers must follow the member order p3 to q3, which is the column order of the
  // loader.
  Lanes l{Widen(c[0]), Widen(c[1]), Widen(c[2]), Widen(c[3]),
          Widen(c[4]), Widen(c[5]), Widen(c[6]), Widen(c[7])};
  FilterLuma(l, Spread(bs), Spread(tc0), _mm256_set1_epi16(static_cast<int16_t>(alpha)),
             _mm256_set1_epi16(static_cast<int16_t>(beta)));
  // c[0] and c[7] must keep the loaded p3 and q3, because for a vertical edge the store rebuilds
  // whole 8-byte rows from all eight columns.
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
