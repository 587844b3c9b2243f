// Picture buffers (a parsed picture's slices, parameter sets and DPB snapshot)
// and DecodeParam records (the decoding context of one picture), both pooled.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_record.h"

namespace kvl_h264hp {

struct StorablePicture;
struct DpbRecord;

struct PictureBuffer {
  // Values of the first slice: field_pic_flag, bottom_field_flag, POC,
  // IdrPicFlag, nal_ref_idc, mb_adaptive_frame_field_flag.
  int32_t header[6] = {};
  int32_t mvcExtension = 0;  // the picture came in nal_unit_type 20 slices
  SpsRecord sps;
  PpsRecord pps;
  std::vector<SliceRecord> slices;            // capacity 0, then 1, then doubling
  std::vector<StorablePicture*> dpbSnapshot;  // each holds a reference
};

struct PictureBufferPool {
  std::vector<std::unique_ptr<PictureBuffer>> buffers;
  std::vector<int32_t> inUse;
  int32_t used = 0;
};

// For direct prediction: which block of the co-located picture each 4x4 block uses.
struct ColocatedParams {
  int32_t width = 0, height = 0;       // luma samples
  std::vector<int32_t> indexMap[2];    // one per 4x4 block
  StorablePicture* picture = nullptr;  // co-located picture
  StorablePicture* topField = nullptr;
  StorablePicture* bottomField = nullptr;  // MBAFF field macroblock pairs
  // What the block maps were made from: the next B slice of the same picture with the same
  // co-located pictures uses them again. Cleared for every picture.
  struct MapSource {
    const StorablePicture* current = nullptr;
    const StorablePicture* picture = nullptr;
    const StorablePicture* topField = nullptr;
    const StorablePicture* bottomField = nullptr;
    bool topNearer = false, direct8x8 = false;
    bool operator==(const MapSource&) const = default;
  };
  bool mapsValid = false;
  MapSource mapSource;
};

// Value of a distScaleFactor entry whose POC distance td is 0.
constexpr int32_t kDistScaleNone = 9999;

struct DecodeParam {
  int32_t widthInMbs = 0, heightInMbs = 0, numMbs = 0;
  ColocatedParams colocated;
  // Per picture.
  int32_t decodeError = 0;
  StorablePicture* picture = nullptr;
  SliceRecord* currentSlice = nullptr;
  int32_t currentSliceIndex = 0;
  const SpsRecord* sps = nullptr;
  const PpsRecord* pps = nullptr;
  int32_t longTermFlags[kNumRefLists][kRefListEntries] = {};
  int32_t distScaleFactor[3][64] = {};  // frame list 0, then top and bottom field lists 0
  int32_t previousMb = -1;
  // Carried from task to task of one picture: its macroblocks were parsed and
  // go on to motion and reconstruction; direct_spatial_mv_pred_flag of each
  // slice; the co-located pictures that direct prediction read, checked again
  // before reconstruction.
  int32_t parsed = 0;
  std::vector<int32_t> directSpatial;
  std::vector<const StorablePicture*> colocatedUsed;
  // Macroblock records and coefficient store of the picture being decoded.
  PictureWork work;
};

struct DecodeParamPool {
  std::vector<std::unique_ptr<DecodeParam>> params;
  std::vector<int32_t> inUse;
  int32_t used = 0;
  int32_t widthInMbs = 0, heightInMbs = 0;
};

// All pool calls run under the context's workspace mutex, taken by the caller.
// A pool of count buffers; null without memory.
std::unique_ptr<PictureBufferPool> AllocatePictureBufferManager(int32_t count);
// Drops the snapshot references of the buffers in use, then the pool.
void FreePictureBufferManager(DecoderContext& ctx, std::unique_ptr<PictureBufferPool>& pool);
// The first free buffer, emptied; grows by two when all are used; null without memory.
PictureBuffer* GetPictureBuffer(PictureBufferPool* pool);
// 1, or 0 when the buffer is not the pool's; drops the snapshot's references.
int32_t ReturnPictureBuffer(DecoderContext& ctx, PictureBufferPool* pool, PictureBuffer* buffer);
// Appends a copy of the slice; raises -1 without memory.
void InsertSliceToPictureBuffer(DecoderContext& ctx, PictureBuffer* buffer,
                                const SliceRecord& slice);
// References every picture of the used DPB slots (frame, top, bottom) into the
// buffer's snapshot; raises -1 without memory.
void CopyDPBToPictureBuffer(DecoderContext& ctx, DpbRecord& dpb, PictureBuffer* buffer);

std::unique_ptr<DecodeParamPool> AllocateDecodeParamManager(int32_t widthInMbs, int32_t heightInMbs,
                                                            int32_t count);
int32_t IsNeedReallocDecodeParam(const DecodeParamPool* pool, int32_t widthInMbs,
                                 int32_t heightInMbs);
DecodeParam* GetDecodeParam(DecodeParamPool* pool);
int32_t ReturnDecodeParam(DecodeParamPool* pool, DecodeParam* param);

// Co-located picture, block map and distScaleFactor tables for the current
// B slice of the DecodeParam (direct prediction).
void ComputeColocated(StorablePicture* picture, DecodeParam* param);

}  // namespace kvl_h264hp
