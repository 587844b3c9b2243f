// In-loop deblocking of pictures of intra macroblocks: strengths from the
// macroblock kinds and edges, thresholds from the average QP and the slice's
// offsets, edges in macroblock order (vertical, then horizontal).
#include <algorithm>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock_inter.h"
#include "platform/ipp/h264_primitives.h"

namespace kvl_h264hp {

namespace {

namespace ipp = zeph::ipp;

struct EdgeParams {
  int alpha = 0, beta = 0;
  int8_t tc0 = 0;
  int indexA = 0;
};

EdgeParams Thresholds(int qpP, int qpQ, int bs, const MacroblockRecord& q) {
  const int qpav = (qpP + qpQ + 1) >> 1;
  const int indexA = std::clamp(qpav + q.filterOffsetA, 0, 51);
  const int indexB = std::clamp(qpav + q.filterOffsetB, 0, 51);
  EdgeParams e;
  e.alpha = ipp::DeblockAlpha(indexA);
  e.beta = ipp::DeblockBeta(indexB);
  e.tc0 = static_cast<int8_t>(bs && bs < 4 ? ipp::DeblockTc0(indexA, bs) : 0);
  e.indexA = indexA;
  return e;
}

// One luma edge (16 lines) and, where it has one, the chroma edge (8 lines).
void Edge(const ImageView& v, bool chroma, const MacroblockRecord& p, const MacroblockRecord& q,
          bool vertical, int edge, const uint8_t bsv[4]) {
  if (!(bsv[0] | bsv[1] | bsv[2] | bsv[3])) return;
  EdgeParams e = Thresholds(p.qp, q.qp, 0, q);
  int8_t tc[4];
  auto tc0 = [&](int8_t* out) {
    for (int k = 0; k < 4; ++k)
      out[k] = static_cast<int8_t>(bsv[k] && bsv[k] < 4 ? ipp::DeblockTc0(e.indexA, bsv[k]) : 0);
  };
  tc0(tc);
  uint8_t* y = v.y + q.posY * v.yPitch + q.posX;
  if (vertical) {
    ipp::FilterLumaEdge(y + edge * 4, 1, v.yPitch, bsv, e.alpha, e.beta, tc);
  } else {
    ipp::FilterLumaEdge(y + edge * 4 * v.yPitch, v.yPitch, 1, bsv, e.alpha, e.beta, tc);
  }
  if (!chroma || (edge & 1)) return;
  const int ce = edge / 2;  // chroma edge 0 or 1 (samples 0 or 4)
  for (int c = 0; c < 2; ++c) {
    uint8_t* plane = c ? v.cr : v.cb;
    const int pitch = c ? v.crPitch : v.cbPitch;
    e = Thresholds(c ? p.qpCr : p.qpCb, c ? q.qpCr : q.qpCb, 0, q);
    int8_t ctc[4];
    tc0(ctc);
    uint8_t* base = plane + (q.posY / 2) * pitch + q.posX / 2;
    if (vertical) {
      ipp::FilterChromaEdge(base + ce * 4, 1, pitch, bsv, e.alpha, e.beta, ctc);
    } else {
      ipp::FilterChromaEdge(base + ce * 4 * pitch, pitch, 1, bsv, e.alpha, e.beta, ctc);
    }
  }
}

}  // namespace

void DeblockPicture(const PictureWork& w, const ImageView& view, bool fieldPicture) {
  const bool chroma = w.chromaFormat != 0;
  for (const MacroblockRecord& q : w.mbs) {
    if (q.disableDeblocking == 1) continue;
    const int x = q.posX / 16, y = q.posY / 16;
    auto filterable = [&](int dx, int dy) -> const MacroblockRecord* {
      const int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0) return nullptr;
      const MacroblockRecord& n = w.mbs[size_t(ny) * w.widthInMbs + nx];
      if (q.disableDeblocking == 2 && n.sliceNum != q.sliceNum) return nullptr;
      return &n;
    };
    const int step = q.transform8x8Flag ? 2 : 1;
    for (int dir = 0; dir < 2; ++dir) {
      const bool vertical = dir == 0;
      const MacroblockRecord* p = vertical ? filterable(-1, 0) : filterable(0, -1);
      uint8_t bs[4];
      if (p) {
        EdgeStrengths(*p, q, vertical, 0, fieldPicture, bs);
        Edge(view, chroma, *p, q, vertical, 0, bs);
      }
      for (int e = step; e < 4; e += step) {
        EdgeStrengths(q, q, vertical, e, fieldPicture, bs);
        Edge(view, chroma, q, q, vertical, e, bs);
      }
    }
  }
}

}  // namespace kvl_h264hp
