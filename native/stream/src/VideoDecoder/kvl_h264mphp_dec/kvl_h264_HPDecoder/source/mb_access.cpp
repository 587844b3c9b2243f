// Neighbour access: which macroblock of the slice holds a location next to
// the current macroblock, for frames, fields and MBAFF frames (where the
// neighbouring pair may be coded as frames or as fields).
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"

namespace kvl_h264hp {

const MacroblockRecord* NeighbourCorner(const PictureWork& w, const MacroblockRecord& mb,
                                        bool right) {
  if (!w.mbaff) return NeighbourMb(w, mb, right ? 1 : -1, -1);
  const bool top = (mb.mbAddr & 1) == 0;
  if (!mb.isFieldMb && !top) {
    // The left pair's sample beside the pair's line 15.
    const MacroblockRecord* a = right ? nullptr : NeighbourPair(w, mb, true);
    return a && a->isFieldMb ? a + 1 : a;
  }
  const int p = mb.mbAddr / 2, col = p % w.widthInMbs;
  if (p < w.widthInMbs || (right ? col + 1 == w.widthInMbs : col == 0)) return nullptr;
  const MacroblockRecord* t = PairTop(w, mb, p - w.widthInMbs + (right ? 1 : -1));
  if (!t) return nullptr;
  return mb.isFieldMb && top && t->isFieldMb ? t : t + 1;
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

int MbPartitions(int shape, PartRect* out) {
  switch (shape) {
    case 0:
      out[0] = {0, 0, 4, 4};
      return 1;
    case 1:
      out[0] = {0, 0, 4, 2};
      out[1] = {0, 2, 4, 2};
      return 2;
    default:
      out[0] = {0, 0, 2, 4};
      out[1] = {2, 0, 2, 4};
      return 2;
  }
}

int SubPartitions(int mode, int q, PartRect* out) {
  const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
  switch (mode) {
    case 4:
      out[0] = {qx, qy, 2, 2};
      return 1;
    case 5:
      out[0] = {qx, qy, 2, 1};
      out[1] = {qx, qy + 1, 2, 1};
      return 2;
    case 6:
      out[0] = {qx, qy, 1, 2};
      out[1] = {qx + 1, qy, 1, 2};
      return 2;
    default:
      for (int j = 0; j < 4; ++j) out[j] = {qx + (j & 1), qy + (j >> 1), 1, 1};
      return 4;
  }
}

void SetMbPartitions(MacroblockRecord& mb, int shape, const uint8_t predBits[2]) {
  // Quadrants of each partition: 16x8 top and bottom halves, 8x16 left and right.
  static constexpr uint8_t kPartOfQuadrant[3][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}};
  mb.partShape = shape;
  for (int q = 0; q < 4; ++q) {
    const int bits = predBits[kPartOfQuadrant[shape][q]];
    mb.b8Mode[q] = shape + 1;
    mb.b8PredDir[q] = bits == 3 ? 2 : bits == 2 ? 1 : 0;
  }
}

void SetSubPartShape(MacroblockRecord& mb, int32_t direct8x8Inference) {
  mb.partShape = 3;
  for (int q = 0; q < 4; ++q)
    if (mb.b8Mode[q] == 0 ? !direct8x8Inference : mb.b8Mode[q] > 4) mb.partShape = 4;
}

void SetDirectPartitions(MacroblockRecord& mb, int32_t direct8x8Inference) {
  for (int q = 0; q < 4; ++q) {
    mb.b8Mode[q] = 0;
    mb.b8PredDir[q] = 2;
  }
  mb.partShape = direct8x8Inference ? 3 : 4;
}

}  // namespace kvl_h264hp
