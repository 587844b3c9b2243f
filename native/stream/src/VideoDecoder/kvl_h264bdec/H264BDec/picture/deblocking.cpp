// The loop filter of a decoded picture: boundary strengths and thresholds per
// macroblock edge, sample filtering by the pixel primitives.
#include <cstdlib>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/slice_context.h"
#include "platform/ipp/h264_primitives.h"

namespace zeph::h264b {
namespace {

inline int Clip51(int x) { return x < 0 ? 0 : (x > 51 ? 51 : x); }

// Strength between block p of macroblock mp and block q of macroblock mq,
// neither intra.
inline uint8_t InterStrength(const MbState& mp, int p, const MbState& mq, int q) {
  if (mp.nz[p] || mq.nz[q]) return 2;
  if (mp.refpic[p] != mq.refpic[q]) return 1;
  if (std::abs(mp.mv[p][0] - mq.mv[q][0]) >= 4 || std::abs(mp.mv[p][1] - mq.mv[q][1]) >= 4)
    return 1;
  return 0;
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
  const bool q_intra = q.Intra();

  for (int dir = 0; dir < 2; ++dir) {  // 0: vertical edges, 1: horizontal edges
    const MbState* p = dir == 0 ? left : top;
    const bool filter_edge = dir == 0 ? filter_left : filter_top;
    uint8_t bs[16];
    unsigned any = 0;
    for (int e = 0; e < 4; ++e) {
      for (int k = 0; k < 4; ++k) {
        // q block (column e, row k) for vertical edges; (column k, row e) for horizontal.
        const int qi = dir == 0 ? k * 4 + e : e * 4 + k;
        uint8_t v;
        if (e == 0) {
          if (!filter_edge) {
            v = 0;
          } else if (q_intra || p->Intra()) {
            v = 4;
          } else {
            const int pi = dir == 0 ? k * 4 + 3 : 12 + k;
            v = InterStrength(*p, pi, q, qi);
          }
        } else if (q_intra) {
          v = 3;
        } else {
          const int pi = dir == 0 ? qi - 1 : qi - 4;
          v = InterStrength(q, pi, q, qi);
        }
        bs[e * 4 + k] = v;
        any |= v;
      }
    }
    if (!any) continue;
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

void DeblockPicture(Picture& pic, const MbState* mbs, int width_mbs, int height_mbs) {
  const int n = width_mbs * height_mbs;
  const ThresholdTables& tab = Tables();
  for (int addr = 0; addr < n; ++addr) FilterMb(pic, mbs, width_mbs, addr, tab);
}

}  // namespace zeph::h264b
