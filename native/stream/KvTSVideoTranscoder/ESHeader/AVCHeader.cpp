/*
 * Reads the headers of an H.264 elementary stream: NAL units are located by their start codes,
 * stripped of emulation prevention bytes and decoded into parameter set, slice header and SEI
 * records. Parse drives this and keeps the latest SPS and its PPSs as shared state, because slice
 * headers cannot be decoded without them; an SPS must come before its PPSs, and both before the
 * slice. Each set() resets its record, then reads in bitstream order. Fields that are not kept
 * still have to be read, because the position of later fields depends on them.
 */
#include "ESHeader/AVCHeader.h"

#include <algorithm>

namespace TSV_MP4AVC {

namespace {
using B = CParseBitCtrl;

// Limits of the standard that bound loops driven by stream values.
constexpr uint32_t kMaxRefFramesInPocCycle = 255;
// Exclusive limit for num_slice_groups_minus1, so 0 to 7 pass.
constexpr uint32_t kMaxSliceGroups = 8;
constexpr uint32_t kMaxPicSizeInMapUnits = 139264;
constexpr uint32_t kMaxCpbCount = 32;
constexpr int kMaxListModifications = 33;
constexpr uint64_t kSliceHeaderBytes = 4096;  // RBSP kept for a slice header

// Profiles whose SPS carries chroma format, bit depth and scaling list fields. With one left out,
// the reader would take those bits for log2_max_frame_num_minus4 and misread the rest of the SPS.
bool HighProfile(uint8_t p) {
  switch (p) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
    case 144:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Grows by at least 1024 bytes at a time, because GetRBSP asks for one more byte on each step.
// From an empty buffer, asking for 1 gives 1024. It does not shrink the buffer or change used.
void CGetRBSP::Reserve(uint64_t size) {
  if (size <= buf_.data.size()) return;
  const uint64_t grown = buf_.data.size() + 1024;
  buf_.data.resize(grown >= size ? grown : size);
}

// Copies one NAL payload without its emulation prevention bytes, ending at the next start code, at
// max_bytes or at the end of the data. *rbsp points into buf_, so it holds only until the next
// call on this object. An empty payload returns true with length 0; false is for null pointers.
bool CGetRBSP::GetRBSP(const uint8_t* payload, uint64_t length, const uint8_t** rbsp,
                       uint64_t* out_length, uint64_t max_bytes) {
  if (rbsp == nullptr || out_length == nullptr) return false;
  buf_.used = 0;
  *rbsp = nullptr;
  *out_length = 0;
  if (payload == nullptr) return false;
  int zeros = 0;
  for (uint64_t i = 0; i < length && buf_.used < max_bytes; ++i) {
    const uint8_t b = payload[i];
    // 00 00 01 starts the next NAL unit, so the caller may pass everything up to the end of the
    // stream. Both zeros were copied before the 01 showed them to be a start code: 65 88 00 00 01
    // leaves 65 88.
    if (zeros >= 2 && b == 0x01) {
      buf_.used -= std::min<uint64_t>(buf_.used, 2);  // the start code's two zero bytes
      break;
    }
    // In 00 00 03 the 03 was inserted by the encoder and is dropped. The zero count restarts so
    // that 00 00 03 01 yields 00 00 01 as data and is not taken for a start code.
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    Reserve(buf_.used + 1);
    buf_.data[buf_.used++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  *rbsp = buf_.data.data();
  *out_length = buf_.used;
  return true;
}

bool _stHRDParameters::set(_stBitStruct* bs) {
  *this = _stHRDParameters{};
  cpb_cnt_minus1 = B::ue(bs);
  bit_rate_scale = static_cast<uint8_t>(B::GetBits(bs, 4));
  cpb_size_scale = static_cast<uint8_t>(B::GetBits(bs, 4));
  // Bounds the loop against a damaged count; cpb_cnt_minus1 itself keeps the value read.
  const uint32_t count = std::min(cpb_cnt_minus1 + 1, kMaxCpbCount);
  for (uint32_t i = 0; i < count && B::Reading(bs); ++i) {
    const uint32_t br = B::ue(bs);
    const uint32_t cs = B::ue(bs);
    const uint8_t cbr = static_cast<uint8_t>(B::GetBits(bs, 1));
    // Only the first entry is kept; the others are read just to reach the length fields behind
    // them.
    if (i == 0) {
      bit_rate_value_minus1 = br;
      cpb_size_value_minus1 = cs;
      cbr_flag = cbr;
    }
  }
  // The buffering period and picture timing SEI messages take the widths of their delay fields
  // from these lengths, plus 1.
  initial_cpb_removal_delay_length_minus1 = static_cast<uint8_t>(B::GetBits(bs, 5));
  cpb_removal_delay_length_minus1 = static_cast<uint8_t>(B::GetBits(bs, 5));
  dpb_output_delay_length_minus1 = static_cast<uint8_t>(B::GetBits(bs, 5));
  time_offset_length = static_cast<uint8_t>(B::GetBits(bs, 5));
  return bs->state != B::kOverrun;
}

bool _stVUIParameters::set(_stBitStruct* bs) {
  *this = _stVUIParameters{};
  aspect_ratio_info_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  if (aspect_ratio_info_present_flag) {
    aspect_ratio_idc = static_cast<uint8_t>(B::GetBits(bs, 8));
    // 255 is Extended_SAR, the one value followed by an explicit width and height.
    if (aspect_ratio_idc == 255) {
      sar_width = static_cast<uint16_t>(B::GetBits(bs, 16));
      sar_height = static_cast<uint16_t>(B::GetBits(bs, 16));
    }
  }
  overscan_info_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  if (overscan_info_present_flag)
    overscan_appropriate_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  video_signal_type_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  if (video_signal_type_present_flag) {
    video_format = static_cast<uint8_t>(B::GetBits(bs, 3));
    video_full_range_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
    colour_description_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
    if (colour_description_present_flag) {
      colour_primaries = static_cast<uint8_t>(B::GetBits(bs, 8));
      transfer_characteristics = static_cast<uint8_t>(B::GetBits(bs, 8));
      matrix_coefficients = static_cast<uint8_t>(B::GetBits(bs, 8));
    }
  }
  chroma_loc_info_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  if (chroma_loc_info_present_flag) {
    chroma_sample_loc_type_top_field = B::ue(bs);
    chroma_sample_loc_type_bottom_field = B::ue(bs);
  }
  timing_info_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  if (timing_info_present_flag) {
    num_units_in_tick = B::GetBits(bs, 32);
    time_scale = B::GetBits(bs, 32);
    fixed_frame_rate_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  }
  nal_hrd_parameters_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  // The result of set() is not tested here: it reads from the same bs, whose state is tested at
  // the end.
  if (nal_hrd_parameters_present_flag) nal_hrd.set(bs);
  vcl_hrd_parameters_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  if (vcl_hrd_parameters_present_flag) vcl_hrd.set(bs);
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag)
    low_delay_hrd_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  // Marks the place just before pic_struct_present_flag, whether or not HRD parameters were
  // present.
  position_after_low_delay = B::Position(bs);
  pic_struct_present_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  bitstream_restriction_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
  if (bitstream_restriction_flag) {
    motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(B::GetBits(bs, 1));
    max_bytes_per_pic_denom = B::ue(bs);
    max_bits_per_mb_denom = B::ue(bs);
    log2_max_mv_length_horizontal = B::ue(bs);
    log2_max_mv_length_vertical = B::ue(bs);
    max_num_reorder_frames = B::ue(bs);
    max_dec_frame_buffering = B::ue(bs);
  }
  return bs->state != B::kOverrun;
}

// Walks a scaling list without storing it. Once next becomes 0 the stream holds no more deltas for
// this list, so the remaining rounds read nothing. A first delta of -8 gives 8 - 8 = 0 and ends
// the list after one code.
void _stSPS::skip_scaling_list(int count, _stBitStruct* bs) {
  int last = 8, next = 8;
  for (int j = 0; j < count && B::Reading(bs); ++j) {
    if (next != 0) {
      const int delta = B::se(bs);
      // C++ % keeps the sign, so 256 is added to bring a negative sum into 0 to 255: 8 - 20 = -12
      // gives 244.
      next = ((last + delta) % 256 + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

// On false the record may be partly filled, so callers must go by the return value before using
// it.
bool _stSPS::set(const uint8_t* rbsp, uint64_t length) {
  *this = _stSPS{};
  if (rbsp == nullptr || length == 0) return false;
  _stBitStruct bs;
  B::Init(&bs, rbsp, length);
  profile_idc = static_cast<uint8_t>(B::GetBits(&bs, 8));
  constraint_set0_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  constraint_set1_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  constraint_set2_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  constraint_set3_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  reserved_zero_4bits = static_cast<uint8_t>(B::GetBits(&bs, 4));
  level_idc = static_cast<uint8_t>(B::GetBits(&bs, 8));
  seq_parameter_set_id = B::ue(&bs);
  if (HighProfile(profile_idc)) {
    chroma_format_idc = B::ue(&bs);
    if (chroma_format_idc == 3)
      separate_colour_plane_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
    bit_depth_luma_minus8 = B::ue(&bs);
    bit_depth_chroma_minus8 = B::ue(&bs);
    qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
    seq_scaling_matrix_present_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
    if (seq_scaling_matrix_present_flag) {
      // 4:4:4 video (chroma_format_idc 3) has four more 8x8 lists. The first six lists are 4x4
      // with 16 entries, the rest have 64.
      const int lists = chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        seq_scaling_list_present_flag[i] = static_cast<uint8_t>(B::GetBits(&bs, 1));
        if (seq_scaling_list_present_flag[i]) skip_scaling_list(i < 6 ? 16 : 64, &bs);
      }
    }
  }
  log2_max_frame_num_minus4 = B::ue(&bs);
  pic_order_cnt_type = B::ue(&bs);
  // Types 0 and 1 carry extra fields; type 2 carries none.
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4 = B::ue(&bs);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
    offset_for_non_ref_pic = B::se(&bs);
    offset_for_top_to_bottom_field = B::se(&bs);
    num_ref_frames_in_pic_order_cnt_cycle = B::ue(&bs);
    // A larger count is not legal, so the SPS is refused rather than read on from a doubtful
    // position.
    if (num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFramesInPocCycle) return false;
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && B::Reading(&bs); ++i)
      B::se(&bs);
  }
  num_ref_frames = B::ue(&bs);
  gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  pic_width_in_mbs_minus1 = B::ue(&bs);
  pic_height_in_map_units_minus1 = B::ue(&bs);
  frame_mbs_only_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  direct_8x8_inference_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  frame_cropping_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  if (frame_cropping_flag) {
    frame_crop_left_offset = B::ue(&bs);
    frame_crop_right_offset = B::ue(&bs);
    frame_crop_top_offset = B::ue(&bs);
    frame_crop_bottom_offset = B::ue(&bs);
  }
  vui_parameters_present_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  // Taken right after the flag, where the VUI starts or, without one, would start.
  vui_position = B::Position(&bs);
  if (vui_parameters_present_flag) vui.set(&bs);
  return bs.state != B::kOverrun;
}

// Judges the picture shape from the coded size and the sample aspect ratio: 0 for the 4:3
// combinations below, 1 for everything else, including all heights outside the two ranges.
int _stSPS::IsBDAV16_9() const {
  const uint32_t width = (pic_width_in_mbs_minus1 + 1) * 16;
  // Without frame_mbs_only_flag a map unit covers two macroblock rows of the frame, so the count
  // doubles: 34 units give 34 * 16 * 2 = 1088 lines, while a frame-only stream states 68.
  const uint32_t height = (pic_height_in_map_units_minus1 + 1) * 16 * (frame_mbs_only_flag ? 1 : 2);
  const uint8_t idc = vui.aspect_ratio_idc;
  const auto in = [&](uint32_t lo, uint32_t hi) { return height >= lo && height <= hi; };
  // Coded heights carry up to one macroblock row of padding (1080 is coded as 1088).
  if (in(576, 591)) return idc == 2 ? 0 : 1;
  // idc 3 is 10:11 and idc 11 is 15:11. 720 * 10 / 11 and 480 * 15 / 11 both give about 655 square
  // pixels against 480 lines, roughly 4:3. idc 11 counts only at width 480.
  if (in(480, 495)) return (idc == 3 || (width == 480 && idc == 11)) ? 0 : 1;
  return 1;
}

bool _stPPS::set(const uint8_t* rbsp, uint64_t length) {
  *this = _stPPS{};
  if (rbsp == nullptr || length == 0) return false;
  _stBitStruct bs;
  B::Init(&bs, rbsp, length);
  pic_parameter_set_id = B::ue(&bs);
  seq_parameter_set_id = B::ue(&bs);
  entropy_coding_mode_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  bottom_field_pic_order_in_frame_present_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  num_slice_groups_minus1 = B::ue(&bs);
  // Refused before the loops below, which this count drives.
  if (num_slice_groups_minus1 >= kMaxSliceGroups) return false;
  // With more than one slice group, the map description has to be skipped exactly to reach the
  // fields after it. Type 1 has no data of its own.
  if (num_slice_groups_minus1 > 0) {
    slice_group_map_type = B::ue(&bs);
    if (slice_group_map_type == 0) {
      for (uint32_t g = 0; g <= num_slice_groups_minus1 && B::Reading(&bs); ++g) B::ue(&bs);
    } else if (slice_group_map_type == 2) {
      // Type 2 gives two corners for each group except the last, which is the background, hence <
      // here and <= for type 0.
      for (uint32_t g = 0; g < num_slice_groups_minus1 && B::Reading(&bs); ++g) {
        B::ue(&bs);
        B::ue(&bs);
      }
    } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
      slice_group_change_direction_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
      slice_group_change_rate_minus1 = B::ue(&bs);
    } else if (slice_group_map_type == 6) {
      pic_size_in_map_units_minus1 = B::ue(&bs);
      if (pic_size_in_map_units_minus1 >= kMaxPicSizeInMapUnits) return false;
      // Each map unit holds a group id just wide enough for the number of groups: 3 groups need 2
      // bits, 8 groups need 3.
      int bits = 0;
      while ((1u << bits) < num_slice_groups_minus1 + 1) ++bits;
      for (uint32_t i = 0; i <= pic_size_in_map_units_minus1 && B::Reading(&bs); ++i)
        B::GetBits(&bs, bits);
    }
  }
  // These counts apply to a slice unless its header overrides them.
  num_ref_idx_l0_default_active_minus1 = B::ue(&bs);
  num_ref_idx_l1_default_active_minus1 = B::ue(&bs);
  weighted_pred_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  weighted_bipred_idc = static_cast<uint8_t>(B::GetBits(&bs, 2));
  pic_init_qp_minus26 = B::se(&bs);
  pic_init_qs_minus26 = B::se(&bs);
  chroma_qp_index_offset = B::se(&bs);
  deblocking_filter_control_present_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  constrained_intra_pred_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  redundant_pic_cnt_present_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  return bs.state != B::kOverrun;
}

namespace {
// ref_pic_list_modification() of one list; stops at the end marker, at the standard's
// limit on its length, and as soon as the reader has run out of data.
void SkipListModification(_stBitStruct* bs) {
  for (int n = 0; n < kMaxListModifications && B::Reading(bs); ++n) {
    const uint32_t idc = B::ue(bs);
    // 3 is the end marker. Above 5 the code has no defined meaning, so nothing tells what would
    // follow it.
    if (idc == 3 || idc > 5) return;
    B::ue(bs);  // abs_diff_pic_num_minus1, long_term_pic_num or abs_diff_view_idx_minus1
  }
}

// pred_weight_table() for `lists` lists of the given active counts; each count is bounded by
// the 32 entries a list may have, and the loops stop once the reader has run out of data.
void SkipPredWeightTable(_stBitStruct* bs, bool chroma, int lists, const uint32_t active[2]) {
  B::ue(bs);              // luma_log2_weight_denom
  if (chroma) B::ue(bs);  // chroma_log2_weight_denom
  for (int l = 0; l < lists; ++l) {
    // active holds counts minus 1. Capping before adding 1 also keeps 0xFFFFFFFF from wrapping to
    // 0.
    const uint32_t count = std::min<uint32_t>(active[l], 31) + 1;
    for (uint32_t i = 0; i < count && B::Reading(bs); ++i) {
      if (B::GetBits(bs, 1)) {  // luma_weight_lX_flag: weight and offset
        B::se(bs);
        B::se(bs);
      }
      if (chroma && B::GetBits(bs, 1)) {  // chroma_weight_lX_flag: both components
        // A weight and an offset for each of Cb and Cr make four codes.
        for (int c = 0; c < 4; ++c) B::se(bs);
      }
    }
  }
}
}  // namespace

// The SPS and the PPS decide which fields are present and how wide they are, so a mismatched set
// can give wrong values without an error. A slice whose PPS is not in pps_list fails.
bool _stSliceHdr::set(const uint8_t* rbsp, uint64_t length, const std::vector<_stPPS>& pps_list,
                      const _stSPS& sps, uint8_t nal_ref_idc, uint8_t nal_unit_type) {
  *this = _stSliceHdr{};
  if (rbsp == nullptr || length == 0) return false;
  _stBitStruct bs;
  B::Init(&bs, rbsp, length);
  first_mb_in_slice = B::ue(&bs);
  slice_type = B::ue(&bs);
  pic_parameter_set_id = B::ue(&bs);
  const _stPPS* pps = nullptr;
  // There is no break on a match: when an id occurs more than once, the PPS added last wins.
  for (const _stPPS& p : pps_list)
    if (p.pic_parameter_set_id == pic_parameter_set_id) pps = &p;
  if (pps == nullptr) return false;
  if (sps.separate_colour_plane_flag) B::GetBits(&bs, 2);
  // The field is log2_max_frame_num_minus4 + 4 bits wide, so a stored 0 means 4 bits. The cap
  // keeps a damaged SPS from asking for more than 32.
  frame_num = B::GetBits(&bs, static_cast<int>(std::min(sps.log2_max_frame_num_minus4 + 4, 32u)));
  if (!sps.frame_mbs_only_flag) {
    field_pic_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
    if (field_pic_flag) bottom_field_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  }
  if (nal_unit_type == 5) idr_pic_id = B::ue(&bs);
  if (sps.pic_order_cnt_type == 0) {
    pic_order_cnt_lsb =
        B::GetBits(&bs, static_cast<int>(std::min(sps.log2_max_pic_order_cnt_lsb_minus4 + 4, 32u)));
    // Only a frame picture carries a separate delta for its bottom field.
    if (pps->bottom_field_pic_order_in_frame_present_flag && !field_pic_flag)
      delta_pic_order_cnt_bottom = B::se(&bs);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    delta_pic_order_cnt[0] = B::se(&bs);
    if (pps->bottom_field_pic_order_in_frame_present_flag && !field_pic_flag)
      delta_pic_order_cnt[1] = B::se(&bs);
  }
  if (pps->redundant_pic_cnt_present_flag) redundant_pic_cnt = B::ue(&bs);
  const uint32_t type = slice_type % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  if (type == 1) direct_spatial_mv_pred_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
  // Defaults first, then a possible override: the final counts tell SkipPredWeightTable how many
  // entries to skip.
  num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
  num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_default_active_minus1;
  if (type == 0 || type == 1 || type == 3) {
    num_ref_idx_active_override_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
    if (num_ref_idx_active_override_flag) {
      num_ref_idx_l0_active_minus1 = B::ue(&bs);
      if (type == 1) num_ref_idx_l1_active_minus1 = B::ue(&bs);
    }
  }
  if (type != 2 && type != 4) {
    ref_pic_list_modification_flag_l0 = static_cast<uint8_t>(B::GetBits(&bs, 1));
    if (ref_pic_list_modification_flag_l0) SkipListModification(&bs);
  }
  if (type == 1) {
    ref_pic_list_modification_flag_l1 = static_cast<uint8_t>(B::GetBits(&bs, 1));
    if (ref_pic_list_modification_flag_l1) SkipListModification(&bs);
  }
  // Only explicit weighting sends a table. With weighted_bipred_idc 2 the weights are derived from
  // picture distances and nothing is sent.
  const bool weighted = ((type == 0 || type == 3) && pps->weighted_pred_flag) ||
                        (type == 1 && pps->weighted_bipred_idc == 1);
  if (weighted) {
    // Separately coded colour planes are each handled like monochrome, so they have no chroma
    // weights.
    const bool chroma = !sps.separate_colour_plane_flag && sps.chroma_format_idc != 0;
    const uint32_t active[2] = {num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1};
    SkipPredWeightTable(&bs, chroma, type == 1 ? 2 : 1, active);
  }
  // dec_ref_pic_marking(): its flags only; the operations that may follow are not needed.
  if (nal_ref_idc != 0) {
    if (nal_unit_type == 5) {
      no_output_of_prior_pics_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
      long_term_reference_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
    } else {
      adaptive_ref_pic_marking_mode_flag = static_cast<uint8_t>(B::GetBits(&bs, 1));
    }
  }
  return bs.state != B::kOverrun;
}

bool _stBufferingPeriodSEI::set(const uint8_t* payload, uint64_t length, const _stSPS* sps) {
  *this = _stBufferingPeriodSEI{};
  if (payload == nullptr || length == 0) return false;
  _stBitStruct bs;
  B::Init(&bs, payload, length);
  seq_parameter_set_id = B::ue(&bs);
  // Without a VUI there are no HRD lengths to read the delays with. Only the id is kept, and the
  // message still counts as read.
  if (sps == nullptr || !sps->vui_parameters_present_flag) return true;
  const auto read = [&](const _stHRDParameters& hrd, uint32_t* delay, uint32_t* offset) {
    const int bits = hrd.initial_cpb_removal_delay_length_minus1 + 1;
    const uint32_t count = std::min(hrd.cpb_cnt_minus1 + 1, kMaxCpbCount);
    // Every entry is walked though only the first is kept, since the VCL entries start right
    // behind the NAL ones.
    for (uint32_t i = 0; i < count && B::Reading(&bs); ++i) {
      const uint32_t d = B::GetBits(&bs, bits);
      const uint32_t o = B::GetBits(&bs, bits);
      if (i == 0) {
        *delay = d;
        *offset = o;
      }
    }
  };
  if (sps->vui.nal_hrd_parameters_present_flag)
    read(sps->vui.nal_hrd, &nal_initial_cpb_removal_delay, &nal_initial_cpb_removal_delay_offset);
  if (sps->vui.vcl_hrd_parameters_present_flag)
    read(sps->vui.vcl_hrd, &vcl_initial_cpb_removal_delay, &vcl_initial_cpb_removal_delay_offset);
  return true;
}

// Gives 0 only for an empty payload. A truncated one still gives 1, and pic_struct_read tells
// whether pic_struct was read in full.
int _stPictureTimingSEI::set(const uint8_t* payload, uint64_t length, const _stSPS* sps) {
  *this = _stPictureTimingSEI{};
  if (payload == nullptr || length == 0) return 0;
  if (sps == nullptr || !sps->vui_parameters_present_flag) return 1;
  _stBitStruct bs;
  B::Init(&bs, payload, length);
  // The delays are coded once even when both HRDs are present; the NAL lengths are preferred.
  const _stHRDParameters* hrd = nullptr;
  if (sps->vui.nal_hrd_parameters_present_flag)
    hrd = &sps->vui.nal_hrd;
  else if (sps->vui.vcl_hrd_parameters_present_flag)
    hrd = &sps->vui.vcl_hrd;
  // pic_struct lies behind the delays, so they must be read at their exact lengths first.
  if (hrd != nullptr) {
    cpb_removal_delay = B::GetBits(&bs, hrd->cpb_removal_delay_length_minus1 + 1);
    dpb_output_delay = B::GetBits(&bs, hrd->dpb_output_delay_length_minus1 + 1);
  }
  if (sps->vui.pic_struct_present_flag) {
    pic_struct = static_cast<uint8_t>(B::GetBits(&bs, 4));
    pic_struct_read = bs.state != B::kOverrun;
  }
  return 1;
}

// Reads one message. consumed stays 0 on failure; on success it covers the type and size bytes
// plus the payload, which is how Parse steps to the next message.
bool _stSEI_Message::set(const uint8_t* data, uint64_t length, uint64_t* consumed,
                         const _stSPS* sps) {
  *this = _stSEI_Message{};
  if (consumed != nullptr) *consumed = 0;
  if (data == nullptr) return false;
  uint64_t pos = 0;
  // payloadType and payloadSize: 0xFF runs plus a last byte, never past the data.
  const auto read_value = [&](uint32_t* out) {
    // The sum is 64-bit so that the range test below sees the true value. FF 05 gives 255 + 5 =
    // 260.
    uint64_t v = 0;
    while (pos < length && data[pos] == 0xFF) {
      v += 255;
      ++pos;
    }
    if (pos >= length) return false;
    v += data[pos++];
    if (v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  };
  if (!read_value(&payloadType) || !read_value(&payloadSize)) return false;
  // pos is at most length here, so the subtraction cannot wrap.
  if (payloadSize > length - pos) return false;
  const uint8_t* payload = data + pos;
  // Other types are not decoded but still succeed, so that Parse can step over them.
  if (payloadType == 0) {
    buffering_period_read = buffering_period.set(payload, payloadSize, sps) ? 1 : 0;
  } else if (payloadType == 1) {
    picture_timing_read = picture_timing.set(payload, payloadSize, sps) ? 1 : 0;
  }
  if (consumed != nullptr) *consumed = pos + payloadSize;
  return true;
}

// Resets the results of one Parse call. sps_, pps_ and have_sps_ stay, so a later buffer without
// parameter sets can still be decoded with earlier ones.
void CGetNalUnitInfo2::clear() {
  list_.clear();
  pic_timing_seen_ = 0;
  pic_struct_ = 0;
  first_slice_read_ = 0;
}

// An SPS that failed to decode is returned too, so has_sps must be checked. The pointer goes into
// list_ and ends with the next clear() or Parse().
const _stNalUnitInfo* CGetNalUnitInfo2::GetFirstSPSInfo() const {
  for (const _stNalUnitInfo& n : list_)
    if (n.nal_unit_type == 7) return &n;
  return nullptr;
}

// The first slice in stream order need not be the decoded one: if its header failed, has_slice is
// set on a later entry.
const _stNalUnitInfo* CGetNalUnitInfo2::GetFirstSliceInfo() const {
  for (const _stNalUnitInfo& n : list_)
    if (n.nal_unit_type >= 1 && n.nal_unit_type <= 5) return &n;
  return nullptr;
}

// Gives one entry per start code in stream order; types that are not decoded have only their
// offset and header fields. The returned list is a member that the next call empties.
const std::vector<_stNalUnitInfo>& CGetNalUnitInfo2::Parse(const uint8_t* es, uint64_t length) {
  clear();
  if (es == nullptr || length <= 4) return list_;
  // The bound guarantees that the header byte at i + 3 exists; a start code at the very end gives
  // no entry.
  for (uint64_t i = 0; i + 3 < length; ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint64_t h = i + 3;
    _stNalUnitInfo info;
    info.offset = h;
    info.forbidden_zero_bit = es[h] >> 7;
    info.nal_ref_idc = (es[h] >> 5) & 3;
    info.nal_unit_type = es[h] & 0x1F;
    const uint8_t t = info.nal_unit_type;
    // Slices are decoded only until one succeeds, so after a failure the next slice is tried.
    const bool wanted =
        t == 6 || t == 7 || t == 8 || t == 9 || (t >= 1 && t <= 5 && !first_slice_read_);
    if (wanted) {
      const uint8_t* rbsp = nullptr;
      uint64_t n = 0;
      // A slice can be large and only its header is wanted; the other types are copied whole.
      const uint64_t cap = (t >= 1 && t <= 5) ? kSliceHeaderBytes : UINT64_MAX;
      rbsp_.GetRBSP(es + h + 1, length - h - 1, &rbsp, &n, cap);
      if (n == 0) {
        info.failed = 1;
      } else if (t == 6) {
        uint64_t pos = 0;
        // A message needs at least two bytes, type and size, so a single trailing byte ends the
        // loop.
        for (int m = 0; m < kMaxSEIMessages && pos + 2 <= n; ++m) {
          if (rbsp[pos] == 0x80 && pos + 1 == n) break;  // rbsp trailing bits
          _stSEI_Message msg;
          uint64_t used = 0;
          // A message that fails gives no length to step by, so the rest of the unit is given up
          // while the messages before it stay.
          if (!msg.set(rbsp + pos, n - pos, &used, GetKeptSPS())) break;
          // With several picture timing messages in the buffer, the last pic_struct read wins.
          if (msg.picture_timing_read && msg.picture_timing.pic_struct_read) {
            pic_timing_seen_ = 1;
            pic_struct_ = msg.picture_timing.pic_struct;
          }
          info.sei.push_back(msg);
          pos += used;
        }
      } else if (t == 7) {
        if (info.sps.set(rbsp, n)) {
          info.has_sps = 1;
          // Kept apart from the list entry, because later units and later calls are decoded
          // against it. A failed SPS leaves the previous one in place.
          sps_ = info.sps;
          have_sps_ = true;
        } else {
          info.failed = 1;
          // Copied, since rbsp points into a buffer that the next decoded unit overwrites.
          info.failed_sps_bytes.assign(rbsp, rbsp + n);
        }
        // Drops the PPSs gathered so far, so a slice after this SPS needs a PPS that also follows
        // it.
        pps_.clear();
      } else if (t == 8) {
        if (info.pps.set(rbsp, n)) {
          info.has_pps = 1;
          pps_.push_back(info.pps);
        } else {
          info.failed = 1;
        }
      } else if (t == 9) {
        info.has_aud = 1;
        // The type is the top three bits of the byte.
        info.primary_pic_type = rbsp[0] >> 5;
      } else if (have_sps_) {
        if (info.slice.set(rbsp, n, pps_, sps_, info.nal_ref_idc, t)) {
          info.has_slice = 1;
          first_slice_read_ = 1;
        } else {
          info.failed = 1;
        }
      } else {
        // No SPS has been decoded yet, so the width of frame_num and of other fields is unknown.
        info.failed = 1;
      }
    }
    list_.push_back(std::move(info));
    // The loop's ++i moves on to h + 1, so the payload is scanned for the next start code.
    i = h;  // continue after the NAL header byte
  }
  return list_;
}

}  // namespace TSV_MP4AVC
