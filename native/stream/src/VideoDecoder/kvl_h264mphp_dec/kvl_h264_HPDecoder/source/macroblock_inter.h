// Inter macroblocks of the high-profile decoder: motion vectors (P_Skip,
// prediction from the neighbours, spatial and temporal direct), inter
// prediction with weighting, and the boundary strengths of motion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"

namespace kvl_h264hp {

struct ImageView;

// What motion derivation reads of a slice.
struct MotionSlice {
  const RefListSet* refs = nullptr;
  int32_t sliceType = 0;  // 0 P, 1 B
  int32_t directSpatial = 0;
  int32_t numRefIdxActive[2] = {};
  // Direct prediction: the co-located picture, the block of it each 4x4
  // block of the current picture uses, the distance scale factor of each
  // list-0 entry, and whether entry 0 of list 1 is long-term.
  // MBAFF frames add a second block map, the co-located fields and scale
  // factors for field macroblocks (top, bottom).
  const StorablePicture* colocated = nullptr;
  const StorablePicture* colocatedField[2] = {};
  const int32_t* colIndexMap[2] = {};
  size_t colIndexCount[2] = {};
  const int32_t* distScaleFactor[3] = {};
  int32_t list1LongTerm[3] = {};  // frame, top field, bottom field lists
  // Set to the co-located picture a direct macroblock read.
  const StorablePicture** colocatedRead = nullptr;
};

// Derives the motion vectors, reference indices and reference pictures of
// an inter macroblock of a frame, field or MBAFF frame. Malformed data
// (a co-located reference that list 0 lacks) raises -3 into *error; a
// reference or co-located picture that is missing, skipped or broken sets
// *refProblem. Worker tasks may still mark a reference later, so the caller
// checks them again (UsableReference) once every reference is reconstructed.
void MakeMVOneMacroblock(PictureWork& w, MacroblockRecord& mb, const MotionSlice& s,
                         const StorablePicture* current, int32_t* error, bool* refProblem);
// A picture prediction can read: decoded, neither skipped nor broken.
bool UsableReference(const StorablePicture* p);

// Writes the inter prediction of mb into the view of the current picture.
void PredictInterMacroblock(const PictureWork& w, const MacroblockRecord& mb,
                            const ImageView& view);

// Asks the processor to fetch the reference samples that the first block of
// an inter macroblock predicts from, ahead of its prediction: the loads of
// interpolation otherwise wait on memory.
void PrefetchInterMacroblock(const PictureWork& w, const MacroblockRecord& mb);

// Adds the residual of an inter macroblock to its prediction.
void ReconstructResidualInter(const PictureWork& w, const MacroblockRecord& mb,
                              const ImageView& view);

// Strengths of inner edge `edge` (1..3) of an inter macroblock when both
// sides of it lie inside one 8x8 quadrant (or one partition) and so share
// their references and motion: coefficients alone decide. False, with bs
// untouched, where the motion may differ.
inline bool InnerEdgeStrengths(const MacroblockRecord& q, bool vertical, int edge, uint8_t bs[4]) {
  const bool same =
      edge != 2 ? q.partShape <= 3 : q.partShape == 0 || q.partShape == (vertical ? 1 : 2);
  if (!same) return false;
  const uint32_t coded = q.codedBlockFlags;
  for (int k = 0; k < 4; ++k) {
    const int qb = vertical ? k * 4 + edge : edge * 4 + k;
    const int pb = vertical ? qb - 1 : qb - 4;
    bs[k] = ((coded >> qb) | (coded >> pb)) & 1 ? 2 : 0;
  }
  return true;
}

// Boundary strengths of the four 4-line segments of luma edge `edge` (0..3)
// between p and q (p == q for inner edges), vertical or horizontal.
void EdgeStrengths(const MacroblockRecord& p, const MacroblockRecord& q, bool vertical, int edge,
                   bool fieldPicture, uint8_t bs[4]);

}  // namespace kvl_h264hp
