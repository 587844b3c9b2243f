// The parsing state of one high-profile decoder handle that the parameter sets
// and SEI messages read and write.
#pragma once

#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/header.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/nalucommon.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parsetcommon.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context_fwd.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_nalul_manager.h"

namespace kvl_h264hp {

struct DecoderContext;
struct StorablePicture;

// What parameter-set activation asks of the picture side of the decoder (the
// decoded picture buffer, picture memory and workers). Each may RaiseError.
class PictureHooks {
 public:
  virtual ~PictureHooks() = default;
  // Hands the picture being parsed, if any, to decoding.
  virtual void ClosePictureInProgress(DecoderContext&) {}
  // Outputs every picture of the DPB (a new sequence starts).
  virtual void FlushDpb(DecoderContext&) {}
  // Sizes the DPB for the newly active SPS.
  virtual void InitDpb(DecoderContext&, const SpsRecord&) {}
  // Takes the new max_num_ref_frames of an SPS of the same size.
  virtual void ResetDpbSize(DecoderContext&, const SpsRecord&) {}
  // Empties the DPB and the output after a failed initialisation.
  virtual void DiscardDpb(DecoderContext&) {}
  // Makes picture memory for the frame size, stopping the workers first when it changes.
  virtual void EnsurePictureMemory(DecoderContext&, int32_t widthInMbs, int32_t heightInMbs) {}
};

struct PictureTimingRecord {
  int32_t received = 0;
  int32_t CpbDpbDelaysPresentFlag = 0;
  int32_t cpb_removal_delay = 0;
  int32_t dpb_output_delay = 0;
  int32_t pic_struct_present_flag = 0;
  int32_t pic_struct = 0;
  int32_t NumClockTS = 0;
  int32_t clock_timestamp_flag[3] = {};
  int32_t ct_type[3] = {};
  int32_t nuit_field_based_flag[3] = {};
  int32_t counting_type[3] = {};
  int32_t full_timestamp_flag[3] = {};
  int32_t discontinuity_flag[3] = {};
  int32_t cnt_dropped_flag[3] = {};
  int32_t n_frames[3] = {};
  int32_t seconds_flag[3] = {};
  int32_t seconds_value[3] = {};
  int32_t minutes_flag[3] = {};
  int32_t minutes_value[3] = {};
  int32_t hours_flag[3] = {};
  int32_t hours_value[3] = {};
  int32_t time_offset[3] = {};
};

struct PanScanRect {
  int32_t pan_scan_rect_id = 0;
  int32_t pan_scan_rect_cancel_flag = 0;
  int32_t pan_scan_cnt = 0;
  int32_t pan_scan_rect_left_offset[3] = {};
  int32_t pan_scan_rect_right_offset[3] = {};
  int32_t pan_scan_rect_top_offset[3] = {};
  int32_t pan_scan_rect_bottom_offset[3] = {};
  int32_t pan_scan_rect_repetition_period = 0;
};

struct PanScanState {
  int32_t received = 0;
  int32_t persisting = 0;
  PanScanRect rect;
};

struct RecoveryPointState {
  int32_t received = 0;  // a recovery point SEI arrived since the last slice
  int32_t recovery_frame_cnt = 0;
  // Random access: waiting for the recovery point, synchronised (an IDR picture or
  // operation 5 was seen), the frame_num and POC at which output may resume.
  int32_t waiting = 0;
  int32_t synchronised = 0;
  int32_t recoveryFrameNum = 0;
  int32_t recoveryPoc = 0;
  int32_t reached = 0;
};

// MVC NAL unit header extension of the last slice or prefix unit.
struct NalMvcHeader {
  int32_t present = 0;
  int32_t non_idr_flag = 0;
  int32_t priority_id = 0;
  int32_t view_id = 0;
  int32_t temporal_id = 0;
  int32_t anchor_pic_flag = 0;
  int32_t inter_view_flag = 0;
  int32_t reserved_one_bit = 0;
};

// The values of the previous slice that tell where a new picture begins.
struct OldSlice {
  int32_t pps_id = 0;
  int32_t frame_num = 0;
  int32_t field_pic_flag = 0;
  int32_t bottom_field_flag = 0;
  int32_t nal_ref_idc = 0;
  uint32_t pic_oder_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {};
  int32_t idr_flag = 0;
  int32_t idr_pic_id = 0;
  int32_t nal_unit_type_is_20 = 0;
  int32_t view_id = 0;
  int32_t inter_view_flag = 0;
  int32_t anchor_pic_flag = 0;
};

// Output timing carried from picture to picture.
struct OutputTimingState {
  int32_t bufferingPeriodCounter = 0;
  int32_t periodCpbRemovalDelay = 0;  // at the first picture of the current period
  int32_t runningDelay = 0;
};

// The 18 values of a frame packing arrangement message, in message order.
struct FramePackingValues {
  int32_t frame_packing_arrangement_id = 0;
  int32_t frame_packing_arrangement_cancel_flag = 0;
  int32_t frame_packing_arrangement_type = 0;
  int32_t quincunx_sampling_flag = 0;
  int32_t content_interpretation_type = 0;
  int32_t spatial_flipping_flag = 0;
  int32_t frame0_flipped_flag = 0;
  int32_t field_views_flag = 0;
  int32_t current_frame_is_frame0_flag = 0;
  int32_t frame0_self_contained_flag = 0;
  int32_t frame1_self_contained_flag = 0;
  int32_t frame0_grid_position_x = 0;
  int32_t frame0_grid_position_y = 0;
  int32_t frame1_grid_position_x = 0;
  int32_t frame1_grid_position_y = 0;
  int32_t frame_packing_arrangement_reserved_byte = 0;
  int32_t frame_packing_arrangement_repetition_period = 0;
  int32_t frame_packing_arrangement_extension_flag = 0;
};

struct DecoderContext {
  // 0: pictures go through parsing, the DPB and output without their samples
  // being decoded (drivers that only list pictures).
  int32_t decodeSamples = 1;
  SpsRecord spsTable[32];
  SubsetSpsRecord subsetSpsTable[32];
  PpsRecord ppsTable[256];
  SpsRecord* activeSps = nullptr;  // may point at the SpsRecord of a subset slot
  PpsRecord* activePps = nullptr;
  SubsetSpsRecord* activeSubsetSps = nullptr;

  int32_t MaxFrameNum = 0;
  int32_t PicWidthInMbs = 0;
  int32_t FrameHeightInMbs = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameMbsOnlyFlag = 0;

  // SEI state, consumed at picture start.
  int32_t bufferingPeriodReceived = 0;
  PictureTimingRecord picTiming;
  PanScanState panScan;
  RecoveryPointState recoveryPoint;
  int32_t framePackingReceived = 0;
  FramePackingValues framePacking;
  // Set when a frame packing message of the access unit being parsed was kept;
  // picture start clears it. Activation of a new SPS keeps such a message, as it
  // belongs to the new sequence.
  int32_t framePackingInAccessUnit = 0;

  // 1 (default): pan-scan rectangles and frame packing are parsed but not kept.
  int32_t decoderType = 1;
  // Pictures left undecoded: requested level of the caller (0 none, 1 non-reference,
  // 2 with B slices, 3 all but intra, 4 all) and the level in force.
  int32_t skipLevel = 0;
  int32_t effectiveSkipLevel = 0;
  // 0 deblock every picture, 1 reference pictures only, 2 none.
  int32_t deblockingMode = 0;
  int32_t errorCode = 0;
  PendingPrefix prefix;
  // no_output_of_prior_pics_flag of the slice being started.
  int32_t noOutputOfPriorPicsFlag = 0;

  CurrentSlice slice;
  PocState poc;

  // NAL dispatch: the picture whose slices are being parsed, access unit
  // delimiters since the context was built, the MVC header of the last slice,
  // the previous slice and the pool of slice NAL copies (made on first use).
  StorablePicture* currentPicture = nullptr;
  int32_t audCount = 0;
  NalMvcHeader mvc;
  OldSlice oldSlice = InitialOldSlice();
  OutputTimingState outputTiming;
  SliceNALUManagerPtr sliceNalus;

  static constexpr OldSlice InitialOldSlice() {
    OldSlice o;
    o.pps_id = o.frame_num = o.bottom_field_flag = o.nal_ref_idc = 0x7FFFFFFF;
    o.pic_oder_cnt_lsb = 0xFFFFFFFFu;
    o.delta_pic_order_cnt_bottom = o.delta_pic_order_cnt[0] = o.delta_pic_order_cnt[1] = 0x7FFFFFFF;
    o.idr_pic_id = o.nal_unit_type_is_20 = o.view_id = o.inter_view_flag = 0x7FFFFFFF;
    return o;
  }

  PictureHooks* hooks = &defaultHooks;
  PictureContextPtr pictures;  // picture side, made on first use (picture_context.h)
  static inline PictureHooks defaultHooks;
};

}  // namespace kvl_h264hp
