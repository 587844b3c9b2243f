// Decoded pictures of the high-profile decoder: the reference-counted picture
// record, its four pools and the flags that parsing and decoding share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "KVLDSL.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"

namespace kvl_h264hp {

struct ImageView;
struct StorablePicture;
struct PictureBuffer;
struct DecodeParam;

// Pool numbers.
constexpr int32_t kPoolDecodedField = 0;   // fields decoded as fields (with side arrays)
constexpr int32_t kPoolFieldView = 1;      // fields split out of frames, dummy fields
constexpr int32_t kPoolDecodedFrame = 2;   // frames decoded as frames, gap frames (side arrays)
constexpr int32_t kPoolCombinedFrame = 3;  // frames combined from two fields

// Coding type of a picture.
constexpr int32_t kCodingOnlyI = 0;
constexpr int32_t kCodingHasP = 1;
constexpr int32_t kCodingHasB = 2;

// Output-order state of a listed picture.
constexpr int32_t kOutputOpen = 0;
constexpr int32_t kOutputClosedForView = 1;
constexpr int32_t kOutputClosed = 2;

struct VuiCopy {
  int32_t present = 0;
  int32_t aspect_ratio_idc = 255;
  int32_t sar_width = 1;
  int32_t sar_height = 1;
  int32_t overscan_appropriate_flag = 0;
  uint32_t time_scale = 0;
  uint32_t num_units_in_tick = 0;
  int32_t fixed_frame_rate_flag = 0;
};

struct CropValues {
  int32_t flag = 0;
  int32_t left = 0, right = 0, top = 0, bottom = 0;  // luma samples
};

struct PanScanValues {
  int32_t present = 0;
  int32_t left = 0, right = 0, top = 0, bottom = 0;
};

struct OutputTimingValues {
  int32_t valid = 0;
  int32_t bufferingPeriodCounter = 0;
  int32_t delay = 0;
  int32_t cpbRemovalDelay = 0;  // of the period's first picture
  int32_t fixedRate = 0;
};

struct MvcValues {
  int32_t viewCount = 0;
  int32_t mvcPresent = 0;
  int32_t nonBaseView = 0;  // came in nal_unit_type 20 slices
  int32_t priority_id = 0;
  int32_t view_id = 0;
  int32_t temporal_id = 0;
  int32_t anchor_pic_flag = 0;
  int32_t inter_view_flag = 0;
  int32_t view_order_index = 0;  // -1 when the view is not listed
};

// Arrays kept per 8x8 / 4x4 block for motion vector prediction and direct
// modes; only pictures of pools 0 and 2 have them, allocated once with the record.
struct PictureSideArrays {
  std::vector<StorablePicture*> refPicArray[2];  // per 8x8 block
  std::vector<uint8_t> fieldDecoded;             // per macroblock
  std::vector<int8_t> refIdxArray[2];            // 4 * mbAddr + 2 * (y / 2) + x / 2
  std::vector<int16_t> mvArray[2];               // 2 per 4x4 block: 16 * mbAddr + 4 * y + x
};

// A mark that worker tasks set while other threads read it (skipped, broken):
// an atomic value that copies like a plain one.
class PictureMark {
 public:
  PictureMark(int32_t v = 0) : v_(v) {}
  PictureMark(const PictureMark& o) : v_(o.v_.load()) {}
  PictureMark& operator=(const PictureMark& o) {
    v_.store(o.v_.load());
    return *this;
  }
  PictureMark& operator=(int32_t v) {
    v_.store(v);
    return *this;
  }
  operator int32_t() const { return v_.load(); }

 private:
  std::atomic<int32_t> v_;
};

struct StorablePicture {
  ImageView* image = nullptr;
  int32_t codingType = kCodingOnlyI;
  int32_t structure = kFrame;
  int32_t mbaffFlag = 0;
  int32_t codedAsFrame = 0;
  int32_t poolNumber = 0;
  int32_t width = 0, height = 0;  // luma samples of the picture itself
  int32_t widthInMbs = 0, heightInMbs = 0, numMbs = 0;
  int32_t chroma_format_idc = 1;
  StorablePicture* topField = nullptr;
  StorablePicture* bottomField = nullptr;
  StorablePicture* frame = nullptr;

  // Reference marking (DPB).
  int32_t PicNum = 0;
  int32_t LongTermPicNum = 0;
  int32_t LongTermFrameIdx = 0;
  int32_t isLongTerm = 0;
  int32_t usedForReference = 0;
  int32_t frame_num = 0;
  int32_t frameNumWrap = 0;

  int32_t deblockingFlag = 0;
  int32_t nal_ref_idc = 0;
  int32_t reconstructed = 0;
  int32_t nonExisting = 0;    // gap frames and dummy fields
  int32_t completesPair = 0;  // a second field stored to complete a pair
  PictureMark is_skipped = 0;
  PictureMark is_broken = 0;
  KVLDSL_SEMAPHORE_HANDLE reconstructSemaphore = nullptr;  // one permit while idle
  int32_t permitReturned = 0;

  int32_t idr_flag = 0;
  int32_t no_output_of_prior_pics_flag = 0;
  int32_t long_term_reference_flag = 0;

  int32_t poc = 0, top_poc = 0, bottom_poc = 0, frame_poc = 0;
  int32_t aud_count = 0;

  int32_t outputImmediately = 0;  // pic_order_cnt_type 2
  int32_t releasedForOutput = 0;
  int32_t outputOrderState = kOutputOpen;
  int32_t notForOutput = 0;  // gap frames

  VuiCopy vui;
  CropValues crop;

  // Worker task bookkeeping: chosen for decoding when handed over (the skip
  // level applied in decoding order), stage and ready flags of the task lists.
  int32_t toDecode = 0;
  uint32_t taskStage = 0;
  int32_t decodeReady = 0;
  int32_t decodeCompleteReady = 0;
  int32_t reconstructReady = 0;

  int32_t referenceCount = 0;
  int32_t inOutputList = 0;
  int32_t pooled = 0;

  PictureSideArrays side;

  int32_t picTimingPresent = 0;
  PictureTimingRecord picTiming;
  PanScanValues panScan;
  int32_t framePackingPresent = 0;
  FramePackingValues framePacking;
  OutputTimingValues timing;
  MvcValues mvc;

  PictureBuffer* pictureBuffer = nullptr;
  DecodeParam* decodeParam = nullptr;
};

struct PicturePool {
  std::vector<StorablePicture*> pictures;  // capacity starts at 16, doubles
  std::vector<int32_t> inUse;
};

struct PictureManager {
  PicturePool pools[4];
  int32_t widthInMbs = 0;
  int32_t heightInMbs = 0;  // of a frame
};

// Makes an empty manager for frames of the given size; null without memory.
std::unique_ptr<PictureManager> AllocatePictureManager(int32_t widthInMbs, int32_t heightInMbs);
// Frees every pooled picture except those still in the output list, which are
// freed at their last release; then the manager (left null).
void FreePictureManager(DecoderContext& ctx, std::unique_ptr<PictureManager>& manager);
int32_t IsSameSizePicture(const PictureManager* manager, int32_t widthInMbs, int32_t heightInMbs);

// A reset picture from the pool (reference count 1, semaphore permit taken), or null.
StorablePicture* GetPicture(PictureManager* manager, DecoderContext& ctx, int32_t pool);
void ReturnPicture(DecoderContext& ctx, PictureManager* manager, StorablePicture* picture);
// 1, or 0 for null or a picture whose count already reached 0.
int32_t AddRefToStorablePicture(DecoderContext& ctx, StorablePicture* picture);
void ReleaseStorablePicture(DecoderContext& ctx, StorablePicture* picture);
void free_storable_picture(DecoderContext& ctx, StorablePicture* picture);

void SetPictureIsSkipped(DecoderContext& ctx, StorablePicture* picture);
void SetPictureIsBroken(DecoderContext& ctx, StorablePicture* picture);
void SetPictureReconstructed(DecoderContext& ctx, StorablePicture* picture);
int32_t IsPictureReconstructed(DecoderContext& ctx, StorablePicture* picture);

// Side arrays of one picture (component allocator): 1, or 0 without memory.
int32_t AllocateReferenceIndex(PictureSideArrays& side, int32_t numMbs);
int32_t AllocateMotionVectors(PictureSideArrays& side, int32_t numMbs);
int32_t AllocateRefPicList(PictureSideArrays& side, int32_t numMbs);
void FreeRefenceIndex(PictureSideArrays& side);
void FreeMotionVectors(PictureSideArrays& side);
void FreeRefPicList(PictureSideArrays& side);

}  // namespace kvl_h264hp
