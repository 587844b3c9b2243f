// Fuzz target: random sequences of pictures stored in the DPB (frames and
// fields, marking commands, IDR, gaps), reference lists with modifications,
// co-located data, flushes and output, on a small picture.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"

namespace {

using namespace kvl_h264hp;

// Every choice takes one byte. Past the end next() returns 0 without advancing, so an operation
// begun on the last byte still completes, with zeros for the rest; only more() tells the end.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool more() const { return pos < size; }
  int32_t next() { return pos < size ? data[pos++] : 0; }
};

// Runs at the start and again in mid-sequence (operation 7), where it rewrites SPS slot 0 in
// place, so pictures of the former setup may still be in the DPB when it begins.
void Setup(DecoderContext& ctx, int32_t maxRef, int32_t dpbFrames, bool frameMbsOnly,
           int32_t pocType) {
  SpsRecord& sps = ctx.spsTable[0];
  sps = SpsRecord();
  sps.valid = 1;
  sps.profile_idc = 100;
  sps.level_idc = 40;
  sps.max_num_ref_frames = maxRef;
  sps.pic_order_cnt_type = pocType;
  sps.gaps_in_frame_num_value_allowed_flag = 1;
  sps.frame_mbs_only_flag = frameMbsOnly;
  sps.mb_adaptive_frame_field_flag = !frameMbsOnly;
  sps.direct_8x8_inference_flag = 1;
  sps.pic_width_in_mbs_minus1 = 1;
  // Both cases give a frame 2 macroblocks high: two map units of one macroblock row, or one map
  // unit covering two rows when fields are allowed. This must agree with FrameHeightInMbs below.
  sps.pic_height_in_map_units_minus1 = frameMbsOnly ? 1 : 0;
  sps.vui_parameters_present_flag = 1;
  sps.vui.bitstream_restriction_flag = 1;
  sps.vui.max_dec_frame_buffering = dpbFrames;
  ctx.activeSps = &sps;
  // MakePicture and the gap operation take frame numbers modulo 16 to stay below this value.
  ctx.MaxFrameNum = 16;
  ctx.PicWidthInMbs = 2;
  ctx.FrameHeightInMbs = 2;
  ctx.frameMbsOnlyFlag = sps.frame_mbs_only_flag;
  PictureSideHooks hooks;
  // The flush comes before InitDpb so that pictures left from an earlier setup are dealt with
  // before the DPB is set up anew.
  hooks.FlushDpb(ctx);
  hooks.InitDpb(ctx, sps);
  hooks.EnsurePictureMemory(ctx, 2, 2);
}

// Returns null when the pool gives no picture; otherwise the caller must store or release it. One
// flags byte sets most properties: 0x47, for example, gives a reference IDR picture whose bottom
// POC is one above its top POC if it is a frame.
StorablePicture* MakePicture(DecoderContext& ctx, Input& in, int32_t structure) {
  if (ctx.frameMbsOnlyFlag) structure = kFrame;
  StorablePicture* p = GetPicture(Pics(ctx).pictureManager.get(), ctx,
                                  structure == kFrame ? kPoolDecodedFrame : kPoolDecodedField);
  if (!p) return nullptr;
  const int32_t flags = in.next();
  p->structure = structure;
  p->codedAsFrame = structure == kFrame;
  p->mbaffFlag = structure == kFrame && !ctx.frameMbsOnlyFlag;
  p->frame_num = in.next() % 16;
  // The signed cast gives POCs from -128 to 127; byte 0xFE becomes -2.
  const int32_t poc = static_cast<int8_t>(in.next());
  p->poc = p->frame_poc = poc;
  p->top_poc = poc;
  p->bottom_poc = poc + (structure == kFrame ? (flags >> 6) & 1 : 0);
  p->usedForReference = p->nal_ref_idc = flags & 1;
  // Needs bits 1 and 2 together, independently of bit 0, so flags 0x06 give an IDR picture with
  // nal_ref_idc 0, which no conforming stream contains.
  p->idr_flag = (flags & 6) == 6 ? 1 : 0;
  if (p->idr_flag) p->frame_num = 0;
  p->long_term_reference_flag = (flags >> 3) & 1;
  p->no_output_of_prior_pics_flag = (flags >> 4) & 1;
  // With POC type 2 output order equals decoding order, so there is nothing to wait for.
  p->outputImmediately = ctx.activeSps->pic_order_cnt_type == 2;
  p->codingType = (flags >> 5) & 1 ? kCodingHasB : kCodingHasP;
  return p;
}

void StoreOne(DecoderContext& ctx, Input& in, int32_t structure) {
  PictureContext& pc = Pics(ctx);
  StorablePicture* p = MakePicture(ctx, in, structure);
  if (!p) return;
  const int32_t commands = in.next() % 4;
  pc.mmco.clear();
  for (int32_t i = 0; i < commands; ++i) {
    MmcoCommand c;
    // Operations 1 to 6 only; 0 would end the list. The operands below are filled whatever the
    // operation is.
    c.memory_management_control_operation = 1 + in.next() % 6;
    c.difference_of_pic_nums_minus1 = in.next() % 8;
    c.long_term_pic_num = in.next() % 8;
    c.long_term_frame_idx = in.next() % 4;
    c.max_long_term_frame_idx_plus1 = in.next() % 5;
    pc.mmco.push_back(c);
  }
  if (commands) pc.mmco.push_back(MmcoCommand());
  pc.adaptive_ref_pic_marking_mode_flag = commands ? 1 : 0;
  try {
    store_picture_in_dpb(ctx, p);
  } catch (const DecodeError&) {
    // Recovery: the picture is abandoned.
    SetPictureIsBroken(ctx, p);
    // The return below skips StartDecode, so the picture is marked as finished here before it is
    // released.
    SetPictureReconstructed(ctx, p);
    ReleaseStorablePicture(ctx, p);
    return;
  }
  pc.driver->StartDecode(ctx, p);
}

// Builds lists for a picture that is never stored. The shape byte gives structure and slice type:
// 5 gives structure 5 % 3 = 2 and slice type (5 >> 2) % 3 = 1, a B slice.
void ListsFor(DecoderContext& ctx, Input& in) {
  const int32_t shape = in.next();
  StorablePicture* p = MakePicture(ctx, in, shape % 3);
  if (!p) return;
  CurrentSlice& s = ctx.slice;
  s.slice_type = (shape >> 2) % 3;
  s.structure = p->structure;
  s.field_pic_flag = p->structure != kFrame;
  s.MbaffFrameFlag = p->mbaffFlag;
  s.nal_unit_type = 1;
  // Ranges from 1 to 33, one more than the 32 entries H.264 allows.
  s.num_ref_idx_active[0] = 1 + in.next() % 33;
  s.num_ref_idx_active[1] = 1 + in.next() % 33;
  for (int l = 0; l < 2; ++l) {
    RefPicListModification& m = s.modification[l];
    m = RefPicListModification();
    const int32_t n = in.next() % 4;
    s.ref_pic_list_modification_flag[l] = n > 0;
    for (int32_t i = 0; i < n; ++i) {
      // The last entry is always the end code 3, so n = 1 sets the flag with nothing to modify.
      // Earlier entries may also be 3, ending the list early, or the inter-view codes 4 and 5.
      m.modification_of_pic_nums_idc.push_back(i + 1 == n ? 3 : in.next() % 6);
      m.abs_diff_pic_num_minus1.push_back(in.next() % 20);
      m.long_term_pic_num.push_back(in.next() % 8);
      m.abs_diff_view_idx_minus1.push_back(0);
    }
  }
  PictureContext& pc = Pics(ctx);
  update_ref_list(pc.dpb, 0);
  update_ltref_list(pc.dpb, 0);
  SliceRecord slice;
  try {
    BuildSliceRefLists(ctx, p, slice.refs);
    // Only B slices use co-located data, for direct prediction.
    if (s.slice_type == 1) {
      EnsureDecodeParams(ctx, 2, 2);
      DecodeParam* d = GetDecodeParam(pc.decodeParams.get());
      if (d) {
        d->currentSlice = &slice;
        d->sps = ctx.activeSps;
        ComputeColocated(p, d);
        ReturnDecodeParam(pc.decodeParams.get(), d);
      }
    }
  } catch (const DecodeError&) {
  }
  // Reached after a DecodeError too, since the handler above swallows it.
  ReleaseStorablePicture(ctx, p);
}

// A fresh context for every input, built again in the same memory: a new allocation of the
// half-megabyte context costs more than the input's operations.
DecoderContext* FreshContext() {
  static DecoderContext* ctx = new DecoderContext();
  // The pointer refers to a live object on every call, the first included. Anything still pointing
  // into the previous context is invalid from here on.
  ctx->~DecoderContext();
  return new (ctx) DecoderContext();
}

}  // namespace

// One input is one sequence of DPB operations on a new decoder context.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  DecoderContext* ctx = FreshContext();
  try {
    Setup(*ctx, 1 + in.next() % 4, 4, in.next() & 1, in.next() % 3);
  } catch (const DecodeError&) {
    return 0;
  }
  // Each round consumes at least one byte; the limit of 200 bounds the time spent on long inputs.
  for (int ops = 0; in.more() && ops < 200; ++ops) {
    const int32_t op = in.next() % 9;
    // An error ends only its own operation; the next one continues on the same context.
    try {
      switch (op) {
        case 0:
        case 1:
        case 2:
          StoreOne(*ctx, in, op);
          break;
        case 3:
          ListsFor(*ctx, in);
          break;
        case 4: {
          flush_dpb(*ctx, -1);
          FixOutputOrder(Pics(*ctx).outputList, -1, 1);
          break;
        }
        case 5:
          // Both ends of the gap are random, so it may wrap: from 14 to 2 the missing frame
          // numbers are 15, 0 and 1.
          ctx->poc.lastRefFrameNum = in.next() % 16;
          ctx->slice.frame_num = in.next() % 16;
          fill_frame_num_gap(*ctx, 1);
          break;
        case 6:
          for (int32_t n = in.next() % 4; n > 0; --n)
            RemoveHeadPicture(*ctx, Pics(*ctx).outputList);
          break;
        case 7:
          // The DPB size, 1 to 5, is drawn independently of the reference count, 1 to 4, so 4
          // reference frames may meet a DPB of 1.
          Setup(*ctx, 1 + in.next() % 4, 1 + in.next() % 5, ctx->frameMbsOnlyFlag,
                ctx->activeSps->pic_order_cnt_type);
          break;
        default:
          // Asks for a width of 1 to 3 macroblocks, then returns to the 2x2 size that the other
          // operations assume.
          EnsurePictureMemory(*ctx, 1 + in.next() % 3, 2);
          EnsurePictureMemory(*ctx, 2, 2);
          break;
      }
    } catch (const DecodeError&) {
    }
  }
  return 0;
}
