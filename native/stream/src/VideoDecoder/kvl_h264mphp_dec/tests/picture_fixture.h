// A decoder context with picture memory and a DPB, and helpers that make,
// store and list pictures the way picture start and the slice path do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_test_util.h"

namespace h264hp_test {

using namespace kvl_h264hp;

// Drives the decoder's picture handling directly, with no bitstream, by filling in the state that
// parsing would leave behind. Init must run first, because the other helpers work on the picture
// memory and DPB it sets up. A test then passes pictures from Make to Store in decoding order and
// reads the result through RefString and OutputString. Lists builds reference lists from the same
// DPB, after an optional Modify. All state lives in ctx, so each call sees what earlier ones left.
struct PicFixture {
  std::unique_ptr<DecoderContext> ctx = NewContext();
  // Points into ctx, so it must stay declared after it: member initializers run in declaration
  // order.
  SpsRecord* sps = &ctx->spsTable[0];

  // A 2x2-macroblock SPS; dpbFrames > 0 sets max_dec_frame_buffering.
  void Init(int32_t maxRefFrames, int32_t dpbFrames, bool frameMbsOnly = true,
            int32_t pocType = 0) {
    *sps = SpsRecord();
    sps->valid = 1;
    sps->profile_idc = 100;
    sps->level_idc = 40;
    sps->max_num_ref_frames = maxRefFrames;
    sps->pic_order_cnt_type = pocType;
    sps->frame_mbs_only_flag = frameMbsOnly ? 1 : 0;
    sps->pic_width_in_mbs_minus1 = 1;
    // Without frame_mbs_only_flag a map unit spans two macroblock rows, so one unit gives the same
    // height of 2 as two units do with it.
    sps->pic_height_in_map_units_minus1 = frameMbsOnly ? 1 : 0;
    if (dpbFrames > 0) {
      sps->vui_parameters_present_flag = 1;
      sps->vui.bitstream_restriction_flag = 1;
      sps->vui.max_dec_frame_buffering = dpbFrames;
    }
    ctx->activeSps = sps;
    // frame_num counts modulo 16, so tests should pass values from 0 to 15.
    ctx->MaxFrameNum = 16;
    ctx->PicWidthInMbs = 2;
    ctx->FrameHeightInMbs = 2;
    ctx->frameMbsOnlyFlag = sps->frame_mbs_only_flag;
    EnsurePictureMemory(*ctx, 2, 2);
    init_dpb(*ctx, *sps);
  }

  PictureContext& pc() { return Pics(*ctx); }
  DpbRecord& dpb() { return pc().dpb; }

  StorablePicture* Make(int32_t structure, int32_t frameNum, int32_t poc, bool ref,
                        bool idr = false) {
    StorablePicture* p = GetPicture(pc().pictureManager.get(), *ctx,
                                    structure == kFrame ? kPoolDecodedFrame : kPoolDecodedField);
    EXPECT_NE(p, nullptr);
    p->structure = structure;
    p->frame_num = frameNum;
    p->poc = p->frame_poc = poc;
    // A field leaves the opposite parity's POC at 0: a top field made with poc 8 gets top_poc 8,
    // bottom_poc 0 and frame_poc 8.
    p->top_poc = structure == kBottomField ? 0 : poc;
    p->bottom_poc = structure == kTopField ? 0 : poc;
    p->nal_ref_idc = ref ? 1 : 0;
    p->usedForReference = ref ? 1 : 0;
    p->idr_flag = idr ? 1 : 0;
    p->codedAsFrame = structure == kFrame ? 1 : 0;
    return p;
  }

  // Stores the picture with its marking commands (operation 0 appended) and
  // completes it as decoding would. Returns 0 or the raised code.
  int32_t Store(StorablePicture* p, std::vector<MmcoCommand> mmco = {}) {
    try {
      if (!mmco.empty()) mmco.push_back(MmcoCommand());
      // Without commands the flag is 0, which selects sliding window marking for a reference
      // picture.
      pc().adaptive_ref_pic_marking_mode_flag = mmco.empty() ? 0 : 1;
      pc().mmco = mmco;
      // If this throws, StartDecode is not reached and the picture stays uncompleted.
      store_picture_in_dpb(*ctx, p);
      return pc().driver->StartDecode(*ctx, p);
    } catch (const DecodeError& e) {
      return e.code;
    }
  }

  // Builds the lists of a slice of `current`; returns 0 or the raised code.
  int32_t Lists(StorablePicture* current, int32_t sliceType, int32_t n0, int32_t n1,
                RefListSet& refs, bool mbaff = false) {
    CurrentSlice& s = ctx->slice;
    s.slice_type = sliceType;
    s.structure = current->structure;
    s.field_pic_flag = current->structure != kFrame;
    s.frame_num = current->frame_num;
    s.MbaffFrameFlag = mbaff ? 1 : 0;
    s.nal_unit_type = 1;
    s.num_ref_idx_active[0] = n0;
    s.num_ref_idx_active[1] = n1;
    // Store may have changed the reference marking, so the slot lists are refreshed for this
    // picture's view before the slice lists are built from them.
    update_ref_list(dpb(), current->mvc.view_id);
    update_ltref_list(dpb(), current->mvc.view_id);
    try {
      BuildSliceRefLists(*ctx, current, refs);
    } catch (const DecodeError& e) {
      return e.code;
    }
    return 0;
  }

  // Each command is {idc, value}. The arrays stay parallel, with 0 where a value does not apply:
  // {0, 1}, {2, 4} gives idc 0 2 3, abs_diff 1 0 0 and long_term 0 4 0. Call it before Lists,
  // which leaves the flag set for later calls too.
  void Modify(int32_t list, std::vector<std::vector<int32_t>> commands) {
    CurrentSlice& s = ctx->slice;
    s.ref_pic_list_modification_flag[list] = 1;
    RefPicListModification& m = s.modification[list];
    m = RefPicListModification();
    commands.push_back({3, 0});
    for (auto& c : commands) {
      m.modification_of_pic_nums_idc.push_back(c[0]);
      m.abs_diff_pic_num_minus1.push_back(c[0] < 2 ? c[1] : 0);
      m.long_term_pic_num.push_back(c[0] == 2 ? c[1] : 0);
      m.abs_diff_view_idx_minus1.push_back(0);
    }
  }

  // "f7", "t3", "b3"; long-term pictures get an L.
  static std::string Name(const StorablePicture* p) {
    // An empty entry stays visible, so a list holding frame 7 and then a null reads "f7 -".
    if (!p) return "-";
    std::string s = p->structure == kFrame ? "f" : p->structure == kTopField ? "t" : "b";
    if (p->isLongTerm) s = "L" + s;
    return s + std::to_string(p->frame_num);
  }

  static std::string ListString(const RefListSet& r, int32_t l) {
    std::string out;
    for (int32_t i = 0; i < r.size[l]; ++i) out += (i ? " " : "") + Name(r.list[l][i]);
    return out;
  }

  // Frame numbers of the DPB's short-term and long-term slots.
  std::string RefString() {
    update_ref_list(dpb(), 0);
    update_ltref_list(dpb(), 0);
    std::string out;
    // Each short-term number brings its own trailing space: short-term 3 and 2 with frame 1 at
    // long-term index 0 reads "3 2 | 1:0", and an empty DPB reads "|".
    for (FrameSlot* s : dpb().refSlots) out += std::to_string(s->frameNum) + " ";
    out += "|";
    for (FrameSlot* s : dpb().longTermSlots)
      out += " " + std::to_string(s->frameNum) + ":" + std::to_string(s->longTermFrameIdx);
    return out;
  }

  // POCs of the output list, a * marking those that can be locked now.
  std::string OutputString() {
    std::string out;
    for (StorablePicture* p : pc().outputList.pictures) {
      if (!out.empty()) out += " ";
      out += std::to_string(p->poc) + (IsLockable(*ctx, p) ? "*" : "");
    }
    return out;
  }
};

// The meaning of a depends on op, and b counts only for operation 3: Mmco(3, 0, 1) gives the
// picture one pic num back long-term index 1. Mmco(4, 2) allows indices 0 and 1, and Mmco(4, 0)
// allows none.
inline MmcoCommand Mmco(int32_t op, int32_t a = 0, int32_t b = 0) {
  MmcoCommand c;
  c.memory_management_control_operation = op;
  if (op == 1 || op == 3) c.difference_of_pic_nums_minus1 = a;
  if (op == 2) c.long_term_pic_num = a;
  if (op == 3) c.long_term_frame_idx = b;
  if (op == 6) c.long_term_frame_idx = a;
  if (op == 4) c.max_long_term_frame_idx_plus1 = a;
  return c;
}

}  // namespace h264hp_test
