// The decoder handle behind the KvlH264HPDec_ functions: NAL units through
// the dispatch, pictures out of the display-order list, result codes,
// drains, skip levels and behaviours.
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/kvl_h264_HPDecoder.h"

#include <algorithm>
#include <memory>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decode_controller.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/output_list.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_info.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_processor_info/kvl_processor_info.h"

using namespace kvl_h264hp;

// Ownership crosses the C interface: CreateHandle makes the handle with new
// (std::nothrow), DestroyHandle deletes it.
struct KvlH264HPDecHandle {
  // Null only after a failed Rebuild. Create then deletes the handle and Clear marks it dead, so
  // the functions test dead before they follow this pointer.
  std::unique_ptr<DispatchHandle> dispatch;
  int32_t workerStatus = 0;  // of the last worker start, reported by Create and Clear
  // Set when the dispatch reports itself dead or a rebuild fails; Rebuild does not reset it.
  int32_t dead = 0;
  // Set by Lock and needed by Unlock, which clears it once the head picture is removed.
  int32_t locked = 0;
  // A drain is under way: Decode refuses input until FinishDecode has cleared this.
  int32_t flushPending = 0;
  int32_t decoderType = 1;
  // Kept here as well as in the context, so that the settings outlive a Clear.
  KvlH264HPDecBehaviors behaviors{0, 0};
  OutputClock clock;
};

namespace {

// FreshContext frees the storage with the plain operator delete, which matches the allocation only
// while the type needs no more than the default alignment.
static_assert(alignof(DecoderContext) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

// A fresh context, made in the memory of the old one when there is one: the context is large,
// and memory that stays mapped spares a clear its page faults.
std::unique_ptr<DecoderContext> FreshContext(std::unique_ptr<DecoderContext> old) {
  if (!old) return std::make_unique<DecoderContext>();
  // Ownership is given up first: between the destructor and the new constructor the memory holds
  // no object, and a unique_ptr would destroy it a second time.
  DecoderContext* raw = old.release();
  raw->~DecoderContext();
  try {
    new (raw) DecoderContext();
  } catch (...) {
    ::operator delete(raw);
    // Only the raw memory was left to free; the exception goes on to Rebuild, which turns it into
    // false.
    throw;
  }
  return std::unique_ptr<DecoderContext>(raw);
}

// A fresh dispatch with its context and one worker per processor; false
// without memory. A worker that cannot start is left in workerStatus.
bool Rebuild(KvlH264HPDecHandle& h) {
  h.workerStatus = 0;
  try {
    // The old workers stop and the old pictures go before the new context
    // takes memory.
    // Records of the last picture size are kept: a stream of the same size reuses them.
    std::unique_ptr<DecodeParamPool> kept;
    std::unique_ptr<DecoderContext> old;
    if (h.dispatch) {
      // Retire runs while the dispatch still owns its context; the idle records are taken next,
      // and only then is the context moved out.
      h.dispatch->Retire();
      if (h.dispatch->context) kept = TakeIdleDecodeParams(*h.dispatch->context);
      old = std::move(h.dispatch->context);
    }
    // The context was moved out above, so its storage outlives the old dispatch and FreshContext
    // can reuse it.
    h.dispatch.reset();
    auto d = std::make_unique<DispatchHandle>();
    d->context = FreshContext(std::move(old));
    d->context->decoderType = h.decoderType;
    d->context->deblockingMode = h.behaviors.deblocking_mode;
    int32_t processors = 1;
    // processors starts at 1 and is raised to at least 1 below, so the worker count is never 0
    // even if the query leaves it unset or gives a lower number.
    KVL_PI_NumOfProcessors(&processors, nullptr, nullptr);
    // Handed over before the workers start, so the records are in place when the new context
    // begins its work.
    Pics(*d->context).spareDecodeParams = std::move(kept);
    const int32_t started =
        StartPictureWorkers(*d->context, static_cast<uint32_t>(std::max(processors, 1)));
    // Lack of memory is fatal only when no pool exists; with a pool the code goes into
    // workerStatus and the caller decides.
    if (started == kErrNoMemory && !Pics(*d->context).pool) return false;
    h.workerStatus = started;
    // Installed only when complete: on each earlier failure h.dispatch stays null.
    h.dispatch = std::move(d);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const DecodeError&) {
    return false;
  }
  h.locked = 0;
  h.flushPending = 0;
  h.clock.Reset();
  return true;
}

// The result of a worker start for Create and Clear.
KvlH264HPDecStat StartStatus(int32_t ws) {
  switch (ws) {
    case 0:
      return KVL_H264HPDEC_OK;
    case -4:
      return KVL_H264HPDEC_E_WORKER_FOUR;
    case -1:
      return KVL_H264HPDEC_E_DEAD;
    default:
      return KVL_H264HPDEC_E_WORKER;
  }
}

// A new picture and an added slice are progress, not errors, and count as success. FinishDecode
// handles kStatusNoMemory itself before it calls this.
KvlH264HPDecStat MapStatus(int32_t status) {
  switch (status) {
    case 0:
    case kStatusNewPicture:
    case kStatusSliceAdded:
      return KVL_H264HPDEC_OK;
    case kStatusNoMemory:
      return KVL_H264HPDEC_E_DEAD;
    case kStatusPartitioning:
      return KVL_H264HPDEC_E_UNSUPPORTED;
    case kStatusUnusableSet:
      return KVL_H264HPDEC_E_PARAMETER_SET;
    case kStatusDamaged:
      return KVL_H264HPDEC_E_DAMAGED;
    case kStatusWorkerFour:
      return KVL_H264HPDEC_E_WORKER_FOUR;
    default:
      return KVL_H264HPDEC_E_FAIL;
  }
}

// A worker error replaces the result of the call, even when that is already an error.
KvlH264HPDecStat WorkerStatus(int32_t ws, KvlH264HPDecStat result) {
  if (ws == 0) return result;
  return ws == -1 ? KVL_H264HPDEC_E_DEAD : KVL_H264HPDEC_E_WORKER;
}

int32_t ReadyCount(KvlH264HPDecHandle& h) {
  if (!h.dispatch || !h.dispatch->context) return 0;
  DecoderContext& ctx = *h.dispatch->context;
  if (!ctx.pictures) return 0;
  return GetOutputSize(ctx, Pics(ctx).outputList);
}

StorablePicture* Head(KvlH264HPDecHandle& h) {
  if (!h.dispatch || !h.dispatch->context) return nullptr;
  DecoderContext& ctx = *h.dispatch->context;
  if (!ctx.pictures) return nullptr;
  return GetHeadPicture(ctx, Pics(ctx).outputList);
}

// True only for one exact form of the message: arrangement type 3 (side by side) with
// interpretation 1 (frame 0 is the left view) and all other tested fields zero. A repetition
// period of 1, for example, already gives false.
bool SideBySide(const StorablePicture& p) {
  if (!p.framePackingPresent) return false;
  const FramePackingValues& f = p.framePacking;
  return f.frame_packing_arrangement_id == 0 && f.frame_packing_arrangement_cancel_flag == 0 &&
         f.frame_packing_arrangement_type == 3 && f.quincunx_sampling_flag == 0 &&
         f.content_interpretation_type == 1 && f.spatial_flipping_flag == 0 &&
         f.frame0_flipped_flag == 0 && f.field_views_flag == 0 &&
         f.current_frame_is_frame0_flag == 0 && f.frame0_self_contained_flag == 0 &&
         f.frame1_self_contained_flag == 0 && f.frame0_grid_position_x == 0 &&
         f.frame0_grid_position_y == 0 && f.frame1_grid_position_x == 0 &&
         f.frame1_grid_position_y == 0 && f.frame_packing_arrangement_reserved_byte == 0 &&
         f.frame_packing_arrangement_repetition_period == 0 &&
         f.frame_packing_arrangement_extension_flag == 0;
}

void Describe(KvlH264HPDecHandle& h, const StorablePicture& p, KvlH264HPDecPictureInfo& info) {
  const PictureDescription d = DescribePicture(p);
  // Cleared first, so that what is not filled below, such as the chroma planes of a monochrome
  // picture, reads as null or 0.
  info = KvlH264HPDecPictureInfo{};
  info.aud_count = d.aud_count;
  info.chroma_format_idc = d.chroma_format_idc;
  const ImageView* v = p.image;
  if (v && v->y) {
    const int32_t left = d.crop_left, right = d.crop_right, top = d.crop_top,
                  bottom = d.crop_bottom;
    // The planes point into the decoder's own image, moved past the cropped rows and columns. With
    // 1088 rows and a bottom crop of 8, y_height is 1080.
    info.y_plane = v->y + ptrdiff_t(top) * v->yPitch + left;
    info.y_width = v->yWidth - left - right;
    info.y_height = v->yHeight - top - bottom;
    info.y_stride = v->yPitch;
    if (d.chroma_format_idc != 0 && v->cb && v->cr) {
      // The crop is in luma samples and is halved for 4:2:0 chroma: 544 rows with a bottom crop of
      // 8 leave 540.
      info.u_plane = v->cb + ptrdiff_t(top / 2) * v->cbPitch + left / 2;
      info.v_plane = v->cr + ptrdiff_t(top / 2) * v->crPitch + left / 2;
      info.u_width = info.v_width = v->cbWidth - (left + right) / 2;
      info.u_height = info.v_height = v->cbHeight - (top + bottom) / 2;
      info.u_stride = v->cbPitch;
      info.v_stride = v->crPitch;
    }
    info.pan_scan_top = d.pan_scan_top;
    info.pan_scan_bottom = d.pan_scan_bottom;
    info.pan_scan_left = d.pan_scan_left;
    info.pan_scan_right = d.pan_scan_right;
    info.is_skipped = d.is_skipped;
    info.is_broken = d.is_broken;
  } else {
    // Without an image the planes stay null, and both flags tell the caller not to expect samples.
    info.is_skipped = info.is_broken = 1;
  }
  info.aspect_x = d.aspect_x;
  info.aspect_y = d.aspect_y;
  if (d.timing_valid) {
    info.timing_valid = 1;
    info.num_units_in_tick = d.num_units_in_tick;
    info.time_scale = d.time_scale;
    // The clock advances only for pictures with valid timing; for the others the delta stays 0.
    info.output_tick_delta = h.clock.Advance(p);
  }
  info.idr_flag = d.idr_flag;
  info.frame_poc = d.frame_poc;
  info.frame_structure = d.frame_structure;
  info.first_field_type = d.first_field_type;
  info.second_field_type = d.second_field_type;
  info.side_by_side = SideBySide(p) ? 1 : 0;
  info.view_count = p.mvc.mvcPresent ? std::max(1, p.mvc.viewCount) : 1;
  if (p.mvc.mvcPresent) {
    info.view_order_index = p.mvc.view_order_index;
    info.priority_id = p.mvc.priority_id;
    info.view_id = p.mvc.view_id;
    info.temporal_id = p.mvc.temporal_id;
  }
}

}  // namespace

extern "C" {

KvlH264HPDecStat KvlH264HPDec_CreateHandle(KvlH264HPDecHandle** out) {
  if (!out) return KVL_H264HPDEC_E_ARG;
  *out = nullptr;
  auto* h = new (std::nothrow) KvlH264HPDecHandle;
  if (!h) return KVL_H264HPDEC_E_DEAD;
  // A half-built handle never reaches the caller: on each failure it is deleted and *out stays
  // null.
  if (!Rebuild(*h)) {
    delete h;
    return KVL_H264HPDEC_E_DEAD;
  }
  const KvlH264HPDecStat started = StartStatus(h->workerStatus);
  if (started != KVL_H264HPDEC_OK) {
    delete h;
    return started;
  }
  *out = h;
  return KVL_H264HPDEC_OK;
}

// A second exported spelling of the same function.
KvlH264HPDecStat KvlH264HPDec_CreateHanldle(KvlH264HPDecHandle** out) {
  return KvlH264HPDec_CreateHandle(out);
}

// Deleting null does nothing, so a null handle is accepted.
void KvlH264HPDec_DestroyHandle(KvlH264HPDecHandle* handle) { delete handle; }

KvlH264HPDecStat KvlH264HPDec_Decode(KvlH264HPDecHandle* h, const uint8_t* nal, int32_t length,
                                     int32_t* ready, int32_t skip_level) {
  if (!ready) return KVL_H264HPDEC_E_ARG;
  *ready = 0;
  if (!h || !nal || length <= 0) return KVL_H264HPDEC_E_ARG;
  // Tested before dead, so a handle that is both reports the drain.
  if (h->flushPending) return KVL_H264HPDEC_E_DRAINING;
  if (h->dead) return KVL_H264HPDEC_E_DEAD;
  DispatchHandle& d = *h->dispatch;
  // Levels 1 to 4 pass; any other value, such as 5 or -1, means 0.
  d.context->skipLevel = skip_level >= 1 && skip_level <= 4 ? skip_level : 0;
  // Copied on each call, which is how a change made by SetBehaviors reaches the context.
  d.context->deblockingMode = h->behaviors.deblocking_mode;
  int32_t status = 0;
  int32_t ws = 0;
  // No exception may cross the C interface; whatever is thrown marks the dispatch dead, and the
  // handle with it below.
  try {
    ws = ProcessNALU(d, nal, static_cast<uint32_t>(length), &status);
    *ready = ReadyCount(*h);
  } catch (...) {
    status = kStatusNoMemory;
    d.dead = 1;
  }
  KvlH264HPDecStat result = WorkerStatus(ws, MapStatus(status));
  if (d.dead) h->dead = 1;
  // Death outranks both the mapped status and the worker status.
  if (h->dead) result = KVL_H264HPDEC_E_DEAD;
  return result;
}

// Mode 0 waits for one picture per call and is repeated, with Lock and Unlock between, until the
// list is empty; mode 1 waits for all pictures in flight and ends the drain at once.
KvlH264HPDecStat KvlH264HPDec_FinishDecode(KvlH264HPDecHandle* h, uint32_t mode, int32_t* ready) {
  if (!h) return KVL_H264HPDEC_E_ARG;
  if (h->dead) return KVL_H264HPDEC_E_DEAD;
  if (!ready) return KVL_H264HPDEC_E_ARG;
  *ready = 0;
  if (mode > 1) return KVL_H264HPDEC_E_ARG;
  DispatchHandle& d = *h->dispatch;
  int32_t status = 0;
  int32_t ws = 0;
  try {
    // The end of the stream is processed once per drain; repeated calls with mode 0 skip it.
    if (!h->flushPending) {
      ws = ProcessEOS(d, &status);
      h->flushPending = 1;
    }
    DecoderContext& ctx = *d.context;
    if (mode == 0) {
      // The head of the list once it is reconstructed; the drain ends when
      // the list is empty.
      int32_t failed = 0;
      // A false return ends the drain, and Decode takes input again.
      if (ctx.pictures && !WaitHeadPicture(Pics(ctx).outputList, &failed)) h->flushPending = 0;
      if (failed) d.dead = 1;
    } else {
      if (!WaitPicturesInFlight(ctx)) {
        if (status == 0) status = kStatusOther;
      }
      h->flushPending = 0;
    }
    // Errors that workers left while the stream ended.
    int32_t late = 0;
    const int32_t lateWs = TakeWorkerReports(d, &late);
    // The first error wins: late reports fill in only where nothing was recorded before.
    if (ws == 0) ws = lateWs;
    if (status == 0) status = late;
    *ready = ReadyCount(*h);
  } catch (...) {
    status = kStatusNoMemory;
    d.dead = 1;
  }
  if (status == -3 || status == -1) status = kStatusOther;
  // Unlike in Decode, lack of memory maps to E_FAIL here; it becomes E_DEAD only if the dispatch
  // died too.
  KvlH264HPDecStat result = status == kStatusNoMemory ? KVL_H264HPDEC_E_FAIL : MapStatus(status);
  result = WorkerStatus(ws, result);
  if (d.dead) h->dead = 1;
  if (h->dead) result = KVL_H264HPDEC_E_DEAD;
  return result;
}

KvlH264HPDecStat KvlH264HPDec_Lock(KvlH264HPDecHandle* h, KvlH264HPDecPictureInfo* info) {
  if (!h || !info) return KVL_H264HPDEC_E_ARG;
  if (h->dead) return KVL_H264HPDEC_E_DEAD;
  StorablePicture* head = Head(*h);
  if (!head) return KVL_H264HPDEC_E_NOT_READY;
  // The head stays in the list, so its planes are to be used before Unlock, which removes it.
  Describe(*h, *head, *info);
  h->locked = 1;
  return KVL_H264HPDEC_OK;
}

KvlH264HPDecStat KvlH264HPDec_Unlock(KvlH264HPDecHandle* h) {
  if (!h) return KVL_H264HPDEC_E_ARG;
  if (h->dead) return KVL_H264HPDEC_E_DEAD;
  if (!h->locked) return KVL_H264HPDEC_E_NOT_LOCKED;
  DecoderContext& ctx = *h->dispatch->context;
  // If the removal fails, locked stays set and Unlock can be called again.
  if (!ctx.pictures || !RemoveHeadPicture(ctx, Pics(ctx).outputList)) return KVL_H264HPDEC_E_FAIL;
  h->locked = 0;
  return KVL_H264HPDEC_OK;
}

KvlH264HPDecStat KvlH264HPDec_Clear(KvlH264HPDecHandle* h) {
  if (!h) return KVL_H264HPDEC_E_ARG;
  // Drops all pictures, locked ones included, so plane pointers from an earlier Lock must not be
  // used afterwards.
  if (!Rebuild(*h)) {
    h->dead = 1;
    return KVL_H264HPDEC_E_DEAD;
  }
  return StartStatus(h->workerStatus);
}

KvlH264HPDecStat KvlH264HPDec_GetDecoderType(KvlH264HPDecHandle* h, int32_t* type) {
  if (!h || !type) return KVL_H264HPDEC_E_ARG;
  if (h->dead) return KVL_H264HPDEC_E_DEAD;
  *type = h->decoderType;
  return KVL_H264HPDEC_OK;
}

KvlH264HPDecStat KvlH264HPDec_SetDecoderType(KvlH264HPDecHandle* h, int32_t type) {
  if (!h) return KVL_H264HPDEC_E_ARG;
  if (h->dead) return KVL_H264HPDEC_E_DEAD;
  h->decoderType = type != 0 ? 1 : 0;
  // Written to the live context for now and to the handle for the next Rebuild.
  h->dispatch->context->decoderType = h->decoderType;
  return KVL_H264HPDEC_OK;
}

KvlH264HPDecStat KvlH264HPDec_SetBehaviors(KvlH264HPDecHandle* h, KvlH264HPDecBehaviors b) {
  if (!h) return KVL_H264HPDEC_E_ARG;
  if (h->dead) return KVL_H264HPDEC_E_DEAD;
  // The two fields are checked separately: a valid one is stored even when the other is out of
  // range and the call returns 1.
  KvlH264HPDecStat result = KVL_H264HPDEC_OK;
  if (b.deblocking_mode >= 0 && b.deblocking_mode <= 2) {
    h->behaviors.deblocking_mode = b.deblocking_mode;
  } else {
    result = 1;
  }
  if (b.reserved_behavior >= 0 && b.reserved_behavior <= 2) {
    h->behaviors.reserved_behavior = b.reserved_behavior;
  } else {
    result = 1;
  }
  return result;
}

KvlH264HPDecStat KvlH264HPDec_GetBehaviors(KvlH264HPDecHandle* h, KvlH264HPDecBehaviors* out) {
  if (!h || !out) return KVL_H264HPDEC_E_ARG;
  if (h->dead) return KVL_H264HPDEC_E_DEAD;
  *out = h->behaviors;
  return KVL_H264HPDEC_OK;
}

}  // extern "C"
