/*
 * Reads H.264 slice headers twice and derives picture order counts in between. The first reading,
 * FirstPartOfSliceHeader followed by RestOfSliceHeader, fills the context's current slice; the
 * sets named by the first part must be active before the rest is read. decode_poc then turns that
 * slice and the POC state left by earlier pictures into the new counts. The second reading,
 * DecodeSliceHeader, works without the context: it parses the same syntax again into a slice
 * record, skips what the first reading settled and builds the weight tables the first reading only
 * stepped over. Errors unwind through RaiseError, so partly filled outputs are possible after a
 * failure.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/header.h"

#include <algorithm>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"

namespace kvl_h264hp {

namespace {

// Reads the reordering commands of one list into four parallel vectors. The count of active
// references must already be in s.num_ref_idx_active, since the command limit comes from it.
void ReadModifications(BitReader& r, CurrentSlice& s, int list, bool mvc) {
  RefPicListModification& m = s.modification[list];
  m = RefPicListModification();
  s.ref_pic_list_modification_flag[list] = static_cast<int32_t>(u_1(r));
  if (!s.ref_pic_list_modification_flag[list]) return;
  // At most num_ref_idx_active + 1 commands, the last being 3.
  const int limit = s.num_ref_idx_active[list] + 1;
  for (int k = 0;; ++k) {
    // Checked before the command is read: with 2 active references the limit is 3, so two changes
    // and the closing 3 pass, and a fourth command raises.
    if (k >= limit) RaiseError(r.errorCode, kErrMalformed);
    const int32_t idc = UeMax(r, 5);
    int32_t diff = 0, longTerm = 0, view = 0;
    if (idc == 0 || idc == 1) {
      diff = UeMax(r, 131071);  // up to MaxPicNum - 1 of fields with 2^16 frame numbers
    } else if (idc == 2) {
      longTerm = UeMax(r, 131071);
    } else if (mvc && (idc == 4 || idc == 5)) {
      view = UeMax(r, 1023);
    }
    // Every command, the closing 3 included, adds one entry to each vector, with 0 for operands it
    // does not carry. The vectors stay equally long, so one index addresses one command.
    m.modification_of_pic_nums_idc.push_back(idc);
    m.abs_diff_pic_num_minus1.push_back(diff);
    m.long_term_pic_num.push_back(longTerm);
    m.abs_diff_view_idx_minus1.push_back(view);
    if (idc == 3) break;
  }
}

// Largest num_ref_idx_lX_active of a P or B slice: 16 for frames, 32 for fields.
void CheckRefIdxCounts(BitReader& r, int32_t sliceType, int32_t fieldPicFlag,
                       const int32_t (&active)[2]) {
  // Intra slices use no reference list, so the count taken from the PPS default is not judged for
  // them.
  if (sliceType == 2) return;
  // A PPS default of 20 references, for instance, is accepted for a field but raises for a frame.
  const int32_t limit = fieldPicFlag ? 32 : 16;
  if (active[0] < 1 || active[0] > limit) RaiseError(r.errorCode, kErrMalformed);
  if (sliceType == 1 && (active[1] < 1 || active[1] > limit))
    RaiseError(r.errorCode, kErrMalformed);
}

}  // namespace

// Parses explicit weights for one list of a P slice or both lists of a B slice. With a null out
// the bits are still consumed, which lets the first header pass reach the syntax behind the table.
void ReadPredWeightTable(BitReader& r, int32_t sliceType, const int32_t (&numRefIdxActive)[2],
                         bool chroma, PredWeightTable* out) {
  const int32_t lumaDenom = UeMax(r, 7);
  const int32_t chromaDenom = chroma ? UeMax(r, 7) : 0;
  if (out) {
    out->lumaLog2Denom = lumaDenom;
    out->chromaLog2Denom = chromaDenom;
    // The rounding term is half the divisor: a denominator exponent of 5 gives 16. Exponent 0
    // needs no rounding and would otherwise shift by -1.
    out->lumaRound = lumaDenom ? 1 << (lumaDenom - 1) : 0;
    out->chromaRound = chromaDenom ? 1 << (chromaDenom - 1) : 0;
  }
  const int lists = sliceType == 1 ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    for (int i = 0; i < numRefIdxActive[list] && i < 32; ++i) {
      // A reference without its own weights gets the neutral ones: with exponent 5 that is weight
      // 32 and offset 0, which scales by 32/32.
      int32_t weight[3] = {1 << lumaDenom, 1 << chromaDenom, 1 << chromaDenom};
      int32_t offset[3] = {};
      if (u_1(r)) {
        weight[0] = SeRange(r, -128, 127);
        offset[0] = SeRange(r, -128, 127);
      }
      // One flag covers both chroma components. Monochrome streams do not carry it, so it must not
      // be read for them.
      if (chroma && u_1(r)) {
        for (int c = 1; c < 3; ++c) {
          weight[c] = SeRange(r, -128, 127);
          offset[c] = SeRange(r, -128, 127);
        }
      }
      // Placed after the reads, so that skipping the table moves the reader exactly as far as
      // storing it.
      if (!out) continue;
      for (int c = 0; c < 3; ++c) {
        out->uniWeight[list][i][c] = weight[c];
        out->wpOffset[list][i][c] = offset[c];
      }
    }
  }
}

// Counts the bits needed to write n - 1: 5 gives 3, 8 gives 3, 9 gives 4. Values of 1 and below
// give 0.
int32_t CeilLog2(int32_t n) {
  uint32_t v = n > 0 ? static_cast<uint32_t>(n - 1) : 0;
  int32_t bits = 0;
  while (v) {
    v >>= 1;
    ++bits;
  }
  return bits;
}

// Reads just far enough to learn which PPS the slice uses, and returns the number of bits
// consumed. Nothing here depends on a parameter set, while the rest of the header cannot be parsed
// without one.
int32_t FirstPartOfSliceHeader(DecoderContext& ctx, BitReader& r) {
  const int32_t start = r.bitOffset;
  CurrentSlice& s = ctx.slice;
  s.first_mb_in_slice = UeMax(r, 139263);  // 7680 x 4352 / 256 - 1
  int32_t type = UeMax(r, 9);
  if (type > 4) type -= 5;
  if (type > 2) RaiseError(r.errorCode, kErrMalformed);  // SP and SI slices
  s.slice_type = type;
  s.pic_parameter_set_id = UeMax(r, 255);
  return r.bitOffset - start;
}

// Reads the header from frame_num on, starting where FirstPartOfSliceHeader stopped. activeSps and
// activePps must be set, and idrFlag, nal_unit_type and nal_ref_idc of the slice must be known,
// because they decide which elements are present. Optional elements are mostly preset to their
// inferred values before the test that reads them, so that the previous slice's values do not
// linger.
int32_t RestOfSliceHeader(DecoderContext& ctx, BitReader& r) {
  const int32_t start = r.bitOffset;
  CurrentSlice& s = ctx.slice;
  const SpsRecord& sps = *ctx.activeSps;
  const PpsRecord& pps = *ctx.activePps;

  s.frame_num = static_cast<int32_t>(u_v(sps.log2_max_frame_num_minus4 + 4, r));
  if (s.idrFlag) {
    // An IDR picture restarts frame numbering, so any other number means a damaged header.
    if (s.frame_num != 0) RaiseError(r.errorCode, kErrMalformed);
    ctx.poc.lastRefFrameNum = s.frame_num;
    ctx.poc.lastRefFramePoc = 0;
  }
  s.field_pic_flag = 0;
  s.bottom_field_flag = 0;
  s.structure = kFrame;
  if (!sps.frame_mbs_only_flag) {
    s.field_pic_flag = static_cast<int32_t>(u_1(r));
    if (s.field_pic_flag) {
      s.bottom_field_flag = static_cast<int32_t>(u_1(r));
      s.structure = s.bottom_field_flag ? kBottomField : kTopField;
    }
  }
  // Macroblock-adaptive coding applies to frames only; a field picture of the same sequence has
  // the flag at 0.
  s.MbaffFrameFlag = sps.mb_adaptive_frame_field_flag && !s.field_pic_flag ? 1 : 0;
  if (s.idrFlag) s.idr_pic_id = UeMax(r, 65535);
  s.pic_order_cnt_lsb = 0;
  s.delta_pic_order_cnt_bottom = 0;
  s.delta_pic_order_cnt[0] = s.delta_pic_order_cnt[1] = 0;
  if (sps.pic_order_cnt_type == 0) {
    s.pic_order_cnt_lsb = static_cast<int32_t>(u_v(sps.log2_max_pic_order_cnt_lsb_minus4 + 4, r));
    if (pps.bottom_field_pic_order_in_frame_present_flag && !s.field_pic_flag)
      s.delta_pic_order_cnt_bottom = se_v(r);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    s.delta_pic_order_cnt[0] = se_v(r);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !s.field_pic_flag)
      s.delta_pic_order_cnt[1] = se_v(r);
  }
  s.direct_spatial_mv_pred_flag = 0;
  if (s.slice_type == 1) s.direct_spatial_mv_pred_flag = static_cast<int32_t>(u_1(r));
  // The PPS defaults hold unless the slice overrides them. List 1 has a count of 0 outside B
  // slices.
  s.num_ref_idx_active[0] = pps.num_ref_idx_l0_default_active_minus1 + 1;
  s.num_ref_idx_active[1] = s.slice_type == 1 ? pps.num_ref_idx_l1_default_active_minus1 + 1 : 0;
  s.num_ref_idx_active_override_flag = 0;
  if (s.slice_type != 2) {
    s.num_ref_idx_active_override_flag = static_cast<int32_t>(u_1(r));
    if (s.num_ref_idx_active_override_flag) {
      s.num_ref_idx_active[0] = UeMax(r, 31) + 1;
      if (s.slice_type == 1) s.num_ref_idx_active[1] = UeMax(r, 31) + 1;
    }
  }
  // Has to follow the override, as either source can exceed the limit for the picture structure.
  CheckRefIdxCounts(r, s.slice_type, s.field_pic_flag, s.num_ref_idx_active);
  const bool mvc = s.nal_unit_type == 20;
  s.ref_pic_list_modification_flag[0] = s.ref_pic_list_modification_flag[1] = 0;
  s.modification[0] = RefPicListModification();
  s.modification[1] = RefPicListModification();
  if (s.slice_type != 2) ReadModifications(r, s, 0, mvc);
  if (s.slice_type == 1) ReadModifications(r, s, 1, mvc);
  // Only explicit weights are in the stream; bipred mode 2 derives them from POC distances and has
  // no table here. The null output discards the values, which DecodeSliceHeader reads again and
  // keeps.
  if ((pps.weighted_pred_flag && s.slice_type == 0) ||
      (pps.weighted_bipred_idc == 1 && s.slice_type == 1))
    ReadPredWeightTable(r, s.slice_type, s.num_ref_idx_active, sps.chroma_format_idc != 0, nullptr);
  s.mmco.clear();
  s.no_output_of_prior_pics_flag = 0;
  s.long_term_reference_flag = 0;
  s.adaptive_ref_pic_marking_mode_flag = 0;
  if (s.nal_ref_idc != 0) dec_ref_pic_marking(r, s, s.idrFlag);
  s.cabac_init_idc = 0;
  if (pps.entropy_coding_mode_flag && s.slice_type != 2) s.cabac_init_idc = UeMax(r, 2);
  s.slice_qp_delta = se_v(r);
  // Summed in 64 bits because slice_qp_delta is not range-checked beforehand. With
  // pic_init_qp_minus26 of 4 and a delta of -10 the result is 20.
  const int64_t qp = 26 + int64_t{pps.pic_init_qp_minus26} + s.slice_qp_delta;
  if (qp < 0 || qp > 51) RaiseError(r.errorCode, kErrMalformed);
  s.disable_deblocking_filter_idc = 0;
  s.slice_alpha_c0_offset_div2 = s.slice_beta_offset_div2 = 0;
  if (pps.deblocking_filter_control_present_flag) {
    s.disable_deblocking_filter_idc = UeMax(r, 2);
    // Value 1 switches the filter off, and the stream then carries no offsets.
    if (s.disable_deblocking_filter_idc != 1) {
      s.slice_alpha_c0_offset_div2 = se_v(r);
      s.slice_beta_offset_div2 = se_v(r);
      if (s.slice_alpha_c0_offset_div2 < -6 || s.slice_alpha_c0_offset_div2 > 6 ||
          s.slice_beta_offset_div2 < -6 || s.slice_beta_offset_div2 > 6)
        RaiseError(r.errorCode, kErrMalformed);
    }
  }
  // A field has half the macroblock rows of its frame: 68 rows become 34, and the picture size
  // follows.
  s.PicHeightInMbs = ctx.FrameHeightInMbs / (1 + s.field_pic_flag);
  s.PicSizeInMbs = s.PicHeightInMbs * ctx.PicWidthInMbs;
  ctx.noOutputOfPriorPicsFlag = s.no_output_of_prior_pics_flag;
  return r.bitOffset - start;
}

// Reads the marking syntax of a reference picture. The IDR form has two flags, the other an
// optional command list. Flags of the form not taken are left untouched, so callers that use them
// must clear them first, as RestOfSliceHeader does.
void dec_ref_pic_marking(BitReader& r, CurrentSlice& s, int32_t idrFlag) {
  s.mmco.clear();
  if (idrFlag) {
    s.no_output_of_prior_pics_flag = static_cast<int32_t>(u_1(r));
    s.long_term_reference_flag = static_cast<int32_t>(u_1(r));
    return;
  }
  s.adaptive_ref_pic_marking_mode_flag = static_cast<int32_t>(u_1(r));
  if (!s.adaptive_ref_pic_marking_mode_flag) return;
  for (;;) {
    MmcoCommand c;
    c.memory_management_control_operation = UeMax(r, 6);
    const int32_t op = c.memory_management_control_operation;
    // The operands depend on the operation: 3 takes a picture number difference and then a frame
    // index, 5 takes none. A wrong pairing would shift everything read afterwards.
    if (op == 1 || op == 3) c.difference_of_pic_nums_minus1 = UeMax(r, 131071);
    if (op == 2) c.long_term_pic_num = UeMax(r, 131071);
    if (op == 3 || op == 6) c.long_term_frame_idx = UeMax(r, 31);
    if (op == 4) c.max_long_term_frame_idx_plus1 = UeMax(r, 32);
    // The closing 0 is stored too, so a non-empty finished list ends with operation 0.
    s.mmco.push_back(c);
    if (op == 0) break;
    // Each command takes bits, so the list is bounded by the unit; also by the standard's
    // limit on commands per picture.
    if (s.mmco.size() > 66) RaiseError(r.errorCode, kErrMalformed);
  }
}

// Computes the counts of the current picture from ctx.slice and updates the state the next picture
// builds on. A second call for the same picture would therefore start from altered state. Sums run
// in 64 bits and are narrowed when stored.
void decode_poc(DecoderContext& ctx) {
  const SpsRecord& sps = *ctx.activeSps;
  CurrentSlice& s = ctx.slice;
  PocState& p = ctx.poc;
  const int64_t maxFrameNum = int64_t{1} << (sps.log2_max_frame_num_minus4 + 4);
  int64_t top = 0, bottom = 0;
  switch (sps.pic_order_cnt_type) {
    case 0: {
      const int64_t maxLsb = int64_t{1} << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
      if (s.idrFlag) {
        p.prevPicOrderCntMsb = 0;
        p.prevPicOrderCntLsb = 0;
      } else if (p.lastHasMmco5) {
        // After a picture with operation 5 the prediction restarts: from 0 after a bottom field,
        // otherwise from the top count, which this call overwrites only at its end.
        p.prevPicOrderCntMsb = 0;
        p.prevPicOrderCntLsb = p.lastPicBottomField ? 0 : p.TopFieldOrderCnt;
      }
      const int64_t lsb = s.pic_order_cnt_lsb, prevLsb = p.prevPicOrderCntLsb;
      int64_t msb = p.prevPicOrderCntMsb;
      // Only the low bits are sent, so a jump of half the range or more is taken as a wrap. With
      // maxLsb 16, a previous 14 and a current 2, msb grows by 16 and the count is 18.
      if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
        msb += maxLsb;
      } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
        msb -= maxLsb;
      }
      p.PicOrderCntMsb = static_cast<int32_t>(msb);
      if (s.structure != kBottomField) top = msb + lsb;
      if (s.structure == kFrame) {
        bottom = top + s.delta_pic_order_cnt_bottom;
      } else if (s.structure == kBottomField) {
        bottom = msb + lsb;
      }
      p.prevFrameNum = s.frame_num;
      // Only reference pictures move the prediction base. A non-reference picture may be lost
      // without disturbing later counts.
      if (s.nal_ref_idc) {
        p.prevPicOrderCntLsb = static_cast<int32_t>(lsb);
        p.prevPicOrderCntMsb = static_cast<int32_t>(msb);
      }
      break;
    }
    case 1:
    case 2: {
      if (s.idrFlag) {
        if (s.frame_num != 0) RaiseError(&ctx.errorCode, kErrMalformed);
        p.FrameNumOffset = 0;
      } else {
        if (p.lastHasMmco5) {
          p.prevFrameNumOffset = 0;
          p.prevFrameNum = 0;
        }
        // A smaller frame_num than before means the counter wrapped: 15 followed by 0 with a
        // maximum of 16 adds 16 to the offset.
        p.FrameNumOffset = static_cast<int32_t>(p.prevFrameNumOffset +
                                                (s.frame_num < p.prevFrameNum ? maxFrameNum : 0));
      }
      if (sps.pic_order_cnt_type == 2) {
        int64_t temp = 0;
        // Type 2 makes output order equal decoding order: frame_num 3 with offset 0 gives 6 for a
        // reference picture and 5 for a non-reference one.
        if (!s.idrFlag)
          temp = 2 * (int64_t{p.FrameNumOffset} + s.frame_num) - (s.nal_ref_idc ? 0 : 1);
        top = bottom = temp;
      } else {
        const int cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
        int64_t delta = 0;
        for (int i = 0; i < cycle; ++i) delta += sps.offset_for_ref_frame[i];
        p.ExpectedDeltaPerPicOrderCntCycle = static_cast<int32_t>(delta);
        int64_t abs = cycle != 0 ? int64_t{p.FrameNumOffset} + s.frame_num : 0;
        // A non-reference picture is placed relative to the reference frame before it, hence one
        // step back.
        if (s.nal_ref_idc == 0 && abs > 0) --abs;
        int64_t expected = 0;
        // Whole cycles are added first, then the started one. With offsets 2 and 4 and abs 5, two
        // cycles give 12 and the first offset makes 14. The test also keeps a cycle length of 0
        // from being a divisor, since abs is then 0.
        if (abs > 0) {
          const int64_t cycleCnt = (abs - 1) / cycle;
          const int64_t inCycle = (abs - 1) % cycle;
          p.PicOrderCntCycleCnt = static_cast<int32_t>(cycleCnt);
          p.FrameNumInPicOrderCntCycle = static_cast<int32_t>(inCycle);
          expected = cycleCnt * delta;
          for (int64_t i = 0; i <= inCycle; ++i) expected += sps.offset_for_ref_frame[i];
        }
        if (s.nal_ref_idc == 0) expected += sps.offset_for_non_ref_pic;
        p.AbsFrameNum = static_cast<int32_t>(abs);
        p.ExpectedPicOrderCnt = static_cast<int32_t>(expected);
        // An IDR picture's delta_pic_order_cnt[0] counts as 0.
        const int64_t d0 = s.idrFlag ? 0 : s.delta_pic_order_cnt[0];
        if (s.structure == kFrame) {
          top = expected + d0;
          bottom = top + sps.offset_for_top_to_bottom_field + s.delta_pic_order_cnt[1];
        } else if (s.structure == kTopField) {
          top = expected + d0;
        } else {
          bottom = expected + sps.offset_for_top_to_bottom_field + d0;
        }
      }
      p.prevFrameNum = s.frame_num;
      p.prevFrameNumOffset = p.FrameNumOffset;
      break;
    }
    default:
      RaiseError(&ctx.errorCode, kErrMalformed);
  }
  p.TopFieldOrderCnt = static_cast<int32_t>(top);
  p.BottomFieldOrderCnt = static_cast<int32_t>(bottom);
  // A frame takes the smaller of its two counts. A field must use its own, because for types 0 and
  // 1 the other parity is left at 0 and could win the minimum.
  if (s.structure == kFrame) {
    p.framePoc = std::min(p.TopFieldOrderCnt, p.BottomFieldOrderCnt);
  } else {
    p.framePoc = s.structure == kTopField ? p.TopFieldOrderCnt : p.BottomFieldOrderCnt;
  }
  p.ThisPOC = p.framePoc;
}

// Steps over the modification commands of an MVC slice without storing them, under the same kind
// of limit as ReadModifications: at most limit commands, the closing 3 included.
void dummyMvcRefPicListReorering(BitReader& r, int32_t limit) {
  if (!u_1(r)) return;
  for (int k = 0;; ++k) {
    if (k >= limit) RaiseError(r.errorCode, kErrMalformed);
    const uint32_t idc = ue_v(r);
    if (idc > 5) RaiseError(r.errorCode, kErrMalformed);
    if (idc == 3) return;
    ue_v(r);  // abs_diff_pic_num_minus1, long_term_pic_num or abs_diff_view_idx_minus1
  }
}

// Parses into a throwaway slice, so the reader advances by the same rules as in the first pass
// while no marking state changes.
void dummyRefPicMarking(BitReader& r, int32_t idrFlag) {
  CurrentSlice scratch;
  dec_ref_pic_marking(r, scratch, idrFlag);
}

// Weights two references by their distance in POC; the results add up to 64. For a current POC of
// 2 between 0 and 8, td is 8, tb is 2, tx is 2048 and scale is 64, so w1 is 16 and the nearer
// reference gets 48.
void ImplicitWeights(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm, int32_t* w0,
                     int32_t* w1) {
  const int64_t td = std::clamp<int64_t>(int64_t{poc1} - poc0, -128, 127);
  *w0 = *w1 = 32;
  // Equal POCs would divide by zero, and distances to long-term references carry no meaning, so
  // both cases keep 32 and 32.
  if (td == 0 || longTerm) return;
  const int64_t tb = std::clamp<int64_t>(int64_t{currPoc} - poc0, -128, 127);
  const int64_t tx = (16384 + (td / 2 < 0 ? -(td / 2) : td / 2)) / td;
  const int64_t scale = std::clamp<int64_t>((tb * tx + 32) >> 6, -1024, 1023);
  const int64_t weight1 = scale >> 2;
  // A weight out of this range also falls back to the equal split already stored.
  if (weight1 < -64 || weight1 > 128) return;
  *w1 = static_cast<int32_t>(weight1);
  *w0 = 64 - *w1;
}

namespace {

// Bi-prediction weights of one pair of lists into sets `set` and `set` + 1.
void FillImplicitSet(PredWeightTable& t, const SliceRecord& s, int set, int32_t currPoc) {
  // Each pair of reference indices gets its weights in two places at the same [i][j]: the list 0
  // weight in `set`, the list 1 weight in `set` + 1. The reference lists and their POCs must be
  // filled in before.
  const int list0 = set, list1 = set + 1;
  for (int i = 0; i < s.refs.size[list0] && i < 32; ++i) {
    for (int j = 0; j < s.refs.size[list1] && j < 32; ++j) {
      int32_t w0 = 32, w1 = 32;
      ImplicitWeights(currPoc, s.refPoc[list0][i], s.refPoc[list1][j],
                      s.refs.isLongTerm[list0][i] || s.refs.isLongTerm[list1][j], &w0, &w1);
      for (int c = 0; c < 3; ++c) {
        t.biWeight[set][i][j][c] = w0;
        t.biWeight[set + 1][i][j][c] = w1;
      }
    }
  }
}

// Leaves s.weights null when the slice uses no weighting. Explicit tables are read from the
// stream, so the call must sit between the list modifications and the marking syntax; implicit
// ones consume no bits.
void BuildWeights(const SliceHeaderSource& src, SliceRecord& s, BitReader& r) {
  const PpsRecord& pps = *src.pps;
  const bool p = s.slice_type == 0, b = s.slice_type == 1;
  const bool weighted = (p && pps.weighted_pred_flag) || (b && pps.weighted_bipred_idc != 0);
  s.weights.reset();
  if (!weighted) return;
  try {
    s.weights = std::make_shared<PredWeightTable>();
  } catch (const std::bad_alloc&) {
    // Turns a failed allocation into the same unwinding as a parse error, so callers handle one
    // kind of exception.
    RaiseError(r.errorCode, kErrNoMemory);
  }
  PredWeightTable& t = *s.weights;
  t.weightedFlag = 1;
  t.implicitFlag = b && pps.weighted_bipred_idc == 2 ? 1 : 0;
  if (t.implicitFlag) {
    // Implicit weights share a fixed scale: exponent 5 makes 32 the neutral weight and 16 the
    // rounding term.
    t.lumaLog2Denom = t.chromaLog2Denom = 5;
    t.lumaRound = t.chromaRound = 16;
    for (auto& list : t.uniWeight)
      for (auto& entry : list)
        for (auto& w : entry) w = 32;
    for (int set = 0; set < 6; ++set)
      for (auto& entry : t.wpOffset[set])
        for (auto& o : entry) o = 0;
    FillImplicitSet(t, s, 0, src.poc);
    // Field macroblocks of an adaptive frame measure distance from their own field, so sets 2 and
    // 3 use the top field's POC and sets 4 and 5 the bottom field's.
    if (s.MbaffFrameFlag) {
      FillImplicitSet(t, s, 2, src.topPoc);
      FillImplicitSet(t, s, 4, src.bottomPoc);
    }
    return;
  }
  ReadPredWeightTable(r, s.slice_type, s.num_ref_idx_active, src.sps->chroma_format_idc != 0, &t);
  if (!b) return;
  // Spreads the per-reference weights over all index pairs, so explicit and implicit slices are
  // looked up in the same way. The loops rely on CheckRefIdxCounts having capped both counts at
  // 32.
  for (int i = 0; i < s.num_ref_idx_active[0]; ++i) {
    for (int j = 0; j < s.num_ref_idx_active[1]; ++j) {
      for (int c = 0; c < 3; ++c) {
        t.biWeight[0][i][j][c] = t.uniWeight[0][i][c];
        t.biWeight[1][i][j][c] = t.uniWeight[1][j][c];
      }
    }
  }
}

}  // namespace

// Parses the header again from first_mb_in_slice for decoding and returns its length in bits. The
// record must already hold idrFlag, nal_unit_type, nal_ref_idc, MbaffFrameFlag and, for implicit
// weights, the reference lists with their POCs. The order of reads has to mirror the first pass,
// even where a value is dropped.
int32_t DecodeSliceHeader(const SliceHeaderSource& src, SliceRecord& s, SliceDecodeState& state,
                          BitReader& r) {
  // Errors from here on land in this slice's own state instead of the context's error code.
  r.errorCode = &state.decodeError;
  const int32_t start = r.bitOffset;
  const SpsRecord& sps = *src.sps;
  const PpsRecord& pps = *src.pps;
  s.first_mb_in_slice = UeMax(r, 139263);
  int32_t type = UeMax(r, 9);
  if (type > 4) type -= 5;
  if (type > 2) RaiseError(r.errorCode, kErrMalformed);
  s.slice_type = type;
  UeMax(r, 255);  // pic_parameter_set_id
  u_v(sps.log2_max_frame_num_minus4 + 4, r);
  int32_t fieldPicFlag = 0;
  if (!sps.frame_mbs_only_flag) {
    fieldPicFlag = static_cast<int32_t>(u_1(r));
    if (fieldPicFlag) u_1(r);  // bottom_field_flag
  }
  if (s.idrFlag) ue_v(r);  // idr_pic_id
  if (sps.pic_order_cnt_type == 0) {
    u_v(sps.log2_max_pic_order_cnt_lsb_minus4 + 4, r);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !fieldPicFlag) se_v(r);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    se_v(r);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !fieldPicFlag) se_v(r);
  }
  state.direct_spatial_mv_pred_flag = type == 1 ? static_cast<int32_t>(u_1(r)) : 0;
  s.num_ref_idx_active[0] = pps.num_ref_idx_l0_default_active_minus1 + 1;
  s.num_ref_idx_active[1] = type == 1 ? pps.num_ref_idx_l1_default_active_minus1 + 1 : 0;
  if (type != 2 && u_1(r)) {
    s.num_ref_idx_active[0] = UeMax(r, 31) + 1;
    if (type == 1) s.num_ref_idx_active[1] = UeMax(r, 31) + 1;
  }
  // Bounded here too: the weight tables hold 32 entries per list.
  CheckRefIdxCounts(r, type, fieldPicFlag, s.num_ref_idx_active);
  const bool mvc = s.nal_unit_type == 20;
  for (int list = 0; list < (type == 1 ? 2 : type == 0 ? 1 : 0); ++list) {
    if (mvc) {
      dummyMvcRefPicListReorering(r, s.num_ref_idx_active[list] + 1);
    } else {
      // The lists are already built, so the commands go to a scratch slice. It needs the active
      // count, from which ReadModifications takes its limit.
      CurrentSlice scratch;
      scratch.num_ref_idx_active[list] = s.num_ref_idx_active[list];
      ReadModifications(r, scratch, list, false);
    }
  }
  BuildWeights(src, s, r);
  if (s.nal_ref_idc != 0) dummyRefPicMarking(r, s.idrFlag);
  state.cabac_init_idc = 0;
  if (pps.entropy_coding_mode_flag && type != 2) state.cabac_init_idc = UeMax(r, 2);
  s.slice_qp_delta = se_v(r);
  const int64_t qp = 26 + int64_t{pps.pic_init_qp_minus26} + s.slice_qp_delta;
  if (qp < 0 || qp > 51) RaiseError(r.errorCode, kErrMalformed);
  s.SliceQPY = static_cast<int32_t>(qp);
  s.disable_deblocking_filter_idc = 0;
  s.FilterOffsetA = s.FilterOffsetB = 0;
  if (pps.deblocking_filter_control_present_flag) {
    s.disable_deblocking_filter_idc = UeMax(r, 2);
    if (s.disable_deblocking_filter_idc != 1) {
      // Stored doubled, as the stream carries half the offset: 3 becomes 6, and the range is -12
      // to 12.
      s.FilterOffsetA = 2 * SeRange(r, -6, 6);
      s.FilterOffsetB = 2 * SeRange(r, -6, 6);
    }
  }
  // Copied once the whole header has been read, so an error above leaves these fields as they
  // were.
  state.sliceType = type;
  state.numRefIdxActive[0] = s.num_ref_idx_active[0];
  state.numRefIdxActive[1] = s.num_ref_idx_active[1];
  state.currQP = s.SliceQPY;
  return r.bitOffset - start;
}

}  // namespace kvl_h264hp
