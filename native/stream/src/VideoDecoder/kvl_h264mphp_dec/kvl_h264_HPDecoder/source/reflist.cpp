// Reference picture lists: picture numbers, initial lists for P and B frames
// and fields, MVC inter-view entries, modification and the MBAFF field lists.
#include <algorithm>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/mbuffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"

namespace kvl_h264hp {

namespace {

[[noreturn]] void FailRefList(DecoderContext& ctx, int32_t code) {
  RaiseError(&ctx.errorCode, code);
}

using PicList = std::vector<StorablePicture*>;
using SlotList = std::vector<FrameSlot*>;

// Fields of alternating parity from an ordered set of slots, starting with the
// current field's parity; when one parity runs out the other follows.
void gen_pic_list_from_frame_list(int32_t structure, const SlotList& slots, bool longTerm,
                                  PicList& out) {
  auto same = [&](const FrameSlot* s) {
    return structure == kTopField ? ((s->isUsed & 1) ? s->topPic : nullptr)
                                  : ((s->isUsed & 2) ? s->bottomPic : nullptr);
  };
  auto opposite = [&](const FrameSlot* s) {
    return structure == kTopField ? ((s->isUsed & 2) ? s->bottomPic : nullptr)
                                  : ((s->isUsed & 1) ? s->topPic : nullptr);
  };
  auto isRef = [&](const StorablePicture* p) {
    return longTerm ? is_long_ref(p) != 0 : is_short_ref(p) != 0;
  };
  size_t i = 0, j = 0;
  const size_t n = slots.size();
  while (i < n || j < n) {
    for (; i < n; ++i) {
      StorablePicture* p = same(slots[i]);
      if (p && isRef(p)) {
        out.push_back(p);
        ++i;
        break;
      }
    }
    for (; j < n; ++j) {
      StorablePicture* p = opposite(slots[j]);
      if (p && isRef(p)) {
        out.push_back(p);
        ++j;
        break;
      }
    }
  }
}

int32_t CurrentPoc(const StorablePicture* current) { return current->poc; }

// The inter-view references of an MVC slice for list X, appended after the
// initial entries.
void AppendInterView(DecoderContext& ctx, StorablePicture* current, int32_t list, PicList& out) {
  PictureContext& pc = Pics(ctx);
  const SubsetSpsRecord* subset = ctx.activeSubsetSps;
  const int32_t vo = pc.driver->GetVOIdx(ctx, current->mvc.view_id);
  if (!subset || vo < 0 || vo >= static_cast<int32_t>(subset->view_id.size()))
    FailRefList(ctx, kErrMalformed);
  const bool anchor = current->mvc.anchor_pic_flag != 0;
  const auto& refs = anchor ? (list == 0 ? subset->anchor_ref_l0 : subset->anchor_ref_l1)
                            : (list == 0 ? subset->non_anchor_ref_l0 : subset->non_anchor_ref_l1);
  if (static_cast<size_t>(vo) >= refs.size()) return;
  const std::vector<int32_t>& views = refs[static_cast<size_t>(vo)];
  const DpbRecord& dpb = pc.dpb;
  const int32_t half = current->structure == kBottomField ? 1 : 0;
  for (uint32_t i = 0; i < dpb.usedSize; ++i) {
    const FrameSlot* s = dpb.slots[i].get();
    if (std::find(views.begin(), views.end(), s->slotViewId) == views.end()) continue;
    StorablePicture* p = current->structure == kFrame ? (s->isUsed == 3 ? s->framePic : nullptr)
                         : current->structure == kTopField ? s->topPic
                                                           : s->bottomPic;
    if (!p || p->poc != current->poc || !s->interViewFlags[half]) continue;
    if (out.size() >= static_cast<size_t>(kMaxRefListSize)) {
      if (current->structure != kFrame) FailRefList(ctx, kErrMalformed);
      return;
    }
    out.push_back(p);
  }
}

void Store(RefListSet& refs, int32_t list, const PicList& pics, int32_t numActive) {
  const int32_t n = std::min<int32_t>(
      {static_cast<int32_t>(pics.size()), std::max(0, numActive), kMaxRefListSize});
  for (int32_t i = 0; i < kRefListEntries; ++i)
    refs.list[list][i] = i < n ? pics[static_cast<size_t>(i)] : nullptr;
  refs.size[list] = n;
}

int32_t PicNumF(const StorablePicture* p, int32_t maxPicNum) {
  return is_short_ref(p) ? p->PicNum : maxPicNum;
}

int32_t LongTermPicNumF(const StorablePicture* p) {
  return is_long_ref(p) ? p->LongTermPicNum : 2 * (kMaxRefListSize + 1);
}

// Puts pic at *refIdx, moving later entries down, and removes its later copies
// (and null entries) from the rest of the list.
template <typename Same>
void InsertAt(StorablePicture** list, int32_t numActive, int32_t* refIdx, StorablePicture* pic,
              Same same) {
  for (int32_t c = numActive; c > *refIdx; --c) list[c] = list[c - 1];
  list[(*refIdx)++] = pic;
  int32_t n = *refIdx;
  for (int32_t c = *refIdx; c <= numActive; ++c) {
    if (list[c] && !same(list[c])) list[n++] = list[c];
  }
  for (; n <= numActive; ++n) list[n] = nullptr;
}

int32_t ActiveCount(DecoderContext& ctx, int32_t list) {
  const int32_t n = ctx.slice.num_ref_idx_active[list];
  if (n < 1 || n > kMaxRefListSize) FailRefList(ctx, kErrMalformed);
  return n;
}

void Reorder(DecoderContext& ctx, StorablePicture* current, RefListSet& refs, int32_t list,
             bool mvc) {
  PictureContext& pc = Pics(ctx);
  DpbRecord& dpb = pc.dpb;
  const CurrentSlice& s = ctx.slice;
  const RefPicListModification& m = s.modification[list];
  const int32_t numActive = ActiveCount(ctx, list);
  StorablePicture** entries = refs.list[list];
  const bool frame = current->structure == kFrame;
  const int32_t maxPicNum = frame ? ctx.MaxFrameNum : 2 * ctx.MaxFrameNum;
  const int32_t currPicNum = frame ? current->frame_num : 2 * current->frame_num + 1;
  const int32_t view = current->mvc.view_id;
  int32_t picNumPred = currPicNum;
  int32_t picViewIdxPred = -1;
  int32_t refIdx = 0;
  const size_t commands =
      std::min(m.modification_of_pic_nums_idc.size(), static_cast<size_t>(numActive) + 1);
  for (size_t k = 0; k < commands; ++k) {
    const int32_t idc = m.modification_of_pic_nums_idc[k];
    if (idc == 3) break;
    if (idc > 5 || refIdx >= kMaxRefListSize || refIdx >= numActive)
      FailRefList(ctx, kErrMalformed);
    if (idc == 0 || idc == 1) {
      const int32_t diff = m.abs_diff_pic_num_minus1[k] + 1;
      int32_t picNumNoWrap;
      if (idc == 0) {
        picNumNoWrap = picNumPred - diff;
        if (picNumNoWrap < 0) picNumNoWrap += maxPicNum;
      } else {
        picNumNoWrap = picNumPred + diff;
        if (picNumNoWrap >= maxPicNum) picNumNoWrap -= maxPicNum;
      }
      picNumPred = picNumNoWrap;
      const int32_t picNum = picNumNoWrap > currPicNum ? picNumNoWrap - maxPicNum : picNumNoWrap;
      StorablePicture* pic = nullptr;
      get_short_term_pic(dpb, current->structure, picNum, &pic);
      if (!pic) FailRefList(ctx, kErrMalformed);
      InsertAt(entries, numActive, &refIdx, pic, [&](const StorablePicture* p) {
        return PicNumF(p, maxPicNum) == picNum && (!mvc || p->mvc.view_id == view);
      });
    } else if (idc == 2 || !mvc) {
      const int32_t ltNum = idc == 2 ? m.long_term_pic_num[k] : 0;
      StorablePicture* pic = nullptr;
      get_long_term_pic(dpb, current->structure, ltNum, &pic);
      if (!pic) FailRefList(ctx, kErrMalformed);
      InsertAt(entries, numActive, &refIdx, pic, [&](const StorablePicture* p) {
        return LongTermPicNumF(p) == ltNum && (!mvc || p->mvc.view_id == view);
      });
    } else {
      // Inter-view entry of an MVC slice.
      const SubsetSpsRecord* subset = ctx.activeSubsetSps;
      const int32_t vo = pc.driver->GetVOIdx(ctx, view);
      if (!subset || vo < 0) FailRefList(ctx, kErrMalformed);
      const bool anchor = current->mvc.anchor_pic_flag != 0;
      const auto& table = anchor
                              ? (list == 0 ? subset->anchor_ref_l0 : subset->anchor_ref_l1)
                              : (list == 0 ? subset->non_anchor_ref_l0 : subset->non_anchor_ref_l1);
      const int32_t maxViewIdx =
          static_cast<size_t>(vo) < table.size() ? static_cast<int32_t>(table[vo].size()) : 0;
      const int32_t diff = m.abs_diff_view_idx_minus1[k] + 1;
      int32_t picViewIdx;
      if (idc == 4) {
        picViewIdx = picViewIdxPred - diff;
        if (picViewIdx < 0) picViewIdx += maxViewIdx;
      } else {
        picViewIdx = picViewIdxPred + diff;
        if (picViewIdx >= maxViewIdx) picViewIdx -= maxViewIdx;
      }
      if (picViewIdx < 0 || picViewIdx >= maxViewIdx) FailRefList(ctx, kErrMalformed);
      picViewIdxPred = picViewIdx;
      const int32_t targetView = table[vo][picViewIdx];
      PicList candidates;
      AppendInterView(ctx, current, list, candidates);
      StorablePicture* pic = nullptr;
      for (StorablePicture* p : candidates) {
        if (p->mvc.view_id == targetView) {
          pic = p;
          break;
        }
      }
      if (!pic) continue;  // no such picture: the list stays as it is
      InsertAt(entries, numActive, &refIdx, pic, [&](const StorablePicture* p) {
        return p->mvc.view_id == targetView && p->poc == current->poc;
      });
    }
  }
  refs.size[list] = numActive;
  for (int32_t i = numActive; i < kRefListEntries; ++i) entries[i] = nullptr;
}

}  // namespace

void update_pic_num(DecoderContext& ctx, StorablePicture* current, DpbRecord& dpb) {
  const int32_t maxFrameNum = ctx.MaxFrameNum;
  const int32_t frameNum = current->frame_num;
  auto wrap = [&](FrameSlot* s) {
    s->frameNumWrap = s->frameNum > frameNum ? s->frameNum - maxFrameNum : s->frameNum;
    return s->frameNumWrap;
  };
  if (current->structure == kFrame) {
    for (FrameSlot* s : dpb.refSlots) {
      if (!is_short_term_frame(s)) continue;
      s->framePic->frameNumWrap = wrap(s);
      s->framePic->PicNum = s->frameNumWrap;
    }
    for (FrameSlot* s : dpb.longTermSlots) {
      if (is_long_term_frame(s)) s->framePic->LongTermPicNum = s->framePic->LongTermFrameIdx;
    }
    return;
  }
  const int32_t addTop = current->structure == kTopField ? 1 : 0;
  const int32_t addBottom = current->structure == kBottomField ? 1 : 0;
  for (FrameSlot* s : dpb.refSlots) {
    if (!s->isReference) continue;
    const int32_t w = wrap(s);
    if ((s->isReference & 1) && s->topPic) {
      s->topPic->frameNumWrap = w;
      s->topPic->PicNum = 2 * w + addTop;
    }
    if ((s->isReference & 2) && s->bottomPic) {
      s->bottomPic->frameNumWrap = w;
      s->bottomPic->PicNum = 2 * w + addBottom;
    }
  }
  for (FrameSlot* s : dpb.longTermSlots) {
    if ((s->isLongTerm & 1) && s->topPic)
      s->topPic->LongTermPicNum = 2 * s->topPic->LongTermFrameIdx + addTop;
    if ((s->isLongTerm & 2) && s->bottomPic)
      s->bottomPic->LongTermPicNum = 2 * s->bottomPic->LongTermFrameIdx + addBottom;
  }
}

int32_t init_lists(DecoderContext& ctx, StorablePicture* current, int32_t nal_unit_type,
                   RefListSet& refs) {
  DpbRecord& dpb = Pics(ctx).dpb;
  const CurrentSlice& s = ctx.slice;
  for (int32_t l = 0; l < kNumRefLists; ++l) Store(refs, l, {}, 0);
  if (s.slice_type == 2) return 0;
  const bool frame = current->structure == kFrame;
  PicList l0, l1;
  if (s.slice_type == 0) {
    if (frame) {
      for (FrameSlot* f : dpb.refSlots)
        if (is_short_term_frame(f)) l0.push_back(f->framePic);
      std::stable_sort(l0.begin(), l0.end(),
                       [](auto* a, auto* b) { return a->PicNum > b->PicNum; });
      PicList lt;
      for (FrameSlot* f : dpb.longTermSlots)
        if (is_long_term_frame(f)) lt.push_back(f->framePic);
      std::stable_sort(lt.begin(), lt.end(),
                       [](auto* a, auto* b) { return a->LongTermPicNum < b->LongTermPicNum; });
      l0.insert(l0.end(), lt.begin(), lt.end());
    } else {
      SlotList st(dpb.refSlots.begin(), dpb.refSlots.end());
      std::stable_sort(st.begin(), st.end(),
                       [](auto* a, auto* b) { return a->frameNumWrap > b->frameNumWrap; });
      SlotList lt(dpb.longTermSlots.begin(), dpb.longTermSlots.end());
      std::stable_sort(lt.begin(), lt.end(),
                       [](auto* a, auto* b) { return a->longTermFrameIdx < b->longTermFrameIdx; });
      gen_pic_list_from_frame_list(current->structure, st, false, l0);
      gen_pic_list_from_frame_list(current->structure, lt, true, l0);
    }
  } else {
    const int32_t poc = CurrentPoc(current);
    if (frame) {
      PicList before, after, lt;
      for (FrameSlot* f : dpb.refSlots) {
        if (!is_short_term_frame(f)) continue;
        (f->framePic->poc <= poc ? before : after).push_back(f->framePic);
      }
      std::stable_sort(before.begin(), before.end(),
                       [](auto* a, auto* b) { return a->poc > b->poc; });
      std::stable_sort(after.begin(), after.end(),
                       [](auto* a, auto* b) { return a->poc < b->poc; });
      for (FrameSlot* f : dpb.longTermSlots)
        if (is_long_term_frame(f)) lt.push_back(f->framePic);
      std::stable_sort(lt.begin(), lt.end(),
                       [](auto* a, auto* b) { return a->LongTermPicNum < b->LongTermPicNum; });
      l0 = before;
      l0.insert(l0.end(), after.begin(), after.end());
      l1 = after;
      l1.insert(l1.end(), before.begin(), before.end());
      l0.insert(l0.end(), lt.begin(), lt.end());
      l1.insert(l1.end(), lt.begin(), lt.end());
    } else {
      SlotList before, after;
      for (FrameSlot* f : dpb.refSlots) {
        if (!f->isUsed) continue;
        (f->slotPoc <= poc ? before : after).push_back(f);
      }
      std::stable_sort(before.begin(), before.end(),
                       [](auto* a, auto* b) { return a->slotPoc > b->slotPoc; });
      std::stable_sort(after.begin(), after.end(),
                       [](auto* a, auto* b) { return a->slotPoc < b->slotPoc; });
      SlotList set0 = before, set1 = after;
      set0.insert(set0.end(), after.begin(), after.end());
      set1.insert(set1.end(), before.begin(), before.end());
      SlotList lt(dpb.longTermSlots.begin(), dpb.longTermSlots.end());
      std::stable_sort(lt.begin(), lt.end(),
                       [](auto* a, auto* b) { return a->longTermFrameIdx < b->longTermFrameIdx; });
      gen_pic_list_from_frame_list(current->structure, set0, false, l0);
      gen_pic_list_from_frame_list(current->structure, set1, false, l1);
      gen_pic_list_from_frame_list(current->structure, lt, true, l0);
      gen_pic_list_from_frame_list(current->structure, lt, true, l1);
    }
    if (l1.size() > 1 && l0 == l1) std::swap(l1[0], l1[1]);
  }
  if (nal_unit_type == 20) {
    AppendInterView(ctx, current, 0, l0);
    if (s.slice_type == 1) AppendInterView(ctx, current, 1, l1);
  }
  Store(refs, 0, l0, s.num_ref_idx_active[0]);
  Store(refs, 1, l1, s.slice_type == 1 ? s.num_ref_idx_active[1] : 0);
  return refs.size[0];
}

void reorder_ref_pic_list(DecoderContext& ctx, StorablePicture* current, RefListSet& refs,
                          int32_t list) {
  Reorder(ctx, current, refs, list, false);
}

void reorder_ref_pic_list_mvc(DecoderContext& ctx, StorablePicture* current, RefListSet& refs,
                              int32_t list) {
  Reorder(ctx, current, refs, list, true);
}

void init_mbaff_lists(DecoderContext& ctx, StorablePicture* current, RefListSet& refs) {
  for (int32_t l = 2; l < kNumRefLists; ++l) {
    for (auto& e : refs.list[l]) e = nullptr;
    refs.size[l] = 0;
  }
  if (!ctx.slice.MbaffFrameFlag || current->structure != kFrame) return;
  for (int32_t l = 0; l < 2; ++l) {
    // 16 frames at most, so the field lists stay within 32 entries.
    const int32_t n = std::min(refs.size[l], kMaxRefListSize / 2);
    for (int32_t j = 0; j < n; ++j) {
      StorablePicture* f = refs.list[l][j];
      StorablePicture* top = f ? f->topField : nullptr;
      StorablePicture* bottom = f ? f->bottomField : nullptr;
      refs.list[2 + l][2 * j] = top;
      refs.list[2 + l][2 * j + 1] = bottom;
      refs.list[4 + l][2 * j] = bottom;
      refs.list[4 + l][2 * j + 1] = top;
    }
    refs.size[2 + l] = refs.size[4 + l] = 2 * n;
  }
}

}  // namespace kvl_h264hp
