// Macroblock layer of the high-profile decoder: the per-macroblock record that
// parsing fills and reconstruction and deblocking read, the coefficient store
// layout, the level-scale tables and the per-picture steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/large_alloc.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_record.h"

namespace kvl_h264hp {

// Raster position 4y + x of the 4x4 block of each luma4x4BlkIdx.
inline constexpr uint8_t kRasterOfBlkIdx[16] = {0, 1, 4,  5,  2,  3,  6,  7,
                                                8, 9, 12, 13, 10, 11, 14, 15};

struct SpsRecord;
struct PpsRecord;
struct StorablePicture;
struct ImageView;

// Internal macroblock types.
constexpr int32_t kMbI4x4 = 80;
constexpr int32_t kMbI8x8 = 81;
constexpr int32_t kMbI16x16 = 48;
constexpr int32_t kMbIPCM = 49;
constexpr int32_t kMbConcealed = 1;  // no slice covered it: flat grey
constexpr int32_t kMbInter = 2;      // inter macroblock with coded partitions
constexpr int32_t kMbSkip = 3;       // P_Skip or B_Skip

inline bool IsInterMb(int32_t mbType) { return mbType == kMbInter || mbType == kMbSkip; }

struct MacroblockRecord {
  int32_t mbAddr = 0;
  int32_t posX = 0, posY = 0;
  int32_t qp = 0, qpCb = 0, qpCr = 0;  // qp 0 for I_PCM
  int32_t sliceNum = -1;               // -1: not decoded
  int32_t mbType = 0;
  int32_t cbp = 0;  // bits 0-3 luma 8x8 blocks, 16 chroma DC only, 32 chroma DC and AC
  int32_t transform8x8Flag = 0;
  int32_t i16PredMode = 0;
  int32_t chromaPredMode = 0;
  int8_t intraPredModes[16] = {};  // per 4x4 block in raster order (8x8 modes repeated)
  uint8_t nzLuma[16] = {};         // TotalCoeff per 4x4 block, raster order
  uint8_t nzChroma[2][4] = {};     // per chroma 4x4 block, raster order
  // Blocks with levels: bit 4y + x luma 4x4 block, 16 + 4c + b chroma AC
  // blocks, 24 + c chroma DC, 28 Intra_16x16 DC.
  uint32_t codedBlockFlags = 0;
  // Deblocking values of the macroblock's slice.
  int32_t disableDeblocking = 0;
  int32_t filterOffsetA = 0, filterOffsetB = 0;
  // Values later macroblocks of a CABAC slice select contexts by.
  int8_t isFieldMb = 0;  // a field macroblock of an MBAFF frame
  int8_t skipFlag = 0;   // P_Skip or B_Skip
  int8_t directMb = 0;   // B_Skip or B_Direct_16x16
  // coded_block_flag per block: bit 0 luma DC, 1 + 4y + x luma 4x4 block,
  // 17 + c chroma DC, 19 + 4c + 2y + x chroma AC; all ones for I_PCM.
  uint32_t cabacCbfBits = 0;
  // Per 8x8 quadrant of inter macroblocks with sub-macroblocks: the mode (0
  // direct, 4 8x8, 5 8x4, 6 4x8, 7 4x4) and the prediction lists (0 list 0,
  // 1 list 1, 2 both).
  int32_t b8Mode[4] = {};
  int32_t b8PredDir[4] = {};
  int8_t refIdx[2][4] = {};       // decoded ref_idx per 8x8 block and list, -1 none
  uint8_t absMvd[2][16][2] = {};  // |mvd| per 4x4 block, list and component (at most 64)
  // Partitioning: 0 16x16, 1 16x8, 2 8x16, 3 four 8x8, 4 smaller somewhere.
  int32_t partShape = 0;
  // Per 4x4 block (raster order) and list: the parsed motion vector
  // difference, replaced by the motion vector when the motion is derived;
  // zero for a list the block does not use.
  int16_t mv[2][16][2] = {};
  // The reference picture of each 8x8 block and list (null when unused).
  StorablePicture* refPic[2][4] = {};
};

// A partition in 4x4 block units.
struct PartRect {
  int x, y, w, h;
};

// The partitions of a macroblock shape 0 (16x16), 1 (16x8) or 2 (8x16).
int MbPartitions(int shape, PartRect* out);
// The partitions of quadrant q by its 8x8 mode 4 (8x8), 5 (8x4), 6 (4x8), 7 (4x4).
int SubPartitions(int mode, int q, PartRect* out);
// Sets partShape, b8Mode and b8PredDir of a macroblock of one or two
// partitions of shape 0..2 whose lists are predBits (bit 0 list 0, bit 1 list 1).
void SetMbPartitions(MacroblockRecord& mb, int shape, const uint8_t predBits[2]);
// Sets partShape of a macroblock whose quadrants have their 8x8 modes.
void SetSubPartShape(MacroblockRecord& mb, int32_t direct8x8Inference);
// B_Skip and B_Direct_16x16: four direct quadrants.
void SetDirectPartitions(MacroblockRecord& mb, int32_t direct8x8Inference);

// Coefficient store of one macroblock (int16 levels): the Intra_16x16 DC block,
// luma blocks (4x4 block k of luma4x4BlkIdx at 16 * k, or 8x8 block b at
// 64 * b, raster order within a block), chroma DC (4 per component), chroma AC
// (4 blocks of 16 per component). I_PCM macroblocks keep their samples here.
constexpr int32_t kCoeffLumaDc = 0;
constexpr int32_t kCoeffLuma = 16;
constexpr int32_t kCoeffChromaDc = 272;
constexpr int32_t kCoeffChromaAc = 280;
constexpr int32_t kCoeffPerMb = 408;

// LevelScale tables of a picture: 4x4 for the six lists (intra Y, Cb, Cr, inter
// Y, Cb, Cr) and 8x8 for intra and inter Y, each for qp % 6, in raster order.
struct LevelScaleTables {
  int32_t scale4x4[6][6][16];
  int32_t scale8x8[2][6][64];
};

// The weight lists of the active SPS and PPS with both fall-back rules, then
// the level-scale tables.
void AssignQuantParam(const SpsRecord& sps, const PpsRecord& pps, LevelScaleTables& out);

// QPc for a chroma qPi (0..51).
int32_t ChromaQp(int32_t qpi);

// Raster positions of the scans: 4x4 zig-zag and field, 8x8 zig-zag and field.
extern const uint8_t kScan4x4[2][16];
extern const uint8_t kScan8x8[2][64];

// The work of one picture: its macroblock records and coefficient store.
struct PictureWork {
  int32_t widthInMbs = 0, heightInMbs = 0;
  std::vector<MacroblockRecord, LargeAllocator<MacroblockRecord>> mbs;
  std::vector<int16_t, LargeAllocator<int16_t>> coeffs;
  LevelScaleTables scales;
  int32_t chromaFormat = 1;
  int32_t fieldScan = 0;
  int32_t constrainedIntraPred = 0;
  int32_t chromaQpOffset[2] = {};
  int32_t mbaff = 0;      // macroblock pairs: address 2p top, 2p + 1 bottom
  int32_t structure = 0;  // 0 frame, 1 top field, 2 bottom field
  int32_t direct8x8Inference = 0;
  // Per slice (by sliceNum): what inter prediction reads.
  struct SliceRefs {
    const RefListSet* refs = nullptr;
    const PredWeightTable* weights = nullptr;  // null: default prediction
  };
  std::vector<SliceRefs> slices;
};

// Passes over a picture's macroblocks read each record long after it was
// written: they ask for the record kRecordsAhead macroblocks on (within the
// picture) as they start on one, and for its coefficients where they read them.
constexpr size_t kRecordsAhead = 4;
inline void PrefetchBytes(const void* at, size_t bytes) {
  const auto* p = static_cast<const char*>(at);
  for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
  __builtin_prefetch(p + bytes - 1);
}
inline void PrefetchRecordAhead(const PictureWork& w, size_t i) {
  if (i + kRecordsAhead < w.mbs.size())
    PrefetchBytes(&w.mbs[i + kRecordsAhead], sizeof(MacroblockRecord));
}

// Sets b8Mode and b8PredDir of quadrant b8 from the sub_mb_type of a P
// (sliceType 0) or B slice; false for a type out of range.
bool SetB8Mode(MacroblockRecord& mb, int32_t sliceType, uint32_t subType, int b8);

// 1 for an 8x8 mode of partitions of 8x8 or smaller.
inline int32_t BType2CtxRef(int32_t mode) { return mode > 3 ? 1 : 0; }

// Intra macroblocks (concealed ones are predicted as Intra_16x16 DC).
inline bool IsIntraMb(const MacroblockRecord& mb) {
  return (mb.mbType & 0x10) != 0 || mb.mbType == kMbConcealed;
}

// The macroblock of the same slice at (dx, dy) macroblocks from mb, or null.
inline const MacroblockRecord* NeighbourMb(const PictureWork& w, const MacroblockRecord& mb, int dx,
                                           int dy) {
  const int x = mb.posX / 16 + dx, y = mb.posY / 16 + dy;
  if (x < 0 || y < 0 || x >= w.widthInMbs) return nullptr;
  const MacroblockRecord& n = w.mbs[size_t(y) * size_t(w.widthInMbs) + size_t(x)];
  return n.sliceNum == mb.sliceNum ? &n : nullptr;
}

// The top macroblock of pair q when it lies in mb's slice.
inline const MacroblockRecord* PairTop(const PictureWork& w, const MacroblockRecord& mb, int q) {
  if (q < 0) return nullptr;
  const MacroblockRecord& t = w.mbs[size_t(2 * q)];
  return t.sliceNum == mb.sliceNum ? &t : nullptr;
}

// In an MBAFF frame: the top macroblock of the pair left of (left) or above
// mb's pair, when it lies in mb's slice.
inline const MacroblockRecord* NeighbourPair(const PictureWork& w, const MacroblockRecord& mb,
                                             bool left) {
  const int p = mb.mbAddr / 2;
  if (left) return p % w.widthInMbs ? PairTop(w, mb, p - 1) : nullptr;
  return PairTop(w, mb, p - w.widthInMbs);
}

// The macroblock of mb's slice that holds the location (xN, yN) next to mb,
// either left of it (xN -1, yN 0 .. maxH - 1) or above it (yN -1), with the
// location's line yM inside that macroblock; maxH is 16 for luma, 8 for
// chroma. Null when no such macroblock is available. MBAFF frames follow the
// frame and field states of the pairs. Inline: the parsers ask for several
// locations of one macroblock in a row.
inline const MacroblockRecord* NeighbourLoc(const PictureWork& w, const MacroblockRecord& mb,
                                            int xN, int yN, int maxH, int* yM) {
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

// The macroblock of mb's slice that holds the luma location above and right
// of mb (16, -1) or above and left of it (-1, -1), or null. In MBAFF frames the
// corner of a frame bottom macroblock lies in the left pair (in its top frame
// or its bottom field macroblock), and it has none above right.
const MacroblockRecord* NeighbourCorner(const PictureWork& w, const MacroblockRecord& mb,
                                        bool right);

// A 4x4 block (x, y) of a macroblock; mb null when not available.
struct BlockRef {
  const MacroblockRecord* mb;
  int x, y;
};

// The blocks left of and above block (bx, by) in a grid of n x n blocks (4
// luma, 2 chroma).
inline BlockRef LeftBlock(const PictureWork& w, const MacroblockRecord& mb, int bx, int by, int n) {
  if (bx > 0) return {&mb, bx - 1, by};
  int yM = 0;
  const MacroblockRecord* m = NeighbourLoc(w, mb, -1, 4 * by, 4 * n, &yM);
  return {m, n - 1, yM >> 2};
}
inline BlockRef UpBlock(const PictureWork& w, const MacroblockRecord& mb, int bx, int by, int n) {
  if (by > 0) return {&mb, bx, by - 1};
  int yM = 0;
  const MacroblockRecord* m = NeighbourLoc(w, mb, 4 * bx, -1, 4 * n, &yM);
  return {m, bx, yM >> 2};
}

// The macroblocks holding the samples left of and above mb's first sample.
inline const MacroblockRecord* LeftMb(const PictureWork& w, const MacroblockRecord& mb) {
  int yM = 0;
  return NeighbourLoc(w, mb, -1, 0, 16, &yM);
}
inline const MacroblockRecord* UpMb(const PictureWork& w, const MacroblockRecord& mb) {
  int yM = 0;
  return NeighbourLoc(w, mb, 0, -1, 16, &yM);
}

// mb_field_decoding_flag of a pair that carries none: that of the left pair,
// else of the pair above, else frame.
inline int8_t InferFieldFlag(const PictureWork& w, const MacroblockRecord& mb) {
  if (const MacroblockRecord* a = NeighbourPair(w, mb, true)) return a->isFieldMb;
  if (const MacroblockRecord* b = NeighbourPair(w, mb, false)) return b->isFieldMb;
  return 0;
}

// Field pictures and field macroblocks use the field scans and contexts.
inline int FieldCoded(const PictureWork& w, const MacroblockRecord& mb) {
  return w.fieldScan || mb.isFieldMb ? 1 : 0;
}

// Predicted Intra4x4 / Intra8x8 mode of the 4x4 block (bx, by): the smaller
// of the left and upper modes, 2 (DC) when one is missing (an inter one with
// constrained intra prediction); a neighbour that is not intra NxN counts as DC.
inline int PredIntraMode(const PictureWork& w, const MacroblockRecord& mb, int bx, int by) {
  // With constrained intra prediction an inter neighbour counts as missing.
  auto modeOf = [&w](const BlockRef& r) -> int {
    if (!r.mb || (w.constrainedIntraPred && IsInterMb(r.mb->mbType))) return -1;
    if (r.mb->mbType != kMbI4x4 && r.mb->mbType != kMbI8x8) return 2;
    return r.mb->intraPredModes[r.y * 4 + r.x];
  };
  const int a = modeOf(LeftBlock(w, mb, bx, by, 4));
  const int b = modeOf(UpBlock(w, mb, bx, by, 4));
  if (a < 0 || b < 0) return 2;
  return a < b ? a : b;
}

struct MbSliceParams {
  int32_t bitOffset = 0;  // first bit of the slice data
  int32_t firstMb = 0;
  int32_t sliceNum = 0;
  int32_t sliceType = 2;  // 0 P, 1 B, 2 I
  int32_t sliceQp = 0;
  int32_t numRefIdxActive[2] = {};
  int32_t direct8x8Inference = 0;
  int32_t disableDeblocking = 0;
  int32_t filterOffsetA = 0, filterOffsetB = 0;
  int32_t cabacInitIdc = 0;
};

// Parses the macroblocks of one CAVLC slice (frames and fields) from data
// (payload padded with at least 128 zero bytes), to exactly the end of its
// data. Errors raise -3 into *error.
void DecodeOneSliceCavlc(PictureWork& w, const uint8_t* data, int32_t length,
                         const MbSliceParams& s, const PpsRecord& pps, int32_t* error);

// Parses the macroblocks of one CABAC slice (frames and fields) from data to
// its end_of_slice_flag, which must close the slice data exactly. Errors raise
// -3 into *error.
void DecodeOneSliceCabac(PictureWork& w, const uint8_t* data, int32_t length,
                         const MbSliceParams& s, const PpsRecord& pps, int32_t* error);

// Flat grey for every macroblock no slice decoded.
void CompleteSkippedMB(PictureWork& w);

// Where a macroblock's samples lie: its first luma and chroma samples and the
// line steps (every second line for field macroblocks of MBAFF frames).
struct MbSamples {
  uint8_t* y = nullptr;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
  int32_t yStep = 0, cStep = 0;
};
MbSamples SamplesOf(const PictureWork& w, const MacroblockRecord& mb, const ImageView& view);

// Prediction and residual of macroblocks first .. end - 1 into the view;
// false when an intra mode needs a neighbour that is not available (the
// macroblocks from there on are left as they are).
bool ReconstructMacroblocks(PictureWork& w, const ImageView& view, size_t first, size_t end);

// The in-loop deblocking filter over macroblocks first .. end - 1, in order.
void DeblockMacroblocks(const PictureWork& w, const ImageView& view, bool fieldPicture,
                        size_t first, size_t end);

// Reconstruction of the whole picture and, with deblock, its deblocking: a row
// of macroblocks (of pairs in MBAFF frames) is filtered once the row below it
// is reconstructed, while its samples are still in the caches. Filtering a row
// changes no sample that predicts the rows below (they are predicted by then),
// so the picture is the one that filtering after the whole reconstruction
// gives. After a failed row the rest is still filtered. False as
// ReconstructMacroblocks.
bool ReconstructPicture(PictureWork& w, const ImageView& view, bool deblock, bool fieldPicture);

}  // namespace kvl_h264hp
