// Every SPS, PPS and SEI field we parse equals what ffmpeg's header trace
// prints for the same stream.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <regex>
#include <sstream>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_corpus.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"
#include "zeph_test.h"

namespace zt = zeph::test;
using namespace h264hp_test;
using kvl_h264hp::DecoderContext;
using kvl_h264hp::HrdRecord;
using kvl_h264hp::PpsRecord;
using kvl_h264hp::SpsRecord;

namespace {

using Fields = h264hp_test::TraceFields;

// Positions of the zig-zag scan of an n x n block, walked diagonal by diagonal.
std::vector<int> ZigZag(int n) {
  // Diagonal d holds the positions whose row and column add up to d. Odd diagonals run downwards
  // and even ones upwards, so a 4 x 4 block starts 0, 1, 4, 8, 5, 2.
  std::vector<int> order;
  for (int d = 0; d < 2 * n - 1; ++d) {
    for (int k = 0; k <= d; ++k) {
      const int i = d % 2 ? k : d - k;  // row
      const int j = d - i;
      // Diagonals past the corner are longer than the block is wide; their positions outside it
      // are skipped.
      if (i < n && j < n) order.push_back(i * n + j);
    }
  }
  return order;
}

// NAL and VCL parameters share these names, with nothing to tell them apart. Compare matches equal
// names in the order they come, so callers must add the NAL set first, as the bitstream does.
void AddHrd(Fields& f, const HrdRecord& h) {
  f.emplace_back("cpb_cnt_minus1", h.cpb_cnt_minus1);
  f.emplace_back("bit_rate_scale", h.bit_rate_scale);
  f.emplace_back("cpb_size_scale", h.cpb_size_scale);
  // The count is coded minus 1, so cpb_cnt_minus1 0 still has one entry.
  for (int i = 0; i <= h.cpb_cnt_minus1; ++i) {
    const std::string k = "[" + std::to_string(i) + "]";
    f.emplace_back("bit_rate_value_minus1" + k, h.bit_rate_value_minus1[i]);
    f.emplace_back("cpb_size_value_minus1" + k, h.cpb_size_value_minus1[i]);
    f.emplace_back("cbr_flag" + k, h.cbr_flag[i]);
  }
  f.emplace_back("initial_cpb_removal_delay_length_minus1",
                 h.initial_cpb_removal_delay_length_minus1);
  f.emplace_back("cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1);
  f.emplace_back("dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1);
  f.emplace_back("time_offset_length", h.time_offset_length);
}

// Repeats the presence conditions of the SPS syntax under the names that ffmpeg prints. A field
// listed though it is not coded fails in Compare as one that ffmpeg lacks; a coded field left out
// goes unnoticed.
Fields SpsFields(const SpsRecord& s) {
  Fields f{{"profile_idc", s.profile_idc}};
  for (int i = 0; i < 6; ++i)
    f.emplace_back("constraint_set" + std::to_string(i) + "_flag", s.constraint_set_flag[i]);
  f.emplace_back("level_idc", s.level_idc);
  f.emplace_back("seq_parameter_set_id", s.seq_parameter_set_id);
  // The other profiles with chroma fields that the hand-made tests try (110, 122 and 244) are
  // refused by the parser, so they need no branch.
  if (s.profile_idc == 100 || s.profile_idc == 118 || s.profile_idc == 128) {
    f.emplace_back("chroma_format_idc", s.chroma_format_idc);
    f.emplace_back("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
    f.emplace_back("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
    f.emplace_back("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
    // Six 4x4 lists and two 8x8 lists; only 4:4:4 video would have more. The flags alone are
    // listed, and CheckScalingLists compares the contents.
    if (s.seq_scaling_matrix_present_flag)
      for (int i = 0; i < 8; ++i)
        f.emplace_back("seq_scaling_list_present_flag[" + std::to_string(i) + "]",
                       s.seq_scaling_list_present_flag[i]);
  }
  f.emplace_back("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  f.emplace_back("pic_order_cnt_type", s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    f.emplace_back("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    f.emplace_back("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
    f.emplace_back("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
    f.emplace_back("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
    f.emplace_back("num_ref_frames_in_pic_order_cnt_cycle",
                   s.num_ref_frames_in_pic_order_cnt_cycle);
    for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
      f.emplace_back("offset_for_ref_frame[" + std::to_string(i) + "]", s.offset_for_ref_frame[i]);
  }
  f.emplace_back("max_num_ref_frames", s.max_num_ref_frames);
  // The name is ffmpeg's and differs from that of the record member; chroma_loc_info_present_flag
  // below is another such case. The string must match the trace, not our spelling.
  f.emplace_back("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  f.emplace_back("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  f.emplace_back("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  f.emplace_back("frame_mbs_only_flag", s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag)
    f.emplace_back("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
  f.emplace_back("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  f.emplace_back("frame_cropping_flag", s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    f.emplace_back("frame_crop_left_offset", s.frame_crop_left_offset);
    f.emplace_back("frame_crop_right_offset", s.frame_crop_right_offset);
    f.emplace_back("frame_crop_top_offset", s.frame_crop_top_offset);
    f.emplace_back("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  }
  f.emplace_back("vui_parameters_present_flag", s.vui_parameters_present_flag);
  // Without VUI nothing in s.vui was coded, so none of it may be listed.
  if (!s.vui_parameters_present_flag) return f;
  const auto& v = s.vui;
  f.emplace_back("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    f.emplace_back("aspect_ratio_idc", v.aspect_ratio_idc);
    // 255 is Extended_SAR, the one value followed by an explicit width and height.
    if (v.aspect_ratio_idc == 255) {
      f.emplace_back("sar_width", v.sar_width);
      f.emplace_back("sar_height", v.sar_height);
    }
  }
  f.emplace_back("overscan_info_present_flag", v.overscan_info_present_flag);
  if (v.overscan_info_present_flag)
    f.emplace_back("overscan_appropriate_flag", v.overscan_appropriate_flag);
  f.emplace_back("video_signal_type_present_flag", v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    f.emplace_back("video_format", v.video_format);
    f.emplace_back("video_full_range_flag", v.video_full_range_flag);
    f.emplace_back("colour_description_present_flag", v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      f.emplace_back("colour_primaries", v.colour_primaries);
      f.emplace_back("transfer_characteristics", v.transfer_characteristics);
      f.emplace_back("matrix_coefficients", v.matrix_coefficients);
    }
  }
  f.emplace_back("chroma_loc_info_present_flag", v.chroma_location_info_present_flag);
  if (v.chroma_location_info_present_flag) {
    f.emplace_back("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
    f.emplace_back("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
  }
  f.emplace_back("timing_info_present_flag", v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    f.emplace_back("num_units_in_tick", v.num_units_in_tick);
    f.emplace_back("time_scale", v.time_scale);
    f.emplace_back("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
  }
  f.emplace_back("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) AddHrd(f, v.nal_hrd);
  f.emplace_back("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) AddHrd(f, v.vcl_hrd);
  // The flag is coded once after both HRD sets, and present if either one is.
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
    f.emplace_back("low_delay_hrd_flag", v.low_delay_hrd_flag);
  f.emplace_back("pic_struct_present_flag", v.pic_struct_present_flag);
  f.emplace_back("bitstream_restriction_flag", v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    f.emplace_back("motion_vectors_over_pic_boundaries_flag",
                   v.motion_vectors_over_pic_boundaries_flag);
    f.emplace_back("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
    f.emplace_back("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
    f.emplace_back("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
    f.emplace_back("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
    f.emplace_back("max_num_reorder_frames", v.max_num_reorder_frames);
    f.emplace_back("max_dec_frame_buffering", v.max_dec_frame_buffering);
  }
  return f;
}

// The record cannot tell whether the extension was coded, because a PPS without it still gets a
// second chroma offset, copied from the first. The caller therefore takes hasExtension from the
// trace.
Fields PpsFields(const PpsRecord& p, bool hasExtension) {
  Fields f{{"pic_parameter_set_id", p.pic_parameter_set_id},
           {"seq_parameter_set_id", p.seq_parameter_set_id},
           {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
           {"bottom_field_pic_order_in_frame_present_flag",
            p.bottom_field_pic_order_in_frame_present_flag},
           {"num_slice_groups_minus1", p.num_slice_groups_minus1},
           {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1},
           {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1},
           {"weighted_pred_flag", p.weighted_pred_flag},
           {"weighted_bipred_idc", p.weighted_bipred_idc},
           {"pic_init_qp_minus26", p.pic_init_qp_minus26},
           {"pic_init_qs_minus26", p.pic_init_qs_minus26},
           {"chroma_qp_index_offset", p.chroma_qp_index_offset},
           {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
           {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
           {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag}};
  if (!hasExtension) return f;
  f.emplace_back("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
  f.emplace_back("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
  // The two 8x8 lists are coded only with the 8x8 transform: 6 flags without it, 8 with it.
  if (p.pic_scaling_matrix_present_flag)
    for (int i = 0; i < 6 + 2 * p.transform_8x8_mode_flag; ++i)
      f.emplace_back("pic_scaling_list_present_flag[" + std::to_string(i) + "]",
                     p.pic_scaling_list_present_flag[i]);
  f.emplace_back("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
  return f;
}

// The SPS and PPS must be the ones active for this slice, since they decide which fields its
// header holds. slice_type is the reduced value 0 to 2, and CompareStream brings the trace to the
// same form.
Fields SliceFields(const kvl_h264hp::CurrentSlice& s, const SpsRecord& sps, const PpsRecord& pps) {
  Fields f{{"first_mb_in_slice", s.first_mb_in_slice},
           {"slice_type", s.slice_type},
           {"pic_parameter_set_id", s.pic_parameter_set_id},
           {"frame_num", s.frame_num}};
  if (!sps.frame_mbs_only_flag) {
    f.emplace_back("field_pic_flag", s.field_pic_flag);
    if (s.field_pic_flag) f.emplace_back("bottom_field_flag", s.bottom_field_flag);
  }
  if (s.idrFlag) f.emplace_back("idr_pic_id", s.idr_pic_id);
  // A field picture codes only its own order count, so the delta for the bottom field exists in
  // frames alone, and only if the PPS announces it.
  const bool bottomPresent = pps.bottom_field_pic_order_in_frame_present_flag && !s.field_pic_flag;
  if (sps.pic_order_cnt_type == 0) {
    f.emplace_back("pic_order_cnt_lsb", s.pic_order_cnt_lsb);
    if (bottomPresent) f.emplace_back("delta_pic_order_cnt_bottom", s.delta_pic_order_cnt_bottom);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    f.emplace_back("delta_pic_order_cnt[0]", s.delta_pic_order_cnt[0]);
    if (bottomPresent) f.emplace_back("delta_pic_order_cnt[1]", s.delta_pic_order_cnt[1]);
  }
  if (s.slice_type == 1)
    f.emplace_back("direct_spatial_mv_pred_flag", s.direct_spatial_mv_pred_flag);
  if (s.slice_type != 2) {
    f.emplace_back("num_ref_idx_active_override_flag", s.num_ref_idx_active_override_flag);
    if (s.num_ref_idx_active_override_flag) {
      // The record keeps the count itself, while the bitstream has it minus 1.
      f.emplace_back("num_ref_idx_l0_active_minus1", s.num_ref_idx_active[0] - 1);
      if (s.slice_type == 1)
        f.emplace_back("num_ref_idx_l1_active_minus1", s.num_ref_idx_active[1] - 1);
    }
  }
  // Two lists for B, one for P and none for I.
  for (int list = 0; list < (s.slice_type == 1 ? 2 : s.slice_type == 0 ? 1 : 0); ++list) {
    f.emplace_back("ref_pic_list_modification_flag_l" + std::to_string(list),
                   s.ref_pic_list_modification_flag[list]);
    const auto& m = s.modification[list];
    // The vectors run in parallel: the operand for entry k stands at index k of the vector that
    // its idc selects, so the index must not be counted separately for each kind.
    for (size_t k = 0; k < m.modification_of_pic_nums_idc.size(); ++k) {
      const int idc = m.modification_of_pic_nums_idc[k];
      f.emplace_back("modification_of_pic_nums_idc", idc);
      if (idc == 0 || idc == 1)
        f.emplace_back("abs_diff_pic_num_minus1", m.abs_diff_pic_num_minus1[k]);
      if (idc == 2) f.emplace_back("long_term_pic_num", m.long_term_pic_num[k]);
    }
  }
  // Pictures that are not used for reference carry no marking syntax.
  if (s.nal_ref_idc) {
    if (s.idrFlag) {
      f.emplace_back("no_output_of_prior_pics_flag", s.no_output_of_prior_pics_flag);
      f.emplace_back("long_term_reference_flag", s.long_term_reference_flag);
    } else {
      f.emplace_back("adaptive_ref_pic_marking_mode_flag", s.adaptive_ref_pic_marking_mode_flag);
      for (const auto& c : s.mmco) {
        const int op = c.memory_management_control_operation;
        f.emplace_back("memory_management_control_operation", op);
        // Operation 3 has two operands, the picture number difference and then the long-term
        // index, so it appears in two of these conditions.
        if (op == 1 || op == 3)
          f.emplace_back("difference_of_pic_nums_minus1", c.difference_of_pic_nums_minus1);
        if (op == 2) f.emplace_back("long_term_pic_num", c.long_term_pic_num);
        if (op == 3 || op == 6) f.emplace_back("long_term_frame_idx", c.long_term_frame_idx);
        if (op == 4)
          f.emplace_back("max_long_term_frame_idx_plus1", c.max_long_term_frame_idx_plus1);
      }
    }
  }
  if (pps.entropy_coding_mode_flag && s.slice_type != 2)
    f.emplace_back("cabac_init_idc", s.cabac_init_idc);
  f.emplace_back("slice_qp_delta", s.slice_qp_delta);
  if (pps.deblocking_filter_control_present_flag) {
    f.emplace_back("disable_deblocking_filter_idc", s.disable_deblocking_filter_idc);
    // With the filter switched off (1) the offsets are not coded; 0 and 2 both have them.
    if (s.disable_deblocking_filter_idc != 1) {
      f.emplace_back("slice_alpha_c0_offset_div2", s.slice_alpha_c0_offset_div2);
      f.emplace_back("slice_beta_offset_div2", s.slice_beta_offset_div2);
    }
  }
  return f;
}

// The scaling lists ffmpeg's delta_scale values describe, in scan order, with
// the list index each belongs to.
std::map<int, std::vector<int>> TraceScalingLists(const Fields& fields, const std::string& flag) {
  // Only lists whose flag is 1 get an entry. Lists that are absent and fall back to others are not
  // rebuilt.
  std::map<int, std::vector<int>> lists;
  for (size_t k = 0; k < fields.size(); ++k) {
    const auto& [name, value] = fields[k];
    // rfind with position 0 matches only at the start of the name, and the added bracket keeps out
    // longer names that begin alike.
    if (name.rfind(flag + "[", 0) != 0 || value != 1) continue;
    // stoi stops at the closing bracket, so "[7]" yields 7.
    const int index = std::stoi(name.substr(flag.size() + 1));
    const int size = index < 6 ? 16 : 64;
    std::vector<int> list;
    // Both start at 8, as the standard sets them, so a first delta of 8 gives the value 16.
    int last = 8, next = 8;
    // The deltas of a list come right after its flag in the trace.
    size_t d = k + 1;
    for (int j = 0; j < size; ++j) {
      // Once next is 0, no more deltas are coded and the last value fills the rest: after a value
      // of 16, a delta of -16 repeats 16 up to the end. Reading on would take deltas of the next
      // list or other fields.
      if (next != 0) {
        EXPECT_EQ(fields[d].first.rfind("delta_scale", 0), 0u);
        // Adding 256 keeps the remainder from going negative: 8 - 10 + 256 gives 254.
        next = (last + static_cast<int>(fields[d++].second) + 256) % 256;
      }
      list.push_back(next == 0 ? last : next);
      last = list.back();
    }
    lists[index] = list;
  }
  return lists;
}

// Works on SPS and PPS records alike, since both have the two list members read below. It starts
// from the lists in the trace, so a list that only our record marks as present is caught by the
// comparison of the flags, not here.
template <typename Record>
void CheckScalingLists(const Record& rec, const Fields& trace, const std::string& flag,
                       const int32_t* present, const std::string& where) {
  // The scans are built on the first call and shared by the later ones.
  static const auto scan4 = ZigZag(4), scan8 = ZigZag(8);
  for (const auto& [index, expected] : TraceScalingLists(trace, flag)) {
    ASSERT_TRUE(present[index]) << where;
    for (size_t j = 0; j < expected.size(); ++j) {
      // Our lists are stored row by row and the trace is in scan order, so position j goes through
      // the scan: j = 2 reads element 4, the first of the second row. Lists 6 and up are the 8x8
      // ones, stored from 0.
      const int ours =
          index < 6 ? rec.ScalingList4x4[index][scan4[j]] : rec.ScalingList8x8[index - 6][scan8[j]];
      ASSERT_EQ(ours, expected[j]) << where << " list " << index << " position " << j;
    }
  }
}

// Each of our fields must appear in ffmpeg's unit, in order, with the same value.
size_t Compare(const Fields& ours, const Fields& trace, const std::string& where) {
  // One queue for each name makes repeated fields, such as the modification operations, match in
  // their own order, while different names may be listed in any order. Trace fields that we never
  // ask for remain in the queues and are not reported.
  std::map<std::string, std::deque<int64_t>> queues;
  for (const auto& [name, value] : trace) queues[name].push_back(value);
  for (const auto& [name, value] : ours) {
    // Indexing creates an empty queue for an unknown name, so a name that is missing and one used
    // up end in the same check.
    auto& q = queues[name];
    EXPECT_FALSE(q.empty()) << where << ": ffmpeg has no " << name;
    if (q.empty()) continue;
    EXPECT_EQ(value, q.front()) << where << ": " << name;
    // The value is taken off even after a mismatch, so one wrong field does not shift the later
    // ones of its name.
    q.pop_front();
  }
  return ours.size();
}

// Returns the first field of that name, or -1 when there is none. Callers that use it as a table
// index mask it, so a missing id ends at the last slot instead of outside the table.
int64_t TraceValue(const Fields& f, const std::string& name) {
  for (const auto& [n, v] : f)
    if (n == name) return v;
  return -1;
}

// A field whose value is -1 would count as missing, so this suits only flags and other values that
// are not negative.
bool TraceHas(const Fields& f, const std::string& name) { return TraceValue(f, name) != -1; }

// Compares every parameter set and SEI unit of the stream; returns fields compared.
size_t CompareStream(const zt::fs::path& file, int decoderType = 1) {
  auto trace = FfmpegTrace(file);
  // Keeps slices, SEI messages and parameter sets. The unit loop below must skip exactly the same
  // types, because trace entries and units are paired by position alone.
  std::erase_if(trace, [](const TraceNal& n) {
    return (n.type < 6 || n.type > 8) && n.type != 1 && n.type != 5;
  });
  // ffmpeg prints slice_type as coded (5 to 9 for "all slices alike").
  for (auto& n : trace)
    for (auto& [name, value] : n.fields)
      if (name == "slice_type") value %= 5;
  auto units = SplitStream(zt::read_file(file));
  auto ctx = NewContext();
  ctx->decoderType = decoderType;
  size_t compared = 0, k = 0;
  for (const auto& unit : units) {
    const int type = unit.empty() ? -1 : (unit[0] & 0x1F);
    if ((type < 6 || type > 8) && type != 1 && type != 5) continue;
    const std::string where = file.filename().string() + " unit " + std::to_string(k);
    if (k >= trace.size()) {
      ADD_FAILURE() << where << ": ffmpeg printed fewer units";
      return compared;
    }
    // Moving on before the unit is judged keeps the pairing right when the loop leaves early for
    // an SEI message.
    const TraceNal& t = trace[k++];
    EXPECT_EQ(t.type, type) << where;
    // These marks would otherwise stay set from an earlier SEI message, and its values would be
    // compared with the trace of this one.
    ctx->picTiming.received = 0;
    ctx->recoveryPoint.received = 0;
    ctx->bufferingPeriodReceived = 0;
    const int32_t rc = Dispatch(*ctx, unit);
    if (type == 1 || type == 5) {
      EXPECT_EQ(rc, 0) << where;
      // Only an accepted slice is sure to have active parameter sets, so the pointers are not
      // followed after a failure.
      if (rc == 0)
        compared +=
            Compare(SliceFields(ctx->slice, *ctx->activeSps, *ctx->activePps), t.fields, where);
    } else if (type == 7) {
      EXPECT_EQ(rc, 0) << where;
      // The slot is chosen by the id in the trace and not by ours, so a set stored under a wrong
      // id shows up as a mismatch.
      const auto& sps = ctx->spsTable[TraceValue(t.fields, "seq_parameter_set_id") & 31];
      compared += Compare(SpsFields(sps), t.fields, where);
      CheckScalingLists(sps, t.fields, "seq_scaling_list_present_flag",
                        sps.seq_scaling_list_present_flag, where);
    } else if (type == 8) {
      EXPECT_EQ(rc, 0) << where;
      const auto& pps = ctx->ppsTable[TraceValue(t.fields, "pic_parameter_set_id") & 255];
      compared +=
          Compare(PpsFields(pps, TraceHas(t.fields, "transform_8x8_mode_flag")), t.fields, where);
      CheckScalingLists(pps, t.fields, "pic_scaling_list_present_flag",
                        pps.pic_scaling_list_present_flag, where);
    } else {
      // Picture timing before any SPS is active cannot be applied (-1).
      if (rc == -1) continue;
      EXPECT_EQ(rc, 1) << where;
      Fields f;
      // The id comes from the active SPS, so the check is that the message refers to the set now
      // in use.
      if (ctx->bufferingPeriodReceived)
        f.emplace_back("seq_parameter_set_id", ctx->activeSps->seq_parameter_set_id);
      if (ctx->picTiming.received) {
        const auto& pt = ctx->picTiming;
        // Each part of the message is coded only if its flag, kept along with the message, says
        // so.
        if (pt.CpbDpbDelaysPresentFlag) {
          f.emplace_back("cpb_removal_delay", pt.cpb_removal_delay);
          f.emplace_back("dpb_output_delay", pt.dpb_output_delay);
        }
        if (pt.pic_struct_present_flag) {
          f.emplace_back("pic_struct", pt.pic_struct);
          for (int i = 0; i < pt.NumClockTS; ++i)
            f.emplace_back("clock_timestamp_flag[" + std::to_string(i) + "]",
                           pt.clock_timestamp_flag[i]);
        }
      }
      if (ctx->recoveryPoint.received)
        f.emplace_back("recovery_frame_cnt", ctx->recoveryPoint.recovery_frame_cnt);
      compared += Compare(f, t.fields, where);
    }
  }
  // Together with the check inside the loop this demands equal numbers of units on both sides.
  EXPECT_EQ(k, trace.size()) << file;
  return compared;
}

}  // namespace

TEST(H264ParameterSets, ConformanceStreamsMatchFfmpegTrace) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  size_t compared = 0;
  for (const auto& e : zt::fs::directory_iterator(zt::testdata_dir() / "h264")) {
    const auto ext = e.path().extension();
    if (ext != ".264" && ext != ".jsv" && ext != ".h264") continue;
    compared += CompareStream(e.path());
  }
  // Guards against an empty directory or a parser of file names gone wrong, with which the loop
  // would pass without comparing anything.
  EXPECT_GT(compared, 1000u);
}

TEST(H264ParameterSets, X264StreamsMatchFfmpegTrace) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("x264");
  size_t compared = 0;
  for (const auto& [name, options] : X264Corpus())
    compared += CompareStream(X264(name, "320x240", options));
  // 180 lines are not a multiple of 16: the coded picture has 12 rows, or 192 lines, so the SPS
  // has to crop 12 of them.
  compared += CompareStream(X264("crop", "320x180", {"--profile", "high"}));
  EXPECT_GT(compared, 500u);
}

// ffmpeg reads the frame packing arrangement as stereo side data; with decoder
// type 0 we keep the message's values.
TEST(H264ParameterSets, FramePackingMatchesFfprobe) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("x264");
  const auto file = X264("framepacking", "320x240", {"--frame-packing", "4"});
  auto probe = zt::run({"ffprobe", "-v", "error", "-show_frames", "-select_streams", "v",
                        "-read_intervals", "%+#1", file.string()});
  // Shows first that the encoded stream really has the message and that ffprobe reads it as top
  // and bottom; otherwise the checks below would prove nothing.
  ASSERT_NE(probe.out.find("stereo_mode=top_bottom"), std::string::npos) << probe.out;
  auto ctx = NewContext();
  ctx->decoderType = 0;
  // The results are ignored, as only the state left after the whole stream counts.
  for (const auto& unit : SplitStream(zt::read_file(file))) Dispatch(*ctx, unit);
  EXPECT_EQ(ctx->framePackingReceived, 1);
  EXPECT_EQ(ctx->framePacking.frame_packing_arrangement_type, 4);  // top and bottom
  EXPECT_EQ(ctx->framePacking.frame_packing_arrangement_cancel_flag, 0);

  auto plain = NewContext();  // decoder type 1 keeps nothing
  for (const auto& unit : SplitStream(zt::read_file(file))) Dispatch(*plain, unit);
  EXPECT_EQ(plain->framePackingReceived, 0);
}

namespace {

// First slice of a new picture (clause 7.4.1.2.4), from two consecutive slice headers.
bool NewPicture(const kvl_h264hp::CurrentSlice& prev, const kvl_h264hp::CurrentSlice& s) {
  // A single difference is enough. nal_ref_idc matters only as zero or not, so 2 after 3 stays in
  // the picture, while 0 after 3 starts a new one. idr_pic_id is compared last, when both slices
  // are known to be IDR or not alike.
  return s.frame_num != prev.frame_num || s.pic_parameter_set_id != prev.pic_parameter_set_id ||
         s.field_pic_flag != prev.field_pic_flag || s.bottom_field_flag != prev.bottom_field_flag ||
         (s.nal_ref_idc == 0) != (prev.nal_ref_idc == 0) ||
         s.pic_order_cnt_lsb != prev.pic_order_cnt_lsb ||
         s.delta_pic_order_cnt_bottom != prev.delta_pic_order_cnt_bottom ||
         s.delta_pic_order_cnt[0] != prev.delta_pic_order_cnt[0] ||
         s.delta_pic_order_cnt[1] != prev.delta_pic_order_cnt[1] || s.idrFlag != prev.idrFlag ||
         (s.idrFlag && s.idr_pic_id != prev.idr_pic_id);
}

// Decode indices of the pictures in display order: by picture order count within
// each run that starts at an IDR picture or a picture with operation 5. Empty for
// streams with field pictures.
std::vector<int> DisplayOrderFromPoc(const zt::fs::path& file) {
  // The loop plays the part of the picture decoder: it finds the first slice of each picture,
  // computes its count once and leaves the state that the next picture's count builds on.
  auto ctx = NewContext();
  struct Pic {
    int period;
    int poc;
    int index;
  };
  std::vector<Pic> pics;
  kvl_h264hp::CurrentSlice prev;
  bool first = true;
  int period = 0;
  for (const auto& unit : SplitStream(zt::read_file(file))) {
    const int type = unit.empty() ? -1 : (unit[0] & 0x1F);
    // Dispatch stands first in the condition so that parameter sets and SEI messages are processed
    // too, although only slices go on from here.
    if (Dispatch(*ctx, unit) != 0 || (type != 1 && type != 5)) continue;
    const auto& s = ctx->slice;
    if (s.field_pic_flag) return {};
    // Further slices of a picture are passed over before decode_poc, which updates its state with
    // each call.
    if (!first && !NewPicture(prev, s)) continue;
    const bool mmco5 = std::any_of(s.mmco.begin(), s.mmco.end(), [](const auto& c) {
      return c.memory_management_control_operation == 5;
    });
    // Counts start again at such a picture, so they can be compared only within one period.
    if (s.idrFlag || mmco5) ++period;
    kvl_h264hp::decode_poc(*ctx);
    auto& poc = ctx->poc;
    // Operation 5 makes the picture's own count relative to itself, so it sorts as 0 and not by
    // the count decoded from its header. The index is the size before the push, which is the
    // decode order.
    pics.push_back({period, mmco5 ? 0 : poc.framePoc, static_cast<int>(pics.size())});
    // What reference marking leaves after operation 5: counts relative to this picture.
    poc.lastHasMmco5 = mmco5;
    if (mmco5) {
      // The smaller of the two counts becomes 0 and their distance stays: 20 and 21 turn into 0
      // and 1.
      const int temp = std::min(poc.TopFieldOrderCnt, poc.BottomFieldOrderCnt);
      poc.TopFieldOrderCnt -= temp;
      poc.BottomFieldOrderCnt -= temp;
    }
    poc.lastPicBottomField = 0;
    // This must be a copy: s refers to the context's slice, which the next header overwrites.
    prev = s;
    first = false;
  }
  // The period comes before the count, since a later period may start with lower counts. Pictures
  // that tie keep their decode order.
  std::stable_sort(pics.begin(), pics.end(), [](const Pic& a, const Pic& b) {
    return a.period != b.period ? a.period < b.period : a.poc < b.poc;
  });
  std::vector<int> order;
  for (const auto& p : pics) order.push_back(p.index);
  return order;
}

// ffprobe prints the frames in output order, each with its number in decode order, which is the
// same kind of list that DisplayOrderFromPoc returns.
std::vector<int> FfprobeDisplayOrder(const zt::fs::path& file) {
  auto r =
      zt::run({"ffprobe", "-v", "error", "-threads", "1", "-select_streams", "v", "-show_entries",
               "frame=coded_picture_number", "-of", "csv=p=0", file.string()});
  std::vector<int> order;
  std::istringstream in(r.out);
  std::string line;
  // Blank lines are skipped, because stoi throws on an empty string.
  while (std::getline(in, line))
    if (!line.empty()) order.push_back(std::stoi(line));
  return order;
}

}  // namespace

// Picture order counts (types 0, 1 and 2) put the pictures of each stream in the
// order ffmpeg displays them.
TEST(H264PictureOrder, PocGivesFfprobeDisplayOrder) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  std::vector<zt::fs::path> files;
  for (const auto& e : zt::fs::directory_iterator(zt::testdata_dir() / "h264")) {
    const auto ext = e.path().extension();
    if (ext == ".264" || ext == ".jsv" || ext == ".h264") files.push_back(e.path());
  }
  ZEPH_REQUIRE_TOOL("x264");
  for (const auto& [name, options] : X264Corpus()) files.push_back(X264(name, "320x240", options));
  int checked = 0;
  for (const auto& file : files) {
    const auto ours = DisplayOrderFromPoc(file);
    // An empty list means a stream with field pictures, or one without any decoded picture. It is
    // passed over and not counted as checked.
    if (ours.empty()) continue;
    EXPECT_EQ(ours, FfprobeDisplayOrder(file)) << file.filename();
    ++checked;
  }
  // Because streams can be skipped, a minimum number makes sure that the test still compared a
  // fair part of them.
  EXPECT_GT(checked, 20);
}
