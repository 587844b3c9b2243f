// H.264 header readers: NAL units, parameter sets, slice header, VUI, HRD and SEI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ESHeader/BitReader.h"

namespace TSV_MP4AVC {

// Emulation-prevention removal into a growable buffer.
struct _stSeekBufManager {
  // Bytes held for the RBSP; `used` is kept apart from the vector so that the two need not be
  // equal.
  std::vector<uint8_t> data;  // capacity grows by 1024 bytes when that is enough
  uint64_t used = 0;
};

// Later readers count bits, so one stuffing byte left in would shift each field after it by eight
// bits. For example 00 00 03 01 has to be read as 00 00 01.
class CGetRBSP {
 public:
  // Copies the payload up to the next 00 00 01 (exclusive), turning 00 00 03 into 00 00;
  // at most max_bytes of RBSP are kept.
  bool GetRBSP(const uint8_t* payload, uint64_t length, const uint8_t** rbsp, uint64_t* out_length,
               uint64_t max_bytes = UINT64_MAX);

 private:
  void Reserve(uint64_t size);
  _stSeekBufManager buf_;
};

struct _stHRDParameters {
  uint32_t cpb_cnt_minus1 = 0;
  // Scales are exponents: bit rate is (bit_rate_value_minus1 + 1) << (6 + bit_rate_scale), so
  // 15624 with scale 0 gives 15625 * 64 = 1,000,000 bit/s. CPB size uses 4 in place of 6.
  uint8_t bit_rate_scale = 0;
  uint8_t cpb_size_scale = 0;
  // The syntax repeats the rate, size and CBR flag for each of the cpb_cnt_minus1 + 1 entries,
  // while there is room here for one set.
  uint32_t bit_rate_value_minus1 = 0;
  uint32_t cpb_size_value_minus1 = 0;
  uint8_t cbr_flag = 0;
  // Field widths for the SEI messages, stored minus one: 23 means a 24-bit delay. Without them the
  // buffering period and picture timing payloads cannot be split into fields.
  uint8_t initial_cpb_removal_delay_length_minus1 = 0;
  uint8_t cpb_removal_delay_length_minus1 = 0;
  uint8_t dpb_output_delay_length_minus1 = 0;
  uint8_t time_offset_length = 0;

  // Works on the caller's reader because the HRD syntax lies inside the VUI at no fixed offset;
  // the bits taken here decide where the next VUI field starts.
  bool set(_stBitStruct* bs);
};

struct _stVUIParameters {
  uint8_t aspect_ratio_info_present_flag = 0;
  uint8_t aspect_ratio_idc = 0;
  // Carried in the stream only when aspect_ratio_idc is 255; other values of it select a ratio
  // from a table.
  uint16_t sar_width = 0;
  uint16_t sar_height = 0;
  uint8_t overscan_info_present_flag = 0;
  uint8_t overscan_appropriate_flag = 0;
  uint8_t video_signal_type_present_flag = 0;
  uint8_t video_format = 0;
  uint8_t video_full_range_flag = 0;
  uint8_t colour_description_present_flag = 0;
  uint8_t colour_primaries = 0;
  uint8_t transfer_characteristics = 0;
  uint8_t matrix_coefficients = 0;
  uint8_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint8_t timing_info_present_flag = 0;
  // A tick lasts num_units_in_tick / time_scale seconds and a frame spans two ticks, so 1001 and
  // 60000 give 60000 / 2002 = 29.97 frames per second.
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  uint8_t fixed_frame_rate_flag = 0;
  uint8_t nal_hrd_parameters_present_flag = 0;
  _stHRDParameters nal_hrd;
  uint8_t vcl_hrd_parameters_present_flag = 0;
  _stHRDParameters vcl_hrd;
  uint8_t low_delay_hrd_flag = 0;
  uint64_t position_after_low_delay = 0;
  // Decides whether picture timing SEI carries pic_struct, so a wrong value here misreads that
  // message.
  uint8_t pic_struct_present_flag = 0;
  uint8_t bitstream_restriction_flag = 0;
  uint8_t motion_vectors_over_pic_boundaries_flag = 0;
  uint32_t max_bytes_per_pic_denom = 0;
  uint32_t max_bits_per_mb_denom = 0;
  uint32_t log2_max_mv_length_horizontal = 0;
  uint32_t log2_max_mv_length_vertical = 0;
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;

  bool set(_stBitStruct* bs);
};

struct _stSPS {
  uint8_t profile_idc = 0;
  uint8_t constraint_set0_flag = 0, constraint_set1_flag = 0, constraint_set2_flag = 0,
          constraint_set3_flag = 0;
  uint8_t reserved_zero_4bits = 0;
  uint8_t level_idc = 0;
  uint32_t seq_parameter_set_id = 0;
  // Starts at 1 (4:2:0), the value that applies when the profile does not carry this field.
  uint32_t chroma_format_idc = 1;
  // When set, each slice header has two extra bits for the colour plane ahead of frame_num.
  uint8_t separate_colour_plane_flag = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint8_t qpprime_y_zero_transform_bypass_flag = 0;
  uint8_t seq_scaling_matrix_present_flag = 0;
  // Twelve entries cover 4:4:4 streams; other chroma formats send eight flags.
  uint8_t seq_scaling_list_present_flag[12] = {};
  // Width of frame_num in the slice header, less 4: a value of 0 means 4 bits, 4 means 8 bits.
  uint32_t log2_max_frame_num_minus4 = 0;
  // Selects which order count fields a slice header has: type 0 sends pic_order_cnt_lsb, type 1
  // may send delta_pic_order_cnt, type 2 sends neither.
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint8_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  uint32_t num_ref_frames = 0;
  uint8_t gaps_in_frame_num_value_allowed_flag = 0;
  uint32_t pic_width_in_mbs_minus1 = 0;
  // Counts map units, which are two macroblocks high when frame_mbs_only_flag is 0. Thus 67 with
  // the flag set and 33 with it clear both give 68 macroblock rows, or 1088 lines.
  uint32_t pic_height_in_map_units_minus1 = 0;
  uint8_t frame_mbs_only_flag = 0;
  uint8_t mb_adaptive_frame_field_flag = 0;
  uint8_t direct_8x8_inference_flag = 0;
  uint8_t frame_cropping_flag = 0;
  // In crop units, not pixels. For 4:2:0 a vertical unit is 2 lines in frame-only streams and 4
  // otherwise, so 1088 lines become 1080 with a bottom offset of 4 or 2.
  uint32_t frame_crop_left_offset = 0, frame_crop_right_offset = 0, frame_crop_top_offset = 0,
           frame_crop_bottom_offset = 0;
  uint8_t vui_parameters_present_flag = 0;
  uint64_t vui_position = 0;
  _stVUIParameters vui;

  bool set(const uint8_t* rbsp, uint64_t length);
  // The number of bits in a list depends on its content, since the deltas stop early once the next
  // scale becomes 0. The list therefore has to be decoded to find the field after it.
  static void skip_scaling_list(int count, _stBitStruct* bs);
  // 1 for a 16:9 picture, 0 for 4:3.
  int IsBDAV16_9() const;
};

struct _stPPS {
  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  uint8_t entropy_coding_mode_flag = 0;
  // Adds delta_pic_order_cnt_bottom to slice headers of frame pictures with order count type 0.
  uint8_t bottom_field_pic_order_in_frame_present_flag = 0;
  uint32_t num_slice_groups_minus1 = 0;
  uint32_t slice_group_map_type = 0;
  uint8_t slice_group_change_direction_flag = 0;
  uint32_t slice_group_change_rate_minus1 = 0;
  uint32_t pic_size_in_map_units_minus1 = 0;
  // Reference counts for slices that do not set num_ref_idx_active_override_flag.
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_idc = 0;
  // Relative to 26, so -3 means a starting QP of 23 before the slice's own delta.
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t redundant_pic_cnt_present_flag = 0;

  bool set(const uint8_t* rbsp, uint64_t length);
};

struct _stSliceHdr {
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 0;
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  uint8_t field_pic_flag = 0;
  uint8_t bottom_field_flag = 0;
  // Exists only in IDR slices, NAL unit type 5.
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {};
  uint32_t redundant_pic_cnt = 0;
  uint8_t direct_spatial_mv_pred_flag = 0;
  uint8_t num_ref_idx_active_override_flag = 0;
  uint32_t num_ref_idx_l0_active_minus1 = 0;
  uint32_t num_ref_idx_l1_active_minus1 = 0;
  uint8_t ref_pic_list_modification_flag_l0 = 0;
  uint8_t ref_pic_list_modification_flag_l1 = 0;
  uint8_t no_output_of_prior_pics_flag = 0;
  uint8_t long_term_reference_flag = 0;
  uint8_t adaptive_ref_pic_marking_mode_flag = 0;

  // A slice header cannot be read alone: the PPS it names by id and the SPS decide which fields
  // exist and how wide they are. The NAL type gates the IDR fields, and a nonzero nal_ref_idc the
  // reference marking.
  bool set(const uint8_t* rbsp, uint64_t length, const std::vector<_stPPS>& pps_list,
           const _stSPS& sps, uint8_t nal_ref_idc, uint8_t nal_unit_type);
};

struct _stBufferingPeriodSEI {
  uint32_t seq_parameter_set_id = 0;
  uint32_t nal_initial_cpb_removal_delay = 0;
  uint32_t nal_initial_cpb_removal_delay_offset = 0;
  uint32_t vcl_initial_cpb_removal_delay = 0;
  uint32_t vcl_initial_cpb_removal_delay_offset = 0;

  bool set(const uint8_t* payload, uint64_t length, const _stSPS* sps);
};

struct _stPictureTimingSEI {
  uint32_t cpb_removal_delay = 0;
  uint32_t dpb_output_delay = 0;
  uint8_t pic_struct = 0;
  // Needed next to pic_struct because 0 is itself a valid pic_struct, a progressive frame.
  uint8_t pic_struct_read = 0;

  int set(const uint8_t* payload, uint64_t length, const _stSPS* sps);
};

struct _stSEI_Message {
  // Type and size are each coded as a run of FF bytes plus a final byte, all added up: FF 05 is
  // 260.
  uint32_t payloadType = 0;
  uint32_t payloadSize = 0;
  _stBufferingPeriodSEI buffering_period;
  uint8_t buffering_period_read = 0;
  _stPictureTimingSEI picture_timing;
  uint8_t picture_timing_read = 0;

  // One NAL unit may hold several messages, hence the separate byte count for finding the next
  // one.
  bool set(const uint8_t* data, uint64_t length, uint64_t* consumed, const _stSPS* sps);
};

struct _stNalUnitInfo {
  // The first three fields split the NAL header byte into 1, 2 and 5 bits: 0x67 gives 0, 3 and 7,
  // a sequence parameter set.
  uint8_t forbidden_zero_bit = 0;
  uint8_t nal_ref_idc = 0;
  uint8_t nal_unit_type = 0;
  uint8_t failed = 0;
  std::vector<uint8_t> failed_sps_bytes;
  // The structs below exist in each entry with default values, so these flags are what tells a
  // parsed one from an untouched one.
  uint8_t has_sps = 0, has_pps = 0, has_slice = 0, has_aud = 0;
  _stSPS sps;
  _stPPS pps;
  _stSliceHdr slice;
  uint8_t primary_pic_type = 0;
  std::vector<_stSEI_Message> sei;
  uint64_t offset = 0;  // of the NAL header byte in the scanned buffer
};

class CGetNalUnitInfo2 {
 public:
  static constexpr int kMaxSEIMessages = 20;

  const std::vector<_stNalUnitInfo>& Parse(const uint8_t* es, uint64_t length);
  const _stNalUnitInfo* GetFirstSPSInfo() const;
  const _stNalUnitInfo* GetFirstSliceInfo() const;
  void clear();

  const std::vector<_stNalUnitInfo>& GetList() const { return list_; }
  // Points into this object, so it must not outlive it, and later changes to the kept SPS show
  // through it. Null means that none is held.
  const _stSPS* GetKeptSPS() const { return have_sps_ ? &sps_ : nullptr; }
  // Check this before GetPicStruct, whose 0 can be either a real value or the initial one.
  bool IsPicStructRead() const { return pic_timing_seen_ != 0; }
  uint8_t GetPicStruct() const { return pic_struct_; }

 private:
  std::vector<_stNalUnitInfo> list_;
  // Held by value apart from list_, so it does not depend on the list's storage.
  _stSPS sps_;
  bool have_sps_ = false;
  // A list, because each slice chooses its PPS by id.
  std::vector<_stPPS> pps_;
  uint8_t pic_timing_seen_ = 0;
  uint8_t pic_struct_ = 0;
  uint8_t first_slice_read_ = 0;
  CGetRBSP rbsp_;
};

}  // namespace TSV_MP4AVC
