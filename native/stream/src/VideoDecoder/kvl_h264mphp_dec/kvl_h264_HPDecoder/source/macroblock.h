// Macroblock layer of the high-profile decoder: the per-macroblock record that
// parsing fills and reconstruction and deblocking read, the coefficient store
// layout, the level-scale tables and the per-picture steps.
#pragma once

#include <cstdint>
#include <vector>

namespace kvl_h264hp {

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
constexpr int32_t kMbInter = 2;      // parsed only: no inter prediction yet
constexpr int32_t kMbSkip = 3;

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
};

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
  std::vector<MacroblockRecord> mbs;
  std::vector<int16_t> coeffs;
  LevelScaleTables scales;
  int32_t chromaFormat = 1;
  int32_t fieldScan = 0;
  int32_t constrainedIntraPred = 0;
  int32_t chromaQpOffset[2] = {};
};

struct CavlcSliceParams {
  int32_t bitOffset = 0;  // first bit of the slice data
  int32_t firstMb = 0;
  int32_t sliceNum = 0;
  int32_t sliceType = 2;  // 0 P, 1 B, 2 I
  int32_t sliceQp = 0;
  int32_t numRefIdxActive[2] = {};
  int32_t direct8x8Inference = 0;
  int32_t disableDeblocking = 0;
  int32_t filterOffsetA = 0, filterOffsetB = 0;
};

// Parses the macroblocks of one CAVLC slice (frames and fields) from data
// (payload padded with at least 128 zero bytes), to exactly the end of its
// data. Errors raise -3 into *error.
void DecodeOneSliceCavlc(PictureWork& w, const uint8_t* data, int32_t length,
                         const CavlcSliceParams& s, const PpsRecord& pps, int32_t* error);

// Flat grey for every macroblock no slice decoded.
void CompleteSkippedMB(PictureWork& w);

// Prediction and residual of every macroblock into the view; false when an
// intra mode needs a neighbour that is not available.
bool ReconstructPicture(PictureWork& w, const ImageView& view);

// The in-loop deblocking filter over the whole picture.
void DeblockPicture(const PictureWork& w, const ImageView& view, bool fieldPicture);

}  // namespace kvl_h264hp
