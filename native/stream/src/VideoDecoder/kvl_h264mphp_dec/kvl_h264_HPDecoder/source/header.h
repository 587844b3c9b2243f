// Slice header (first reading on the parsing thread), picture order count and
// the reference marking commands.
#pragma once

#include <cstdint>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parsetcommon.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_record.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/vlc.h"

namespace kvl_h264hp {

struct DecoderContext;

struct MmcoCommand {
  int32_t memory_management_control_operation = 0;
  int32_t difference_of_pic_nums_minus1 = 0;
  int32_t long_term_pic_num = 0;
  int32_t long_term_frame_idx = 0;
  int32_t max_long_term_frame_idx_plus1 = 0;
};

struct RefPicListModification {
  std::vector<int32_t> modification_of_pic_nums_idc;
  std::vector<int32_t> abs_diff_pic_num_minus1;
  std::vector<int32_t> long_term_pic_num;
  std::vector<int32_t> abs_diff_view_idx_minus1;
};

// Picture structure of a slice.
constexpr int32_t kFrame = 0;
constexpr int32_t kTopField = 1;
constexpr int32_t kBottomField = 2;

// The header of the slice being parsed, as the first reading leaves it.
struct CurrentSlice {
  // Set by the dispatch before the reading.
  int32_t idrFlag = 0;
  int32_t nal_ref_idc = 0;
  int32_t nal_unit_type = 0;

  int32_t first_mb_in_slice = 0;
  int32_t slice_type = 0;  // 0 P, 1 B, 2 I
  int32_t pic_parameter_set_id = 0;
  int32_t frame_num = 0;
  int32_t field_pic_flag = 0;
  int32_t bottom_field_flag = 0;
  int32_t structure = kFrame;
  int32_t MbaffFrameFlag = 0;
  int32_t idr_pic_id = 0;
  int32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {};
  int32_t direct_spatial_mv_pred_flag = 0;
  int32_t num_ref_idx_active_override_flag = 0;
  int32_t num_ref_idx_active[2] = {};
  int32_t ref_pic_list_modification_flag[2] = {};
  RefPicListModification modification[2];
  int32_t no_output_of_prior_pics_flag = 0;
  int32_t long_term_reference_flag = 0;
  int32_t adaptive_ref_pic_marking_mode_flag = 0;
  std::vector<MmcoCommand> mmco;  // ends with operation 0 when adaptive
  int32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  int32_t disable_deblocking_filter_idc = 0;
  int32_t slice_alpha_c0_offset_div2 = 0;
  int32_t slice_beta_offset_div2 = 0;
  int32_t PicHeightInMbs = 0;
  int32_t PicSizeInMbs = 0;
};

struct PocState {
  int32_t TopFieldOrderCnt = 0;
  int32_t BottomFieldOrderCnt = 0;
  int32_t framePoc = 0;
  int32_t ThisPOC = 0;
  int32_t prevPicOrderCntMsb = 0;
  int32_t prevPicOrderCntLsb = 0;
  int32_t PicOrderCntMsb = 0;
  int32_t AbsFrameNum = 0;
  int32_t ExpectedPicOrderCnt = 0;
  int32_t PicOrderCntCycleCnt = 0;
  int32_t FrameNumInPicOrderCntCycle = 0;
  int32_t ExpectedDeltaPerPicOrderCntCycle = 0;
  int32_t FrameNumOffset = 0;
  int32_t prevFrameNumOffset = 0;
  int32_t prevFrameNum = 0;
  // Left by reference marking: the previous picture had operation 5, and was a bottom field.
  int32_t lastHasMmco5 = 0;
  int32_t lastPicBottomField = 0;
  // Kept for frame_num gap detection; an IDR slice resets them.
  int32_t lastRefFrameNum = 0;
  int32_t lastRefFramePoc = 0;
};

// Reads first_mb_in_slice, slice_type and pic_parameter_set_id; returns bits read.
int32_t FirstPartOfSliceHeader(DecoderContext& ctx, BitReader& r);
// Reads the rest once the slice's parameter sets are active; returns bits read.
int32_t RestOfSliceHeader(DecoderContext& ctx, BitReader& r);
// dec_ref_pic_marking() into `slice` (the current slice, or a scratch one).
void dec_ref_pic_marking(BitReader& r, CurrentSlice& slice, int32_t idrFlag);
// Picture order count of the current picture (clause 8.2.1).
void decode_poc(DecoderContext& ctx);
int32_t CeilLog2(int32_t n);

// pred_weight_table(): into `out`, or read and discarded when out is null.
// Refuses denominators above 7 and weights or offsets outside -128..127.
void ReadPredWeightTable(BitReader& r, int32_t sliceType, const int32_t (&numRefIdxActive)[2],
                         bool chroma, PredWeightTable* out);

// What the second reading of a slice header needs besides its bits: the parameter
// sets that were active when the picture was parsed and the picture's counts.
struct SliceHeaderSource {
  const SpsRecord* sps = nullptr;
  const PpsRecord* pps = nullptr;
  int32_t poc = 0;  // of the picture: the frame POC, or the field's own
  int32_t topPoc = 0;
  int32_t bottomPoc = 0;
};

// The per-slice values of the decoding context that the second reading sets.
struct SliceDecodeState {
  int32_t sliceType = 0;
  int32_t numRefIdxActive[2] = {};
  int32_t currQP = 0;
  int32_t direct_spatial_mv_pred_flag = 0;
  int32_t cabac_init_idc = 0;
  int32_t decodeError = 0;
};

// Second reading, on the worker: reads the header of `slice` again from `r` into
// the slice record and `state`, and builds its weighted-prediction tables from
// the reference lists already in the record. Refusals unwind with -3 into
// state.decodeError (the reader's error cell is pointed there).
int32_t DecodeSliceHeader(const SliceHeaderSource& src, SliceRecord& slice, SliceDecodeState& state,
                          BitReader& r);
// Read and discard parts of a header: ref_pic_list_mvc_modification() of one list
// (at most `limit` commands) and dec_ref_pic_marking().
void dummyMvcRefPicListReorering(BitReader& r, int32_t limit);
void dummyRefPicMarking(BitReader& r, int32_t idrFlag);
// Implicit bi-prediction weights (clause 8.4.2.3.1): w0 and w1 for the two
// references' counts, relative to the current one.
void ImplicitWeights(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm, int32_t* w0,
                     int32_t* w1);

}  // namespace kvl_h264hp
