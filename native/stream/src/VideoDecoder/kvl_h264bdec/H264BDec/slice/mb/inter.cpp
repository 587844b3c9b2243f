// Inter macroblocks of P slices: motion vector prediction, P_Skip and
// motion-compensated prediction.
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/slice/slice_context.h"
#include "platform/ipp/h264_primitives.h"

namespace zeph::h264b {
namespace {

// Rebuilds inter macroblocks of P slices by deriving motion vectors from neighbouring blocks and
// building samples from reference pictures; it also fills in concealed macroblocks. Reference
// indices are parsed first, then vector differences. PredictMv looks up neighbours through Get,
// and Store writes the final vector into the macroblock state and sets bits in a done mask, so the
// next partition can use it. Predict runs once the motion syntax is parsed, and the residual is
// added to its samples last. The position, current macroblock and neighbour pointers in
// SliceContext must be set beforehand.
struct Neighbour {
  bool avail = false;
  int ref = -1;
  int mvx = 0, mvy = 0;
};

// Motion data of the 4x4 block at (bx, by) relative to the current
// macroblock; done marks the blocks of the current macroblock already predicted.
Neighbour Get(const SliceContext& c, int bx, int by, unsigned done) {
  Neighbour n;
  const MbState* m;
  if (bx >= 0 && bx < 4 && by >= 0 && by < 4) {
    const int i = by * 4 + bx;
    // A block whose bit is still clear holds stale motion, so it counts as unavailable. For 4x4
    // sub-blocks, the one at (1, 1) asks for (2, 0) as its upper right, which belongs to the next
    // 8x8 block and is not yet stored.
    if (!(done & (1u << i))) return n;
    m = c.mb;
  } else if (by < 0 && bx < 0) {
    m = c.nb_d;
  } else if (by < 0 && bx > 3) {
    m = c.nb_c;
  } else if (by < 0) {
    m = c.nb_b;
  } else if (bx < 0) {
    m = c.nb_a;
  } else {
    return n;  // right of the macroblock: not yet decoded
  }
  if (!m) return n;
  n.avail = true;
  // An intra neighbour is available but keeps ref -1 and a zero vector. It therefore never matches
  // a reference index, yet still takes part in the median.
  if (m->Intra()) return n;
  // Wraps coordinates outside the macroblock into the neighbour's own grid: bx = -1 becomes column
  // 3, by = -1 becomes row 3 and bx = 4 becomes column 0.
  const int i = ((by + 4) & 3) * 4 + ((bx + 4) & 3);
  n.ref = m->ref[i];
  n.mvx = m->mv[i][0];
  n.mvy = m->mv[i][1];
  return n;
}

inline int Median(int a, int b, int c) {
  const int mx = a > b ? (a > c ? a : c) : (b > c ? b : c);
  const int mn = a < b ? (a < c ? a : c) : (b < c ? b : c);
  return a + b + c - mx - mn;
}

enum Shape { kGeneral, k16x8, k8x16 };

// Motion vector predictor of the partition at (bx, by) of w x h blocks.
void PredictMv(const SliceContext& c, int bx, int by, int w, int ref, Shape shape, unsigned done,
               int* px, int* py) {
  Neighbour a = Get(c, bx - 1, by, done);
  Neighbour b = Get(c, bx, by - 1, done);
  Neighbour cc = Get(c, bx + w, by - 1, done);
  // The upper-left block stands in when the upper-right one is unavailable, which is the normal
  // case for the lower partition of a 16x8 split.
  if (!cc.avail) cc = Get(c, bx - 1, by - 1, done);
  // Two-part shapes first try one preferred neighbour: above for the top half, left for the bottom
  // half, left for the left half and upper right for the right half. If its reference index
  // differs, the general rule below applies.
  if (shape == k16x8) {
    if (by == 0 && b.ref == ref) {
      *px = b.mvx, *py = b.mvy;
      return;
    }
    if (by != 0 && a.ref == ref) {
      *px = a.mvx, *py = a.mvy;
      return;
    }
  } else if (shape == k8x16) {
    if (bx == 0 && a.ref == ref) {
      *px = a.mvx, *py = a.mvy;
      return;
    }
    if (bx != 0 && cc.ref == ref) {
      *px = cc.mvx, *py = cc.mvy;
      return;
    }
  }
  // With only the left neighbour available, its copies make the match count 0 or 3, so the median
  // below returns the left vector unchanged.
  if (!b.avail && !cc.avail && a.avail) b = cc = a;
  const int matches = (a.ref == ref) + (b.ref == ref) + (cc.ref == ref);
  // Exactly one neighbour using the same reference supplies the vector by itself; otherwise x and
  // y each take their own median, so the result may mix components of different neighbours.
  if (matches == 1) {
    const Neighbour& n = a.ref == ref ? a : (b.ref == ref ? b : cc);
    *px = n.mvx, *py = n.mvy;
    return;
  }
  *px = Median(a.mvx, b.mvx, cc.mvx);
  *py = Median(a.mvy, b.mvy, cc.mvy);
}

const Picture* RefPicture(const SliceContext& c, int idx) {
  const auto& list = c.sh->ref_list;
  if (idx >= 0 && idx < static_cast<int>(list.size()) && list[static_cast<size_t>(idx)])
    return list[static_cast<size_t>(idx)];
  // An index with no picture behind it falls back to the first picture present in the list. Null
  // is returned only when the list holds none, so a non-null result for index 0 guarantees one for
  // any other index.
  for (const Picture* p : list)
    if (p) return p;
  return nullptr;
}

// Predicts the block at (bx, by) of w x h 4x4 blocks from ref with (vx, vy).
void Predict(const SliceContext& c, const Picture* ref, int bx, int by, int w, int h, int vx,
             int vy) {
  Picture* pic = c.pic;
  // Vectors are in quarter luma samples. The arithmetic shift rounds down and the low bits hold
  // the remainder: vx = -5 gives -2 whole samples and a fraction of 3, that is -1.25.
  const int lx = c.mbx * 16 + bx * 4, ly = c.mby * 16 + by * 4;
  // Beyond these limits every sample read repeats the picture edge, so the
  // position can be held at the limit with no change of the result.
  int x = lx + (vx >> 2), y = ly + (vy >> 2);
  // At -19 a 16-sample block plus the three extra samples the six-tap filter needs on the right
  // ends at column -1, still wholly outside the picture. The replacement vector is a multiple of
  // 4, so the luma fraction becomes zero.
  if (x < -19) vx = (-19 - lx) * 4;
  if (x > ref->width + 2) vx = (ref->width + 2 - lx) * 4;
  if (y < -19) vy = (-19 - ly) * 4;
  if (y > ref->height + 2) vy = (ref->height + 2 - ly) * 4;
  x = lx + (vx >> 2);
  y = ly + (vy >> 2);
  // The source pointer may lie outside the visible picture, so the reference planes need border
  // samples around them that repeat the edge.
  ipp::InterpolateLuma(ref->y + y * ref->stride + x, ref->stride, pic->y + ly * pic->stride + lx,
                       pic->stride, vx & 3, vy & 3, w * 4, h * 4);
  // In 4:2:0 the same vector counts eighths of a chroma sample: vx = -5 gives -1 whole and 3/8,
  // that is -0.625. These lines use the vector after the limits above, which keeps chroma reads
  // bounded too.
  const int cx = lx / 2 + (vx >> 3), cy = ly / 2 + (vy >> 3);
  const int rcs = ref->CStride(), pcs = pic->CStride();
  const int doff = (ly / 2) * pcs + lx / 2;
  ipp::InterpolateChroma(ref->cb + cy * rcs + cx, rcs, pic->cb + doff, pcs, vx & 7, vy & 7, w * 2,
                         h * 2);
  ipp::InterpolateChroma(ref->cr + cy * rcs + cx, rcs, pic->cr + doff, pcs, vx & 7, vy & 7, w * 2,
                         h * 2);
}

inline int16_t Clamp16(int v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

void Store(SliceContext& c, int bx, int by, int w, int h, int ref, int mvx, int mvy,
           unsigned* done) {
  MbState* mb = c.mb;
  const Picture* p = RefPicture(c, ref);
  for (int y = by; y < by + h; ++y)
    for (int x = bx; x < bx + w; ++x) {
      const int i = y * 4 + x;
      mb->mv[i][0] = Clamp16(mvx);
      mb->mv[i][1] = Clamp16(mvy);
      mb->ref[i] = static_cast<int8_t>(ref);
      // The picture's serial is kept beside the index, because an index only has meaning within
      // its own slice's list. 0 stands for no picture.
      mb->refpic[i] = p ? p->serial : 0;
      *done |= 1u << i;
    }
}

int ReadRefIdx(SliceContext& c, bool ref0) {
  const int n = c.sh->num_ref_idx_active;
  // No bits are read when only one reference is active or the macroblock type implies index 0.
  // Reading here anyway would put the parser out of step.
  if (n < 2 || ref0) return 0;
  const uint32_t v = c.r->Te(static_cast<uint32_t>(n - 1));
  if (v >= static_cast<uint32_t>(n) || c.r->Failed()) return -1;
  return static_cast<int>(v);
}

}  // namespace

int DecodeSkipMacroblock(SliceContext& c) {
  MbState* mb = c.mb;
  mb->kind = kMbSkip;
  std::memset(mb->nz, 0, sizeof(mb->nz));
  std::memset(mb->nzc, 0, sizeof(mb->nzc));
  const Picture* ref = RefPicture(c, 0);
  if (!ref) return -1;
  int mvx = 0, mvy = 0;
  const Neighbour a = Get(c, -1, 0, 0), b = Get(c, 0, -1, 0);
  // The vector is zero if the left or upper macroblock is unavailable, or if either has index 0
  // with a zero vector. An intra neighbour has ref -1 and does not trigger this.
  const bool zero = !a.avail || !b.avail || (a.ref == 0 && a.mvx == 0 && a.mvy == 0) ||
                    (b.ref == 0 && b.mvx == 0 && b.mvy == 0);
  if (!zero) PredictMv(c, 0, 0, 4, 0, kGeneral, 0, &mvx, &mvy);
  unsigned done = 0;
  Store(c, 0, 0, 4, 4, 0, mvx, mvy, &done);
  // Uses the stored vector rather than the local one, so the samples agree with the 16-bit clamped
  // values that later blocks will see.
  Predict(c, ref, 0, 0, 4, 4, mb->mv[0][0], mb->mv[0][1]);
  // A skipped macroblock carries no QP delta, so it inherits the slice's running QP.
  mb->qp = static_cast<uint8_t>(c.qp);
  mb->qpc = static_cast<uint8_t>(ChromaQp(c.qp, c.pps->chroma_qp_index_offset));
  mb->slice_num = c.sh->slice_num;
  return 0;
}

int DecodeInterMacroblock(SliceContext& c, int mb_type) {
  MbState* mb = c.mb;
  mb->kind = kMbInter;
  // Checked before any parsing; it also ensures that the later RefPicture calls in this function
  // return a picture.
  if (!RefPicture(c, 0)) return -1;
  BitReader& r = *c.r;
  unsigned done = 0;
  if (mb_type < 3) {
    const int parts = mb_type == 0 ? 1 : 2;
    int refs[2] = {0, 0};
    // The bitstream holds the indices of both partitions before the first vector difference, so
    // this cannot be merged with the next loop.
    for (int p = 0; p < parts; ++p) {
      refs[p] = ReadRefIdx(c, false);
      if (refs[p] < 0) return -1;
    }
    for (int p = 0; p < parts; ++p) {
      const int dx = r.Se(), dy = r.Se();
      int bx = 0, by = 0, w = 4, h = 4;
      Shape shape = kGeneral;
      if (mb_type == 1) by = 2 * p, h = 2, shape = k16x8;
      if (mb_type == 2) bx = 2 * p, w = 2, shape = k8x16;
      int px, py;
      PredictMv(c, bx, by, w, refs[p], shape, done, &px, &py);
      Store(c, bx, by, w, h, refs[p], px + dx, py + dy, &done);
    }
    // Nothing has been written to the picture up to here, so a read failure in the vectors leaves
    // its samples untouched.
    if (r.Failed()) return -2;
    for (int p = 0; p < parts; ++p) {
      int bx = 0, by = 0, w = 4, h = 4;
      if (mb_type == 1) by = 2 * p, h = 2;
      if (mb_type == 2) bx = 2 * p, w = 2;
      const int i = by * 4 + bx;
      Predict(c, RefPicture(c, refs[p]), bx, by, w, h, mb->mv[i][0], mb->mv[i][1]);
    }
  } else {
    int sub[4], refs[4];
    for (int& s : sub) {
      const uint32_t v = r.Ue();
      if (v > 3) return -1;
      s = static_cast<int>(v);
    }
    for (int& ref : refs) {
      ref = ReadRefIdx(c, mb_type == 4);
      if (ref < 0) return -1;
    }
    for (int k = 0; k < 4; ++k) {
      const int x0 = (k & 1) * 2, y0 = (k >> 1) * 2;
      // Sub-types 0 to 3 are 8x8, 8x4, 4x8 and 4x4, giving 1, 2, 2 and 4 parts.
      const int n = sub[k] == 0 ? 1 : (sub[k] == 3 ? 4 : 2);
      const int w = (sub[k] == 0 || sub[k] == 1) ? 2 : 1;
      const int h = (sub[k] == 0 || sub[k] == 2) ? 2 : 1;
      for (int s = 0; s < n; ++s) {
        // Places part s within its 8x8 block. With sub-type 1 in block 3, x0 = y0 = 2, and part 1
        // lands at (2, 3); with sub-type 2 it lands at (3, 2).
        const int bx = x0 + (w == 2 ? 0 : (s & 1)), by = y0 + (h == 2 ? 0 : (w == 2 ? s : s >> 1));
        const int dx = r.Se(), dy = r.Se();
        int px, py;
        PredictMv(c, bx, by, w, refs[k], kGeneral, done, &px, &py);
        Store(c, bx, by, w, h, refs[k], px + dx, py + dy, &done);
      }
    }
    if (r.Failed()) return -2;
    for (int k = 0; k < 4; ++k) {
      const int x0 = (k & 1) * 2, y0 = (k >> 1) * 2;
      const Picture* ref = RefPicture(c, refs[k]);
      if (sub[k] == 0) {
        Predict(c, ref, x0, y0, 2, 2, mb->mv[y0 * 4 + x0][0], mb->mv[y0 * 4 + x0][1]);
        continue;
      }
      const int w = sub[k] == 1 ? 2 : 1, h = sub[k] == 2 ? 2 : 1;
      for (int by = y0; by < y0 + 2; by += h)
        for (int bx = x0; bx < x0 + 2; bx += w)
          Predict(c, ref, bx, by, w, h, mb->mv[by * 4 + bx][0], mb->mv[by * 4 + bx][1]);
    }
  }
  // The pattern follows the motion data in the stream. Prediction is already in the picture, which
  // the residual step needs because it adds to those samples.
  const int cbp = ReadInterCbp(c);
  if (cbp < 0) return -1;
  return DecodeInterResidual(c, cbp);
}

void ConcealMacroblock(SliceContext& c, const Picture* ref) {
  MbState* mb = c.mb;
  mb->kind = kMbConcealed;
  // The value 1 is H.264's setting for no deblocking, replacing the slice's own setting for this
  // macroblock.
  mb->deblock_idc = 1;
  mb->qp = static_cast<uint8_t>(c.qp);
  mb->qpc = static_cast<uint8_t>(ChromaQp(c.qp, c.pps ? c.pps->chroma_qp_index_offset : 0));
  std::memset(mb->nz, 0, sizeof(mb->nz));
  std::memset(mb->nzc, 0, sizeof(mb->nzc));
  std::memset(mb->mv, 0, sizeof(mb->mv));
  std::memset(mb->ref, 0, sizeof(mb->ref));
  for (uint32_t& s : mb->refpic) s = ref ? ref->serial : 0;
  // Copies the co-located macroblock only from a different picture of equal size. Otherwise the
  // samples stay as they are, while the state is still filled in.
  if (ref && ref->width == c.pic->width && ref->height == c.pic->height && ref != c.pic) {
    Picture* pic = c.pic;
    for (int y = 0; y < 16; ++y)
      std::memcpy(pic->y + (c.mby * 16 + y) * pic->stride + c.mbx * 16,
                  ref->y + (c.mby * 16 + y) * ref->stride + c.mbx * 16, 16);
    for (int y = 0; y < 8; ++y) {
      const int po = (c.mby * 8 + y) * pic->CStride() + c.mbx * 8;
      const int ro = (c.mby * 8 + y) * ref->CStride() + c.mbx * 8;
      std::memcpy(pic->cb + po, ref->cb + ro, 8);
      std::memcpy(pic->cr + po, ref->cr + ro, 8);
    }
  }
  // Taking the slice's number makes this macroblock available as a neighbour to those that follow
  // in the slice. The header and parameter set may both be null here.
  mb->slice_num = c.sh ? c.sh->slice_num : 0;
}

}  // namespace zeph::h264b
