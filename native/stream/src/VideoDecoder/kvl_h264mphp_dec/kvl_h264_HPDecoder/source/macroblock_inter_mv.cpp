// Motion vectors of inter macroblocks: P_Skip, the predictor from the
// neighbouring partitions (median and directional rules), spatial and
// temporal direct, and the reference pictures of each 8x8 block.
#include <algorithm>
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock_inter.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/workspace.h"

namespace kvl_h264hp {

namespace {

// A neighbouring partition: available, its reference index (-1 for intra or
// a list it does not use) and motion vector.
struct Neighbour {
  bool avail = false;
  int ref = -1;
  int mv[2] = {0, 0};
};

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

struct MotionMb {
  const PictureWork& w;
  MacroblockRecord& mb;
  const MotionSlice& s;

  // Per macroblock: the lists a field macroblock of an MBAFF frame uses (2
  // and 3 for a top, 4 and 5 for a bottom one), the co-located picture and
  // block map, the scale factors and whether list 1 starts long-term.
  int listOff = 0;
  bool fieldMb = false;
  const StorablePicture* col = nullptr;
  const int32_t* colMap = nullptr;
  size_t colCount = 0;
  const int32_t* dsf = nullptr;
  int32_t l1LongTerm = 0;

  // The 4x4 block holding luma location (xN, yN) relative to mb (xN -1..16,
  // yN -1..15); blocks of mb itself are taken as they stand. In MBAFF frames
  // a neighbour of the other kind (frame or field) has its vertical vector
  // and reference index scaled to mb's kind.
  Neighbour Fetch(int xN, int yN, int list) const {
    Neighbour n;
    const MacroblockRecord* m = &mb;
    int x = xN >> 2, y = yN >> 2;
    if (xN > 15 && yN >= 0) return n;  // right of mb: not decoded yet
    if (xN > 15) {
      m = NeighbourCorner(w, mb, true);
      x = 0;
      y = 3;
    } else if (xN < 0 && yN < 0) {
      m = NeighbourCorner(w, mb, false);
      x = 3;
      // A frame bottom macroblock's corner lies mid-way down a left field pair.
      y = m && w.mbaff && !mb.isFieldMb && (mb.mbAddr & 1) && m->isFieldMb ? 1 : 3;
    } else if (xN < 0 || yN < 0) {
      int yM = 0;
      m = NeighbourLoc(w, mb, xN, yN, 16, &yM);
      x = xN < 0 ? 3 : x;
      y = yM >> 2;
    }
    if (!m) return n;
    n.avail = true;
    if (!IsInterMb(m->mbType)) return n;
    n.ref = m->refIdx[list][(y >> 1) * 2 + (x >> 1)];
    if (n.ref >= 0) {
      n.mv[0] = m->mv[list][y * 4 + x][0];
      n.mv[1] = m->mv[list][y * 4 + x][1];
      if (m->isFieldMb != mb.isFieldMb) {
        if (mb.isFieldMb) {
          n.mv[1] /= 2;
          n.ref *= 2;
        } else {
          n.mv[1] *= 2;
          n.ref >>= 1;
        }
      }
    }
    return n;
  }

  // A, B and C (D in C's place when C is not available) of the partition at
  // (x, y) of width pw.
  void Neighbours(int x, int y, int pw, int list, Neighbour& a, Neighbour& b, Neighbour& c) const {
    a = Fetch(4 * x - 1, 4 * y, list);
    b = Fetch(4 * x, 4 * y - 1, list);
    const int cx = x + pw;
    // Inside the macroblock, the block above right is decoded later when it
    // lies right of the macroblock or in the quadrant right of an upper one.
    const bool later = y > 0 && (cx == 4 || (cx == 2 && (y & 1)));
    c = later ? Neighbour() : Fetch(4 * cx, 4 * y - 1, list);
    if (!c.avail) c = Fetch(4 * x - 1, 4 * y - 1, list);
  }

  // The motion vector predictor of a partition for one list and index.
  void Predict(int x, int y, int pw, int ph, int list, int ref, int out[2]) const {
    Neighbour a, b, c;
    Neighbours(x, y, pw, list, a, b, c);
    auto take = [&](const Neighbour& n) {
      out[0] = n.mv[0];
      out[1] = n.mv[1];
    };
    if (pw == 4 && ph == 2) {
      if (y == 0 && b.ref == ref) return take(b);
      if (y == 2 && a.ref == ref) return take(a);
    } else if (pw == 2 && ph == 4) {
      if (x == 0 && a.ref == ref) return take(a);
      if (x == 2 && c.ref == ref) return take(c);
    }
    if (!b.avail && !c.avail && a.avail) return take(a);
    const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
    if (matches == 1) return take(a.ref == ref ? a : b.ref == ref ? b : c);
    out[0] = Median(a.mv[0], b.mv[0], c.mv[0]);
    out[1] = Median(a.mv[1], b.mv[1], c.mv[1]);
  }

  void Fill(int list, const PartRect& p, int mx, int my) {
    for (int y = p.y; y < p.y + p.h; ++y)
      for (int x = p.x; x < p.x + p.w; ++x) {
        mb.mv[list][y * 4 + x][0] = static_cast<int16_t>(mx);
        mb.mv[list][y * 4 + x][1] = static_cast<int16_t>(my);
      }
  }

  // Difference plus predictor over the partition, for each list it uses.
  void MakeMotionVector(const PartRect& p, int dir) {
    for (int list = 0; list < 2; ++list) {
      if (dir != 2 && dir != list) continue;
      const int ref = mb.refIdx[list][(p.y >> 1) * 2 + (p.x >> 1)];
      int pred[2];
      Predict(p.x, p.y, p.w, p.h, list, ref, pred);
      const int16_t* d = mb.mv[list][p.y * 4 + p.x];
      Fill(list, p, d[0] + pred[0], d[1] + pred[1]);
    }
  }

  void PSkip() {
    std::memset(mb.refIdx[0], 0, sizeof(mb.refIdx[0]));
    const PartRect whole{0, 0, 4, 4};
    const Neighbour a = Fetch(-1, 0, 0), b = Fetch(0, -1, 0);
    auto zero = [](const Neighbour& n) { return n.ref == 0 && n.mv[0] == 0 && n.mv[1] == 0; };
    int pred[2] = {0, 0};
    if (a.avail && b.avail && !zero(a) && !zero(b)) Predict(0, 0, 4, 4, 0, 0, pred);
    Fill(0, whole, pred[0], pred[1]);
  }

  // The co-located block of 4x4 block k: its reference index, picture and
  // motion (list 0, or list 1 when list 0 is unused); false for intra.
  bool Colocated(int k, int* ref, StorablePicture** pic, int mv[2], bool* colField) const {
    const size_t at = 16 * size_t(mb.mbAddr) + size_t(k);
    if (!colMap || at >= colCount) return false;
    const int32_t blk = colMap[at];
    const size_t colMb = size_t(blk / 16);
    *colField = col->structure != kFrame ||
                (colMb < col->side.fieldDecoded.size() && col->side.fieldDecoded[colMb]);
    const size_t r8 = size_t(4 * (blk / 16) + 2 * ((blk % 16) / 8) + (blk % 4) / 2);
    for (int list = 0; list < 2; ++list) {
      if (r8 >= col->side.refIdxArray[list].size() || r8 >= col->side.refPicArray[list].size() ||
          2 * size_t(blk) + 1 >= col->side.mvArray[list].size())
        return false;
      const int r = col->side.refIdxArray[list][r8];
      if (r < 0) continue;
      *ref = r;
      *pic = col->side.refPicArray[list][r8];
      mv[0] = col->side.mvArray[list][2 * size_t(blk)];
      mv[1] = col->side.mvArray[list][2 * size_t(blk) + 1];
      return true;
    }
    return false;
  }

  void SpatialDirect() {
    int ref[2], pred[2][2] = {};
    for (int list = 0; list < 2; ++list) {
      Neighbour a, b, c;
      Neighbours(0, 0, 4, list, a, b, c);
      // The smallest non-negative index; -1 loses as an unsigned byte.
      ref[list] = static_cast<int8_t>(std::min(
          {static_cast<uint8_t>(a.ref), static_cast<uint8_t>(b.ref), static_cast<uint8_t>(c.ref)}));
    }
    const bool none = ref[0] < 0 && ref[1] < 0;
    if (none) {
      ref[0] = ref[1] = 0;
    } else {
      for (int list = 0; list < 2; ++list)
        if (ref[list] >= 0) Predict(0, 0, 4, 4, list, ref[list], pred[list]);
    }
    const int dir = ref[0] >= 0 && ref[1] >= 0 ? 2 : ref[0] >= 0 ? 0 : 1;
    for (int q = 0; q < 4; ++q) {
      if (mb.b8Mode[q] != 0) continue;
      mb.b8PredDir[q] = dir;
      for (int list = 0; list < 2; ++list) mb.refIdx[list][q] = static_cast<int8_t>(ref[list]);
      for (int j = 0; j < 4; ++j) {
        const int x = 2 * (q & 1) + (j & 1), y = 2 * (q >> 1) + (j >> 1);
        bool colZero = false;
        if (!none && !l1LongTerm) {
          int cref = -1, cmv[2] = {0, 0};
          StorablePicture* cpic = nullptr;
          bool colField = false;
          colZero = Colocated(y * 4 + x, &cref, &cpic, cmv, &colField) && cref == 0 &&
                    cmv[0] >= -1 && cmv[0] <= 1 && cmv[1] >= -1 && cmv[1] <= 1;
        }
        for (int list = 0; list < 2; ++list) {
          const bool zero = none || ref[list] < 0 || (ref[list] == 0 && colZero);
          Fill(list, {x, y, 1, 1}, zero ? 0 : pred[list][0], zero ? 0 : pred[list][1]);
        }
      }
    }
  }

  // The lowest list-0 index that refers to the co-located block's reference:
  // the picture itself, the field of the current parity of a reference frame,
  // or the frame of a reference field.
  int ColRefIdx(const StorablePicture* refCol, int32_t parity, int32_t* error) {
    const int n = std::min(s.refs->size[listOff], s.numRefIdxActive[0] * (fieldMb ? 2 : 1));
    const bool curField = parity != kFrame;
    for (int i = 0; i < n && i < kMaxRefListSize; ++i) {
      const StorablePicture* e = s.refs->list[listOff][i];
      if (!e || !refCol) continue;
      if (e == refCol) return i;
      const bool colField = refCol->structure != kFrame;
      if (curField && !colField) {
        if (e->structure == parity &&
            (e->frame == refCol || refCol->topField == e || refCol->bottomField == e))
          return i;
      } else if (!curField && colField) {
        if (e->topField == refCol || e->bottomField == refCol || refCol->frame == e) return i;
      }
    }
    RaiseError(error, kErrMalformed);
  }

  void TemporalDirect(const StorablePicture* current, int32_t* error) {
    const int32_t parity =
        fieldMb ? ((mb.mbAddr & 1) ? kBottomField : kTopField) : current->structure;
    const bool curField = parity != kFrame;
    for (int q = 0; q < 4; ++q) {
      if (mb.b8Mode[q] != 0) continue;
      mb.b8PredDir[q] = 2;
      mb.refIdx[1][q] = 0;
      for (int j = 0; j < 4; ++j) {
        const int x = 2 * (q & 1) + (j & 1), y = 2 * (q >> 1) + (j >> 1);
        int cref = -1, cmv[2] = {0, 0};
        StorablePicture* cpic = nullptr;
        int ref0 = 0;
        bool colField = false;
        if (Colocated(y * 4 + x, &cref, &cpic, cmv, &colField)) {
          ref0 = ColRefIdx(cpic, parity, error);
          if (curField && !colField) cmv[1] /= 2;
          if (!curField && colField) cmv[1] *= 2;
        } else {
          cmv[0] = cmv[1] = 0;
        }
        mb.refIdx[0][q] = static_cast<int8_t>(ref0);
        const int f = dsf[ref0];
        int mv0[2], mv1[2];
        for (int c = 0; c < 2; ++c) {
          if (s.refs->isLongTerm[listOff][ref0] || f == kDistScaleNone) {
            mv0[c] = cmv[c];
            mv1[c] = 0;
          } else {
            mv0[c] = (f * cmv[c] + 128) >> 8;
            mv1[c] = mv0[c] - cmv[c];
          }
        }
        Fill(0, {x, y, 1, 1}, mv0[0], mv0[1]);
        Fill(1, {x, y, 1, 1}, mv1[0], mv1[1]);
      }
    }
  }
};

// What motion derivation can tell of a reference: the image comes with its
// reconstruction, which may still run; UsableReference checks it then.
bool Usable(const StorablePicture* p) {
  return p && !p->is_skipped && !p->is_broken && !p->nonExisting;
}

}  // namespace

bool UsableReference(const StorablePicture* p) { return Usable(p) && p->image; }

void MakeMVOneMacroblock(PictureWork& w, MacroblockRecord& mb, const MotionSlice& s,
                         const StorablePicture* current, int32_t* error, bool* refProblem) {
  std::memset(mb.refPic, 0, sizeof(mb.refPic));
  if (!IsInterMb(mb.mbType)) return;
  MotionMb m{w, mb, s};
  m.fieldMb = w.mbaff && mb.isFieldMb;
  m.listOff = m.fieldMb ? 2 + 2 * (mb.mbAddr & 1) : 0;
  const int map = m.fieldMb ? 1 : 0;
  m.col = s.colocated;
  if (m.fieldMb && s.colocatedField[mb.mbAddr & 1]) m.col = s.colocatedField[mb.mbAddr & 1];
  m.colMap = s.colIndexMap[map];
  m.colCount = s.colIndexCount[map];
  m.dsf = s.distScaleFactor[m.fieldMb ? 1 + (mb.mbAddr & 1) : 0];
  m.l1LongTerm = s.list1LongTerm[m.fieldMb ? 1 + (mb.mbAddr & 1) : 0];
  if (mb.mbType == kMbSkip) {
    if (s.sliceType == 0) {
      static constexpr uint8_t kListZero[2] = {1, 1};
      SetMbPartitions(mb, 0, kListZero);
    } else {
      SetDirectPartitions(mb, w.direct8x8Inference);
    }
  }
  if (mb.mbType == kMbSkip && s.sliceType == 0) {
    m.PSkip();
  } else {
    const bool direct =
        mb.b8Mode[0] == 0 || mb.b8Mode[1] == 0 || mb.b8Mode[2] == 0 || mb.b8Mode[3] == 0;
    if (direct) {
      if (s.colocatedRead && (!s.directSpatial || !m.l1LongTerm)) *s.colocatedRead = m.col;
      if (s.directSpatial) {
        if (!Usable(m.col) && !m.l1LongTerm) {
          *refProblem = true;
          return;
        }
        m.SpatialDirect();
      } else {
        if (!Usable(m.col)) {
          *refProblem = true;
          return;
        }
        m.TemporalDirect(current, error);
      }
    }
    if (mb.partShape < 3) {
      PartRect parts[2];
      const int n = MbPartitions(mb.partShape, parts);
      for (int i = 0; i < n; ++i)
        m.MakeMotionVector(parts[i], mb.b8PredDir[(parts[i].y & 2) | (parts[i].x >> 1)]);
    } else {
      for (int q = 0; q < 4; ++q) {
        if (mb.b8Mode[q] == 0) continue;
        PartRect parts[4];
        const int n = SubPartitions(mb.b8Mode[q], q, parts);
        for (int i = 0; i < n; ++i) m.MakeMotionVector(parts[i], mb.b8PredDir[q]);
      }
    }
  }
  // Reference pictures of each 8x8 block. A bi-predicted block whose picture
  // of one list is missing (none, or a frame_num gap frame without samples)
  // predicts from the other list's picture in both lists.
  for (int q = 0; q < 4; ++q) {
    const int dir = mb.b8PredDir[q];
    StorablePicture* pics[2] = {nullptr, nullptr};
    for (int list = 0; list < 2; ++list) {
      if (dir != 2 && dir != list) {
        mb.refIdx[list][q] = -1;
        continue;
      }
      const int ref = mb.refIdx[list][q];
      const int l = list + m.listOff;
      pics[list] = ref >= 0 && ref < s.refs->size[l] ? s.refs->list[l][ref] : nullptr;
    }
    if (dir == 2) {
      const auto missing = [](const StorablePicture* p) { return !p || p->nonExisting; };
      if (missing(pics[0]) && !missing(pics[1])) pics[0] = pics[1];
      if (missing(pics[1]) && !missing(pics[0])) pics[1] = pics[0];
    }
    for (int list = 0; list < 2; ++list) {
      if (dir != 2 && dir != list) continue;
      mb.refPic[list][q] = pics[list];
      if (!Usable(pics[list])) *refProblem = true;
    }
  }
}

}  // namespace kvl_h264hp
