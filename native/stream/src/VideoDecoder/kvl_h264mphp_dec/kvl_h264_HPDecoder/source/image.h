// Picture start of the high-profile decoder: where a new picture begins, the
// set-up of its record (recovery point, frame_num gaps, cropping, timing,
// pan-scan, VUI, MVC values) and the per-slice long-term flags.
#pragma once

#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_record.h"

namespace kvl_h264hp {

struct CropValues;
struct PanScanValues;
struct OutputTimingValues;
struct VuiCopy;

void init_old_slice(OldSlice& old);
// 1 when the current slice (ctx.slice, ctx.mvc) begins a new picture: none is
// being parsed, or it differs from the previous slice as H.264 7.4.1.2.4 and
// H.7.4.1.2.4 say.
int32_t is_new_picture(const DecoderContext& ctx, const OldSlice& old);
// Remembers the current slice as the previous one.
void exit_slice(DecoderContext& ctx);

// Sets up the picture of the slice just read (ctx.slice) as the current one;
// failures raise to the parsing recovery point. Returns 1.
int32_t init_picture(DecoderContext& ctx, int32_t nal_unit_type);

void set_mvc_info(DecoderContext& ctx, StorablePicture* picture, int32_t nal_unit_type);
// Position of view_id in the active subset SPS's view list, searched from the
// end (with search set and no active subset SPS: in the last valid one); -1 when
// there is none or the view is not listed.
int32_t GetVOIdx(const DecoderContext& ctx, int32_t view_id, int32_t search);
// Anchor (anchor 1) or non-anchor references of list 0 or 1 of view_id in the
// active subset SPS, -1 when absent.
int32_t get_maxViewIdx(const DecoderContext& ctx, int32_t view_id, int32_t anchor, int32_t list);
// 1 when the picture belongs to the base view of the subset SPS (or there is none).
int32_t IsBaseView(const StorablePicture* picture, const SubsetSpsRecord* subset);

// Long-term flags and picture order counts of the slice's reference lists, and
// the co-located long-term flags of a B slice.
void CopyIsLongTerm(DecoderContext& ctx, StorablePicture* picture, SliceRecord& slice);

// Edge replication after reconstruction: the first and last sample of every
// row into the 32-sample margins left and right; a picture 16 lines high also
// gets its last row, margins included, copied into the 5 rows below it.
void ExpandPictureHP(StorablePicture* picture);

// Pieces of picture set-up, also used on their own by tests.
CropValues ComputeCrop(const SpsRecord& sps);
VuiCopy CopyVui(const SpsRecord& sps);
// Output timing of the picture being set up, advancing the context's timing state.
OutputTimingValues TakeOutputTiming(DecoderContext& ctx);
// Pan-scan rectangle of the picture being set up (idr: an IDR picture).
PanScanValues TakePanScan(DecoderContext& ctx, int32_t idr);

}  // namespace kvl_h264hp
