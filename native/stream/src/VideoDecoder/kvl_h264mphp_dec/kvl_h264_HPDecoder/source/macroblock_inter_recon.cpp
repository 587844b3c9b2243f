// Inter prediction of a macroblock into the picture (interpolation from the
// border-extended references, rows outside a reference taken from its edge
// rows, explicit and implicit weights), the residual of inter macroblocks,
// and the boundary strengths that motion decides.
#include <algorithm>
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock_inter.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"
#include "platform/ipp/h264_primitives.h"

namespace kvl_h264hp {

namespace {

namespace ipp = zeph::ipp;

// Column limits: every column read then lies in the 32-sample border, and a
// block wholly beyond an edge reads only edge samples either way.
constexpr int kMinColumn = -19;

// One plane of one block: w x h samples at integer position (x, y) with
// fractions (fx, fy) of the reference plane into dst.
void LumaBlock(const ImageView& ref, int x, int y, int fx, int fy, uint8_t* dst, int ds, int w,
               int h) {
  if (x < kMinColumn || x > ref.yWidth + 2) {
    x = std::clamp(x, kMinColumn, ref.yWidth + 2);
    fx = 0;
  }
  const int top = fy ? y - 2 : y, bottom = fy ? y + h + 2 : y + h - 1;
  if (top >= 0 && bottom < ref.yHeight) {
    ipp::InterpolateLuma(ref.y + ptrdiff_t(y) * ref.yPitch + x, ref.yPitch, dst, ds, fx, fy, w, h);
  } else {
    ipp::InterpolateLumaClamped(ref.y + x, ref.yPitch, ref.yHeight, y, dst, ds, fx, fy, w, h);
  }
}

// The same block of both chroma planes (which share their size and pitch).
void ChromaBlocks(const ImageView& ref, int x, int y, int fx, int fy, uint8_t* dcb, uint8_t* dcr,
                  int ds, int w, int h) {
  if (x < kMinColumn || x > ref.cbWidth + 2) {
    x = std::clamp(x, kMinColumn, ref.cbWidth + 2);
    fx = 0;
  }
  // The bilinear filter reads one row below the block.
  if (y >= 0 && y + h < ref.cbHeight) {
    const ptrdiff_t at = ptrdiff_t(y) * ref.cbPitch + x;
    ipp::InterpolateChromaPair(ref.cb + at, ref.cr + at, ref.cbPitch, dcb, dcr, ds, fx, fy, w, h);
  } else {
    ipp::InterpolateChromaClamped(ref.cb + x, ref.cbPitch, ref.cbHeight, y, dcb, ds, fx, fy, w, h);
    ipp::InterpolateChromaClamped(ref.cr + x, ref.crPitch, ref.crHeight, y, dcr, ds, fx, fy, w, h);
  }
}

struct InterMb {
  const PictureWork& w;
  const MacroblockRecord& mb;
  const ImageView& view;
  const PredWeightTable* weights;
  // Where the macroblock's samples lie, its parity (the picture's, or that of
  // a field macroblock of an MBAFF frame), its first line in that frame or
  // field, and the weight sets and index shift of its lists.
  MbSamples out;
  int32_t parity = kFrame;
  int posY = 0;
  int set = 0, refShift = 0;

  // Vertical chroma offset (eighth samples) between fields of opposite parity.
  int ChromaAdjust(const StorablePicture* ref) const {
    if (parity == kTopField && ref->structure == kBottomField) return -2;
    if (parity == kBottomField && ref->structure == kTopField) return 2;
    return 0;
  }

  // The prediction of block (bx, by, pw x ph in 4x4 units) from one list into
  // luma and chroma destinations.
  void Predict(int list, int q, int bx, int by, int pw, int ph, uint8_t* y, int ys, uint8_t* cb,
               uint8_t* cr, int cs) const {
    const StorablePicture* ref = mb.refPic[list][q];
    const ImageView& rv = *ref->image;
    const int16_t* mv = mb.mv[list][by * 4 + bx];
    LumaBlock(rv, mb.posX + 4 * bx + (mv[0] >> 2), posY + 4 * by + (mv[1] >> 2), mv[0] & 3,
              mv[1] & 3, y, ys, 4 * pw, 4 * ph);
    if (!w.chromaFormat || !rv.cb || !rv.cr) return;
    const int my = mv[1] + ChromaAdjust(ref);
    const int x = mb.posX / 2 + 2 * bx + (mv[0] >> 3), yy = posY / 2 + 2 * by + (my >> 3);
    ChromaBlocks(rv, x, yy, mv[0] & 7, my & 7, cb, cr, cs, 2 * pw, 2 * ph);
  }

  void Block(int q, int bx, int by, int pw, int ph) const {
    const int ys = out.yStep, cs = out.cStep;
    uint8_t* y = out.y + ptrdiff_t(4 * by) * ys + 4 * bx;
    const ptrdiff_t co = ptrdiff_t(2 * by) * cs + 2 * bx;
    uint8_t* cb = w.chromaFormat ? out.cb + co : nullptr;
    uint8_t* cr = w.chromaFormat ? out.cr + co : nullptr;
    const int dir = mb.b8PredDir[q];
    const int W = 4 * pw, H = 4 * ph;
    // A reference without samples (a broken picture) is left out.
    const bool has0 = mb.refPic[0][q] && mb.refPic[0][q]->image;
    const bool has1 = mb.refPic[1][q] && mb.refPic[1][q]->image;
    if (!has0 && !has1) return;
    // Explicit weights of field macroblocks are those of their frames;
    // implicit ones come from the fields' distances.
    const int r0 = mb.refIdx[0][q] >> refShift, r1 = mb.refIdx[1][q] >> refShift;
    if (dir != 2 || !has0 || !has1) {
      const int list = has0 ? 0 : 1;
      Predict(list, q, bx, by, pw, ph, y, ys, cb, cr, cs);
      if (!weights || weights->implicitFlag) return;
      const int r = list ? r1 : r0;
      ipp::UniDirWeightBlock(y, ys, weights->lumaLog2Denom, weights->uniWeight[list][r][0],
                             weights->wpOffset[list][r][0], W, H);
      for (int c = 1; c <= 2 && w.chromaFormat; ++c)
        ipp::UniDirWeightBlock(c == 1 ? cb : cr, cs, weights->chromaLog2Denom,
                               weights->uniWeight[list][r][c], weights->wpOffset[list][r][c], W / 2,
                               H / 2);
      return;
    }
    uint8_t t0[16 * 16], t1[16 * 16], c0[2][8 * 8], c1[2][8 * 8];
    Predict(0, q, bx, by, pw, ph, t0, 16, c0[0], c0[1], 8);
    Predict(1, q, bx, by, pw, ph, t1, 16, c1[0], c1[1], 8);
    uint8_t* cdst[2] = {cb, cr};
    if (weights) {
      const auto& bw = weights->biWeight;
      const auto& o = weights->wpOffset;
      const int s0 = set, s1 = set + 1;
      ipp::BiDirWeightBlock(t0, t1, y, 16, ys, weights->lumaLog2Denom, bw[s0][r0][r1][0],
                            o[s0][r0][0], bw[s1][r0][r1][0], o[s1][r1][0], W, H);
      for (int c = 0; c < 2 && w.chromaFormat; ++c)
        ipp::BiDirWeightBlock(c0[c], c1[c], cdst[c], 8, cs, weights->chromaLog2Denom,
                              bw[s0][r0][r1][c + 1], o[s0][r0][c + 1], bw[s1][r0][r1][c + 1],
                              o[s1][r1][c + 1], W / 2, H / 2);
      return;
    }
    ipp::AverageBlock(t0, t1, y, W, H, 16, 16, ys);
    for (int c = 0; c < 2 && w.chromaFormat; ++c)
      ipp::AverageBlock(c0[c], c1[c], cdst[c], W / 2, H / 2, 8, 8, cs);
  }
};

}  // namespace

void PrefetchInterMacroblock(const PictureWork& w, const MacroblockRecord& mb) {
  const bool field = w.mbaff && mb.isFieldMb;
  const int posY = field ? (mb.posY >> 5) << 4 : mb.posY;
  const int32_t parity = field ? ((mb.mbAddr & 1) ? kBottomField : kTopField) : w.structure;
  const int dir = mb.b8PredDir[0];
  for (int list = 0; list < 2; ++list) {
    if (dir != 2 && dir != list) continue;
    const StorablePicture* ref = mb.refPic[list][0];
    if (!ref || !ref->image) continue;
    const ImageView& rv = *ref->image;
    const int16_t* mv = mb.mv[list][0];
    // The 16 + 5 rows and columns of a 16x16 block's six taps, each row from
    // both ends (it may span two cache lines), rows clamped to the plane.
    const int x = std::clamp(mb.posX + (mv[0] >> 2) - 2, -kImageMargin, rv.yWidth);
    const int y = posY + (mv[1] >> 2) - 2;
    if (y >= 0 && y + 20 < rv.yHeight) {
      // Inside the plane: rows one pitch apart, nothing to clamp.
      const uint8_t* p = rv.y + ptrdiff_t(y) * rv.yPitch + x;
      for (int r = 0; r < 21; ++r, p += rv.yPitch) {
        __builtin_prefetch(p);
        __builtin_prefetch(p + 20);
      }
    } else {
      for (int r = 0; r < 21; ++r) {
        const uint8_t* p = rv.y + ptrdiff_t(std::clamp(y + r, 0, rv.yHeight - 1)) * rv.yPitch + x;
        __builtin_prefetch(p);
        __builtin_prefetch(p + 20);
      }
    }
    if (!w.chromaFormat || !rv.cb || !rv.cr) continue;
    int adjust = 0;
    if (parity == kTopField && ref->structure == kBottomField) adjust = -2;
    if (parity == kBottomField && ref->structure == kTopField) adjust = 2;
    const int cx = std::clamp(mb.posX / 2 + (mv[0] >> 3), -kImageMargin, rv.cbWidth);
    const int cy = posY / 2 + ((mv[1] + adjust) >> 3);
    if (cy >= 0 && cy + 8 < rv.cbHeight) {
      ptrdiff_t at = ptrdiff_t(cy) * rv.cbPitch + cx;
      for (int r = 0; r < 9; ++r, at += rv.cbPitch) {
        __builtin_prefetch(rv.cb + at);
        __builtin_prefetch(rv.cr + at);
      }
    } else {
      for (int r = 0; r < 9; ++r) {
        const ptrdiff_t at = ptrdiff_t(std::clamp(cy + r, 0, rv.cbHeight - 1)) * rv.cbPitch + cx;
        __builtin_prefetch(rv.cb + at);
        __builtin_prefetch(rv.cr + at);
      }
    }
  }
}

void PredictInterMacroblock(const PictureWork& w, const MacroblockRecord& mb,
                            const ImageView& view) {
  const PictureWork::SliceRefs& sr = w.slices[size_t(mb.sliceNum)];
  InterMb m{w, mb, view, sr.weights, SamplesOf(w, mb, view), w.structure, mb.posY, 0, 0};
  if (w.mbaff && mb.isFieldMb) {
    m.parity = (mb.mbAddr & 1) ? kBottomField : kTopField;
    m.posY = (mb.posY >> 5) << 4;
    if (sr.weights && sr.weights->implicitFlag) {
      m.set = 2 + 2 * (mb.mbAddr & 1);
    } else {
      m.refShift = 1;
    }
  }
  if (mb.partShape < 3) {
    PartRect parts[2];
    const int n = MbPartitions(mb.partShape, parts);
    for (int i = 0; i < n; ++i)
      m.Block((parts[i].y & 2) | (parts[i].x >> 1), parts[i].x, parts[i].y, parts[i].w, parts[i].h);
    return;
  }
  for (int q = 0; q < 4; ++q) {
    const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
    if (mb.b8Mode[q] == 0) {
      if (w.direct8x8Inference) {
        m.Block(q, qx, qy, 2, 2);
      } else {
        for (int j = 0; j < 4; ++j) m.Block(q, qx + (j & 1), qy + (j >> 1), 1, 1);
      }
      continue;
    }
    PartRect parts[4];
    const int n = SubPartitions(mb.b8Mode[q], q, parts);
    for (int i = 0; i < n; ++i) m.Block(q, parts[i].x, parts[i].y, parts[i].w, parts[i].h);
  }
}

void ReconstructResidualInter(const PictureWork& w, const MacroblockRecord& mb,
                              const ImageView& view) {
  const int16_t* coeffs = w.coeffs.data() + size_t(mb.mbAddr) * kCoeffPerMb;
  const MbSamples out = SamplesOf(w, mb, view);
  uint8_t* dst = out.y;
  const int stride = out.yStep, qp = mb.qp, div = qp / 6, mod = qp % 6;
  if (mb.transform8x8Flag) {
    for (int b8 = 0; b8 < 4; ++b8) {
      const int p0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
      if (!(mb.codedBlockFlags & (0x33u << p0))) continue;
      int32_t block[64];
      for (int i = 0; i < 64; ++i) block[i] = coeffs[kCoeffLuma + 64 * b8 + i];
      ipp::ScaleResidual8x8Weighted(block, w.scales.scale8x8[1][mod], div);
      ipp::InverseTransform8x8Add(dst + (b8 >> 1) * 8 * stride + (b8 & 1) * 8, stride, block);
    }
  } else {
    for (int k = 0; k < 16; ++k) {
      const int pos = kRasterOfBlkIdx[k];
      if (!(mb.codedBlockFlags & (1u << pos))) continue;
      int16_t block[16];
      std::memcpy(block, coeffs + kCoeffLuma + 16 * k, sizeof(block));
      ipp::ScaleResidual4x4Weighted(block, w.scales.scale4x4[3][mod], div, false);
      ipp::InverseTransform4x4Add(dst + (pos >> 2) * 4 * stride + (pos & 3) * 4, stride, block);
    }
  }
  if (!w.chromaFormat || mb.cbp < 16) return;
  for (int c = 0; c < 2; ++c) {
    const int cqp = c ? mb.qpCr : mb.qpCb;
    const int32_t* scale = w.scales.scale4x4[4 + c][cqp % 6];
    uint8_t* plane = c ? out.cr : out.cb;
    int32_t dc[4] = {};
    if (mb.codedBlockFlags & (1u << (24 + c)))
      ipp::InverseChromaDc2x2(coeffs + kCoeffChromaDc + 4 * c, scale[0], cqp, dc);
    for (int b = 0; b < 4; ++b) {
      if (!dc[b] && !(mb.codedBlockFlags & (1u << (16 + 4 * c + b)))) continue;
      int16_t block[16];
      std::memcpy(block, coeffs + kCoeffChromaAc + 64 * c + 16 * b, sizeof(block));
      ipp::ScaleResidual4x4Weighted(block, scale, cqp / 6, true);
      block[0] = static_cast<int16_t>(dc[b]);
      ipp::InverseTransform4x4Add(plane + (b >> 1) * 4 * out.cStep + (b & 1) * 4, out.cStep, block);
    }
  }
}

void EdgeStrengths(const MacroblockRecord& p, const MacroblockRecord& q, bool vertical, int edge,
                   bool fieldPicture, uint8_t bs[4]) {
  const bool mbEdge = edge == 0;
  if (!IsInterMb(p.mbType) || !IsInterMb(q.mbType)) {
    const uint8_t v = mbEdge && (vertical || !fieldPicture) ? 4 : 3;
    std::fill(bs, bs + 4, v);
    return;
  }
  if (&p == &q && InnerEdgeStrengths(q, vertical, edge, bs)) return;
  const int mvyLimit = fieldPicture ? 2 : 4;
  // Motion is the same over each 8x8 block without smaller partitions, so
  // the segments facing the same pair of 8x8 blocks (k and k ^ 1), or every
  // segment between two 16x16 partitions, share the motion test.
  const int slotShift = p.partShape == 0 && q.partShape == 0 ? 2 : 1;
  const bool shared = p.partShape <= 3 && q.partShape <= 3;
  int8_t tested[2] = {-1, -1};
  for (int k = 0; k < 4; ++k) {
    // The 4x4 blocks on the q and p sides of segment k.
    const int qx = vertical ? edge : k, qy = vertical ? k : edge;
    const int px = vertical ? (mbEdge ? 3 : edge - 1) : k,
              py = vertical ? k : (mbEdge ? 3 : edge - 1);
    const int qb = qy * 4 + qx, pb = py * 4 + px;
    if ((q.codedBlockFlags >> qb & 1) || (p.codedBlockFlags >> pb & 1)) {
      bs[k] = 2;
      continue;
    }
    int8_t& slot = tested[k >> slotShift];
    if (shared && slot >= 0) {
      bs[k] = static_cast<uint8_t>(slot);
      continue;
    }
    const int q8 = (qy >> 1) * 2 + (qx >> 1), p8 = (py >> 1) * 2 + (px >> 1);
    const StorablePicture* p0 = p.refPic[0][p8];
    const StorablePicture* p1 = p.refPic[1][p8];
    const StorablePicture* q0 = q.refPic[0][q8];
    const StorablePicture* q1 = q.refPic[1][q8];
    auto far = [&](int pl, int ql) {
      const int16_t* a = p.mv[pl][pb];
      const int16_t* b = q.mv[ql][qb];
      return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= mvyLimit;
    };
    const int pn = (p0 != nullptr) + (p1 != nullptr), qn = (q0 != nullptr) + (q1 != nullptr);
    bool one;
    if (pn != qn || !((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) {
      one = true;
    } else if (pn == 1) {
      one = far(p0 ? 0 : 1, q0 ? 0 : 1);
    } else if (p0 != p1) {
      one = p0 == q0 ? far(0, 0) || far(1, 1) : far(0, 1) || far(1, 0);
    } else {
      one = (far(0, 0) || far(1, 1)) && (far(0, 1) || far(1, 0));
    }
    bs[k] = one ? 1 : 0;
    slot = static_cast<int8_t>(bs[k]);
  }
}

}  // namespace kvl_h264hp
