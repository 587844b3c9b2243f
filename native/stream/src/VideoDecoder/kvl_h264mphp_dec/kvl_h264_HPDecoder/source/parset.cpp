#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parset.h"

#include <algorithm>
#include <memory>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"

namespace kvl_h264hp {

namespace {

// Raster positions of the zig-zag scans of 4x4 and 8x8 blocks.
constexpr uint8_t ZZ_SCAN[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t ZZ_SCAN8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void Refuse(BitReader& r) { RaiseError(r.errorCode, kErrMalformed); }

void Scaling_List(BitReader& r, int32_t* list, int size, int32_t* useDefault) {
  const uint8_t* scan = size == 16 ? ZZ_SCAN : ZZ_SCAN8;
  int32_t lastScale = 8, nextScale = 8;
  for (int j = 0; j < size; ++j) {
    if (nextScale != 0) {
      const int32_t delta = SeRange(r, -128, 127);
      nextScale = (lastScale + delta + 256) % 256;
      *useDefault = (j == 0 && nextScale == 0) ? 1 : 0;
    }
    list[scan[j]] = nextScale == 0 ? lastScale : nextScale;
    lastScale = list[scan[j]];
  }
}

// Scaling matrix of an SPS or PPS: `count` lists, six 4x4 then 8x8.
void ReadScalingMatrix(BitReader& r, int count, int32_t* presentFlags, int32_t (*list4)[16],
                       int32_t (*list8)[64], int32_t* default4, int32_t* default8) {
  for (int i = 0; i < count; ++i) {
    presentFlags[i] = static_cast<int32_t>(u_1(r));
    if (!presentFlags[i]) continue;
    if (i < 6) {
      Scaling_List(r, list4[i], 16, &default4[i]);
    } else {
      Scaling_List(r, list8[i - 6], 64, &default8[i - 6]);
    }
  }
}

void ReadHrd(BitReader& r, HrdRecord& hrd) {
  hrd.cpb_cnt_minus1 = UeMax(r, 31);
  hrd.bit_rate_scale = static_cast<int32_t>(u_v(4, r));
  hrd.cpb_size_scale = static_cast<int32_t>(u_v(4, r));
  for (int i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
    hrd.bit_rate_value_minus1[i] = ue_v(r);
    hrd.cpb_size_value_minus1[i] = ue_v(r);
    hrd.cbr_flag[i] = static_cast<int32_t>(u_1(r));
  }
  hrd.initial_cpb_removal_delay_length_minus1 = static_cast<int32_t>(u_v(5, r));
  hrd.cpb_removal_delay_length_minus1 = static_cast<int32_t>(u_v(5, r));
  hrd.dpb_output_delay_length_minus1 = static_cast<int32_t>(u_v(5, r));
  hrd.time_offset_length = static_cast<int32_t>(u_v(5, r));
}

void ReadVui(BitReader& r, VuiRecord& vui) {
  vui.aspect_ratio_info_present_flag = static_cast<int32_t>(u_1(r));
  if (vui.aspect_ratio_info_present_flag) {
    vui.aspect_ratio_idc = static_cast<int32_t>(u_v(8, r));
    if (vui.aspect_ratio_idc == 255) {
      vui.sar_width = static_cast<int32_t>(u_v(16, r));
      vui.sar_height = static_cast<int32_t>(u_v(16, r));
    }
  }
  vui.overscan_info_present_flag = static_cast<int32_t>(u_1(r));
  if (vui.overscan_info_present_flag) vui.overscan_appropriate_flag = static_cast<int32_t>(u_1(r));
  vui.video_signal_type_present_flag = static_cast<int32_t>(u_1(r));
  if (vui.video_signal_type_present_flag) {
    vui.video_format = static_cast<int32_t>(u_v(3, r));
    vui.video_full_range_flag = static_cast<int32_t>(u_1(r));
    vui.colour_description_present_flag = static_cast<int32_t>(u_1(r));
    if (vui.colour_description_present_flag) {
      vui.colour_primaries = static_cast<int32_t>(u_v(8, r));
      vui.transfer_characteristics = static_cast<int32_t>(u_v(8, r));
      vui.matrix_coefficients = static_cast<int32_t>(u_v(8, r));
    }
  }
  vui.chroma_location_info_present_flag = static_cast<int32_t>(u_1(r));
  if (vui.chroma_location_info_present_flag) {
    vui.chroma_sample_loc_type_top_field = UeMax(r, 5);
    vui.chroma_sample_loc_type_bottom_field = UeMax(r, 5);
  }
  vui.timing_info_present_flag = static_cast<int32_t>(u_1(r));
  if (vui.timing_info_present_flag) {
    vui.num_units_in_tick = u_v(32, r);
    vui.time_scale = u_v(32, r);
    vui.fixed_frame_rate_flag = static_cast<int32_t>(u_1(r));
  }
  vui.nal_hrd_parameters_present_flag = static_cast<int32_t>(u_1(r));
  if (vui.nal_hrd_parameters_present_flag) ReadHrd(r, vui.nal_hrd);
  vui.vcl_hrd_parameters_present_flag = static_cast<int32_t>(u_1(r));
  if (vui.vcl_hrd_parameters_present_flag) ReadHrd(r, vui.vcl_hrd);
  if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag)
    vui.low_delay_hrd_flag = static_cast<int32_t>(u_1(r));
  vui.pic_struct_present_flag = static_cast<int32_t>(u_1(r));
  vui.bitstream_restriction_flag = static_cast<int32_t>(u_1(r));
  if (vui.bitstream_restriction_flag) {
    vui.motion_vectors_over_pic_boundaries_flag = static_cast<int32_t>(u_1(r));
    vui.max_bytes_per_pic_denom = UeMax(r, 16);
    vui.max_bits_per_mb_denom = UeMax(r, 16);
    vui.log2_max_mv_length_horizontal = UeMax(r, 16);
    vui.log2_max_mv_length_vertical = UeMax(r, 16);
    vui.max_num_reorder_frames = UeMax(r, 16);
    vui.max_dec_frame_buffering = UeMax(r, 16);
  }
}

bool HasHighProfileFields(int32_t profile) {
  return profile == 100 || profile == 118 || profile == 128;
}

void InitReader(DecoderContext& ctx, const NalUnitRecord& nal, BitReader& r) {
  ConvertNALUtoBitstream(nal, r);
  r.errorCode = &ctx.errorCode;
}

}  // namespace

int32_t IsMvcProfile(int32_t profileIdc) { return profileIdc == 118 || profileIdc == 128; }

int32_t InterpretSPS(DecoderContext* /*ctx*/, BitReader& r, SpsRecord& sps) {
  const int32_t start = r.bitOffset;
  sps.profile_idc = static_cast<int32_t>(u_v(8, r));
  const int32_t p = sps.profile_idc;
  if (p != 66 && p != 77 && p != 88 && p != 100 && p != 118 && p != 128) Refuse(r);
  for (auto& flag : sps.constraint_set_flag) flag = static_cast<int32_t>(u_1(r));
  if (u_v(2, r) != 0) Refuse(r);  // reserved_zero_2bits
  sps.level_idc = static_cast<int32_t>(u_v(8, r));
  sps.seq_parameter_set_id = UeMax(r, 31);
  sps.chroma_format_idc = 1;
  if (HasHighProfileFields(p)) {
    sps.chroma_format_idc = UeMax(r, 1);
    sps.bit_depth_luma_minus8 = UeMax(r, 0);
    sps.bit_depth_chroma_minus8 = UeMax(r, 0);
    if (u_1(r) != 0) Refuse(r);  // qpprime_y_zero_transform_bypass_flag
    sps.seq_scaling_matrix_present_flag = static_cast<int32_t>(u_1(r));
    if (sps.seq_scaling_matrix_present_flag) {
      ReadScalingMatrix(r, 8, sps.seq_scaling_list_present_flag, sps.ScalingList4x4,
                        sps.ScalingList8x8, sps.UseDefaultScalingMatrix4x4Flag,
                        sps.UseDefaultScalingMatrix8x8Flag);
    }
  }
  sps.log2_max_frame_num_minus4 = UeMax(r, 12);
  sps.pic_order_cnt_type = UeMax(r, 2);
  if (sps.pic_order_cnt_type == 0) {
    sps.log2_max_pic_order_cnt_lsb_minus4 = UeMax(r, 12);
  } else if (sps.pic_order_cnt_type == 1) {
    sps.delta_pic_order_always_zero_flag = static_cast<int32_t>(u_1(r));
    sps.offset_for_non_ref_pic = se_v(r);
    sps.offset_for_top_to_bottom_field = se_v(r);
    sps.num_ref_frames_in_pic_order_cnt_cycle = UeMax(r, 256);
    for (int i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i)
      sps.offset_for_ref_frame[i] = se_v(r);
  }
  sps.max_num_ref_frames = UeMax(r, 16);
  sps.gaps_in_frame_num_value_allowed_flag = static_cast<int32_t>(u_1(r));
  const uint32_t widthMbsMinus1 = ue_v(r);
  const uint32_t heightUnitsMinus1 = ue_v(r);
  sps.frame_mbs_only_flag = static_cast<int32_t>(u_1(r));
  // Sizes in 64 bits: a frame beyond the decoder's largest is refused here.
  const int64_t width = (static_cast<int64_t>(widthMbsMinus1) + 1) * 16;
  const int64_t height =
      (static_cast<int64_t>(heightUnitsMinus1) + 1) * (2 - sps.frame_mbs_only_flag) * 16;
  if (width > kMaxWidth || height > kMaxHeight) Refuse(r);
  sps.pic_width_in_mbs_minus1 = static_cast<int32_t>(widthMbsMinus1);
  sps.pic_height_in_map_units_minus1 = static_cast<int32_t>(heightUnitsMinus1);
  if (!sps.frame_mbs_only_flag) sps.mb_adaptive_frame_field_flag = static_cast<int32_t>(u_1(r));
  sps.direct_8x8_inference_flag = static_cast<int32_t>(u_1(r));
  sps.frame_cropping_flag = static_cast<int32_t>(u_1(r));
  if (sps.frame_cropping_flag) {
    const uint32_t left = ue_v(r), right = ue_v(r), top = ue_v(r), bottom = ue_v(r);
    // The crop must leave at least one sample in each direction.
    const int64_t cropUnitX = sps.chroma_format_idc == 0 ? 1 : 2;
    const int64_t cropUnitY = (sps.chroma_format_idc == 0 ? 1 : 2) * (2 - sps.frame_mbs_only_flag);
    if (cropUnitX * (int64_t{left} + right) >= width ||
        cropUnitY * (int64_t{top} + bottom) >= height)
      Refuse(r);
    sps.frame_crop_left_offset = static_cast<int32_t>(left);
    sps.frame_crop_right_offset = static_cast<int32_t>(right);
    sps.frame_crop_top_offset = static_cast<int32_t>(top);
    sps.frame_crop_bottom_offset = static_cast<int32_t>(bottom);
  }
  sps.vui_parameters_present_flag = static_cast<int32_t>(u_1(r));
  if (sps.vui_parameters_present_flag) ReadVui(r, sps.vui);
  sps.valid = 1;
  return r.bitOffset - start;
}

int32_t InterpretPPS(DecoderContext* /*ctx*/, BitReader& r, PpsRecord& pps) {
  const int32_t start = r.bitOffset;
  pps.pic_parameter_set_id = UeMax(r, 255);
  pps.seq_parameter_set_id = UeMax(r, 31);
  pps.entropy_coding_mode_flag = static_cast<int32_t>(u_1(r));
  pps.bottom_field_pic_order_in_frame_present_flag = static_cast<int32_t>(u_1(r));
  pps.num_slice_groups_minus1 = UeMax(r, 0);
  pps.num_ref_idx_l0_default_active_minus1 = UeMax(r, 31);
  pps.num_ref_idx_l1_default_active_minus1 = UeMax(r, 31);
  pps.weighted_pred_flag = static_cast<int32_t>(u_1(r));
  pps.weighted_bipred_idc = static_cast<int32_t>(u_v(2, r));
  if (pps.weighted_bipred_idc > 2) Refuse(r);
  pps.pic_init_qp_minus26 = SeRange(r, -26, 25);
  pps.pic_init_qs_minus26 = SeRange(r, -26, 25);
  pps.chroma_qp_index_offset = SeRange(r, -12, 12);
  pps.deblocking_filter_control_present_flag = static_cast<int32_t>(u_1(r));
  pps.constrained_intra_pred_flag = static_cast<int32_t>(u_1(r));
  pps.redundant_pic_cnt_present_flag = static_cast<int32_t>(u_1(r));
  if (pps.redundant_pic_cnt_present_flag) Refuse(r);
  const int32_t more = more_rbsp_data(r.data, r.bitOffset, r.byteLength);
  if (more < 0) Refuse(r);
  if (more == 0) {
    pps.second_chroma_qp_index_offset = pps.chroma_qp_index_offset;
  } else {
    pps.transform_8x8_mode_flag = static_cast<int32_t>(u_1(r));
    pps.pic_scaling_matrix_present_flag = static_cast<int32_t>(u_1(r));
    if (pps.pic_scaling_matrix_present_flag) {
      ReadScalingMatrix(r, 6 + 2 * pps.transform_8x8_mode_flag, pps.pic_scaling_list_present_flag,
                        pps.ScalingList4x4, pps.ScalingList8x8, pps.UseDefaultScalingMatrix4x4Flag,
                        pps.UseDefaultScalingMatrix8x8Flag);
    }
    pps.second_chroma_qp_index_offset = SeRange(r, -12, 12);
  }
  pps.valid = 1;
  return r.bitOffset - start;
}

int32_t InterpretSubSPS(DecoderContext* ctx, BitReader& r, SubsetSpsRecord& s) {
  const int32_t start = r.bitOffset;
  InterpretSPS(ctx, r, s.sps);
  if (!IsMvcProfile(s.sps.profile_idc)) Refuse(r);
  s.bit_equal_to_one = static_cast<int32_t>(u_1(r));
  if (s.bit_equal_to_one != 1) Refuse(r);

  // Views and their inter-view references. Arrays grow as elements are read,
  // so a large count in a short unit fails on its reads, not on memory.
  s.num_views_minus1 = UeMax(r, 1023);
  const int views = s.num_views_minus1 + 1;
  for (int i = 0; i < views; ++i) s.view_id.push_back(UeMax(r, 1023));
  const uint32_t maxRefs = static_cast<uint32_t>(std::max(15, s.num_views_minus1));
  auto readRefs = [&](std::vector<int32_t>& counts, std::vector<std::vector<int32_t>>& refs) {
    const int32_t n = UeMax(r, maxRefs);
    counts.push_back(n);
    refs.emplace_back();
    for (int j = 0; j < n; ++j) refs.back().push_back(UeMax(r, 1023));
  };
  // View 0 has no inter-view references.
  for (auto* v : {&s.num_anchor_refs_l0, &s.num_anchor_refs_l1, &s.num_non_anchor_refs_l0,
                  &s.num_non_anchor_refs_l1})
    v->push_back(0);
  for (auto* v : {&s.anchor_ref_l0, &s.anchor_ref_l1, &s.non_anchor_ref_l0, &s.non_anchor_ref_l1})
    v->emplace_back();
  for (int i = 1; i < views; ++i) {
    readRefs(s.num_anchor_refs_l0, s.anchor_ref_l0);
    readRefs(s.num_anchor_refs_l1, s.anchor_ref_l1);
  }
  for (int i = 1; i < views; ++i) {
    readRefs(s.num_non_anchor_refs_l0, s.non_anchor_ref_l0);
    readRefs(s.num_non_anchor_refs_l1, s.non_anchor_ref_l1);
  }
  s.num_level_values_signalled_minus1 = UeMax(r, 63);
  for (int i = 0; i <= s.num_level_values_signalled_minus1; ++i) {
    MvcLevel level;
    level.level_idc = static_cast<int32_t>(u_v(8, r));
    level.num_applicable_ops_minus1 = UeMax(r, 1023);
    for (int j = 0; j <= level.num_applicable_ops_minus1; ++j) {
      MvcOperationPoint op;
      op.applicable_op_temporal_id = static_cast<int32_t>(u_v(3, r));
      op.applicable_op_num_target_views_minus1 = UeMax(r, 1023);
      for (int k = 0; k <= op.applicable_op_num_target_views_minus1; ++k)
        op.applicable_op_target_view_id.push_back(UeMax(r, 1023));
      op.applicable_op_num_views_minus1 = UeMax(r, 1023);
      level.ops.push_back(std::move(op));
    }
    s.levels.push_back(std::move(level));
  }
  s.mvc_vui_parameters_present_flag = static_cast<int32_t>(u_1(r));
  if (s.mvc_vui_parameters_present_flag) {
    s.mvcVui.vui_mvc_num_ops_minus1 = UeMax(r, 1023);
    for (int i = 0; i <= s.mvcVui.vui_mvc_num_ops_minus1; ++i) {
      MvcVuiOperationPoint op;
      op.vui_mvc_temporal_id = static_cast<int32_t>(u_v(3, r));
      op.vui_mvc_num_target_output_views_minus1 = UeMax(r, 1023);
      for (int j = 0; j <= op.vui_mvc_num_target_output_views_minus1; ++j)
        op.vui_mvc_view_id.push_back(UeMax(r, 1023));
      op.vui_mvc_timing_info_present_flag = static_cast<int32_t>(u_1(r));
      if (op.vui_mvc_timing_info_present_flag) {
        op.vui_mvc_num_units_in_tick = u_v(32, r);
        op.vui_mvc_time_scale = u_v(32, r);
        op.vui_mvc_fixed_frame_rate_flag = static_cast<int32_t>(u_1(r));
      }
      op.vui_mvc_nal_hrd_parameters_present_flag = static_cast<int32_t>(u_1(r));
      if (op.vui_mvc_nal_hrd_parameters_present_flag) ReadHrd(r, op.nal_hrd);
      op.vui_mvc_vcl_hrd_parameters_present_flag = static_cast<int32_t>(u_1(r));
      if (op.vui_mvc_vcl_hrd_parameters_present_flag) ReadHrd(r, op.vcl_hrd);
      if (op.vui_mvc_nal_hrd_parameters_present_flag || op.vui_mvc_vcl_hrd_parameters_present_flag)
        op.vui_mvc_low_delay_hrd_flag = static_cast<int32_t>(u_1(r));
      op.vui_mvc_pic_struct_present_flag = static_cast<int32_t>(u_1(r));
      s.mvcVui.ops.push_back(std::move(op));
    }
  }
  // additional_extension2_flag: whatever follows is skipped.
  if (u_1(r)) r.bitOffset = r.byteLength * 8;
  s.subsetValid = 1;
  return r.bitOffset - start;
}

namespace {

// Runs a parse into a scratch record; memory failures become -1.
template <typename Record, typename Parse>
std::unique_ptr<Record> ParseScratch(DecoderContext& ctx, const NalUnitRecord& nal, Parse parse) {
  std::unique_ptr<Record> record(new (std::nothrow) Record());
  if (!record) RaiseError(&ctx.errorCode, kErrNoMemory);
  BitReader r;
  InitReader(ctx, nal, r);
  try {
    parse(r, *record);
  } catch (const std::bad_alloc&) {
    RaiseError(&ctx.errorCode, kErrNoMemory);
  }
  return record;
}

}  // namespace

void ProcessSPS(DecoderContext& ctx, const NalUnitRecord& nal) {
  auto sps = ParseScratch<SpsRecord>(
      ctx, nal, [&](BitReader& r, SpsRecord& rec) { InterpretSPS(&ctx, r, rec); });
  SpsRecord& slot = ctx.spsTable[sps->seq_parameter_set_id];
  if (ctx.activeSps == &slot) {
    ctx.framePackingReceived = 0;
    if (!sps_is_equal(*sps, slot)) {
      ctx.hooks->ClosePictureInProgress(ctx);
      ctx.activeSps = nullptr;
    }
  }
  slot = *sps;
}

void ProcessPPS(DecoderContext& ctx, const NalUnitRecord& nal) {
  auto pps = ParseScratch<PpsRecord>(
      ctx, nal, [&](BitReader& r, PpsRecord& rec) { InterpretPPS(&ctx, r, rec); });
  if (ctx.activePps && ctx.activePps->pic_parameter_set_id == pps->pic_parameter_set_id &&
      !pps_is_equal(*pps, *ctx.activePps)) {
    ctx.hooks->ClosePictureInProgress(ctx);
    ctx.activePps = nullptr;
  }
  ctx.ppsTable[pps->pic_parameter_set_id] = *pps;
}

void ProcessSubSPS(DecoderContext& ctx, const NalUnitRecord& nal) {
  auto subset = ParseScratch<SubsetSpsRecord>(
      ctx, nal, [&](BitReader& r, SubsetSpsRecord& rec) { InterpretSubSPS(&ctx, r, rec); });
  const int32_t id = subset->sps.seq_parameter_set_id;
  SubsetSpsRecord& slot = ctx.subsetSpsTable[id];
  if (ctx.activeSubsetSps && ctx.activeSubsetSps->sps.seq_parameter_set_id == id &&
      !subsps_is_squal(*subset, *ctx.activeSubsetSps)) {
    ctx.hooks->ClosePictureInProgress(ctx);
    if (ctx.activeSps == &ctx.activeSubsetSps->sps) ctx.activeSps = nullptr;
    ctx.activeSubsetSps = nullptr;
  }
  try {
    slot = *subset;
  } catch (const std::bad_alloc&) {
    RaiseError(&ctx.errorCode, kErrNoMemory);
  }
}

int32_t IsSameSPS(const SpsRecord* next, const SpsRecord* active) {
  if (next == active) return 1;
  if (!next || !active) return 0;
  if (next->pic_width_in_mbs_minus1 != active->pic_width_in_mbs_minus1 ||
      next->pic_height_in_map_units_minus1 != active->pic_height_in_map_units_minus1)
    return 0;
  if (next->profile_idc == active->profile_idc || IsMvcProfile(next->profile_idc) ||
      IsMvcProfile(active->profile_idc))
    return 2;
  return 0;
}

void activate_sps(DecoderContext& ctx, SpsRecord* sps) {
  switch (IsSameSPS(sps, ctx.activeSps)) {
    case 1:
      return;
    case 2:
      ctx.hooks->ClosePictureInProgress(ctx);
      ctx.hooks->ResetDpbSize(ctx, *sps);
      ctx.activeSps = sps;
      return;
    default:
      break;
  }
  // The picture in parsing is finished under the SPS it was parsed with.
  ctx.hooks->ClosePictureInProgress(ctx);
  ctx.activeSps = nullptr;
  const int64_t widthMbs = int64_t{sps->pic_width_in_mbs_minus1} + 1;
  const int64_t heightMbs =
      (int64_t{sps->pic_height_in_map_units_minus1} + 1) * (2 - sps->frame_mbs_only_flag);
  if (widthMbs * 16 > kMaxWidth || heightMbs * 16 > kMaxHeight)
    RaiseError(&ctx.errorCode, kErrMalformed);
  ctx.MaxFrameNum = 1 << (sps->log2_max_frame_num_minus4 + 4);
  ctx.PicWidthInMbs = static_cast<int32_t>(widthMbs);
  ctx.FrameHeightInMbs = static_cast<int32_t>(heightMbs);
  ctx.width = ctx.PicWidthInMbs * 16;
  ctx.height = ctx.FrameHeightInMbs * 16;
  ctx.activeSps = sps;
  try {
    if (!ctx.noOutputOfPriorPicsFlag) ctx.hooks->FlushDpb(ctx);
    ctx.hooks->InitDpb(ctx, *sps);
  } catch (const DecodeError&) {
    ctx.hooks->DiscardDpb(ctx);
    sps->valid = 0;
    ctx.activeSps = nullptr;
    throw;
  }
  try {
    ctx.hooks->EnsurePictureMemory(ctx, ctx.PicWidthInMbs, ctx.FrameHeightInMbs);
  } catch (const DecodeError&) {
    ctx.activeSps = nullptr;
    throw;
  }
  ctx.frameMbsOnlyFlag = sps->frame_mbs_only_flag;
  if (!ctx.framePackingInAccessUnit) ctx.framePackingReceived = 0;
}

void activate_pps(DecoderContext& ctx, PpsRecord* pps) {
  if (pps == ctx.activePps) return;
  ctx.hooks->ClosePictureInProgress(ctx);
  ctx.activePps = pps;
}

int32_t UseParameterSet(DecoderContext& ctx, uint32_t picParameterSetId, const NalUnitRecord& nal) {
  if (picParameterSetId > 255) RaiseError(&ctx.errorCode, kErrMalformed);
  PpsRecord& pps = ctx.ppsTable[picParameterSetId];
  if (!pps.valid) return 0;
  SubsetSpsRecord* subset = nullptr;
  SpsRecord* sps = nullptr;
  if (nal.nalUnitType == 20) {
    subset = &ctx.subsetSpsTable[pps.seq_parameter_set_id];
    if (!subset->sps.valid || !subset->subsetValid) return 0;
    sps = &subset->sps;
  } else {
    sps = &ctx.spsTable[pps.seq_parameter_set_id];
    if (!sps->valid) return 0;
  }
  if (sps->pic_order_cnt_type > 2 ||
      (sps->pic_order_cnt_type == 1 && sps->num_ref_frames_in_pic_order_cnt_cycle == 256))
    RaiseError(&ctx.errorCode, kErrMalformed);
  if (subset) {
    bool listed = false;
    for (int32_t v : subset->view_id) listed = listed || v == nal.view_id;
    if (subset->num_views_minus1 <= 0 || !listed) RaiseError(&ctx.errorCode, kErrMalformed);
  }
  activate_sps(ctx, sps);
  activate_pps(ctx, &pps);
  ctx.activeSubsetSps = subset;
  return 1;
}

void ClearParmeterSet(DecoderContext& ctx) {
  for (auto& s : ctx.spsTable) s = SpsRecord();
  for (auto& s : ctx.subsetSpsTable) s = SubsetSpsRecord();
  for (auto& p : ctx.ppsTable) p = PpsRecord();
  ctx.activeSps = nullptr;
  ctx.activePps = nullptr;
  ctx.activeSubsetSps = nullptr;
}

int32_t GetMaxViewNum(const DecoderContext& ctx) {
  if (ctx.activeSubsetSps) return ctx.activeSubsetSps->num_views_minus1 + 1;
  int32_t most = 1;
  for (const auto& s : ctx.subsetSpsTable)
    if (s.subsetValid) most = std::max(most, s.num_views_minus1 + 1);
  return most;
}

}  // namespace kvl_h264hp
