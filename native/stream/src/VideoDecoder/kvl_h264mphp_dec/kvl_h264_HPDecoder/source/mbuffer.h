// Decoded picture buffer: sizing, storing, reference marking, frame_num gaps,
// field pairing and output; and the reference picture lists built from it.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_record.h"

namespace kvl_h264hp {

struct DecoderContext;
struct StorablePicture;
struct SpsRecord;
struct CurrentSlice;

// One frame store. isUsed / isReference / isLongTerm bits: 1 top, 2 bottom.
struct FrameSlot {
  int32_t isUsed = 0;  // 0 empty, 1 top, 2 bottom, 3 frame or both fields
  int32_t isReference = 0;
  int32_t isLongTerm = 0;
  int32_t isOrigReference = 0;
  int32_t frameNum = 0;
  int32_t frameNumWrap = 0;
  int32_t longTermFrameIdx = 0;
  int32_t isOutput = 0;
  int32_t slotPoc = 0;
  StorablePicture* framePic = nullptr;
  StorablePicture* topPic = nullptr;
  StorablePicture* bottomPic = nullptr;
  int32_t slotViewId = -1;
  int32_t interViewFlags[2] = {};
  int32_t anchorFlags[2] = {};
};

constexpr int32_t kMaxViewOrderIndex = 1024;

struct DpbRecord {
  std::vector<std::unique_ptr<FrameSlot>> slots;  // used ones first, in decoding order
  std::vector<FrameSlot*> refSlots;
  std::vector<FrameSlot*> longTermSlots;
  uint32_t allocatedSlots = 0;
  uint32_t dpbSize = 0;
  uint32_t usedSize = 0;
  uint32_t refCount = 0;
  uint32_t longTermCount = 0;
  int32_t lastOutputPoc = INT_MIN;
  int32_t lastOutputViewId = -1;
  int32_t maxLongTermFrameIdx[kMaxViewOrderIndex] = {};
  int32_t dpbInitialised = 0;
  int32_t maxNumRefFrames = 0;
  FrameSlot* lastSlot = nullptr;
  int32_t refView = 0;  // view the reference arrays were last built for
};

// Frames held before output is forced, for an SPS; raises -3 for an unknown
// level or a max_dec_frame_buffering above the level's limit.
int32_t getDpbSize(DecoderContext& ctx, const SpsRecord& sps);
void init_dpb(DecoderContext& ctx, const SpsRecord& sps);
void reset_dpb_size(DecoderContext& ctx, DpbRecord& dpb, const SpsRecord& sps);
void clear_dpb(DecoderContext& ctx, DpbRecord& dpb);
void free_dpb(DpbRecord& dpb);
// Stores one finished picture (also each gap frame); reference marking and
// output happen here. The DPB takes its own reference.
void store_picture_in_dpb(DecoderContext& ctx, StorablePicture* picture);
// Outputs everything (view_id -1: all views) and empties what is no longer a reference.
void flush_dpb(DecoderContext& ctx, int32_t view_id);
// Inserts non-existing frames for the frame_num values skipped before the
// current slice's frame_num (at most max_num_ref_frames of them).
void fill_frame_num_gap(DecoderContext& ctx, int32_t nal_unit_type);
void update_ref_list(DpbRecord& dpb, int32_t view_id);
void update_ltref_list(DpbRecord& dpb, int32_t view_id);
std::unique_ptr<FrameSlot> alloc_frame_store();
void free_frame_store(DecoderContext& ctx, std::unique_ptr<FrameSlot> slot);
// Releases the slot's pictures and empties it.
void clear_frame_store(DecoderContext& ctx, FrameSlot* slot);
void dpb_split_field(DecoderContext& ctx, FrameSlot* slot);
void dpb_combine_field(DecoderContext& ctx, FrameSlot* slot);
int32_t is_short_ref(const StorablePicture* picture);
int32_t is_long_ref(const StorablePicture* picture);
int32_t is_used_for_reference(const FrameSlot* slot);
// A slot holding a frame (or both fields) marked as one short-term / long-term frame.
bool is_short_term_frame(const FrameSlot* slot);
bool is_long_term_frame(const FrameSlot* slot);
// The short-term frame or field (by parity) with that PicNum among the reference
// slots, and its slot; null when there is none.
FrameSlot* get_short_term_pic(DpbRecord& dpb, int32_t structure, int32_t picNum,
                              StorablePicture** out);
FrameSlot* get_long_term_pic(DpbRecord& dpb, int32_t structure, int32_t longTermPicNum,
                             StorablePicture** out);
// Outputs the next frame in POC order (view_id -1: any view): 1, or 0 when none waits.
int32_t output_one_frame_from_dpb(DecoderContext& ctx, int32_t view_id);

// Reference lists (clauses 8.2.4 and 8.4.2.1) of the current slice (ctx.slice)
// of `current`, built on the parsing thread.
void update_pic_num(DecoderContext& ctx, StorablePicture* current, DpbRecord& dpb);
// Initial lists of a slice; returns the size of list 0.
int32_t init_lists(DecoderContext& ctx, StorablePicture* current, int32_t nal_unit_type,
                   RefListSet& refs);
// Applies the modification commands of `list` (0 or 1) from ctx.slice; raises -3
// when a named picture is missing. The list's size becomes num_ref_idx_active.
void reorder_ref_pic_list(DecoderContext& ctx, StorablePicture* current, RefListSet& refs,
                          int32_t list);
void reorder_ref_pic_list_mvc(DecoderContext& ctx, StorablePicture* current, RefListSet& refs,
                              int32_t list);
// Lists 2 to 5 from lists 0 and 1 of an MBAFF frame.
void init_mbaff_lists(DecoderContext& ctx, StorablePicture* current, RefListSet& refs);

}  // namespace kvl_h264hp
