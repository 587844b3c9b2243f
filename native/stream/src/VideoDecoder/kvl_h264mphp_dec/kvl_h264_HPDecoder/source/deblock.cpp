// In-loop deblocking: strengths from the macroblock kinds, coefficients and
// edges, thresholds from the average QP and the slice's offsets, edges in
// macroblock order (vertical, then horizontal). In MBAFF frames field
// macroblocks are filtered on their own lines, and the edges between a frame
// and a field pair are filtered line by line against the macroblock each line
// faces.
#include <algorithm>
#include <optional>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock_inter.h"
#include "platform/ipp/h264_primitives.h"

namespace kvl_h264hp {

namespace {

namespace ipp = zeph::ipp;

// alpha', beta' and tC0' by index (tC0' by bS 0..4, zero for 0 and 4).
struct DeblockTables {
  uint8_t alpha[52], beta[52];
  int8_t tc0[52][5];
  DeblockTables() {
    for (int i = 0; i < 52; ++i) {
      alpha[i] = static_cast<uint8_t>(ipp::DeblockAlpha(i));
      beta[i] = static_cast<uint8_t>(ipp::DeblockBeta(i));
      for (int b = 0; b < 5; ++b)
        tc0[i][b] = static_cast<int8_t>(b < 4 ? ipp::DeblockTc0(i, b) : 0);
    }
  }
};
const DeblockTables kTables;

struct Thresholds {
  int alpha = 0, beta = 0;
  const int8_t* tc = nullptr;

  Thresholds(int qpP, int qpQ, const MacroblockRecord& q) {
    const int qpav = (qpP + qpQ + 1) >> 1;
    const int indexA = std::clamp(qpav + q.filterOffsetA, 0, 51);
    alpha = kTables.alpha[indexA];
    beta = kTables.beta[std::clamp(qpav + q.filterOffsetB, 0, 51)];
    tc = kTables.tc0[indexA];
  }
  void Clipping(const uint8_t bs[4], int8_t tc0[4]) const {
    for (int i = 0; i < 4; ++i) tc0[i] = tc[bs[i]];
  }
};

// Whether the 4x4 block (x, y) of mb has coefficients (its 8x8 block with the
// 8x8 transform).
bool Coded(const MacroblockRecord& mb, int x, int y) {
  if (mb.transform8x8Flag) return mb.codedBlockFlags & (0x33u << ((y & 2) * 4 + (x & 2)));
  return mb.codedBlockFlags & (1u << (4 * y + x));
}

// Strength of one edge segment between block (px, py) of p and (qx, qy) of q.
// strongIntra: a macroblock edge that intra macroblocks filter at 4 (vertical
// edges, and horizontal ones between two frame macroblocks of a frame); mixed:
// an edge between a frame and a field pair, where motion is not compared.
uint8_t Strength(const MacroblockRecord& p, int px, int py, const MacroblockRecord& q, int qx,
                 int qy, bool strongIntra, bool mixed) {
  if (IsIntraMb(p) || IsIntraMb(q)) return strongIntra ? 4 : 3;
  if (Coded(p, px, py) || Coded(q, qx, qy)) return 2;
  return mixed ? 1 : 0;
}

// Strengths of the four segments of luma edge `edge` (0 the macroblock edge)
// between p and q of the same kind; between inter macroblocks without
// coefficients their motion decides (fieldMotion: vertical vectors of fields).
void Strengths(const MacroblockRecord& p, const MacroblockRecord& q, bool vertical, int edge,
               bool strongIntra, bool fieldMotion, uint8_t bs[4]) {
  if (IsInterMb(p.mbType) && IsInterMb(q.mbType)) {
    if (&p == &q && InnerEdgeStrengths(q, vertical, edge, bs)) return;
    EdgeStrengths(p, q, vertical, edge, fieldMotion, bs);
    return;
  }
  const int pe = edge ? edge - 1 : 3;
  for (int k = 0; k < 4; ++k) {
    bs[k] = vertical ? Strength(p, pe, k, q, edge, k, strongIntra, false)
                     : Strength(p, k, pe, q, k, edge, strongIntra, false);
  }
}

// Where one edge lies: its first q0 sample in each plane, the step from p0 to
// q0 and the step between lines.
struct EdgeLines {
  uint8_t* y;
  int yAcross, yAlong;
  uint8_t* cb;  // null: no chroma edge here
  uint8_t* cr;
  int cAcross, cAlong;
};

// The lines of a chroma edge start `offset` samples after the macroblock's
// first ones; no chroma edge where the picture has none.
uint8_t* ChromaAt(uint8_t* plane, bool chroma, int offset) {
  return chroma ? plane + offset : nullptr;
}

EdgeLines Lines(const MbSamples& s, bool chroma, bool vertical, int edge) {
  const bool c = chroma && !(edge & 1);
  const int offset = vertical ? 2 * edge : 2 * edge * s.cStep;
  EdgeLines l = {s.y + 4 * edge * (vertical ? 1 : s.yStep),
                 vertical ? 1 : s.yStep,
                 vertical ? s.yStep : 1,
                 ChromaAt(s.cb, c, offset),
                 ChromaAt(s.cr, c, offset),
                 vertical ? 1 : s.cStep,
                 vertical ? s.cStep : 1};
  return l;
}

// The thresholds of an edge between p and q in each plane (luma, Cb, Cr).
struct EdgeThresholds {
  Thresholds y, cb, cr;
  EdgeThresholds(const MacroblockRecord& p, const MacroblockRecord& q)
      : y(p.qp, q.qp, q), cb(p.qpCb, q.qpCb, q), cr(p.qpCr, q.qpCr, q) {}
};

// A whole edge (16 luma lines, 8 chroma lines) with the thresholds t.
void Filter(const EdgeLines& l, const EdgeThresholds& t, const uint8_t bs[4]) {
  int8_t tc0[4];
  t.y.Clipping(bs, tc0);
  ipp::FilterLumaEdge(l.y, l.yAcross, l.yAlong, bs, t.y.alpha, t.y.beta, tc0);
  if (!l.cb) return;
  // Both chroma planes in one call.
  const int alpha[2] = {t.cb.alpha, t.cr.alpha}, beta[2] = {t.cb.beta, t.cr.beta};
  int8_t ctc0[2][4];
  t.cb.Clipping(bs, ctc0[0]);
  t.cr.Clipping(bs, ctc0[1]);
  ipp::FilterChromaEdgePair(l.cb, l.cr, l.cAcross, l.cAlong, bs, alpha, beta, ctc0);
}

bool AnyStrength(const uint8_t bs[4]) { return (bs[0] | bs[1] | bs[2] | bs[3]) != 0; }

// A whole edge between p and q.
void Filter(const EdgeLines& l, const MacroblockRecord& p, const MacroblockRecord& q,
            const uint8_t bs[4]) {
  if (AnyStrength(bs)) Filter(l, EdgeThresholds(p, q), bs);
}

// Half of a left edge between a frame and a field pair: 8 luma lines and 4
// chroma lines (those facing p), each a line step apart.
void FilterHalf(uint8_t* y, int yAlong, uint8_t* cb, uint8_t* cr, int cAlong,
                const MacroblockRecord& p, const MacroblockRecord& q, const uint8_t bs[4]) {
  int8_t tc0[4];
  const Thresholds t(p.qp, q.qp, q);
  t.Clipping(bs, tc0);
  ipp::FilterLumaVerEdgeMbaff(y, yAlong, bs, t.alpha, t.beta, tc0);
  if (!cb) return;
  for (int c = 0; c < 2; ++c) {
    const Thresholds ct(c ? p.qpCr : p.qpCb, c ? q.qpCr : q.qpCb, q);
    ct.Clipping(bs, tc0);
    ipp::FilterChromaVerEdgeMbaff(c ? cr : cb, cAlong, bs, ct.alpha, ct.beta, tc0);
  }
}

// The neighbours whose edges with q are filtered: left and above (non-MBAFF),
// or the top macroblocks of the left and upper pairs (MBAFF).
struct EdgeNeighbours {
  const MacroblockRecord* left = nullptr;
  const MacroblockRecord* up = nullptr;
};

EdgeNeighbours NeighboursOf(const PictureWork& w, const MacroblockRecord& q) {
  EdgeNeighbours n;
  const int width = w.widthInMbs;
  const int unit = w.mbaff ? q.mbAddr / 2 : q.mbAddr;  // macroblock or pair
  const int size = w.mbaff ? 2 : 1;
  if (unit % width) n.left = &w.mbs[size_t(unit - 1) * size];
  if (unit >= width) n.up = &w.mbs[size_t(unit - width) * size];
  auto filtered = [&](const MacroblockRecord* m) {
    return m && (q.disableDeblocking != 2 || m->sliceNum == q.sliceNum) ? m : nullptr;
  };
  n.left = filtered(n.left);
  n.up = filtered(n.up);
  return n;
}

void LeftEdge(const PictureWork& w, const MbSamples& s, bool chroma, const MacroblockRecord& a,
              const MacroblockRecord& q, bool fieldMotion) {
  uint8_t bs[4];
  const int bottom = q.mbAddr & 1;
  if (!w.mbaff || a.isFieldMb == q.isFieldMb) {
    const MacroblockRecord& p = w.mbaff ? (&a)[bottom] : a;
    Strengths(p, q, true, 0, true, fieldMotion, bs);
    Filter(Lines(s, chroma, true, 0), p, q, bs);
    return;
  }
  for (int g = 0; g < 2; ++g) {
    const MacroblockRecord& p = (&a)[g];
    if (!q.isFieldMb) {
      // Lines of one parity face the left pair's field macroblock of that parity.
      for (int k = 0; k < 4; ++k)
        bs[k] = Strength(p, 3, 2 * bottom + (k >> 1), q, 0, k, true, true);
      FilterHalf(s.y + g * s.yStep, 2 * s.yStep, ChromaAt(s.cb, chroma, g * s.cStep),
                 ChromaAt(s.cr, chroma, g * s.cStep), 2 * s.cStep, p, q, bs);
    } else {
      // The upper 8 lines face the left pair's top macroblock, the lower ones its bottom.
      for (int k = 0; k < 4; ++k) bs[k] = Strength(p, 3, k, q, 0, 2 * g + (k >> 1), true, true);
      FilterHalf(s.y + 8 * g * s.yStep, s.yStep, ChromaAt(s.cb, chroma, 4 * g * s.cStep),
                 ChromaAt(s.cr, chroma, 4 * g * s.cStep), s.cStep, p, q, bs);
    }
  }
}

void TopEdge(const PictureWork& w, const MbSamples& s, bool chroma, const MacroblockRecord* b,
             const MacroblockRecord& q, bool fieldPicture) {
  uint8_t bs[4];
  const bool fieldMotion = fieldPicture || q.isFieldMb;
  auto edge = [&](const EdgeLines& l, const MacroblockRecord& p, bool strong, bool mixed) {
    if (mixed) {
      for (int i = 0; i < 4; ++i) bs[i] = Strength(p, i, 3, q, i, 0, strong, true);
    } else {
      Strengths(p, q, false, 0, strong, fieldMotion, bs);
    }
    Filter(l, p, q, bs);
  };
  const EdgeLines lines = Lines(s, chroma, false, 0);
  if (!w.mbaff) {
    if (b) edge(lines, *b, !fieldPicture, false);
    return;
  }
  const bool bottom = q.mbAddr & 1;
  if (!q.isFieldMb && bottom) {
    edge(lines, (&q)[-1], true, false);  // the top macroblock of the pair
    return;
  }
  if (!b) return;
  if (q.isFieldMb) {
    const MacroblockRecord& p = b->isFieldMb && !bottom ? b[0] : b[1];
    edge(lines, p, false, !b->isFieldMb);
    return;
  }
  if (!b->isFieldMb) {
    edge(lines, b[1], true, false);
    return;
  }
  // A frame macroblock under a field pair: its lines of each parity against
  // the field macroblock of that parity.
  for (int g = 0; g < 2; ++g) {
    const EdgeLines half = {s.y + g * s.yStep,
                            2 * s.yStep,
                            1,
                            ChromaAt(s.cb, chroma, g * s.cStep),
                            ChromaAt(s.cr, chroma, g * s.cStep),
                            2 * s.cStep,
                            1};
    edge(half, b[g], false, true);
  }
}

}  // namespace

void DeblockMacroblocks(const PictureWork& w, const ImageView& view, bool fieldPicture,
                        size_t first, size_t end) {
  const bool chroma = w.chromaFormat != 0;
  for (size_t i = first; i < end; ++i) {
    PrefetchRecordAhead(w, i);
    const MacroblockRecord& q = w.mbs[i];
    if (q.disableDeblocking == 1) continue;
    const MbSamples s = SamplesOf(w, q, view);
    const EdgeNeighbours n = NeighboursOf(w, q);
    const int step = q.transform8x8Flag ? 2 : 1;
    const bool fieldMotion = fieldPicture || q.isFieldMb;
    uint8_t bs[4];
    // The inner edges share one set of thresholds, found at the first one filtered.
    std::optional<EdgeThresholds> inner;
    auto filterInner = [&](const EdgeLines& l) {
      if (!AnyStrength(bs)) return;
      if (!inner) inner.emplace(q, q);
      Filter(l, *inner, bs);
    };
    if (n.left) LeftEdge(w, s, chroma, *n.left, q, fieldMotion);
    for (int e = step; e < 4; e += step) {
      Strengths(q, q, true, e, false, fieldMotion, bs);
      filterInner(Lines(s, chroma, true, e));
    }
    TopEdge(w, s, chroma, n.up, q, fieldPicture);
    for (int e = step; e < 4; e += step) {
      Strengths(q, q, false, e, false, fieldMotion, bs);
      filterInner(Lines(s, chroma, false, e));
    }
  }
}

}  // namespace kvl_h264hp
