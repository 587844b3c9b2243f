/*
 * Compares two parameter set records by value and answers 1 for equal or 0 for different. The
 * sequence comparison works in stages and leaves at the first stage that differs; the subset
 * comparison runs it first on the embedded record and only then looks at the view data. A record
 * whose valid field is 0 equals nothing, not even itself, so an unfilled slot counts as different
 * from whatever is compared with it. The functions read only their arguments and keep no state.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parsetcommon.h"

namespace kvl_h264hp {

int32_t sps_is_equal(const SpsRecord& a, const SpsRecord& b) {
  if (!a.valid || !b.valid) return 0;
  bool eq = a.profile_idc == b.profile_idc &&
            a.constraint_set_flag[0] == b.constraint_set_flag[0] &&
            a.constraint_set_flag[1] == b.constraint_set_flag[1] &&
            a.constraint_set_flag[2] == b.constraint_set_flag[2] && a.level_idc == b.level_idc &&
            a.seq_parameter_set_id == b.seq_parameter_set_id &&
            a.log2_max_frame_num_minus4 == b.log2_max_frame_num_minus4 &&
            a.pic_order_cnt_type == b.pic_order_cnt_type;
  if (!eq) return 0;
  // Only the fields that belong to the picture order count type in use are compared, so leftovers
  // of another type cannot make two sets differ. Both types are known to be equal here; for a type
  // other than 0 and 1, eq simply stays true.
  if (a.pic_order_cnt_type == 0) {
    eq = a.log2_max_pic_order_cnt_lsb_minus4 == b.log2_max_pic_order_cnt_lsb_minus4;
  } else if (a.pic_order_cnt_type == 1) {
    eq = a.delta_pic_order_always_zero_flag == b.delta_pic_order_always_zero_flag &&
         a.offset_for_non_ref_pic == b.offset_for_non_ref_pic &&
         a.offset_for_top_to_bottom_field == b.offset_for_top_to_bottom_field &&
         a.num_ref_frames_in_pic_order_cnt_cycle == b.num_ref_frames_in_pic_order_cnt_cycle;
    // The counts were just found equal, so the count of a serves both records: a count of 3
    // compares entries 0 to 2. The limit of 256 is the array size and keeps a larger count from
    // reading past it.
    for (int i = 0; eq && i < a.num_ref_frames_in_pic_order_cnt_cycle && i < 256; ++i)
      eq = a.offset_for_ref_frame[i] == b.offset_for_ref_frame[i];
  }
  if (!eq) return 0;
  // Dependent fields count only when their flag makes them meaningful. With frame_cropping_flag 0
  // in both records, left offsets of 4 and 0 still compare equal; with the flag at 1 they do not.
  eq =
      a.max_num_ref_frames == b.max_num_ref_frames &&
      a.gaps_in_frame_num_value_allowed_flag == b.gaps_in_frame_num_value_allowed_flag &&
      a.pic_width_in_mbs_minus1 == b.pic_width_in_mbs_minus1 &&
      a.pic_height_in_map_units_minus1 == b.pic_height_in_map_units_minus1 &&
      a.frame_mbs_only_flag == b.frame_mbs_only_flag &&
      (a.frame_mbs_only_flag || a.mb_adaptive_frame_field_flag == b.mb_adaptive_frame_field_flag) &&
      a.direct_8x8_inference_flag == b.direct_8x8_inference_flag &&
      a.frame_cropping_flag == b.frame_cropping_flag &&
      (!a.frame_cropping_flag || (a.frame_crop_left_offset == b.frame_crop_left_offset &&
                                  a.frame_crop_right_offset == b.frame_crop_right_offset &&
                                  a.frame_crop_top_offset == b.frame_crop_top_offset &&
                                  a.frame_crop_bottom_offset == b.frame_crop_bottom_offset)) &&
      a.vui_parameters_present_flag == b.vui_parameters_present_flag;
  return eq ? 1 : 0;
}

// The ids are part of the comparison, so the same content stored under another
// pic_parameter_set_id, or pointing to another sequence set, counts as different.
int32_t pps_is_equal(const PpsRecord& a, const PpsRecord& b) {
  if (!a.valid || !b.valid) return 0;
  const bool eq =
      a.pic_parameter_set_id == b.pic_parameter_set_id &&
      a.seq_parameter_set_id == b.seq_parameter_set_id &&
      a.entropy_coding_mode_flag == b.entropy_coding_mode_flag &&
      a.bottom_field_pic_order_in_frame_present_flag ==
          b.bottom_field_pic_order_in_frame_present_flag &&
      a.num_slice_groups_minus1 == b.num_slice_groups_minus1 &&
      a.num_ref_idx_l0_default_active_minus1 == b.num_ref_idx_l0_default_active_minus1 &&
      a.num_ref_idx_l1_default_active_minus1 == b.num_ref_idx_l1_default_active_minus1 &&
      a.weighted_pred_flag == b.weighted_pred_flag &&
      a.weighted_bipred_idc == b.weighted_bipred_idc &&
      a.pic_init_qp_minus26 == b.pic_init_qp_minus26 &&
      a.pic_init_qs_minus26 == b.pic_init_qs_minus26 &&
      a.chroma_qp_index_offset == b.chroma_qp_index_offset &&
      a.deblocking_filter_control_present_flag == b.deblocking_filter_control_present_flag &&
      a.constrained_intra_pred_flag == b.constrained_intra_pred_flag &&
      a.redundant_pic_cnt_present_flag == b.redundant_pic_cnt_present_flag;
  return eq ? 1 : 0;
}

// The vectors compare by size first and then element by element, so order matters: view ids 0, 1
// and 1, 0 differ. The levels compare through the defaulted operators of MvcLevel and
// MvcOperationPoint, down to the target view ids.
int32_t subsps_is_squal(const SubsetSpsRecord& a, const SubsetSpsRecord& b) {
  if (!sps_is_equal(a.sps, b.sps)) return 0;
  const bool eq =
      a.num_views_minus1 == b.num_views_minus1 &&
      a.num_level_values_signalled_minus1 == b.num_level_values_signalled_minus1 &&
      a.view_id == b.view_id && a.num_anchor_refs_l0 == b.num_anchor_refs_l0 &&
      a.anchor_ref_l0 == b.anchor_ref_l0 && a.num_anchor_refs_l1 == b.num_anchor_refs_l1 &&
      a.anchor_ref_l1 == b.anchor_ref_l1 && a.num_non_anchor_refs_l0 == b.num_non_anchor_refs_l0 &&
      a.non_anchor_ref_l0 == b.non_anchor_ref_l0 &&
      a.num_non_anchor_refs_l1 == b.num_non_anchor_refs_l1 &&
      a.non_anchor_ref_l1 == b.non_anchor_ref_l1 && a.levels == b.levels &&
      a.mvc_vui_parameters_present_flag == b.mvc_vui_parameters_present_flag;
  return eq ? 1 : 0;
}

}  // namespace kvl_h264hp
