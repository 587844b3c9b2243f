/*
 * Keeps decoded pictures in a list of slots until they are neither awaited for output nor used as
 * references. A finished picture enters through store_picture_in_dpb, which applies reference
 * marking, makes room by outputting in POC order and then fills a slot or completes a field pair.
 * The first usedSize slots are occupied, in decoding order, and the rest are spare. The short-term
 * and long-term arrays are views onto these slots and have to be rebuilt after marks or slots
 * change. init_dpb has to run before pictures are stored, and errors leave by exception.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/mbuffer.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parset.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"

namespace kvl_h264hp {

namespace {

[[noreturn]] void Fail(DecoderContext& ctx, int32_t code) { RaiseError(&ctx.errorCode, code); }

// Capacity in bytes for a level, or -1 for an unlisted level, which getDpbSize turns into an
// error. Level 42 also depends on the profile.
int32_t MaxDpbBytes(int32_t levelIdc, int32_t profileIdc) {
  switch (levelIdc) {
    case 9:  // level 1b
    case 10:
      return 152064;
    case 11:
      return 345600;
    case 12:
    case 13:
    case 20:
      return 912384;
    case 21:
      return 1824768;
    case 22:
    case 30:
      return 3110400;
    case 31:
      return 6912000;
    case 32:
      return 7864320;
    case 40:
    case 41:
      return 12582912;
    case 42:
      return (profileIdc == 100 || profileIdc == 118 || profileIdc == 128) ? 13369344 : 12582912;
    case 50:
      return 42393600;
    case 51:
    case 52:
      return 70778880;
    case 60:
    case 61:
    case 62:
      return 267386880;
    default:
      return -1;
  }
}

// Turns a view id into an index that is always within maxLongTermFrameIdx.
int32_t ViewIndex(DecoderContext& ctx, int32_t viewId) {
  const int32_t v = Pics(ctx).driver->GetVOIdx(ctx, viewId);
  // An unlisted view (-1) keeps the base view's entry.
  return v < 0 || v >= kMaxViewOrderIndex ? 0 : v;
}

// A negative view matches every slot, which lets the same loops serve one view or the whole DPB.
bool OfView(const FrameSlot* s, int32_t view) { return view < 0 || s->slotViewId == view; }

// Accepts null, because a slot with a single field has no frame and no second field.
void UnmarkPicture(StorablePicture* p) {
  if (!p) return;
  p->usedForReference = 0;
  p->isLongTerm = 0;
}

// Clears every reference mark of a slot.
void unmark_for_reference(FrameSlot* s) {
  UnmarkPicture(s->framePic);
  UnmarkPicture(s->topPic);
  UnmarkPicture(s->bottomPic);
  s->isReference = 0;
  s->isLongTerm = 0;
}

// Losing the long-term mark ends reference use altogether; the slot does not fall back to
// short-term.
void unmark_long_term_frame(FrameSlot* s) { unmark_for_reference(s); }

// Searches by picture number and the sliding window read these arrays, so they must be refreshed
// after a mark changes or a slot moves. The view last chosen in refView is kept.
void RebuildRefArrays(DpbRecord& dpb) {
  update_ref_list(dpb, dpb.refView);
  update_ltref_list(dpb, dpb.refView);
}

// Releases a slot's pictures, moves it to the end and closes the gap.
void remove_frame_from_dpb(DecoderContext& ctx, DpbRecord& dpb, uint32_t pos) {
  FrameSlot* s = dpb.slots[pos].get();
  // The output list has to drop the frame before clear_frame_store gives up the slot's hold on it.
  if (s->framePic) RemoveDPBPicture(ctx, Pics(ctx).outputList, s->framePic);
  // A later second field would otherwise be paired with the emptied slot.
  if (dpb.lastSlot == s) dpb.lastSlot = nullptr;
  clear_frame_store(ctx, s);
  // Rotation keeps the decoding order and recycles the slot object: removing position 1 from A B C
  // D gives A C D B with three in use. Only the owning pointers move, so raw pointers to the other
  // slots stay valid.
  std::rotate(dpb.slots.begin() + pos, dpb.slots.begin() + pos + 1, dpb.slots.end());
  --dpb.usedSize;
  RebuildRefArrays(dpb);
}

// The first slot (decoding order) that is output and no longer a reference.
bool remove_unused_frame_from_dpb(DecoderContext& ctx, DpbRecord& dpb, int32_t view) {
  // Removes at most one slot per call, as positions shift afterwards; callers that want all of
  // them gone call again until it returns false.
  for (uint32_t i = 0; i < dpb.usedSize; ++i) {
    FrameSlot* s = dpb.slots[i].get();
    if (OfView(s, view) && s->isOutput && !is_used_for_reference(s)) {
      remove_frame_from_dpb(ctx, dpb, i);
      return true;
    }
  }
  return false;
}

// Smallest POC still waiting for output, and its position (-1 when none).
int32_t get_smallest_poc(const DpbRecord& dpb, int32_t view, int32_t* poc) {
  int32_t pos = -1;
  for (uint32_t i = 0; i < dpb.usedSize; ++i) {
    const FrameSlot* s = dpb.slots[i].get();
    if (!OfView(s, view) || s->isOutput) continue;
    // The strict comparison lets the earlier decoded slot win when POCs are equal. *poc is written
    // only if a position is found.
    if (pos < 0 || s->slotPoc < *poc) {
      *poc = s->slotPoc;
      pos = static_cast<int32_t>(i);
    }
  }
  return pos;
}

// Puts a frame, or one field, into a slot and copies the marks the slot tracks itself. In isUsed,
// isReference and isLongTerm, bit 1 stands for the top field, bit 2 for the bottom field and 3 for
// both.
void insert_picture_in_dpb(DecoderContext& ctx, FrameSlot* s, StorablePicture* p) {
  PictureContext& pc = Pics(ctx);
  // The slot takes its own reference on the picture, which clear_frame_store later gives back.
  if (!AddRefToStorablePicture(ctx, p)) Fail(ctx, kErrMalformed);
  const int32_t half = p->structure == kBottomField ? 1 : 0;
  switch (p->structure) {
    case kFrame:
      s->framePic = p;
      s->isUsed = 3;
      if (p->usedForReference) {
        // isOrigReference remembers how the picture arrived. Unmarking leaves it alone, so a
        // second field can still be matched after the first one lost its mark.
        s->isReference = s->isOrigReference = 3;
        if (p->isLongTerm) {
          s->isLongTerm = 3;
          s->longTermFrameIdx = p->LongTermFrameIdx;
        }
      }
      s->slotViewId = p->mvc.view_id;
      s->interViewFlags[0] = s->interViewFlags[1] = p->mvc.inter_view_flag;
      s->anchorFlags[0] = s->anchorFlags[1] = p->mvc.anchor_pic_flag;
      s->slotPoc = p->poc;
      // Field pictures are made now so that later fields can refer to either half of this frame.
      dpb_split_field(ctx, s);
      InsertOutputList(ctx, pc.outputList, p);
      break;
    case kTopField:
    case kBottomField: {
      const int32_t bit = half ? 2 : 1;
      if (half) {
        s->bottomPic = p;
      } else {
        s->topPic = p;
      }
      s->isUsed |= bit;
      if (p->usedForReference) {
        s->isReference |= bit;
        s->isOrigReference |= bit;
        if (p->isLongTerm) {
          s->isLongTerm |= bit;
          s->longTermFrameIdx = p->LongTermFrameIdx;
        }
      }
      s->slotViewId = p->mvc.view_id;
      s->interViewFlags[half] = p->mvc.inter_view_flag;
      s->anchorFlags[half] = p->mvc.anchor_pic_flag;
      if (s->isUsed == 3) {
        // Set before combining, because dpb_combine_field uses it to tell the second field from
        // the first.
        p->completesPair = 1;
        dpb_combine_field(ctx, s);
        // The output list receives the combined frame once both fields are present; a lone field
        // is not entered here.
        InsertOutputList(ctx, pc.outputList, s->framePic);
      } else {
        // Provisional value for a single field; combining replaces it with the smaller POC of the
        // two.
        s->slotPoc = p->poc;
      }
      break;
    }
    default:
      break;
  }
  s->frameNum = p->frame_num;
  // Frames made up for frame_num gaps start as already output, so get_smallest_poc passes over
  // them.
  s->isOutput = p->nonExisting;
}

// Long-term slots holding long_term_frame_idx lose that marking; `spare` (the
// other field of the frame being marked) keeps it.
void unmark_long_term_for_reference_by_frame_idx(DpbRecord& dpb, int32_t idx,
                                                 const FrameSlot* spare) {
  for (uint32_t i = 0; i < dpb.usedSize; ++i) {
    FrameSlot* s = dpb.slots[i].get();
    if (!s->isLongTerm || s->longTermFrameIdx != idx || s == spare) continue;
    unmark_long_term_frame(s);
  }
}

// Takes one field (or the frame) of a slot out of reference use.
void UnmarkField(FrameSlot* s, StorablePicture* pic) {
  // A frame takes its fields with it, while a single field leaves the other field's bits
  // untouched.
  if (pic->structure == kFrame) {
    unmark_for_reference(s);
    return;
  }
  const int32_t bit = pic->structure == kTopField ? 1 : 2;
  UnmarkPicture(pic);
  s->isReference &= ~bit;
  s->isLongTerm &= ~bit;
  // With one field gone the frame as a whole can no longer be a reference, though the other field
  // still can.
  UnmarkPicture(s->framePic);
}

// Moves a picture to long-term use under idx, keeping slot, frame and fields in step. The caller
// first has to free idx from other slots.
void MarkLongTerm(FrameSlot* s, StorablePicture* pic, int32_t idx) {
  pic->isLongTerm = 1;
  pic->LongTermFrameIdx = idx;
  s->longTermFrameIdx = idx;
  if (pic->structure == kFrame) {
    s->isLongTerm = 3;
    for (StorablePicture* f : {s->topPic, s->bottomPic}) {
      if (f) {
        f->isLongTerm = 1;
        f->LongTermFrameIdx = idx;
      }
    }
    return;
  }
  s->isLongTerm |= pic->structure == kTopField ? 1 : 2;
  // The frame becomes long-term only when both field bits are set, 1 | 2 = 3.
  if (s->isLongTerm == 3 && s->framePic) {
    s->framePic->isLongTerm = 1;
    s->framePic->LongTermFrameIdx = idx;
  }
}

// Carries out the marking commands of a reference picture in order. PicNum values must be current
// beforehand, as commands 1 and 3 find their pictures by number.
void adaptive_memory_management(DecoderContext& ctx, DpbRecord& dpb, StorablePicture* p) {
  PictureContext& pc = Pics(ctx);
  const int32_t view = p->mvc.view_id;
  const int32_t vo = ViewIndex(ctx, view);
  // Fields count in units of half frames: frame_num 5 gives 5 for a frame and 11 for a field.
  const int32_t currPicNum = p->structure == kFrame ? p->frame_num : 2 * p->frame_num + 1;
  std::vector<MmcoCommand> commands;
  // Swapping empties pc.mmco at once, so the commands cannot be applied to another picture even if
  // one of them raises an error.
  commands.swap(pc.mmco);
  for (const MmcoCommand& c : commands) {
    StorablePicture* pic = nullptr;
    switch (c.memory_management_control_operation) {
      case 0:
        return;
      case 1: {
        // With currPicNum 11 and a coded difference of 0, picNumX is 10.
        const int32_t picNumX = currPicNum - (c.difference_of_pic_nums_minus1 + 1);
        // A picture that is not found is passed over here and in operation 2, whereas operation 3
        // raises an error.
        if (FrameSlot* s = get_short_term_pic(dpb, p->structure, picNumX, &pic))
          UnmarkField(s, pic);
        break;
      }
      case 2:
        if (FrameSlot* s = get_long_term_pic(dpb, p->structure, c.long_term_pic_num, &pic))
          UnmarkField(s, pic);
        break;
      case 3: {
        const int32_t picNumX = currPicNum - (c.difference_of_pic_nums_minus1 + 1);
        FrameSlot* s = get_short_term_pic(dpb, p->structure, picNumX, &pic);
        if (!s) Fail(ctx, kErrMalformed);
        const int32_t idx = c.long_term_frame_idx;
        if (p->structure != kFrame && s->isLongTerm && s->longTermFrameIdx != idx)
          Fail(ctx, kErrMalformed);  // the other field has another index
        // For a field its own slot is spared, since the other field may already hold the same
        // index and has to keep it.
        unmark_long_term_for_reference_by_frame_idx(dpb, idx, p->structure == kFrame ? nullptr : s);
        MarkLongTerm(s, pic, idx);
        break;
      }
      case 4: {
        // A coded 0 gives -1, meaning no long-term index is allowed, and every long-term slot of
        // the view is then unmarked.
        const int32_t max = c.max_long_term_frame_idx_plus1 - 1;
        dpb.maxLongTermFrameIdx[vo] = max;
        for (uint32_t i = 0; i < dpb.usedSize; ++i) {
          FrameSlot* s = dpb.slots[i].get();
          if (OfView(s, view) && s->isLongTerm && s->longTermFrameIdx > max)
            unmark_long_term_frame(s);
        }
        break;
      }
      case 5:
        for (uint32_t i = 0; i < dpb.usedSize; ++i) {
          if (OfView(dpb.slots[i].get(), view)) unmark_for_reference(dpb.slots[i].get());
        }
        dpb.maxLongTermFrameIdx[vo] = -1;
        // The flag tells store_picture_in_dpb to rebase the picture's POCs and flush the view once
        // the commands are done.
        ctx.poc.lastHasMmco5 = 1;
        break;
      case 6: {
        const int32_t idx = c.long_term_frame_idx;
        // The first field of the current frame keeps the index.
        const FrameSlot* spare = nullptr;
        // lastSlot is set only while a first field waits for its partner; the equal frame_num
        // confirms that it belongs to this frame.
        if (p->structure != kFrame && dpb.lastSlot && dpb.lastSlot->frameNum == p->frame_num)
          spare = dpb.lastSlot;
        unmark_long_term_for_reference_by_frame_idx(dpb, idx, spare);
        // Just the picture is marked, as it has no slot yet; insert_picture_in_dpb copies the mark
        // to the slot.
        p->isLongTerm = 1;
        p->LongTermFrameIdx = idx;
        break;
      }
      default:
        Fail(ctx, kErrMalformed);
    }
    // The next command searches the arrays, so it must already see the effect of this one.
    RebuildRefArrays(dpb);
  }
}

// After operation 5 the picture counts as frame_num 0 with POCs relative to itself.
void RebaseAfterMmco5(DecoderContext& ctx, StorablePicture* p) {
  p->frame_num = 0;
  p->PicNum = 0;
  switch (p->structure) {
    case kTopField:
      p->poc = p->top_poc = 0;
      break;
    case kBottomField:
      p->poc = p->bottom_poc = 0;
      break;
    default:
      // p->poc is subtracted from both fields before it is replaced. A frame with top 20, bottom
      // 21 and poc 20 becomes 0, 1 and 0.
      p->top_poc -= p->poc;
      p->bottom_poc -= p->poc;
      p->poc = std::min(p->top_poc, p->bottom_poc);
      break;
  }
  p->frame_poc = p->poc;
  // The decoder's POC state follows the picture, so that both hold the rebased values.
  ctx.poc.TopFieldOrderCnt = p->top_poc;
  ctx.poc.BottomFieldOrderCnt = p->bottom_poc;
  ctx.poc.framePoc = ctx.poc.ThisPOC = p->poc;
}

// Empties the DPB for an IDR picture, with or without output, and restarts its long-term state.
// The picture itself is stored afterwards by the caller.
void idr_memory_management(DecoderContext& ctx, DpbRecord& dpb, StorablePicture* p) {
  PictureContext& pc = Pics(ctx);
  const int32_t view = p->mvc.view_id;
  const bool base = pc.driver->IsBaseView(ctx, p) != 0;
  // A base view IDR picture clears the slots of all views, one of another view only its own.
  const int32_t scope = base ? -1 : view;
  if (p->no_output_of_prior_pics_flag) {
    // Released without output; the remaining slots stay contiguous.
    for (uint32_t i = 0; i < dpb.usedSize;) {
      FrameSlot* s = dpb.slots[i].get();
      if (!OfView(s, scope)) {
        ++i;
        continue;
      }
      // The index stays put, because the following slot has moved into position i.
      remove_frame_from_dpb(ctx, dpb, i);
    }
  } else {
    flush_dpb(ctx, scope);
  }
  // Pictures already released stay ahead of the IDR picture in display order.
  FixOutputOrder(pc.outputList, scope, scope < 0);
  dpb.lastSlot = nullptr;
  dpb.refView = view;
  RebuildRefArrays(dpb);
  // POCs start again at an IDR picture, so the check for rising display order must forget the last
  // value.
  dpb.lastOutputPoc = INT_MIN;
  dpb.lastOutputViewId = -1;
  const int32_t vo = ViewIndex(ctx, view);
  if (p->long_term_reference_flag) {
    // The picture itself becomes long-term with index 0, the only index then allowed; -1 below
    // allows none.
    dpb.maxLongTermFrameIdx[vo] = 0;
    p->isLongTerm = 1;
    p->LongTermFrameIdx = 0;
  } else {
    dpb.maxLongTermFrameIdx[vo] = -1;
    p->isLongTerm = 0;
  }
}

// Drops the oldest short-term references until the new picture fits within the reference limit.
// With a limit of 4 and three short-term plus one long-term slot, one short-term slot goes.
// Long-term slots count but are not dropped.
void sliding_window_memory_management(DpbRecord& dpb, StorablePicture* p) {
  const int32_t view = p->mvc.view_id;
  // A limit of 0 is treated as 1, so the loop can end once one reference could fit.
  const uint32_t maxRef = static_cast<uint32_t>(std::max(1, dpb.maxNumRefFrames));
  while (dpb.refCount > 0 && dpb.refCount + dpb.longTermCount >= maxRef) {
    FrameSlot* victim = nullptr;
    for (uint32_t i = 0; i < dpb.usedSize && !victim; ++i) {
      FrameSlot* s = dpb.slots[i].get();
      // Different values mean that at least one field is still short-term, for example 3 against 0
      // or 3 against 1. The first hit is the oldest, as slots are in decoding order.
      if (OfView(s, view) && s->isReference && s->isReference != s->isLongTerm) victim = s;
    }
    // Without a candidate the counts could not fall and the loop would not end.
    if (!victim) break;
    unmark_for_reference(victim);
    RebuildRefArrays(dpb);
  }
  p->isLongTerm = 0;
}

// The slot that a second field completes, or null.
FrameSlot* DbpHasFiledPair(DpbRecord& dpb, const StorablePicture* p) {
  if (p->structure == kFrame) return nullptr;
  const int32_t view = p->mvc.view_id;
  // The wanted slot holds exactly the other parity: a top field looks for isUsed == 2, a bottom
  // field for 1.
  const int32_t opposite = p->structure == kTopField ? 2 : 1;
  FrameSlot* s = nullptr;
  // The slot of the field stored last has priority; the search covers first fields that lastSlot
  // no longer points to.
  if (dpb.lastSlot && dpb.lastSlot->slotViewId == view) {
    s = dpb.lastSlot;
  } else {
    for (uint32_t i = 0; i < dpb.usedSize && !s; ++i) {
      if (dpb.slots[i]->slotViewId == view && dpb.slots[i]->isUsed == opposite)
        s = dpb.slots[i].get();
    }
  }
  if (!s || s->slotViewId != view || s->isUsed != opposite || s->frameNum != p->frame_num)
    return nullptr;
  const bool slotRef = s->isOrigReference != 0;
  // Both fields must be references or neither; otherwise the new field starts a slot of its own.
  if (slotRef != (p->usedForReference != 0)) return nullptr;
  return s;
}

// Tells whether a frame_num is already taken by a short-term reference, which store_picture_in_dpb
// treats as an error. It relies on refSlots being current.
bool HasShortTermFrameNum(const DpbRecord& dpb, int32_t view, int32_t frameNum) {
  for (const FrameSlot* s : dpb.refSlots) {
    if (OfView(s, view) && s->frameNum == frameNum && s->isReference &&
        s->isReference != s->isLongTerm)
      return true;
  }
  return false;
}

// Only ever grows the list. The slots are separate heap objects, so pointers to existing ones
// survive when the vector is reallocated.
void AllocateSlots(DecoderContext& ctx, DpbRecord& dpb, uint32_t count) {
  try {
    dpb.slots.reserve(count);
    while (dpb.slots.size() < count) {
      std::unique_ptr<FrameSlot> s = alloc_frame_store();
      if (!s) Fail(ctx, kErrNoMemory);
      dpb.slots.push_back(std::move(s));
    }
    dpb.refSlots.reserve(count);
    dpb.longTermSlots.reserve(count);
  } catch (const std::bad_alloc&) {
    Fail(ctx, kErrNoMemory);
  }
  dpb.allocatedSlots = static_cast<uint32_t>(dpb.slots.size());
}

// The largest view count among the valid subset parameter sets, or 0 without one, which callers
// take as no extra views.
int32_t SubsetViews(const DecoderContext& ctx) {
  int32_t views = 0;
  for (const auto& s : ctx.subsetSpsTable) {
    if (s.subsetValid) views = std::max(views, s.num_views_minus1 + 1);
  }
  return views;
}

}  // namespace

int32_t getDpbSize(DecoderContext& ctx, const SpsRecord& sps) {
  const int64_t bytes = MaxDpbBytes(sps.level_idc, sps.profile_idc);
  if (bytes < 0) Fail(ctx, kErrMalformed);
  // Without frame_mbs_only_flag a map unit covers two macroblock rows, hence the factor 2. The
  // product is made in 64 bits so that large dimensions cannot overflow it.
  const int64_t frameMbs = (int64_t{sps.pic_width_in_mbs_minus1} + 1) *
                           (int64_t{sps.pic_height_in_map_units_minus1} + 1) *
                           (2 - sps.frame_mbs_only_flag);
  // A macroblock takes 384 bytes in 4:2:0. At level 10, 11 x 9 = 99 macroblocks give 152064 /
  // 38016 = 4 frames; the result is capped at 16.
  int32_t size = static_cast<int32_t>(std::min<int64_t>(16, bytes / (frameMbs * 384)));
  if (sps.vui_parameters_present_flag && sps.vui.bitstream_restriction_flag) {
    // The stream may ask for fewer frames than the level allows but not for more, and a request
    // for 0 still yields 1.
    if (sps.vui.max_dec_frame_buffering > size) Fail(ctx, kErrMalformed);
    size = std::max(1, sps.vui.max_dec_frame_buffering);
  }
  return size;
}

// Sets up an empty DPB for a sequence. Pictures still held from an earlier one are dropped without
// output, so a caller that wants them shown has to flush first.
void init_dpb(DecoderContext& ctx, const SpsRecord& sps) {
  PictureContext& pc = Pics(ctx);
  DpbRecord& dpb = pc.dpb;
  if (dpb.dpbInitialised) {
    clear_dpb(ctx, dpb);
    clear_out_buffer(ctx);
  }
  const int32_t views = SubsetViews(ctx);
  const int32_t size = getDpbSize(ctx, sps);
  uint32_t allocated = static_cast<uint32_t>(size), dpbSize = static_cast<uint32_t>(size);
  if (views > 0) {
    // For size 4 and two views 8 slots are allocated, but dpbSize becomes 8 only for an MVC
    // profile and otherwise stays 4.
    allocated = static_cast<uint32_t>(size * views);
    if (IsMvcProfile(sps.profile_idc)) dpbSize = allocated;
  }
  if (dpbSize == 0 || static_cast<int32_t>(dpbSize) < sps.max_num_ref_frames)
    Fail(ctx, kErrMalformed);
  free_dpb(dpb);
  dpb.maxNumRefFrames = sps.max_num_ref_frames;
  AllocateSlots(ctx, dpb, allocated);
  dpb.dpbSize = dpbSize;
  dpb.usedSize = dpb.refCount = dpb.longTermCount = 0;
  dpb.lastSlot = nullptr;
  dpb.lastOutputPoc = INT_MIN;
  dpb.lastOutputViewId = -1;
  std::fill(std::begin(dpb.maxLongTermFrameIdx), std::end(dpb.maxLongTermFrameIdx), -1);
  ctx.poc.lastHasMmco5 = 0;
  dpb.dpbInitialised = 1;
}

// Enlarges the DPB in place, keeping the stored pictures; it never shrinks it.
void reset_dpb_size(DecoderContext& ctx, DpbRecord& dpb, const SpsRecord& sps) {
  const int32_t views = SubsetViews(ctx);
  const int32_t size = getDpbSize(ctx, sps);
  uint32_t want = views > 0 ? static_cast<uint32_t>(size * views) : 0;
  // A DPB smaller than the new max_num_ref_frames would refuse every picture:
  // it grows to what the new SPS allows.
  if (sps.max_num_ref_frames > static_cast<int32_t>(std::max(want, dpb.dpbSize)))
    want = std::max(want, static_cast<uint32_t>(size));
  if (want > dpb.allocatedSlots) AllocateSlots(ctx, dpb, want);
  if (want > dpb.dpbSize) dpb.dpbSize = want;
  // Checked after growing: fewer slots than reference frames could not hold what the stream may
  // keep.
  if (static_cast<int32_t>(dpb.dpbSize) < sps.max_num_ref_frames) Fail(ctx, kErrMalformed);
  dpb.maxNumRefFrames = sps.max_num_ref_frames;
}

// Releases every stored picture without showing it and leaves the DPB uninitialised, so init_dpb
// is needed before the next store.
void clear_dpb(DecoderContext& ctx, DpbRecord& dpb) {
  PictureContext& pc = Pics(ctx);
  for (uint32_t i = 0; i < dpb.usedSize && i < dpb.slots.size(); ++i) {
    FrameSlot* s = dpb.slots[i].get();
    // Complete slots are the ones whose frame was entered in the output list, so only these are
    // taken out.
    if (s->isUsed == 3 && s->framePic) RemoveDPBPicture(ctx, pc.outputList, s->framePic);
    clear_frame_store(ctx, s);
  }
  free_dpb(dpb);
  dpb.lastOutputPoc = INT_MIN;
  dpb.dpbInitialised = 0;
}

// Drops the slots themselves but does not release their pictures; clear_frame_store has to run
// first on occupied ones.
void free_dpb(DpbRecord& dpb) {
  dpb.slots.clear();
  dpb.refSlots.clear();
  dpb.longTermSlots.clear();
  dpb.allocatedSlots = dpb.usedSize = dpb.refCount = dpb.longTermCount = 0;
  dpb.dpbSize = 0;
  dpb.lastSlot = nullptr;
}

// Returns null when memory runs out instead of throwing; AllocateSlots turns that into an error.
std::unique_ptr<FrameSlot> alloc_frame_store() {
  return std::unique_ptr<FrameSlot>(new (std::nothrow) FrameSlot());
}

// The slot is reset before the pictures are released, so it never points to a picture it no longer
// holds.
void clear_frame_store(DecoderContext& ctx, FrameSlot* slot) {
  if (!slot) return;
  StorablePicture* pics[3] = {slot->framePic, slot->topPic, slot->bottomPic};
  *slot = FrameSlot();
  for (StorablePicture* p : pics) ReleaseStorablePicture(ctx, p);
}

// Takes ownership, so the slot is deleted on return, after its pictures were released.
void free_frame_store(DecoderContext& ctx, std::unique_ptr<FrameSlot> slot) {
  clear_frame_store(ctx, slot.get());
}

// Null counts as not a reference, which lets CollectSlots test frame and fields without checking
// which of them exist.
int32_t is_short_ref(const StorablePicture* p) {
  return p && p->usedForReference && !p->isLongTerm;
}

int32_t is_long_ref(const StorablePicture* p) { return p && p->usedForReference && p->isLongTerm; }

// Looks at the pictures as well as the slot's own bits, since a mark left on either must keep the
// slot from being reused.
int32_t is_used_for_reference(const FrameSlot* s) {
  if (s->isReference) return 1;
  for (const StorablePicture* p : {s->framePic, s->topPic, s->bottomPic}) {
    if (p && p->usedForReference) return 1;
  }
  return 0;
}

namespace {

// The used slots of a view in which one of the pictures passes the test.
template <typename Test>
uint32_t CollectSlots(DpbRecord& dpb, int32_t view, Test test, std::vector<FrameSlot*>& out) {
  // Rebuilt from scratch in decoding order. A slot with one short-term and one long-term field
  // passes both tests and so appears in both arrays.
  out.clear();
  for (uint32_t i = 0; i < dpb.usedSize; ++i) {
    FrameSlot* s = dpb.slots[i].get();
    if (s->slotViewId == view && (test(s->framePic) || test(s->topPic) || test(s->bottomPic)))
      out.push_back(s);
  }
  dpb.refView = view;
  return static_cast<uint32_t>(out.size());
}

}  // namespace

// A slot is entered once even if both fields qualify, so refCount counts frames rather than
// fields.
void update_ref_list(DpbRecord& dpb, int32_t view) {
  dpb.refCount = CollectSlots(dpb, view, is_short_ref, dpb.refSlots);
}

void update_ltref_list(DpbRecord& dpb, int32_t view) {
  dpb.longTermCount = CollectSlots(dpb, view, is_long_ref, dpb.longTermSlots);
}

// Both fields must be present and still marked; a frame that lost one field can be reached only
// through the other.
bool is_short_term_frame(const FrameSlot* s) {
  return s->isUsed == 3 && s->isReference == 3 && is_short_ref(s->framePic);
}

bool is_long_term_frame(const FrameSlot* s) {
  return s->isUsed == 3 && s->isLongTerm == 3 && is_long_ref(s->framePic);
}

// Finds a short-term picture by PicNum among the slots of the current refView. Frames match only
// complete frames, fields match either parity. On failure it returns null and leaves *out alone.
FrameSlot* get_short_term_pic(DpbRecord& dpb, int32_t structure, int32_t picNum,
                              StorablePicture** out) {
  for (FrameSlot* s : dpb.refSlots) {
    if (structure == kFrame) {
      if (is_short_term_frame(s) && s->framePic->PicNum == picNum) {
        *out = s->framePic;
        return s;
      }
    } else {
      if ((s->isReference & 1) && is_short_ref(s->topPic) && s->topPic->PicNum == picNum) {
        *out = s->topPic;
        return s;
      }
      if ((s->isReference & 2) && is_short_ref(s->bottomPic) && s->bottomPic->PicNum == picNum) {
        *out = s->bottomPic;
        return s;
      }
    }
  }
  return nullptr;
}

// Long-term counterpart of get_short_term_pic, matching LongTermPicNum and the slot's isLongTerm
// bits.
FrameSlot* get_long_term_pic(DpbRecord& dpb, int32_t structure, int32_t longTermPicNum,
                             StorablePicture** out) {
  for (FrameSlot* s : dpb.longTermSlots) {
    if (structure == kFrame) {
      if (is_long_term_frame(s) && s->framePic->LongTermPicNum == longTermPicNum) {
        *out = s->framePic;
        return s;
      }
    } else {
      if ((s->isLongTerm & 1) && is_long_ref(s->topPic) &&
          s->topPic->LongTermPicNum == longTermPicNum) {
        *out = s->topPic;
        return s;
      }
      if ((s->isLongTerm & 2) && is_long_ref(s->bottomPic) &&
          s->bottomPic->LongTermPicNum == longTermPicNum) {
        *out = s->bottomPic;
        return s;
      }
    }
  }
  return nullptr;
}

// Outputs the waiting picture with the lowest POC and returns 1, or 0 when nothing could be done.
// The slot is freed only if the picture is no longer a reference, so callers that need room have
// to loop.
int32_t output_one_frame_from_dpb(DecoderContext& ctx, int32_t view) {
  DpbRecord& dpb = Pics(ctx).dpb;
  int32_t poc = 0;
  const int32_t pos = get_smallest_poc(dpb, view, &poc);
  if (pos < 0) {
    // Within a single view nothing is forced out; the caller gets 0 and decides for itself.
    if (view >= 0 || dpb.usedSize == 0) return 0;
    // Every slot was shown but some are still references: the oldest in POC
    // order gives up its marking so that the DPB always makes room.
    uint32_t best = 0;
    for (uint32_t i = 1; i < dpb.usedSize; ++i) {
      if (dpb.slots[i]->slotPoc < dpb.slots[best]->slotPoc) best = i;
    }
    dpb.slots[best]->isOutput = 1;
    unmark_for_reference(dpb.slots[best].get());
    RebuildRefArrays(dpb);
    return remove_unused_frame_from_dpb(ctx, dpb, -1) ? 1 : 0;
  }
  FrameSlot* s = dpb.slots[static_cast<uint32_t>(pos)].get();
  write_stored_frame(ctx, s);
  // Within a view each output POC must be greater than the one before. A flush or an IDR picture
  // sets the last value to INT_MIN and so starts a new order.
  if (s->slotPoc <= dpb.lastOutputPoc && s->slotViewId == dpb.lastOutputViewId)
    Fail(ctx, kErrMalformed);  // display order went backwards without IDR
  dpb.lastOutputPoc = s->slotPoc;
  dpb.lastOutputViewId = s->slotViewId;
  if (!is_used_for_reference(s)) remove_frame_from_dpb(ctx, dpb, static_cast<uint32_t>(pos));
  return 1;
}

// Ends reference use for a view, or for all with -1, and outputs what is still waiting in POC
// order. Marks are cleared first, so every slot can be freed once it is shown.
void flush_dpb(DecoderContext& ctx, int32_t view) {
  DpbRecord& dpb = Pics(ctx).dpb;
  if (!dpb.dpbInitialised) return;
  // A lone non-reference field held for direct output goes first (its POC is
  // below everything waiting), so that it is not left behind at end of stream.
  flush_direct_output(ctx);
  for (uint32_t i = 0; i < dpb.usedSize; ++i) {
    if (OfView(dpb.slots[i].get(), view)) unmark_for_reference(dpb.slots[i].get());
  }
  RebuildRefArrays(dpb);
  // Slots already shown go first, leaving only waiting pictures for the loop below.
  while (remove_unused_frame_from_dpb(ctx, dpb, view)) {
  }
  // Slots of other views may remain, so the loop also ends when this view has nothing left to
  // output.
  while (dpb.usedSize > 0 && output_one_frame_from_dpb(ctx, view)) {
  }
  dpb.lastOutputPoc = INT_MIN;
}

// Entry point for a finished picture. The order matters: find a waiting first field, apply
// marking, then either complete the pair or make room and take a new slot. Marking can free slots,
// so it has to come before the search for room.
void store_picture_in_dpb(DecoderContext& ctx, StorablePicture* p) {
  PictureContext& pc = Pics(ctx);
  DpbRecord& dpb = pc.dpb;
  if (!p) return;
  if (!dpb.dpbInitialised || dpb.slots.empty()) Fail(ctx, kErrMalformed);
  const int32_t view = p->mvc.view_id;
  // Cleared before marking, which may set it again for this picture.
  ctx.poc.lastHasMmco5 = 0;
  ctx.poc.lastPicBottomField = p->structure == kBottomField;

  // The second field of an IDR frame (both fields IDR) pairs with the first
  // instead of emptying the DPB again.
  FrameSlot* pair = DbpHasFiledPair(dpb, p);
  const bool idrSecondField =
      p->idr_flag && pair && pair == dpb.lastSlot &&
      ((pair->topPic && pair->topPic->idr_flag) || (pair->bottomPic && pair->bottomPic->idr_flag));

  // The arrays may still describe another view; marking must see the references of this one.
  dpb.refView = view;
  RebuildRefArrays(dpb);
  if (p->idr_flag && !idrSecondField) {
    idr_memory_management(ctx, dpb, p);
    // The slot found earlier was just emptied, so it must not be used.
    pair = nullptr;
  } else if (p->idr_flag) {
    // The second field inherits the long-term state that the first one received from the IDR
    // marking.
    p->isLongTerm = pair->isLongTerm ? 1 : 0;
    p->LongTermFrameIdx = pair->longTermFrameIdx;
  } else if (p->usedForReference && pc.adaptive_ref_pic_marking_mode_flag) {
    // Commands name pictures by numbers relative to the current picture, so these are brought up
    // to date first.
    update_pic_num(ctx, p, dpb);
    adaptive_memory_management(ctx, dpb, p);
    if (ctx.poc.lastHasMmco5) {
      RebaseAfterMmco5(ctx, p);
      // Earlier pictures must be output before this one, whose rebased POC may be lower than
      // theirs.
      flush_dpb(ctx, view);
      FixOutputOrder(pc.outputList, view, 0);
    }
    pair = DbpHasFiledPair(dpb, p);  // marking may have emptied the first field's slot
  }
  // The commands belong to one picture; left in place they would be applied to the next.
  pc.mmco.clear();
  pc.adaptive_ref_pic_marking_mode_flag = 0;

  if (pair) {
    // A second field shares its partner's slot, so neither the sliding window nor a search for
    // room is needed.
    insert_picture_in_dpb(ctx, pair, p);
    RebuildRefArrays(dpb);
    dpb.lastSlot = nullptr;
    return;
  }

  // Pictures that marking made long-term skip the window, as do IDR pictures, for which the DPB
  // was already cleared.
  if (!p->idr_flag && p->usedForReference && !p->isLongTerm)
    sliding_window_memory_management(dpb, p);

  if (dpb.usedSize >= dpb.dpbSize) remove_unused_frame_from_dpb(ctx, dpb, view);
  if (p->usedForReference && !p->isLongTerm && HasShortTermFrameNum(dpb, view, p->frame_num))
    Fail(ctx, kErrMalformed);
  while (dpb.usedSize >= dpb.dpbSize) {
    if (!p->usedForReference) {
      int32_t poc = 0;
      const int32_t pos = get_smallest_poc(dpb, view, &poc);
      // A non-reference picture that precedes everything waiting needs no slot. With POCs 8 and 12
      // waiting, POC 6 is output directly; POC 10 first pushes out 8.
      if (pos < 0 || p->poc < poc) {
        direct_output(ctx, p);
        return;
      }
    }
    // Without anything left to output in this view the loop could not advance; the check below
    // then reports the full DPB.
    if (!output_one_frame_from_dpb(ctx, view)) break;
  }
  if (dpb.usedSize >= dpb.dpbSize || dpb.usedSize >= dpb.slots.size()) Fail(ctx, kErrMalformed);

  // The slot at usedSize is the first spare one, and the check above keeps the index within the
  // list.
  FrameSlot* s = dpb.slots[dpb.usedSize].get();
  insert_picture_in_dpb(ctx, s, p);
  // Only a field leaves a slot waiting for its partner; a whole frame ends any pairing.
  dpb.lastSlot = p->structure == kFrame ? nullptr : s;
  ++dpb.usedSize;
  RebuildRefArrays(dpb);
}

// Gives a stored frame two field pictures that carry its marks, numbers and POCs, so that it can
// be referenced field by field. Streams with frame macroblocks only have no use for them and are
// left alone.
void dpb_split_field(DecoderContext& ctx, FrameSlot* s) {
  PictureContext& pc = Pics(ctx);
  StorablePicture* frame = s->framePic;
  const bool frameMbsOnly =
      ctx.activeSps ? ctx.activeSps->frame_mbs_only_flag != 0 : ctx.frameMbsOnlyFlag != 0;
  if (!frame || frameMbsOnly) return;
  StorablePicture* top = GetPicture(pc.pictureManager.get(), ctx, kPoolFieldView);
  StorablePicture* bottom =
      top ? GetPicture(pc.pictureManager.get(), ctx, kPoolFieldView) : nullptr;
  // Covers failure of either request; a top field already obtained is given back before the error
  // is raised.
  if (!bottom) {
    ReleaseStorablePicture(ctx, top);
    Fail(ctx, kErrNoMemory);
  }
  std::lock_guard<KvlMutex> lock(pc.pictureStateMutex);
  for (StorablePicture* f : {top, bottom}) {
    f->structure = f == top ? kTopField : kBottomField;
    f->poc = f == top ? frame->top_poc : frame->bottom_poc;
    f->top_poc = frame->top_poc;
    f->bottom_poc = frame->bottom_poc;
    f->frame_poc = frame->poc;
    f->usedForReference = frame->usedForReference;
    f->isLongTerm = frame->isLongTerm;
    f->LongTermFrameIdx = frame->LongTermFrameIdx;
    // Tells these fields apart from separately coded ones, whose combined frame gets 0.
    f->codedAsFrame = 1;
    f->codingType = frame->codingType;
    f->nal_ref_idc = frame->nal_ref_idc;
    f->mvc = frame->mvc;
    f->frame_num = frame->frame_num;
    f->chroma_format_idc = frame->chroma_format_idc;
    f->nonExisting = frame->nonExisting;
    f->is_skipped = frame->is_skipped;
    f->is_broken = frame->is_broken;
    f->idr_flag = frame->idr_flag;
    f->aud_count = frame->aud_count;
    f->frame = frame;
  }
  // Frame and fields point to one another, so either field can be reached from any of the three.
  top->bottomField = bottom;
  bottom->topField = top;
  frame->topField = top;
  frame->bottomField = bottom;
  s->longTermFrameIdx = frame->LongTermFrameIdx;
  s->topPic = top;
  s->bottomPic = bottom;
}

// Builds the frame picture for two separately coded fields, merging their properties. Both fields
// stay in the slot and are linked to the frame.
void dpb_combine_field(DecoderContext& ctx, FrameSlot* s) {
  PictureContext& pc = Pics(ctx);
  StorablePicture* top = s->topPic;
  StorablePicture* bottom = s->bottomPic;
  if (!top || !bottom) return;
  StorablePicture* frame = GetPicture(pc.pictureManager.get(), ctx, kPoolCombinedFrame);
  if (!frame) Fail(ctx, kErrNoMemory);
  std::lock_guard<KvlMutex> lock(pc.pictureStateMutex);
  frame->structure = kFrame;
  // The frame is due when its earlier field is: POCs 8 and 9 give 8, which also becomes the slot's
  // output position.
  frame->poc = frame->frame_poc = std::min(top->poc, bottom->poc);
  s->slotPoc = frame->poc;
  top->frame_poc = bottom->frame_poc = frame->poc;
  frame->top_poc = top->poc;
  frame->bottom_poc = bottom->poc;
  // A frame is a reference, or long-term, only if both fields are; a single marked field remains
  // usable by itself.
  frame->usedForReference = top->usedForReference && bottom->usedForReference;
  frame->isLongTerm = top->isLongTerm && bottom->isLongTerm;
  if (frame->isLongTerm) frame->LongTermFrameIdx = s->longTermFrameIdx;
  frame->codedAsFrame = 0;
  frame->codingType = std::max(top->codingType, bottom->codingType);
  frame->is_skipped = top->is_skipped | bottom->is_skipped;
  frame->is_broken = top->is_broken | bottom->is_broken;
  // The field without completesPair was decoded first and supplies frame_num, cropping and similar
  // values. If the flags do not decide, the top field does.
  const StorablePicture* first = bottom->completesPair && !top->completesPair   ? top
                                 : top->completesPair && !bottom->completesPair ? bottom
                                                                                : top;
  frame->aud_count = first->aud_count;
  frame->idr_flag = top->idr_flag | bottom->idr_flag;
  frame->frame_num = first->frame_num;
  frame->nal_ref_idc = std::max(top->nal_ref_idc, bottom->nal_ref_idc);
  frame->chroma_format_idc = first->chroma_format_idc;
  frame->crop = first->crop;
  frame->vui = first->vui;
  frame->outputImmediately = top->outputImmediately | bottom->outputImmediately;
  frame->nonExisting = top->nonExisting && bottom->nonExisting;
  // Display information comes from the field shown first, and from the other one only where the
  // first has none. Equal POCs favour the top field.
  const StorablePicture* early = top->poc <= bottom->poc ? top : bottom;
  const StorablePicture* late = early == top ? bottom : top;
  const StorablePicture* t = early->picTimingPresent ? early : late;
  frame->picTimingPresent = t->picTimingPresent;
  frame->picTiming = t->picTiming;
  frame->panScan = (early->panScan.present ? early : late)->panScan;
  const StorablePicture* fp = early->framePackingPresent ? early : late;
  frame->framePackingPresent = fp->framePackingPresent;
  frame->framePacking = fp->framePacking;
  frame->timing = (early->timing.valid ? early : late)->timing;
  frame->mvc = bottom->mvc.mvcPresent ? bottom->mvc : top->mvc;
  // The copied record holds one field's flags, so these two are merged again: one field with the
  // flag is enough for the frame.
  frame->mvc.inter_view_flag = top->mvc.inter_view_flag | bottom->mvc.inter_view_flag;
  frame->mvc.anchor_pic_flag = top->mvc.anchor_pic_flag | bottom->mvc.anchor_pic_flag;
  frame->topField = top;
  frame->bottomField = bottom;
  top->frame = bottom->frame = frame;
  top->bottomField = bottom;
  bottom->topField = top;
  s->framePic = frame;
}

// Stores made-up reference frames for skipped frame_num values, so that the sliding window and
// picture numbers advance as if those frames had arrived. The current slice serves as scratch
// space for the POC calculation meanwhile.
void fill_frame_num_gap(DecoderContext& ctx, int32_t nal_unit_type) {
  PictureContext& pc = Pics(ctx);
  if (!ctx.activeSps || ctx.MaxFrameNum <= 0) Fail(ctx, kErrMalformed);
  const SpsRecord& sps = *ctx.activeSps;
  CurrentSlice& sl = ctx.slice;
  const int32_t maxFrameNum = ctx.MaxFrameNum;
  const int32_t target = sl.frame_num;

  // The slice values that the POC process reads, restored afterwards.
  struct Saved {
    CurrentSlice& s;
    int32_t frame_num, d0, d1, ref, structure, field, bottom, idr;
    // Restoring in the destructor also covers the ways out by exception.
    ~Saved() {
      s.frame_num = frame_num;
      s.delta_pic_order_cnt[0] = d0;
      s.delta_pic_order_cnt[1] = d1;
      s.nal_ref_idc = ref;
      s.structure = structure;
      s.field_pic_flag = field;
      s.bottom_field_flag = bottom;
      s.idrFlag = idr;
    }
  } saved{sl,
          sl.frame_num,
          sl.delta_pic_order_cnt[0],
          sl.delta_pic_order_cnt[1],
          sl.nal_ref_idc,
          sl.structure,
          sl.field_pic_flag,
          sl.bottom_field_flag,
          sl.idrFlag};
  const int32_t savedAdaptive = pc.adaptive_ref_pic_marking_mode_flag;
  std::vector<MmcoCommand> savedMmco;
  // store_picture_in_dpb clears the commands and the flag, so those of the current picture are put
  // aside until the gap is filled.
  savedMmco.swap(pc.mmco);

  int32_t unused = (ctx.poc.lastRefFrameNum + 1) % maxFrameNum;
  // Wraps around maxFrameNum: with 16, a last reference of 14 and target 2, the gap is 3 and
  // covers 15, 0 and 1.
  const int32_t gap = ((target - unused) % maxFrameNum + maxFrameNum) % maxFrameNum;
  // Only the last max_num_ref_frames gap frames survive the sliding window and
  // none is output, so the earlier ones are left out.
  const int32_t keep = std::max(0, sps.max_num_ref_frames);
  // In the same example a limit of 2 moves the start to 0, so only 0 and 1 are made.
  if (gap > keep) unused = ((target - keep) % maxFrameNum + maxFrameNum) % maxFrameNum;

  sl.delta_pic_order_cnt[0] = sl.delta_pic_order_cnt[1] = 0;
  sl.nal_ref_idc = 1;  // gap frames count as reference frames
  sl.structure = kFrame;
  sl.field_pic_flag = sl.bottom_field_flag = 0;
  sl.idrFlag = 0;
  while (unused != target) {
    StorablePicture* pic = GetPicture(pc.pictureManager.get(), ctx, kPoolDecodedFrame);
    if (!pic) Fail(ctx, kErrNoMemory);
    pic->structure = kFrame;
    pic->codedAsFrame = 1;
    pic->frame_num = unused;
    pic->PicNum = unused;
    pic->usedForReference = 1;
    pic->nal_ref_idc = 1;
    pic->nonExisting = 1;
    pic->notForOutput = 1;
    pic->chroma_format_idc = sps.chroma_format_idc;
    pc.adaptive_ref_pic_marking_mode_flag = 0;
    sl.frame_num = unused;
    // Types 1 and 2 derive the POC from frame_num, which is why the slice value is set first. For
    // type 0 the values already in ctx.poc are used.
    if (sps.pic_order_cnt_type != 0) decode_poc(ctx);
    pic->top_poc = ctx.poc.TopFieldOrderCnt;
    pic->bottom_poc = ctx.poc.BottomFieldOrderCnt;
    pic->frame_poc = pic->poc = ctx.poc.framePoc;
    for (int l = 0; l < 2; ++l) {
      // A reference index of -1 means none; the motion data is reset so that nothing from an
      // earlier use of the picture remains.
      std::fill(pic->side.refIdxArray[l].begin(), pic->side.refIdxArray[l].end(), int8_t{-1});
      std::fill(pic->side.mvArray[l].begin(), pic->side.mvArray[l].end(), int16_t{0});
      std::fill(pic->side.refPicArray[l].begin(), pic->side.refPicArray[l].end(), nullptr);
    }
    pc.driver->SetMvcInfo(ctx, pic, nal_unit_type);
    try {
      store_picture_in_dpb(ctx, pic);
    } catch (const DecodeError&) {
      // The picture is given back before the error travels on, since the caller never sees it.
      ReleaseStorablePicture(ctx, pic);
      throw;
    }
    const int32_t rc = pc.driver->StartDecode(ctx, pic);
    if (rc != 0) Fail(ctx, rc);
    // Moves on with each stored frame, so the next POC calculation and the current picture see no
    // gap.
    ctx.poc.lastRefFrameNum = unused;
    unused = (unused + 1) % maxFrameNum;
  }
  pc.mmco.swap(savedMmco);
  pc.adaptive_ref_pic_marking_mode_flag = savedAdaptive;
}

}  // namespace kvl_h264hp
