// The loop filter of a decoded picture: boundary strengths and thresholds per
// macroblock edge, sample filtering by the pixel primitives.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/deblocking_strength.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/slice_context.h"
#include "platform/ipp/cpu_features.h"
#include "platform/ipp/h264_primitives.h"

#ifdef ZEPH_H264B_STRENGTH_SSE2
#include <emmintrin.h>
#endif

namespace zeph::h264b {
namespace {

inline int Clip51(int x) { return x < 0 ? 0 : (x > 51 ? 51 : x); }

// Strength between block p of macroblock mp and block q of macroblock mq,
// neither intra; without branches on the blocks' data.
inline uint8_t InterStrength(const MbState& mp, int p, const MbState& mq, int q) {
  const bool coded = (mp.nz[p] | mq.nz[q]) != 0;
  const int dx = mp.mv[p][0] - mq.mv[q][0], dy = mp.mv[p][1] - mq.mv[q][1];
  const bool moved =
      (mp.refpic[p] != mq.refpic[q]) | (dx >= 4) | (dx <= -4) | (dy >= 4) | (dy <= -4);
  return static_cast<uint8_t>(coded ? 2 : moved);
}

// The threshold tables by index (0..51), read once from the pixel primitives:
// alpha', beta' and tC0' by bS (0..4; bS 4 filters without tC0).
struct ThresholdTables {
  uint8_t alpha[52], beta[52];
  int8_t tc0[52][5];
  ThresholdTables() {
    for (int i = 0; i < 52; ++i) {
      alpha[i] = static_cast<uint8_t>(ipp::DeblockAlpha(i));
      beta[i] = static_cast<uint8_t>(ipp::DeblockBeta(i));
      for (int b = 0; b < 5; ++b) tc0[i][b] = static_cast<int8_t>(ipp::DeblockTc0(i, b));
    }
  }
};

const ThresholdTables& Tables() {
  static const ThresholdTables t;
  return t;
}

using StrengthForm = void (*)(const MbState&, const MbState*, bool, int, uint8_t*);

StrengthForm ChooseStrengths() {
#ifdef ZEPH_H264B_STRENGTH_SSE2
  if (ipp::simdLevel() >= ipp::SimdLevel::kSse2) return EdgeStrengthsSse2;
#endif
  return EdgeStrengthsPlain;
}

const StrengthForm kStrengths = ChooseStrengths();

void FilterMb(Picture& pic, const MbState* mbs, int w, int addr, const ThresholdTables& tab) {
  const MbState& q = mbs[addr];
  if (q.deblock_idc == 1) return;
  const int mbx = addr % w, mby = addr / w;
  const MbState* left = mbx > 0 ? &mbs[addr - 1] : nullptr;
  const MbState* top = mby > 0 ? &mbs[addr - w] : nullptr;
  const bool filter_left = left && (q.deblock_idc != 2 || left->slice_num == q.slice_num);
  const bool filter_top = top && (q.deblock_idc != 2 || top->slice_num == q.slice_num);
  const int s = pic.stride, cs = pic.CStride();
  uint8_t* y = pic.y + mby * 16 * s + mbx * 16;
  uint8_t* cb = pic.cb + mby * 8 * cs + mbx * 8;
  uint8_t* cr = pic.cr + mby * 8 * cs + mbx * 8;

  for (int dir = 0; dir < 2; ++dir) {  // 0: vertical edges, 1: horizontal edges
    const MbState* p = dir == 0 ? left : top;
    const bool filter_edge = dir == 0 ? filter_left : filter_top;
    uint8_t bs[16];
    kStrengths(q, p, filter_edge, dir, bs);
    uint64_t any0, any1;
    std::memcpy(&any0, bs, 8);
    std::memcpy(&any1, bs + 8, 8);
    if (!(any0 | any1)) continue;
    // Luma thresholds: [0] macroblock edge, [1] inner edges.
    int qp_edge = q.qp, qpc_edge = q.qpc;
    if (filter_edge) {
      qp_edge = (q.qp + p->qp + 1) >> 1;
      qpc_edge = (q.qpc + p->qpc + 1) >> 1;
    }
    const int qps[2] = {qp_edge, q.qp};
    const int qpcs[2] = {qpc_edge, q.qpc};
    uint8_t alpha[2], beta[2], calpha[2], cbeta[2];
    int8_t tc0[16], ctc0[8];
    const int8_t* tc_row[2];
    const int8_t* ctc_row[2];
    for (int i = 0; i < 2; ++i) {
      const int ia = Clip51(qps[i] + q.filter_a), ib = Clip51(qps[i] + q.filter_b);
      alpha[i] = tab.alpha[ia];
      beta[i] = tab.beta[ib];
      tc_row[i] = tab.tc0[ia];
      const int ca = Clip51(qpcs[i] + q.filter_a), cbb = Clip51(qpcs[i] + q.filter_b);
      calpha[i] = tab.alpha[ca];
      cbeta[i] = tab.beta[cbb];
      ctc_row[i] = tab.tc0[ca];
    }
    for (int e = 0; e < 4; ++e)
      for (int k = 0; k < 4; ++k) tc0[e * 4 + k] = tc_row[e ? 1 : 0][bs[e * 4 + k]];
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < 4; ++k) ctc0[e * 4 + k] = ctc_row[e][bs[e * 8 + k]];
    if (dir == 0) {
      ipp::FilterDeblockingLumaVerEdge(y, s, alpha, beta, tc0, bs);
      ipp::FilterDeblockingChromaVerEdge(cb, cs, calpha, cbeta, ctc0, bs);
      ipp::FilterDeblockingChromaVerEdge(cr, cs, calpha, cbeta, ctc0, bs);
    } else {
      ipp::FilterDeblockingLumaHorEdge(y, s, alpha, beta, tc0, bs);
      ipp::FilterDeblockingChromaHorEdge(cb, cs, calpha, cbeta, ctc0, bs);
      ipp::FilterDeblockingChromaHorEdge(cr, cs, calpha, cbeta, ctc0, bs);
    }
  }
}

}  // namespace

void EdgeStrengthsPlain(const MbState& q, const MbState* p, bool filterEdge, int dir,
                        uint8_t bs[16]) {
  // q block (column e, row k) for vertical edges; (column k, row e) for horizontal.
  const bool qIntra = q.Intra();
  if (!filterEdge) {
    std::memset(bs, 0, 4);
  } else if (qIntra || p->Intra()) {
    std::memset(bs, 4, 4);
  } else {
    for (int k = 0; k < 4; ++k)
      bs[k] = dir == 0 ? InterStrength(*p, k * 4 + 3, q, k * 4) : InterStrength(*p, 12 + k, q, k);
  }
  if (qIntra) {
    std::memset(bs + 4, 3, 12);
    return;
  }
  for (int e = 1; e < 4; ++e)
    for (int k = 0; k < 4; ++k) {
      const int qi = dir == 0 ? k * 4 + e : e * 4 + k;
      bs[e * 4 + k] = InterStrength(q, dir == 0 ? qi - 1 : qi - 4, q, qi);
    }
}

#ifdef ZEPH_H264B_STRENGTH_SSE2
void EdgeStrengthsSse2(const MbState& q, const MbState* p, bool filterEdge, int dir,
                       uint8_t bs[16]) {
  const bool qIntra = q.Intra();
  if (qIntra) {
    std::memset(bs, filterEdge ? 4 : 0, 4);
    std::memset(bs + 4, 3, 12);
    return;
  }
  const MbState& pm = filterEdge ? *p : q;  // any macroblock when the edge is left alone
  auto load = [](const void* a) { return _mm_loadu_si128(static_cast<const __m128i*>(a)); };
  const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi16(3);
  // Per block: 0xFF when the blocks on its two sides differ in reference or
  // by 4 or more in a vector component, or when either has coefficients.
  __m128i moved[4];
  __m128i qnz = load(q.nz), pnz;
  for (int r = 0; r < 4; ++r) {
    __m128i qmv = load(q.mv[4 * r]), qref = load(q.refpic + 4 * r), pmv, pref;
    if (dir == 0) {  // row r: the block left of each, the first from p's last column
      pmv = _mm_or_si128(_mm_slli_si128(qmv, 4), _mm_srli_si128(load(pm.mv[4 * r]), 12));
      pref = _mm_or_si128(_mm_slli_si128(qref, 4), _mm_srli_si128(load(pm.refpic + 4 * r), 12));
    } else {  // row r against the row above, the first against p's last row
      pmv = r ? load(q.mv[4 * r - 4]) : load(pm.mv[12]);
      pref = r ? load(q.refpic + 4 * r - 4) : load(pm.refpic + 12);
    }
    // Saturating: a difference beyond 16 bits stays beyond 3.
    const __m128i d = _mm_subs_epi16(qmv, pmv);
    const __m128i far = _mm_cmpgt_epi16(_mm_max_epi16(d, _mm_subs_epi16(zero, d)), three);
    const __m128i near = _mm_cmpeq_epi32(far, zero);  // both components within 3
    moved[r] =
        _mm_andnot_si128(_mm_and_si128(near, _mm_cmpeq_epi32(qref, pref)), _mm_set1_epi32(-1));
  }
  if (dir == 0) {
    pnz = _mm_or_si128(_mm_slli_epi32(qnz, 8), _mm_srli_epi32(load(pm.nz), 24));
  } else {
    pnz = _mm_or_si128(_mm_slli_si128(qnz, 4), _mm_srli_si128(load(pm.nz), 12));
  }
  const __m128i mv8 =
      _mm_packs_epi16(_mm_packs_epi32(moved[0], moved[1]), _mm_packs_epi32(moved[2], moved[3]));
  const __m128i coded =
      _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(qnz, pnz), zero), _mm_set1_epi8(-1));
  __m128i v = _mm_or_si128(_mm_and_si128(coded, _mm_set1_epi8(2)),
                           _mm_andnot_si128(coded, _mm_and_si128(mv8, _mm_set1_epi8(1))));
  if (dir == 0) {  // bytes of row k, column e to edge e, segment k
    const __m128i t = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
    v = _mm_unpacklo_epi8(t, _mm_srli_si128(t, 8));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bs), v);
  if (!filterEdge) {
    std::memset(bs, 0, 4);
  } else if (p->Intra()) {
    std::memset(bs, 4, 4);
  }
}
#endif

void DeblockPicture(Picture& pic, const MbState* mbs, int width_mbs, int height_mbs) {
  const int n = width_mbs * height_mbs;
  const ThresholdTables& tab = Tables();
  for (int addr = 0; addr < n; ++addr) FilterMb(pic, mbs, width_mbs, addr, tab);
}

}  // namespace zeph::h264b
