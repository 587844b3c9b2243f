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

  // The 4x4 block (bx, by) relative to mb (bx -1..4, by -1..3); blocks of mb
  // itself are taken as they stand.
  Neighbour Fetch(int bx, int by, int list) const {
    Neighbour n;
    const int dx = bx < 0 ? -1 : bx > 3 ? 1 : 0, dy = by < 0 ? -1 : 0;
    const MacroblockRecord* m = &mb;
    if (dx || dy) {
      if (dx == 1 && dy == 0) return n;  // right of mb: not decoded yet
      m = NeighbourMb(w, mb, dx, dy);
      if (!m) return n;
    }
    n.avail = true;
    if (!IsInterMb(m->mbType)) return n;
    const int x = bx & 3, y = by & 3;
    n.ref = m->refIdx[list][(y >> 1) * 2 + (x >> 1)];
    if (n.ref >= 0) {
      n.mv[0] = m->mv[list][y * 4 + x][0];
      n.mv[1] = m->mv[list][y * 4 + x][1];
    }
    return n;
  }

  // A, B and C (D in C's place when C is not available) of the partition at
  // (x, y) of width pw.
  void Neighbours(int x, int y, int pw, int list, Neighbour& a, Neighbour& b, Neighbour& c) const {
    a = Fetch(x - 1, y, list);
    b = Fetch(x, y - 1, list);
    const int cx = x + pw;
    // Inside the macroblock, the block above right is decoded later when it
    // lies right of the macroblock or in the quadrant right of an upper one.
    const bool later = y > 0 && (cx == 4 || (cx == 2 && (y & 1)));
    c = later ? Neighbour() : Fetch(cx, y - 1, list);
    if (!c.avail) c = Fetch(x - 1, y - 1, list);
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
  bool Colocated(int k, int* ref, StorablePicture** pic, int mv[2]) const {
    const StorablePicture* col = s.colocated;
    const size_t at = 16 * size_t(mb.mbAddr) + size_t(k);
    if (at >= s.colIndexCount) return false;
    const int32_t blk = s.colIndexMap[at];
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
        if (!none && !s.list1LongTerm) {
          int cref = -1, cmv[2] = {0, 0};
          StorablePicture* cpic = nullptr;
          colZero = Colocated(y * 4 + x, &cref, &cpic, cmv) && cref == 0 && cmv[0] >= -1 &&
                    cmv[0] <= 1 && cmv[1] >= -1 && cmv[1] <= 1;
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
  int ColRefIdx(const StorablePicture* refCol, const StorablePicture* current, int32_t* error) {
    const int n = std::min(s.refs->size[0], s.numRefIdxActive[0]);
    const bool curField = current->structure != kFrame;
    for (int i = 0; i < n && i < kMaxRefListSize; ++i) {
      const StorablePicture* e = s.refs->list[0][i];
      if (!e || !refCol) continue;
      if (e == refCol) return i;
      const bool colField = refCol->structure != kFrame;
      if (curField && !colField) {
        if (e->structure == current->structure &&
            (e->frame == refCol || refCol->topField == e || refCol->bottomField == e))
          return i;
      } else if (!curField && colField) {
        if (e->topField == refCol || e->bottomField == refCol || refCol->frame == e) return i;
      }
    }
    RaiseError(error, kErrMalformed);
  }

  void TemporalDirect(const StorablePicture* current, int32_t* error) {
    const StorablePicture* col = s.colocated;
    const int kind = current->structure != kFrame && col->structure == kFrame   ? 1
                     : current->structure == kFrame && col->structure != kFrame ? 2
                                                                                : 0;
    for (int q = 0; q < 4; ++q) {
      if (mb.b8Mode[q] != 0) continue;
      mb.b8PredDir[q] = 2;
      mb.refIdx[1][q] = 0;
      for (int j = 0; j < 4; ++j) {
        const int x = 2 * (q & 1) + (j & 1), y = 2 * (q >> 1) + (j >> 1);
        int cref = -1, cmv[2] = {0, 0};
        StorablePicture* cpic = nullptr;
        int ref0 = 0;
        if (Colocated(y * 4 + x, &cref, &cpic, cmv)) {
          ref0 = ColRefIdx(cpic, current, error);
          if (kind == 1) cmv[1] /= 2;
          if (kind == 2) cmv[1] *= 2;
        } else {
          cmv[0] = cmv[1] = 0;
        }
        mb.refIdx[0][q] = static_cast<int8_t>(ref0);
        const int dsf = s.distScaleFactor[ref0];
        int mv0[2], mv1[2];
        for (int c = 0; c < 2; ++c) {
          if (s.refs->isLongTerm[0][ref0] || dsf == kDistScaleNone) {
            mv0[c] = cmv[c];
            mv1[c] = 0;
          } else {
            mv0[c] = (dsf * cmv[c] + 128) >> 8;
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
      if (s.colocatedRead && (!s.directSpatial || !s.list1LongTerm)) *s.colocatedRead = true;
      if (s.directSpatial) {
        if (!Usable(s.colocated) && !s.list1LongTerm) {
          *refProblem = true;
          return;
        }
        m.SpatialDirect();
      } else {
        if (!Usable(s.colocated)) {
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
  // Reference pictures of each 8x8 block.
  for (int q = 0; q < 4; ++q) {
    const int dir = mb.b8PredDir[q];
    for (int list = 0; list < 2; ++list) {
      if (dir != 2 && dir != list) {
        mb.refIdx[list][q] = -1;
        continue;
      }
      const int ref = mb.refIdx[list][q];
      StorablePicture* p = ref >= 0 && ref < s.refs->size[list] ? s.refs->list[list][ref] : nullptr;
      mb.refPic[list][q] = p;
      if (!Usable(p)) *refProblem = true;
    }
  }
}

}  // namespace kvl_h264hp
