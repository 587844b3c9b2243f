// Neighbour access: which macroblock of the slice holds a location next to
// the current macroblock, for frames, fields and MBAFF frames (where the
// neighbouring pair may be coded as frames or as fields).
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"

namespace kvl_h264hp {

namespace {

// The top macroblock of pair q when it lies in mb's slice.
const MacroblockRecord* PairTop(const PictureWork& w, const MacroblockRecord& mb, int q) {
  if (q < 0) return nullptr;
  const MacroblockRecord& t = w.mbs[size_t(2 * q)];
  return t.sliceNum == mb.sliceNum ? &t : nullptr;
}

}  // namespace

const MacroblockRecord* NeighbourPair(const PictureWork& w, const MacroblockRecord& mb, bool left) {
  const int p = mb.mbAddr / 2;
  if (left) return p % w.widthInMbs ? PairTop(w, mb, p - 1) : nullptr;
  return PairTop(w, mb, p - w.widthInMbs);
}

const MacroblockRecord* NeighbourLoc(const PictureWork& w, const MacroblockRecord& mb, int xN,
                                     int yN, int maxH, int* yM) {
  if (!w.mbaff) {
    *yM = xN < 0 ? yN : maxH + yN;
    return xN < 0 ? NeighbourMb(w, mb, -1, 0) : NeighbourMb(w, mb, 0, -1);
  }
  const bool top = (mb.mbAddr & 1) == 0;
  if (xN < 0) {
    const MacroblockRecord* a = NeighbourPair(w, mb, true);
    if (!a) return nullptr;
    const MacroblockRecord* aBottom = a + 1;
    if (!mb.isFieldMb) {
      if (!a->isFieldMb) {
        *yM = yN;
        return top ? a : aBottom;
      }
      *yM = top ? yN >> 1 : (yN + maxH) >> 1;
      return (yN & 1) ? aBottom : a;
    }
    if (a->isFieldMb) {
      *yM = yN;
      return top ? a : aBottom;
    }
    const int y = 2 * yN + (top ? 0 : 1);
    *yM = y < maxH ? y : y - maxH;
    return y < maxH ? a : aBottom;
  }
  *yM = maxH + yN;
  if (!mb.isFieldMb && !top) return &mb - 1;  // the top macroblock of the pair
  const MacroblockRecord* b = NeighbourPair(w, mb, false);
  if (!b) return nullptr;
  if (mb.isFieldMb && top) {
    if (b->isFieldMb) return b;
    *yM = maxH + 2 * yN;
  }
  return b + 1;
}

bool SetB8Mode(MacroblockRecord& mb, int32_t sliceType, uint32_t subType, int b8) {
  // Sub-macroblock types of P and B slices.
  static constexpr int8_t kModeB[13] = {0, 4, 4, 4, 5, 6, 5, 6, 5, 6, 7, 7, 7};
  static constexpr int8_t kDirB[13] = {2, 0, 1, 2, 0, 0, 1, 1, 2, 2, 0, 1, 2};
  if (sliceType == 0) {
    if (subType > 3) return false;
    mb.b8Mode[b8] = 4 + static_cast<int32_t>(subType);
    mb.b8PredDir[b8] = 0;
    return true;
  }
  if (subType > 12) return false;
  mb.b8Mode[b8] = kModeB[subType];
  mb.b8PredDir[b8] = kDirB[subType];
  return true;
}

}  // namespace kvl_h264hp
