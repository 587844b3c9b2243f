/*
 * Decides where one coded picture ends and the next begins, and prepares the record of a new
 * picture before it is decoded. is_new_picture compares the slice held in the context with the
 * values exit_slice saved from the slice before it. init_picture then works through numbered steps
 * on the shared DecoderContext, and their order matters because later steps read what earlier ones
 * stored. The Take functions turn received timing and pan-scan messages into per-picture values
 * and change the context as they do so. Two further helpers work outside this set-up:
 * CopyIsLongTerm fills per-slice reference flags, and ExpandPictureHP pads the edges of a
 * reconstructed picture.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parset.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"

namespace kvl_h264hp {

void init_old_slice(OldSlice& old) { old = DecoderContext::InitialOldSlice(); }

// Returns 1 at the first difference and 0 only when all the tests agree. Once a picture is
// current, ctx.activeSps must be set, because it is dereferenced without a check.
int32_t is_new_picture(const DecoderContext& ctx, const OldSlice& old) {
  if (!ctx.currentPicture) return 1;
  const CurrentSlice& s = ctx.slice;
  const SpsRecord& sps = *ctx.activeSps;
  if (old.pps_id != s.pic_parameter_set_id || old.frame_num != s.frame_num ||
      old.field_pic_flag != s.field_pic_flag)
    return 1;
  // The field parity counts only between two field slices. exit_slice leaves the saved
  // bottom_field_flag untouched for frame slices, so it may be older than the other saved values.
  if (s.field_pic_flag && old.field_pic_flag && old.bottom_field_flag != s.bottom_field_flag)
    return 1;
  // A change of nal_ref_idc matters only when one side is 0: going from 1 to 2 stays in the same
  // picture, going from 0 to 1 starts a new one.
  if (old.nal_ref_idc != s.nal_ref_idc && (old.nal_ref_idc == 0 || s.nal_ref_idc == 0)) return 1;
  if (old.idr_flag != s.idrFlag) return 1;
  if (s.idrFlag && old.idr_flag && old.idr_pic_id != s.idr_pic_id) return 1;
  // Type 2 has no order count syntax in the slice header, so neither branch applies to it.
  if (sps.pic_order_cnt_type == 0) {
    if (old.pic_oder_cnt_lsb != static_cast<uint32_t>(s.pic_order_cnt_lsb) ||
        old.delta_pic_order_cnt_bottom != s.delta_pic_order_cnt_bottom)
      return 1;
  } else if (sps.pic_order_cnt_type == 1) {
    if (old.delta_pic_order_cnt[0] != s.delta_pic_order_cnt[0] ||
        old.delta_pic_order_cnt[1] != s.delta_pic_order_cnt[1])
      return 1;
  }
  const int32_t is20 = s.nal_unit_type == 20 ? 1 : 0;
  if (old.nal_unit_type_is_20 != is20) return 1;
  // The test above has established that both slices have type 20, the only type for which
  // exit_slice saves these three values.
  if (is20 && (old.view_id != ctx.mvc.view_id || old.inter_view_flag != ctx.mvc.inter_view_flag ||
               old.anchor_pic_flag != ctx.mvc.anchor_pic_flag))
    return 1;
  return 0;
}

// Must store exactly what is_new_picture reads. Values that are meaningful only for some slices
// (field parity, idr_pic_id, order count syntax, MVC values) are written under the same conditions
// as they are compared, and otherwise keep their earlier contents.
void exit_slice(DecoderContext& ctx) {
  OldSlice& old = ctx.oldSlice;
  const CurrentSlice& s = ctx.slice;
  old.pps_id = s.pic_parameter_set_id;
  old.frame_num = s.frame_num;
  old.field_pic_flag = s.field_pic_flag;
  if (s.field_pic_flag) old.bottom_field_flag = s.bottom_field_flag;
  old.nal_ref_idc = s.nal_ref_idc;
  old.idr_flag = s.idrFlag;
  if (s.idrFlag) old.idr_pic_id = s.idr_pic_id;
  const int32_t pocType = ctx.activeSps ? ctx.activeSps->pic_order_cnt_type : 0;
  if (pocType == 0) {
    old.pic_oder_cnt_lsb = static_cast<uint32_t>(s.pic_order_cnt_lsb);
    old.delta_pic_order_cnt_bottom = s.delta_pic_order_cnt_bottom;
  } else if (pocType == 1) {
    old.delta_pic_order_cnt[0] = s.delta_pic_order_cnt[0];
    old.delta_pic_order_cnt[1] = s.delta_pic_order_cnt[1];
  }
  old.nal_unit_type_is_20 = s.nal_unit_type == 20 ? 1 : 0;
  if (old.nal_unit_type_is_20) {
    old.view_id = ctx.mvc.view_id;
    old.inter_view_flag = ctx.mvc.inter_view_flag;
    old.anchor_pic_flag = ctx.mvc.anchor_pic_flag;
  }
}

int32_t GetVOIdx(const DecoderContext& ctx, int32_t view_id, int32_t search) {
  const SubsetSpsRecord* subset = ctx.activeSubsetSps;
  if (!subset && search) {
    // Table entries are tried from 31 downwards, so the valid one with the highest index is taken.
    for (int i = 31; i >= 0 && !subset; --i)
      if (ctx.subsetSpsTable[i].subsetValid) subset = &ctx.subsetSpsTable[i];
  }
  if (!subset) return -1;
  // Searching from the end decides duplicates: with views {0, 2, 2}, view 2 gives position 2, not
  // 1.
  for (int i = static_cast<int>(subset->view_id.size()) - 1; i >= 0; --i)
    if (subset->view_id[i] == view_id) return i;
  return -1;
}

int32_t get_maxViewIdx(const DecoderContext& ctx, int32_t view_id, int32_t anchor, int32_t list) {
  const SubsetSpsRecord* subset = ctx.activeSubsetSps;
  if (!subset) return -1;
  const int32_t index = GetVOIdx(ctx, view_id, 0);
  // A view that is not listed has no references (its index -1 is no position).
  if (index < 0) return -1;
  const std::vector<int32_t>& counts =
      anchor ? (list ? subset->num_anchor_refs_l1 : subset->num_anchor_refs_l0)
             : (list ? subset->num_non_anchor_refs_l1 : subset->num_non_anchor_refs_l0);
  // The count list may be shorter than the view list, so the position found in one is checked
  // before it indexes the other.
  if (static_cast<size_t>(index) >= counts.size()) return -1;
  return counts[static_cast<size_t>(index)];
}

int32_t IsBaseView(const StorablePicture* picture, const SubsetSpsRecord* subset) {
  if (!subset || subset->view_id.empty()) return 1;
  // Being the first listed view or having order index 0 outweighs the nonBaseView flag. The flag
  // decides for the rest, including a view that was not found and carries index -1.
  if (picture->mvc.view_id == subset->view_id[0] || picture->mvc.view_order_index == 0) return 1;
  return picture->mvc.nonBaseView ? 0 : 1;
}

void set_mvc_info(DecoderContext& ctx, StorablePicture* picture, int32_t nal_unit_type) {
  MvcValues& m = picture->mvc;
  if (ctx.mvc.present) {
    m.mvcPresent = 1;
    m.nonBaseView = nal_unit_type == 20 ? 1 : 0;
    m.priority_id = ctx.mvc.priority_id;
    m.view_id = ctx.mvc.view_id;
    m.temporal_id = ctx.mvc.temporal_id;
    m.anchor_pic_flag = ctx.mvc.anchor_pic_flag;
    m.inter_view_flag = ctx.mvc.inter_view_flag;
    // Search is on here, so a picture can still get its position from the subset SPS table when no
    // subset SPS is active. The index is -1 if the view is not listed.
    m.view_order_index = GetVOIdx(ctx, m.view_id, 1);
    m.viewCount = GetMaxViewNum(ctx);
  } else {
    m = MvcValues();
    m.inter_view_flag = 1;
  }
  // The picture buffer has to be attached before this call for the mark to reach it; init_picture
  // does so in its step 6.
  if (picture->pictureBuffer) picture->pictureBuffer->mvcExtension = nal_unit_type == 20 ? 1 : 0;
}

// Converts the SPS crop offsets to luma samples, in 64 bits so that large offsets cannot overflow.
// For 120 x 68 macroblocks with frame_mbs_only_flag 1 and chroma_format_idc 1, the size is 1920 x
// 1088 and both units are 2. A bottom offset of 4 then crops 8 lines and leaves 1080.
CropValues ComputeCrop(const SpsRecord& sps) {
  CropValues c;
  if (!sps.frame_cropping_flag) return c;
  const int64_t width = (int64_t{sps.pic_width_in_mbs_minus1} + 1) * 16;
  const int64_t height =
      (int64_t{sps.pic_height_in_map_units_minus1} + 1) * (2 - sps.frame_mbs_only_flag) * 16;
  const int64_t unitX = sps.chroma_format_idc + 1;
  const int64_t unitY = unitX * (2 - sps.frame_mbs_only_flag);
  int64_t left = std::max<int64_t>(0, unitX * sps.frame_crop_left_offset);
  int64_t right = std::max<int64_t>(0, unitX * sps.frame_crop_right_offset);
  int64_t top = std::max<int64_t>(0, unitY * sps.frame_crop_top_offset);
  int64_t bottom = std::max<int64_t>(0, unitY * sps.frame_crop_bottom_offset);
  // Left and top are limited first, then right and bottom give way, so at least one column and one
  // line remain. With width 16 and 10 cropped on both sides, right becomes 5 and one column is
  // left.
  left = std::min(left, width - 1);
  top = std::min(top, height - 1);
  if (left + right >= width) right = width - 1 - left;
  if (top + bottom >= height) bottom = height - 1 - top;
  c.flag = 1;
  c.left = static_cast<int32_t>(left);
  c.right = static_cast<int32_t>(right);
  c.top = static_cast<int32_t>(top);
  c.bottom = static_cast<int32_t>(bottom);
  return c;
}

VuiCopy CopyVui(const SpsRecord& sps) {
  VuiCopy v;
  if (!sps.vui_parameters_present_flag) return v;
  const VuiRecord& vui = sps.vui;
  v.present = 1;
  // Without aspect ratio information the three values keep the defaults of VuiCopy.
  if (vui.aspect_ratio_info_present_flag) {
    v.aspect_ratio_idc = vui.aspect_ratio_idc;
    v.sar_width = vui.sar_width;
    v.sar_height = vui.sar_height;
  }
  v.overscan_appropriate_flag = vui.overscan_appropriate_flag;
  v.num_units_in_tick = vui.num_units_in_tick;
  v.time_scale = vui.time_scale;
  v.fixed_frame_rate_flag = vui.fixed_frame_rate_flag;
  return v;
}

OutputTimingValues TakeOutputTiming(DecoderContext& ctx) {
  OutputTimingValues t;
  const SpsRecord& sps = *ctx.activeSps;
  const PictureTimingRecord& pt = ctx.picTiming;
  OutputTimingState& state = ctx.outputTiming;
  const bool fixedRate = sps.vui.fixed_frame_rate_flag != 0;
  if (sps.vui_parameters_present_flag &&
      ((pt.received && pt.CpbDpbDelaysPresentFlag) || fixedRate)) {
    // The counter moves only for a picture that yields timing, so a buffering period met without
    // usable timing is not counted.
    if (ctx.bufferingPeriodReceived) ++state.bufferingPeriodCounter;
    t.valid = 1;
    // A fixed frame rate takes precedence over received delays: the picture is only marked as
    // fixed rate and the running delay restarts from 0.
    if (fixedRate) {
      state.runningDelay = 0;
      t.fixedRate = 1;
    } else {
      // The picture that opens a buffering period saves its removal delay for the whole period and
      // uses the output delay alone. Later pictures add both of their own delays. Opening with
      // removal 10 and output 4 gives delay 4; a next picture with 2 and 4 gives delay 6, still
      // with cpbRemovalDelay 10.
      if (ctx.bufferingPeriodReceived) {
        state.periodCpbRemovalDelay = pt.cpb_removal_delay;
        state.runningDelay = pt.dpb_output_delay;
      } else {
        state.runningDelay = pt.cpb_removal_delay + pt.dpb_output_delay;
      }
      t.bufferingPeriodCounter = state.bufferingPeriodCounter;
      t.delay = state.runningDelay;
      t.cpbRemovalDelay = state.periodCpbRemovalDelay;
    }
  }
  // Cleared even when no timing was produced, so the flag applies to one picture only.
  ctx.bufferingPeriodReceived = 0;
  return t;
}

namespace {

// Offset in 1/16 samples to samples, rounded to a multiple of unit.
int32_t PanScanOffset(int32_t sixteenths, int32_t unit) {
  // The division drops the fraction towards zero, then the mask rounds to the nearest multiple,
  // with halves going up. This needs unit to be a power of two, and the callers pass 1, 2 or 4.
  // For 56 sixteenths and unit 2: 3, then (3 + 1) & -2 = 4.
  const int32_t v = sixteenths / 16;
  return (v + unit / 2) & -unit;
}

}  // namespace

PanScanValues TakePanScan(DecoderContext& ctx, int32_t idr) {
  PanScanValues out;
  PanScanState& ps = ctx.panScan;
  bool give = false;
  // A rectangle is taken up only at an IDR picture and is then repeated for the non-IDR pictures
  // after it, until another IDR picture ends the run.
  if (idr) {
    if (ps.persisting) {
      ps.persisting = 0;
      ps.received = 0;
    } else if (ps.received) {
      ps.persisting = 1;
      give = true;
    }
  } else if (!ps.persisting) {
    // A rectangle that arrives outside a run is dropped here, so it cannot start one at a later
    // IDR picture.
    ps.received = 0;
  } else if (ps.received) {
    give = true;
  }
  if (!give) return out;
  const SpsRecord& sps = *ctx.activeSps;
  const int32_t unitX = sps.chroma_format_idc != 0 ? 2 : 1;
  // The vertical unit doubles when field coding is possible, so that both fields are cut at the
  // same chroma line. Only the first rectangle of the message, index 0, is used.
  const int32_t unitY = unitX * (sps.frame_mbs_only_flag ? 1 : 2);
  out.present = 1;
  out.left = PanScanOffset(ps.rect.pan_scan_rect_left_offset[0], unitX);
  out.right = PanScanOffset(ps.rect.pan_scan_rect_right_offset[0], unitX);
  out.top = PanScanOffset(ps.rect.pan_scan_rect_top_offset[0], unitY);
  out.bottom = PanScanOffset(ps.rect.pan_scan_rect_bottom_offset[0], unitY);
  return out;
}

// Needs active parameter sets and a completely read slice header in ctx.slice. Errors leave
// through RaiseError, so the code after such a call relies on it not returning.
int32_t init_picture(DecoderContext& ctx, int32_t nal_unit_type) {
  const CurrentSlice& s = ctx.slice;
  const SpsRecord& sps = *ctx.activeSps;
  const PpsRecord& pps = *ctx.activePps;
  RecoveryPointState& rp = ctx.recoveryPoint;
  PictureContext& pc = Pics(ctx);
  ctx.framePackingInAccessUnit = 0;

  // 1. Random access at a recovery point. A later recovery point while waiting
  // does not move the target, or overlapping recovery periods would never end.
  if (rp.received && !rp.synchronised && !rp.waiting) {
    rp.waiting = 1;
    // The target wraps like frame_num itself: with MaxFrameNum 16, frame_num 14 and a count of 5,
    // it is 3.
    rp.recoveryFrameNum =
        static_cast<int32_t>((int64_t{rp.recovery_frame_cnt} + s.frame_num) % ctx.MaxFrameNum);
  }
  // An IDR picture, or one that follows operation 5, is a clean starting point, so any waiting
  // ends at once.
  if (s.idrFlag || ctx.poc.lastHasMmco5) {
    rp.synchronised = 1;
    rp.waiting = 0;
  }

  // 2. Gaps in frame_num.
  const int32_t prevRef = ctx.poc.lastRefFrameNum;
  // Neither a repeated frame_num nor the next one in modulo order is a gap. With MaxFrameNum 16
  // and a previous value of 15, 0 is in sequence and 2 is a gap. The comparison must come before
  // lastRefFrameNum is updated below.
  if (sps.gaps_in_frame_num_value_allowed_flag && !rp.received && s.frame_num != prevRef &&
      s.frame_num != (prevRef + 1) % ctx.MaxFrameNum)
    fill_frame_num_gap(ctx, nal_unit_type);
  if (s.nal_ref_idc) ctx.poc.lastRefFrameNum = s.frame_num;

  // 3. Picture order count.
  decode_poc(ctx);
  const bool waiting = rp.waiting && !rp.synchronised;
  // The order count of the target picture is recorded once, as the threshold for the skip test in
  // step 4.
  if (waiting && !rp.reached && s.frame_num == rp.recoveryFrameNum) {
    rp.recoveryPoc = ctx.poc.framePoc;
    rp.reached = 1;
  }
  if (s.nal_ref_idc) ctx.poc.lastRefFramePoc = ctx.poc.framePoc;

  // 4. The picture record.
  StorablePicture* pic = GetPicture(pc.pictureManager.get(), ctx,
                                    s.structure == kFrame ? kPoolDecodedFrame : kPoolDecodedField);
  if (!pic) RaiseError(&ctx.errorCode, kErrNoMemory);
  ctx.currentPicture = pic;
  pic->structure = s.structure;
  // While waiting, a picture is marked as skipped until the target is reached, and afterwards if
  // it precedes the target in output order. With a recovery count of 20, a later decoded picture
  // at 18 is still skipped.
  if (waiting && !(rp.reached && ctx.poc.framePoc >= rp.recoveryPoc)) pic->is_skipped = 1;

  // 5, 6. Decoding contexts large enough, and the picture buffer.
  EnsureDecodeParams(ctx, ctx.PicWidthInMbs, ctx.FrameHeightInMbs);
  pic->pictureBuffer = TakePictureBuffer(ctx);
  pic->top_poc = ctx.poc.TopFieldOrderCnt;
  pic->bottom_poc = ctx.poc.BottomFieldOrderCnt;
  pic->frame_poc = ctx.poc.framePoc;
  pic->poc = s.structure == kFrame      ? ctx.poc.framePoc
             : s.structure == kTopField ? ctx.poc.TopFieldOrderCnt
                                        : ctx.poc.BottomFieldOrderCnt;
  pic->aud_count = ctx.audCount;
  pic->mbaffFlag = s.MbaffFrameFlag;
  // With order count type 2 the output order equals the decoding order, so there is no reason to
  // hold the picture back for reordering.
  pic->outputImmediately = sps.pic_order_cnt_type == 2 ? 1 : 0;
  pic->nal_ref_idc = s.nal_ref_idc;
  pic->usedForReference = s.nal_ref_idc != 0 ? 1 : 0;
  pic->idr_flag = s.idrFlag;
  pic->no_output_of_prior_pics_flag = s.no_output_of_prior_pics_flag;
  pic->long_term_reference_flag = s.long_term_reference_flag;
  pic->frame_num = s.frame_num;
  pic->codedAsFrame = s.structure == kFrame ? 1 : 0;
  pic->chroma_format_idc = sps.chroma_format_idc;
  pc.adaptive_ref_pic_marking_mode_flag = s.adaptive_ref_pic_marking_mode_flag;
  // The command list is copied because the next slice header overwrites ctx.slice. The copy may
  // allocate, and a failure is turned into the same error as the other allocations here.
  try {
    pc.mmco = s.mmco;
  } catch (const std::bad_alloc&) {
    RaiseError(&ctx.errorCode, kErrNoMemory);
  }

  // 7. Cropping.
  pic->crop = ComputeCrop(sps);
  // 8. MVC values.
  set_mvc_info(ctx, pic, nal_unit_type);
  // 9, 10. Output timing and the picture timing message.
  pic->timing = TakeOutputTiming(ctx);
  // Must follow TakeOutputTiming, which tests the same received flag; clearing it earlier would
  // lose the delays of this picture.
  if (ctx.picTiming.received) {
    pic->picTimingPresent = 1;
    pic->picTiming = ctx.picTiming;
    ctx.picTiming.received = 0;
  }
  // 11. Pan-scan.
  pic->panScan = TakePanScan(ctx, s.idrFlag);
  // 12. Frame packing, kept for every later picture.
  if (ctx.framePackingReceived) {
    pic->framePackingPresent = 1;
    pic->framePacking = ctx.framePacking;
  }
  // 13. VUI values.
  pic->vui = CopyVui(sps);

  // 14. Picture buffer header and parameter-set copies.
  PictureBuffer* buf = pic->pictureBuffer;
  buf->header[0] = s.field_pic_flag;
  buf->header[1] = s.bottom_field_flag;
  buf->header[2] = pic->poc;
  buf->header[3] = s.idrFlag;
  buf->header[4] = s.nal_ref_idc;
  buf->header[5] = sps.mb_adaptive_frame_field_flag;
  // Whole copies, so the picture keeps the parameter sets it was parsed with even if the active
  // ones are replaced later.
  buf->sps = sps;
  buf->pps = pps;

  // 15. Reference bookkeeping for the picture's view, and the DPB snapshot.
  update_ref_list(pc.dpb, pic->mvc.view_id);
  update_ltref_list(pc.dpb, pic->mvc.view_id);
  update_pic_num(ctx, pic, pc.dpb);
  // Comes last so that the snapshot holds the reference lists and picture numbers just updated.
  // Those updates in turn need the view_id set in step 8.
  CopyDPBToPictureBuffer(ctx, pc.dpb, buf);
  return 1;
}

namespace {

// The plane must have kImageMargin writable bytes on both sides of each row. A missing plane or
// zero width is skipped, since there would be no edge sample to copy.
void ExpandRows(uint8_t* origin, int32_t width, int32_t height, int32_t pitch) {
  if (!origin || width <= 0) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = origin + static_cast<ptrdiff_t>(y) * pitch;
    std::memset(row - kImageMargin, row[0], kImageMargin);
    std::memset(row + width, row[width - 1], kImageMargin);
  }
}

}  // namespace

void ExpandPictureHP(StorablePicture* picture) {
  const ImageView* v = picture ? picture->image : nullptr;
  if (!v) return;
  ExpandRows(v->y, v->yWidth, v->yHeight, v->yPitch);
  if (picture->chroma_format_idc != 0) {
    ExpandRows(v->cb, v->cbWidth, v->cbHeight, v->cbPitch);
    ExpandRows(v->cr, v->crWidth, v->crHeight, v->crPitch);
  }
  if (v->yHeight == 16) {
    // Starts at the left margin of row 15, so the rows must already be expanded. Rows 16 to 20 are
    // written below the picture, in the extra space LumaAllocationBytes reserves for low pictures.
    // For a field view the doubled pitch keeps the copies in lines of the same parity.
    const uint8_t* last = v->y + static_cast<ptrdiff_t>(15) * v->yPitch - kImageMargin;
    for (int k = 1; k <= 5; ++k) {
      std::memcpy(v->y + static_cast<ptrdiff_t>(15 + k) * v->yPitch - kImageMargin, last,
                  static_cast<size_t>(v->yWidth) + 2 * kImageMargin);
    }
  }
}

void CopyIsLongTerm(DecoderContext& ctx, StorablePicture* picture, SliceRecord& slice) {
  const bool spatial = ctx.slice.direct_spatial_mv_pred_flag != 0;
  const int32_t view = picture->mvc.view_id;
  // Under spatial direct prediction a reference from another view counts as long-term too. A
  // missing picture gives 0.
  auto longTerm = [&](const StorablePicture* p) {
    return p && (p->isLongTerm || (spatial && p->mvc.view_id != view)) ? 1 : 0;
  };
  RefListSet& refs = slice.refs;
  for (int list = 0; list < kNumRefLists; ++list) {
    for (int i = 0; i < kRefListEntries; ++i) {
      // Entries past the end of a list are written as 0 as well, so nothing from an earlier slice
      // remains in the record.
      const StorablePicture* p = i < refs.size[list] ? refs.list[list][i] : nullptr;
      refs.isLongTerm[list][i] = longTerm(p);
      slice.refPoc[list][i] = p ? p->poc : 0;
    }
  }
  slice.colocatedLongTerm[0] = slice.colocatedLongTerm[1] = slice.colocatedLongTerm[2] = 0;
  const StorablePicture* r = refs.size[1] > 0 ? refs.list[1][0] : nullptr;
  if (ctx.slice.slice_type != 1 || !r) return;
  if (picture->structure != kFrame) {
    // A reference that was coded as a frame is judged by the whole frame, not by the field that
    // stands in the list.
    slice.colocatedLongTerm[0] = longTerm(r->codedAsFrame && r->frame ? r->frame : r);
    return;
  }
  const StorablePicture* colocated = r;
  // For a frame whose first list 1 entry was coded as two fields, the field closer in order count
  // is used, and a tie goes to the bottom field. With the current count 8, top 4 and bottom 5, the
  // distances are 4 and 3, so bottom is chosen.
  if (!r->codedAsFrame && r->topField && r->bottomField) {
    const int64_t top = std::llabs(int64_t{r->topField->poc} - picture->poc);
    const int64_t bottom = std::llabs(int64_t{r->bottomField->poc} - picture->poc);
    colocated = top < bottom ? r->topField : r->bottomField;
  }
  slice.colocatedLongTerm[0] = longTerm(colocated);
  // Macroblock pairs may be coded as fields here, so entries 1 and 2 hold the flags for the top
  // and bottom field beside the frame's in entry 0.
  if (picture->mbaffFlag) {
    slice.colocatedLongTerm[1] = longTerm(r->topField ? r->topField : r);
    slice.colocatedLongTerm[2] = longTerm(r->bottomField ? r->bottomField : r);
  }
}

}  // namespace kvl_h264hp
