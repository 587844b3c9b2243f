// Sequence and picture parameter sets with VUI and HRD parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/bit_reader.h"

namespace zeph::h264b {

// Result codes of the parsers.
inline constexpr int kOk = 0;
// Returned for values out of range and for coding tools the parsers turn down, such as CABAC.
// ParseVui and ParseHrd also use it when the data runs out.
inline constexpr int kRefused = -1;
inline constexpr int kReadError = -2;
// ParseSps returns this for a level_idc above 30 or a picture of more than kMaxMacroblocks.
inline constexpr int kUnsupported = -3;
inline constexpr int kNoMemory = -4;

// Largest picture in macroblocks, such as 45 x 36 for 720 x 576. ParseSps applies it to each
// dimension and to the product.
inline constexpr int kMaxMacroblocks = 1620;

struct Hrd {
  int cpb_cnt = 0;
  int bit_rate_scale = 0;
  int cpb_size_scale = 0;
  std::vector<uint32_t> bit_rate_value_minus1, cpb_size_value_minus1;
  std::vector<uint8_t> cbr_flag;
  // Widths in bits of the SEI timing fields, not times; they can reach 32.
  int initial_cpb_removal_delay_length = 0;
  int cpb_removal_delay_length = 0;
  int dpb_output_delay_length = 0;
  int time_offset_length = 0;
};

struct Vui {
  // 0:0 when no aspect ratio was given.
  int sar_width = 0, sar_height = 0;
  bool overscan_appropriate = false;
  // True when either HRD was sent, so DelayHrd() is then not null.
  bool cpb_dpb_delays_present = false;
  bool low_delay_hrd = false;
  bool pic_struct_present = false;
  bool has_timing = false;
  uint32_t num_units_in_tick = 0, time_scale = 0;
  bool fixed_frame_rate = false;
  std::unique_ptr<Hrd> nal_hrd, vcl_hrd;
  bool has_restriction = false;
  // Meaningful only with has_restriction; otherwise 0 just means not sent.
  int num_reorder_frames = 0, max_dec_frame_buffering = 0;
  // The HRD whose lengths the SEI messages use: NAL when present, else VCL.
  const Hrd* DelayHrd() const { return nal_hrd ? nal_hrd.get() : vcl_hrd.get(); }
};

struct Sps {
  int profile_idc = 0;
  int level_idc = 0;
  int id = 0;
  int width_mbs = 0, height_mbs = 0;
  int log2_max_frame_num = 4;
  int max_frame_num = 16;
  // In units of two luma samples, which is why the cropped sizes subtract twice the sum.
  int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  int poc_type = 0;
  // The POC LSB fields are filled for poc_type 0, the offsets below for poc_type 1; otherwise they
  // keep their defaults.
  int log2_max_poc_lsb = 4;
  int max_poc_lsb = 16;
  bool delta_pic_order_always_zero = false;
  int offset_for_non_ref_pic = 0;
  int offset_for_top_to_bottom_field = 0;
  std::vector<int32_t> offset_for_ref_frame;
  int num_ref_frames = 0;
  bool gaps_allowed = false;
  std::unique_ptr<Vui> vui;
  std::vector<uint8_t> raw;  // the RBSP as received, to compare sets by content

  int MbCount() const { return width_mbs * height_mbs; }
  int CroppedWidth() const { return width_mbs * 16 - 2 * (crop_left + crop_right); }
  int CroppedHeight() const { return height_mbs * 16 - 2 * (crop_top + crop_bottom); }
};

struct Pps {
  int id = 0;
  int sps_id = 0;
  int init_qp = 26;
  int chroma_qp_index_offset = 0;
  // The actual count, 1 to 32, with the coded minus one already undone.
  int num_ref_idx_l0_active = 1;
  bool constrained_intra_pred = false;
  bool deblocking_filter_control_present = false;
  bool pic_order_present = false;
  int num_slice_groups_minus1 = 0;
  // Set only when num_slice_groups_minus1 is above 0; the change rate only for map types 3 to 5.
  int slice_group_map_type = 0;
  int slice_group_change_rate_minus1 = 0;
  bool redundant_pic_cnt_present = false;
  std::vector<uint8_t> raw;
};

// Parse one RBSP (the NAL header excluded). On success *out holds the set.
int ParseSps(const uint8_t* rbsp, size_t size, std::shared_ptr<Sps>* out);
int ParsePps(const uint8_t* rbsp, size_t size, std::shared_ptr<Pps>* out);

}  // namespace zeph::h264b
