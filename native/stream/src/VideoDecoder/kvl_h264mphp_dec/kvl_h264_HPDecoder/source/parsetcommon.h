// Parameter set records of the high-profile decoder.
#pragma once

#include <cstdint>
#include <vector>

namespace kvl_h264hp {

// Each array has room for 32 entries, of which cpb_cnt_minus1 + 1 are meaningful: a value of 0
// means entry 0 alone.
struct HrdRecord {
  int32_t cpb_cnt_minus1 = 0;
  int32_t bit_rate_scale = 0;
  int32_t cpb_size_scale = 0;
  uint32_t bit_rate_value_minus1[32] = {};
  uint32_t cpb_size_value_minus1[32] = {};
  int32_t cbr_flag[32] = {};
  int32_t initial_cpb_removal_delay_length_minus1 = 0;
  int32_t cpb_removal_delay_length_minus1 = 0;
  int32_t dpb_output_delay_length_minus1 = 0;
  int32_t time_offset_length = 0;
  // The defaulted comparison covers all 32 entries, including those beyond the count. Unused
  // entries must therefore keep their initial zeros, or two records with the same meaningful
  // values compare unequal.
  bool operator==(const HrdRecord&) const = default;
};

// Values stay as coded, and each group is meaningful only while its present flag is set. A zero
// alone does not tell an absent field from one sent as 0.
struct VuiRecord {
  int32_t aspect_ratio_info_present_flag = 0;
  int32_t aspect_ratio_idc = 0;
  int32_t sar_width = 0;
  int32_t sar_height = 0;
  int32_t overscan_info_present_flag = 0;
  int32_t overscan_appropriate_flag = 0;
  int32_t video_signal_type_present_flag = 0;
  int32_t video_format = 0;
  int32_t video_full_range_flag = 0;
  int32_t colour_description_present_flag = 0;
  int32_t colour_primaries = 0;
  int32_t transfer_characteristics = 0;
  // In H.264 the value 2 stands for unspecified, which is what applies when no colour description
  // is sent.
  int32_t matrix_coefficients = 2;
  int32_t chroma_location_info_present_flag = 0;
  int32_t chroma_sample_loc_type_top_field = 0;
  int32_t chroma_sample_loc_type_bottom_field = 0;
  int32_t timing_info_present_flag = 0;
  // Unsigned because the syntax uses all 32 bits. In H.264 a frame lasts two ticks, so time_scale
  // 50 with num_units_in_tick 1 gives 25 frames per second. Both are 0 until timing is read, so
  // test before dividing.
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  int32_t fixed_frame_rate_flag = 0;
  int32_t nal_hrd_parameters_present_flag = 0;
  HrdRecord nal_hrd;
  int32_t vcl_hrd_parameters_present_flag = 0;
  HrdRecord vcl_hrd;
  int32_t low_delay_hrd_flag = 0;
  int32_t pic_struct_present_flag = 0;
  // Guards the fields below except none above it: while this is 0, their zeros mean that no
  // restriction was sent, not a limit of zero.
  int32_t bitstream_restriction_flag = 0;
  int32_t motion_vectors_over_pic_boundaries_flag = 0;
  int32_t max_bytes_per_pic_denom = 0;
  int32_t max_bits_per_mb_denom = 0;
  int32_t log2_max_mv_length_vertical = 0;
  int32_t log2_max_mv_length_horizontal = 0;
  int32_t max_num_reorder_frames = 0;
  int32_t max_dec_frame_buffering = 0;
};

// Fields keep the coded values, so names ending in minus1, minus4 or minus8 need that amount added
// back before use. The same record also forms the first part of a subset sequence set.
struct SpsRecord {
  int32_t valid = 0;
  int32_t profile_idc = 0;
  int32_t constraint_set_flag[6] = {};  // constraint_set0_flag .. constraint_set5_flag
  int32_t level_idc = 0;
  int32_t seq_parameter_set_id = 0;
  // 1 is 4:2:0, the format H.264 assumes for profiles that do not send this field.
  int32_t chroma_format_idc = 1;
  int32_t seq_scaling_matrix_present_flag = 0;
  // The eight flags cover the six 4x4 lists first and then the two 8x8 lists, so flag 6 belongs to
  // ScalingList8x8[0].
  int32_t seq_scaling_list_present_flag[8] = {};
  int32_t ScalingList4x4[6][16] = {};
  int32_t ScalingList8x8[2][64] = {};
  int32_t UseDefaultScalingMatrix4x4Flag[6] = {};
  int32_t UseDefaultScalingMatrix8x8Flag[2] = {};
  int32_t bit_depth_luma_minus8 = 0;
  int32_t bit_depth_chroma_minus8 = 0;
  int32_t log2_max_frame_num_minus4 = 0;
  int32_t pic_order_cnt_type = 0;
  int32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  int32_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  int32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  int32_t offset_for_ref_frame[256] = {};
  int32_t max_num_ref_frames = 0;
  int32_t gaps_in_frame_num_value_allowed_flag = 0;
  int32_t pic_width_in_mbs_minus1 = 0;
  // Counted in map units, which are two macroblock rows high when frame_mbs_only_flag is 0. A
  // value of 33 then means 34 * 2 = 68 rows or 1088 lines; with the flag at 1 it means 34 rows or
  // 544 lines.
  int32_t pic_height_in_map_units_minus1 = 0;
  int32_t frame_mbs_only_flag = 0;
  int32_t mb_adaptive_frame_field_flag = 0;
  int32_t direct_8x8_inference_flag = 0;
  int32_t frame_cropping_flag = 0;
  // Offsets are in crop units, not luma samples. For 4:2:0 frames with frame_mbs_only_flag 1 a
  // unit is 2 lines, so a bottom offset of 4 cuts 1088 lines to 1080.
  int32_t frame_crop_left_offset = 0;
  int32_t frame_crop_right_offset = 0;
  int32_t frame_crop_top_offset = 0;
  int32_t frame_crop_bottom_offset = 0;
  int32_t vui_parameters_present_flag = 0;
  VuiRecord vui;
};

struct PpsRecord {
  int32_t valid = 0;
  int32_t pic_parameter_set_id = 0;
  int32_t seq_parameter_set_id = 0;
  int32_t entropy_coding_mode_flag = 0;
  int32_t transform_8x8_mode_flag = 0;
  int32_t pic_scaling_matrix_present_flag = 0;
  int32_t pic_scaling_list_present_flag[8] = {};
  int32_t ScalingList4x4[6][16] = {};
  int32_t ScalingList8x8[2][64] = {};
  int32_t UseDefaultScalingMatrix4x4Flag[6] = {};
  int32_t UseDefaultScalingMatrix8x8Flag[2] = {};
  int32_t bottom_field_pic_order_in_frame_present_flag = 0;
  int32_t num_slice_groups_minus1 = 0;  // slice groups are refused, so these stay 0
  int32_t num_ref_idx_l0_default_active_minus1 = 0;
  int32_t num_ref_idx_l1_default_active_minus1 = 0;
  int32_t weighted_pred_flag = 0;
  int32_t weighted_bipred_idc = 0;
  // Signed distance from 26: 0 means a starting QP of 26 and -6 means 20.
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  int32_t second_chroma_qp_index_offset = 0;
  int32_t deblocking_filter_control_present_flag = 0;
  int32_t constrained_intra_pred_flag = 0;
  int32_t redundant_pic_cnt_present_flag = 0;
};

struct MvcVuiOperationPoint {
  int32_t vui_mvc_temporal_id = 0;
  int32_t vui_mvc_num_target_output_views_minus1 = 0;
  std::vector<int32_t> vui_mvc_view_id;
  int32_t vui_mvc_timing_info_present_flag = 0;
  uint32_t vui_mvc_num_units_in_tick = 0;
  uint32_t vui_mvc_time_scale = 0;
  int32_t vui_mvc_fixed_frame_rate_flag = 0;
  int32_t vui_mvc_nal_hrd_parameters_present_flag = 0;
  HrdRecord nal_hrd;
  int32_t vui_mvc_vcl_hrd_parameters_present_flag = 0;
  HrdRecord vcl_hrd;
  int32_t vui_mvc_low_delay_hrd_flag = 0;
  int32_t vui_mvc_pic_struct_present_flag = 0;
  bool operator==(const MvcVuiOperationPoint&) const = default;
};

// The count is coded minus one, so a fresh record shows 0 here beside an empty ops. The size of
// ops tells how many points are really stored.
struct MvcVuiRecord {
  int32_t vui_mvc_num_ops_minus1 = 0;
  std::vector<MvcVuiOperationPoint> ops;
};

struct MvcOperationPoint {
  int32_t applicable_op_temporal_id = 0;
  int32_t applicable_op_num_target_views_minus1 = 0;
  std::vector<int32_t> applicable_op_target_view_id;
  int32_t applicable_op_num_views_minus1 = 0;
  bool operator==(const MvcOperationPoint&) const = default;
};

struct MvcLevel {
  int32_t level_idc = 0;
  int32_t num_applicable_ops_minus1 = 0;
  std::vector<MvcOperationPoint> ops;
  bool operator==(const MvcLevel&) const = default;
};

// The position of an id in view_id is the view order index, and entry 0 is the base view;
// PictureDriver relies on both. The reference vectors are indexed by that same position first,
// then by reference number.
struct SubsetSpsRecord {
  SpsRecord sps;
  int32_t bit_equal_to_one = 0;
  int32_t num_views_minus1 = 0;
  std::vector<int32_t> view_id;
  std::vector<int32_t> num_anchor_refs_l0;
  std::vector<std::vector<int32_t>> anchor_ref_l0;
  std::vector<int32_t> num_anchor_refs_l1;
  std::vector<std::vector<int32_t>> anchor_ref_l1;
  std::vector<int32_t> num_non_anchor_refs_l0;
  std::vector<std::vector<int32_t>> non_anchor_ref_l0;
  std::vector<int32_t> num_non_anchor_refs_l1;
  std::vector<std::vector<int32_t>> non_anchor_ref_l1;
  int32_t num_level_values_signalled_minus1 = 0;
  std::vector<MvcLevel> levels;
  int32_t mvc_vui_parameters_present_flag = 0;
  // Separate from sps.valid, which is the field that subsps_is_squal tests through sps_is_equal.
  int32_t subsetValid = 0;
  MvcVuiRecord mvcVui;
};

// Equality as the replacement rule needs it: the fields that change how
// pictures are decoded and stored.
int32_t sps_is_equal(const SpsRecord& a, const SpsRecord& b);
int32_t pps_is_equal(const PpsRecord& a, const PpsRecord& b);
int32_t subsps_is_squal(const SubsetSpsRecord& a, const SubsetSpsRecord& b);

}  // namespace kvl_h264hp
