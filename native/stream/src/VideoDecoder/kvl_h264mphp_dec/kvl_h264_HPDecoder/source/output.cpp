// What outputting a picture of the DPB means here: releasing it in the output
// list, and completing a field without its pair by a dummy field.
#include <mutex>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"

namespace kvl_h264hp {

namespace {

void Release(StorablePicture* p) {
  for (StorablePicture* q : {p, p ? p->topField : nullptr, p ? p->bottomField : nullptr}) {
    if (q) q->releasedForOutput = 1;
  }
}

// Drops the slot's references and empties it.
void EmptySlot(DecoderContext& ctx, FrameSlot* slot) {
  StorablePicture* pics[3] = {slot->framePic, slot->topPic, slot->bottomPic};
  *slot = FrameSlot();
  for (StorablePicture* p : pics) ReleaseStorablePicture(ctx, p);
}

}  // namespace

void write_unpaired_field(DecoderContext& ctx, FrameSlot* slot) {
  PictureContext& pc = Pics(ctx);
  if (!slot || (slot->isUsed != 1 && slot->isUsed != 2)) return;
  StorablePicture* real = slot->isUsed == 1 ? slot->topPic : slot->bottomPic;
  if (!real) return;
  StorablePicture* dummy = GetPicture(pc.pictureManager.get(), ctx, kPoolFieldView);
  if (!dummy) RaiseError(&ctx.errorCode, kErrNoMemory);
  dummy->structure = slot->isUsed == 1 ? kBottomField : kTopField;
  dummy->aud_count = real->aud_count;
  // The real field's record carries only its own count, so the dummy takes that:
  // the frame then keeps the real field's place in display order.
  dummy->frame_poc = real->poc;
  dummy->top_poc = dummy->bottom_poc = dummy->poc = real->poc;
  dummy->chroma_format_idc = real->chroma_format_idc;
  dummy->crop = real->crop;
  dummy->vui = real->vui;
  dummy->mvc = real->mvc;
  dummy->mvc.anchor_pic_flag = 0;
  dummy->mvc.inter_view_flag = 0;
  dummy->frame_num = real->frame_num;
  dummy->is_skipped = real->is_skipped;
  dummy->is_broken = 1;
  dummy->nonExisting = 1;
  dummy->completesPair = 1;
  if (slot->isUsed == 1) {
    slot->bottomPic = dummy;
  } else {
    slot->topPic = dummy;
  }
  dpb_combine_field(ctx, slot);
  InsertOutputList(ctx, pc.outputList, slot->framePic);
  Release(slot->framePic);
  slot->isUsed = 3;
  // The dummy passes through decoding like any picture, so that it and the frame
  // are marked reconstructed; that further reference is the one decoding drops.
  if (!AddRefToStorablePicture(ctx, dummy)) {
    pc.workerStatus = -3;
    return;
  }
  const int32_t rc = pc.driver->StartDecode(ctx, dummy);
  if (rc != 0) RaiseError(&ctx.errorCode, rc);
}

void flush_direct_output(DecoderContext& ctx) {
  PictureContext& pc = Pics(ctx);
  write_unpaired_field(ctx, &pc.outBuffer);
  EmptySlot(ctx, &pc.outBuffer);
}

void write_stored_frame(DecoderContext& ctx, FrameSlot* slot) {
  flush_direct_output(ctx);
  if (!slot) return;
  if (slot->isUsed < 3) {
    write_unpaired_field(ctx, slot);
  } else {
    Release(slot->framePic);
  }
  slot->isOutput = 1;
}

void direct_output(DecoderContext& ctx, StorablePicture* picture) {
  PictureContext& pc = Pics(ctx);
  FrameSlot& buf = pc.outBuffer;
  if (picture->structure == kFrame) {
    flush_direct_output(ctx);
    InsertOutputList(ctx, pc.outputList, picture);
    Release(picture);
    return;
  }
  const int32_t bit = picture->structure == kTopField ? 1 : 2;
  if (buf.isUsed & bit) flush_direct_output(ctx);
  if (!AddRefToStorablePicture(ctx, picture)) return;
  if (bit == 1) {
    buf.topPic = picture;
  } else {
    buf.bottomPic = picture;
  }
  buf.isUsed |= bit;
  if (buf.isUsed == 3) {
    picture->completesPair = 1;
    dpb_combine_field(ctx, &buf);
    InsertOutputList(ctx, pc.outputList, buf.framePic);
    Release(buf.framePic);
    EmptySlot(ctx, &buf);
  }
}

void init_out_buffer(DecoderContext& ctx) { Pics(ctx).outBuffer = FrameSlot(); }

void clear_out_buffer(DecoderContext& ctx) { EmptySlot(ctx, &Pics(ctx).outBuffer); }

void uninit_out_buffer(DecoderContext& ctx) { clear_out_buffer(ctx); }

}  // namespace kvl_h264hp
