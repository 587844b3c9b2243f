/*
 * Feeds NAL units one at a time into the decoder and reports a status for each. ProcessNALU
 * unpacks a unit and DecodeNalu acts on its type; ProcessSlice parses a slice and adds it to the
 * current picture, first finishing the previous picture when a new one begins. A finished picture
 * is stored in the DPB and then handed to the driver, which decodes it on the worker pool or at
 * once. Failures travel as DecodeError up to DecodeNalu or EndOfStream, where they become status
 * codes, while errors from workers wait in the picture context until they are folded into a later
 * status.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decode_controller.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/header.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parset.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_decode.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/sei.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_nalul_manager.h"

namespace kvl_h264hp {

namespace {

// The picture side's seam, filled in by the dispatch: the decode task's reading
// of the slice headers, slice buffers back to their pool when the picture is
// handed over, and the MVC helpers.
class DispatchDriver : public PictureDriver {
 public:
  int32_t StartDecode(DecoderContext& ctx, StorablePicture* picture) override {
    if (!picture) return 0;
    PictureContext& pc = Pics(ctx);
    if (!pc.pool) {
      // Without a worker pool the picture is decoded before this call returns.
      DecodePictureInOrder(ctx, picture);
      return 0;
    }
    PrepareDecode(ctx, picture);
    const int32_t rc = pc.pool->StartDecode(picture);
    if (rc == kErrNoMemory) {
      // Not queued: completed here, so that nothing waits for it.
      SetPictureIsBroken(ctx, picture);
      ReturnPictureSlices(ctx, picture);
      FinishPictureAtOnce(ctx, picture);
    }
    return rc;
  }
  void SetMvcInfo(DecoderContext& ctx, StorablePicture* picture, int32_t nal_unit_type) override {
    set_mvc_info(ctx, picture, nal_unit_type);
  }
  int32_t GetVOIdx(DecoderContext& ctx, int32_t view_id) override {
    return kvl_h264hp::GetVOIdx(ctx, view_id, 0);
  }
  int32_t IsBaseView(DecoderContext& ctx, const StorablePicture* picture) override {
    return kvl_h264hp::IsBaseView(picture, ctx.activeSubsetSps);
  }
};

// Lets the picture side close the current picture without knowing the dispatch; the 0 says that no
// slice caused it, so the MVC lookup is skipped.
class DispatchHooks : public PictureSideHooks {
 public:
  void ClosePictureInProgress(DecoderContext& ctx) override { FinishCurrentPicture(ctx, 0); }
};

// One driver and one hooks object serve every context. They add no fields of their own and live as
// long as the program, so contexts may keep plain pointers to them.
DispatchDriver dispatchDriver;
DispatchHooks dispatchHooks;

// Turns a failed start into a raised error. AbandonCurrentPicture calls the driver directly
// instead, because it already runs as error clean-up and merges the code itself.
void StartDecode(DecoderContext& ctx, StorablePicture* picture) {
  const int32_t rc = Pics(ctx).driver->StartDecode(ctx, picture);
  if (rc != 0) RaiseError(&ctx.errorCode, rc);
}

int32_t StatusOfError(int32_t code) {
  if (code == kErrMalformed) return kStatusDamaged;
  if (code == kErrNoMemory) return kStatusNoMemory;
  return kStatusOther;
}

// A pending worker error replaces the status (unless memory ran out).
int32_t FoldWorkerError(DispatchHandle& handle, int32_t status) {
  if (handle.workerError != 0 && status != kStatusNoMemory) {
    switch (handle.workerError) {
      case kErrWorker:
        status = kStatusOther;
        break;
      case -4:
        status = kStatusWorkerFour;
        break;
      case kErrMalformed:
        status = kStatusDamaged;
        break;
      case kErrNoMemory:
        status = kStatusNoMemory;
        break;
      // An unlisted code leaves the status as it is, but is still cleared below.
      default:
        break;
    }
  }
  // Cleared even when the status stays at out of memory, so that a worker error is not folded
  // twice.
  handle.workerError = 0;
  return status;
}

// What the picture side left for the handle: a worker status (a dummy field it
// could not keep) and a worker error (a slice that could not be decoded, or no
// image memory, which makes the handle unusable).
void TakePictureSideStatus(DispatchHandle& handle) {
  DecoderContext& ctx = *handle.context;
  if (!ctx.pictures) return;
  PictureContext& pc = Pics(ctx);
  // The exchange reads and clears in one step, so a report that a worker posts at the same moment
  // is either taken now or left for the next call, not lost.
  const int32_t status = pc.workerStatus.exchange(0);
  if (status != 0 && handle.workerStatus == 0) handle.workerStatus = status;
  const int32_t error = pc.workerError.exchange(0);
  if (error != 0) {
    // Checked before the test for an earlier error, so running out of memory marks the handle dead
    // even when another error is already pending.
    if (error == kErrNoMemory) handle.dead = 1;
    if (handle.workerError == 0) handle.workerError = error;
  }
}

// Clean-up after an error: the picture in parsing is abandoned (or, when it
// already completes a pair in the DPB, handed over as it is).
void AbandonCurrentPicture(DecoderContext& ctx) {
  StorablePicture* pic = ctx.currentPicture;
  if (!pic) return;
  // Cleared first, so that a throw during the clean-up cannot leave the context pointing at a
  // picture already given up.
  ctx.currentPicture = nullptr;
  if (pic->completesPair) {
    const int32_t rc = Pics(ctx).driver->StartDecode(ctx, pic);
    // A more serious code already recorded is kept; only no error or a malformed stream gives way
    // to the driver's result. DecodeNalu reads the code back after this call.
    if (rc != 0 && (ctx.errorCode == 0 || ctx.errorCode == kErrMalformed)) ctx.errorCode = rc;
    return;
  }
  CancelDecode(ctx, pic);
}

}  // namespace

DispatchHandle::DispatchHandle() = default;

DispatchHandle::~DispatchHandle() { Retire(); }

// The picture in parsing was not handed to the driver yet, so it is cancelled here before the
// workers stop. Errors are swallowed because the destructor calls this, and an exception leaving a
// destructor ends the program.
void DispatchHandle::Retire() {
  if (context && context->currentPicture) {
    StorablePicture* pic = context->currentPicture;
    context->currentPicture = nullptr;
    try {
      CancelDecode(*context, pic);
    } catch (const DecodeError&) {
    }
  }
  if (context) StopPictureWorkers(*context);
}

// Runs before every unit and at end of stream. The slice buffer manager is made only once; the
// later calls just set the same pointers again. It can raise, so callers invoke it inside their
// try block.
void InitDispatch(DecoderContext& ctx) {
  if (!ctx.sliceNalus) {
    ctx.sliceNalus.reset(AllocateSliceNALUManager());
    if (!ctx.sliceNalus) RaiseError(&ctx.errorCode, kErrNoMemory);
  }
  ctx.hooks = &dispatchHooks;
  Pics(ctx).driver = &dispatchDriver;
}

void ReturnPictureSlices(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture || !picture->pictureBuffer) return;
  for (SliceRecord& s : picture->pictureBuffer->slices)
    if (s.nal) ReturnSliceNALU(ctx.sliceNalus.get(), s.nal);
}

// Gives up a picture that will not be decoded. It is marked broken and reconstructed before its
// resources are released.
void CancelDecode(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  PictureContext& pc = Pics(ctx);
  SetPictureIsBroken(ctx, picture);
  SetPictureReconstructed(ctx, picture);
  // Must come before the picture buffer is returned, since the slices are found through
  // picture->pictureBuffer.
  ReturnPictureSlices(ctx, picture);
  if (picture->pictureBuffer) {
    // The pool of picture buffers is changed only under the workspace mutex here.
    std::lock_guard<KvlMutex> lock(pc.workspaceMutex);
    ReturnPictureBuffer(ctx, pc.pictureBuffers.get(), picture->pictureBuffer);
    picture->pictureBuffer = nullptr;
  }
  // A frame's two field pictures are released before the frame, whose pointers lead to them.
  if (picture->structure == kFrame) {
    ReleaseStorablePicture(ctx, picture->topField);
    ReleaseStorablePicture(ctx, picture->bottomField);
  }
  ReleaseStorablePicture(ctx, picture);
}

// Completes the picture's MVC values and stores it in the DPB, but does not start decoding. Only
// ProcessSlice passes a nonzero fromSlice; the other callers have no slice header to look up
// parameter sets with.
void ProcessDecodePicture(DecoderContext& ctx, int32_t fromSlice) {
  StorablePicture* pic = ctx.currentPicture;
  if (!pic) return;
  MvcValues& m = pic->mvc;
  bool mvc = m.mvcPresent != 0;
  if (!mvc && fromSlice && ctx.mvc.present) {
    m.mvcPresent = 1;
    m.temporal_id = ctx.mvc.temporal_id;
    m.anchor_pic_flag = ctx.mvc.anchor_pic_flag;
    mvc = true;
  }
  if (mvc && fromSlice && !m.nonBaseView) {
    // The masks bound the table indexes to 0..255 and 0..31 whatever ids were parsed; entries not
    // marked valid are then rejected as malformed.
    const PpsRecord& pps = ctx.ppsTable[ctx.slice.pic_parameter_set_id & 255];
    if (!pps.valid) RaiseError(&ctx.errorCode, kErrMalformed);
    SubsetSpsRecord* subset = &ctx.subsetSpsTable[pps.seq_parameter_set_id & 31];
    if (!subset->subsetValid) RaiseError(&ctx.errorCode, kErrMalformed);
    SubsetSpsRecord* saved = ctx.activeSubsetSps;
    // The two lookups below receive only the context, so this picture's subset SPS is made the
    // active one for them and the previous one is put back afterwards.
    ctx.activeSubsetSps = subset;
    m.view_order_index = GetVOIdx(ctx, m.view_id, 0);
    m.viewCount = GetMaxViewNum(ctx);
    ctx.activeSubsetSps = saved;
  }
  store_picture_in_dpb(ctx, pic);
  ctx.currentPicture = nullptr;
  if (ctx.recoveryPoint.waiting) ctx.poc.lastRefFrameNum = 0;
}

// The local pointer is needed because ProcessDecodePicture clears ctx.currentPicture. Does nothing
// when no picture is open, so repeated delimiters do no harm.
void FinishCurrentPicture(DecoderContext& ctx, int32_t fromSlice) {
  StorablePicture* pic = ctx.currentPicture;
  if (!pic) return;
  ProcessDecodePicture(ctx, fromSlice);
  StartDecode(ctx, pic);
}

// Parses one slice and adds it to the current picture, opening a new picture first when needed.
// The result tells whether the slice joined the open picture, began a new one or named an unusable
// parameter set.
int32_t ProcessSlice(DispatchHandle& /*handle*/, DecoderContext& ctx, NalUnitRecord& nal,
                     const uint8_t* bytes, uint32_t length) {
  CurrentSlice& s = ctx.slice;
  const int32_t type = nal.nalUnitType;
  // Type 20 units carry the IDR property in their extension header; for the others only type 5 is
  // IDR.
  s.idrFlag = type == 20 ? !nal.non_idr_flag : type == 5;
  s.nal_unit_type = type;
  s.nal_ref_idc = nal.nalRefIdc;
  if (nal.hasMvcExtension) {
    ctx.mvc.present = 1;
    ctx.mvc.non_idr_flag = nal.non_idr_flag;
    ctx.mvc.priority_id = nal.priority_id;
    ctx.mvc.view_id = nal.view_id;
    ctx.mvc.temporal_id = nal.temporal_id;
    ctx.mvc.anchor_pic_flag = nal.anchor_pic_flag;
    ctx.mvc.inter_view_flag = nal.inter_view_flag;
    ctx.mvc.reserved_one_bit = nal.reserved_one_bit;
  } else {
    // Otherwise values from an earlier unit's extension would be applied to this slice.
    ctx.mvc.present = 0;
  }

  BitReader r;
  ConvertNALUtoBitstream(nal, r);
  r.errorCode = &ctx.errorCode;
  // The header is read in two parts because the first yields the parameter set id, and the syntax
  // of the rest depends on the parameter sets activated in between.
  FirstPartOfSliceHeader(ctx, r);
  if (!UseParameterSet(ctx, static_cast<uint32_t>(s.pic_parameter_set_id), nal))
    return kStatusUnusableSet;
  RestOfSliceHeader(ctx, r);

  int32_t result = kStatusSliceAdded;
  if (is_new_picture(ctx, ctx.oldSlice)) {
    // The old picture must be closed before init_picture opens the next one in ctx.currentPicture.
    FinishCurrentPicture(ctx, 1);
    init_picture(ctx, type);
    result = kStatusNewPicture;
  }
  StorablePicture* pic = ctx.currentPicture;

  auto record = std::unique_ptr<SliceRecord>(new (std::nothrow) SliceRecord());
  if (!record) RaiseError(&ctx.errorCode, kErrNoMemory);
  try {
    BuildSliceRefLists(ctx, pic, record->refs);
  } catch (const DecodeError& e) {
    // A stream entered at a recovery point lacks the references of the pictures
    // before it. They are not decoded or shown, but pass through the DPB so that
    // the pictures from the recovery point on find their references.
    const RecoveryPointState& rp = ctx.recoveryPoint;
    if (e.code != kErrMalformed || !pic->is_skipped || !rp.waiting || rp.synchronised) throw;
    ctx.errorCode = 0;
    record->refs = RefListSet();
  }
  CopyIsLongTerm(ctx, pic, *record);

  // The type only moves upwards: slices P, B, P leave the picture at kCodingHasB, as the last P
  // does not lower it.
  if (s.slice_type == 0 && pic->codingType != kCodingHasB) pic->codingType = kCodingHasP;
  if (s.slice_type == 1) pic->codingType = kCodingHasB;

  record->nal_unit_type = type;
  record->nal_ref_idc = s.nal_ref_idc;
  record->idrFlag = s.idrFlag;
  record->structure = s.structure;
  record->MbaffFrameFlag = s.MbaffFrameFlag;
  record->slice_type = s.slice_type;
  record->first_mb_in_slice = s.first_mb_in_slice;
  record->slice_qp_delta = s.slice_qp_delta;
  // With pic_init_qp_minus26 = -2 and slice_qp_delta = 3 the slice starts at QP 27.
  record->SliceQPY = 26 + ctx.activePps->pic_init_qp_minus26 + s.slice_qp_delta;
  record->disable_deblocking_filter_idc = s.disable_deblocking_filter_idc;
  record->num_ref_idx_active[0] = s.num_ref_idx_active[0];
  record->num_ref_idx_active[1] = s.num_ref_idx_active[1];
  // Every slice holds at least one macroblock, so a picture has no more slices
  // than macroblocks; more would only make the picture's memory grow.
  if (pic->pictureBuffer->slices.size() >= static_cast<size_t>(std::max(pic->numMbs, 1)))
    RaiseError(&ctx.errorCode, kErrMalformed);
  // Taken after the checks above, so an error raised by them leaves no slice buffer to give back.
  if (!GetSliceNALU(ctx.sliceNalus.get(), bytes, static_cast<int32_t>(length), &record->nal))
    RaiseError(&ctx.errorCode, kErrNoMemory);
  try {
    InsertSliceToPictureBuffer(ctx, pic->pictureBuffer, *record);
  } catch (const DecodeError&) {
    // The record did not reach the picture's slice list, so ReturnPictureSlices would not find
    // this buffer; it goes back here.
    ReturnSliceNALU(ctx.sliceNalus.get(), record->nal);
    throw;
  }

  ctx.recoveryPoint.received = 0;
  exit_slice(ctx);
  return result;
}

int32_t DecodeNalu(DispatchHandle& handle, NalUnitRecord& nal, const uint8_t* bytes,
                   uint32_t length) {
  // An end-of-stream unit is its header alone, so it is not dropped as empty.
  if (nal.payloadLength == 0 && nal.nalUnitType != 14 && nal.nalUnitType != 11) return 0;
  DecoderContext& ctx = *handle.context;
  // Each unit starts without an error, so that the handlers below do not report one from an
  // earlier unit.
  ctx.errorCode = 0;
  try {
    InitDispatch(ctx);
    switch (nal.nalUnitType) {
      case 1:
      case 5:
        return ProcessSlice(handle, ctx, nal, bytes, length);
      case 2:
      case 3:
      case 4:
        return kStatusPartitioning;
      case 6:
        // -2 (messages cut short) keeps what was read before and counts as success.
        return InterpretSEIMessage(ctx, nal.payload, nal.payloadLength) == -1 ? kStatusUnusableSet
                                                                              : 0;
      case 7:
        ProcessSPS(ctx, nal);
        return 0;
      case 8:
        ProcessPPS(ctx, nal);
        return 0;
      case 9:
        ++ctx.audCount;
        FinishCurrentPicture(ctx, 0);
        return 0;
      case 11:
        // The order matters: the open picture has to enter the DPB before the flush, and the
        // output order is settled once everything has been flushed.
        FinishCurrentPicture(ctx, 0);
        flush_dpb(ctx, -1);
        FixOutputOrder(Pics(ctx).outputList, -1, 1);
        return 0;
      case 14:
        if (!nal.hasMvcExtension) return kStatusDamaged;
        // A prefix unit is only remembered here; ProcessNALU offers it to the next unit through
        // ProcessPrevPrefix.
        ctx.prefix.pending = true;
        ctx.prefix.fields = nal;
        return 0;
      case 15:
        ProcessSubSPS(ctx, nal);
        return 0;
      case 20:
        if (!nal.hasMvcExtension) return 0;
        return ProcessSlice(handle, ctx, nal, bytes, length);
      default:
        return 0;
    }
  } catch (const DecodeError& e) {
    // The code recorded in the context takes precedence over the one carried by the exception.
    const int32_t code = ctx.errorCode != 0 ? ctx.errorCode : e.code;
    ctx.errorCode = code;
    try {
      AbandonCurrentPicture(ctx);
    } catch (const DecodeError&) {
      // The clean-up itself failed, so the picture is only detached and the next unit starts
      // without one.
      ctx.currentPicture = nullptr;
    }
    return StatusOfError(ctx.errorCode);
  } catch (const std::bad_alloc&) {
    ctx.errorCode = kErrNoMemory;
    try {
      AbandonCurrentPicture(ctx);
    } catch (const DecodeError&) {
      ctx.currentPicture = nullptr;
    }
    return kStatusNoMemory;
  }
}

// Gives two results: the unit's own status through the pointer, and as return value the pending
// worker status.
int32_t ProcessNALU(DispatchHandle& handle, const uint8_t* bytes, uint32_t length,
                    int32_t* status) {
  NalUnitRecord nal;
  if (!ConvertRBSPtoNALU(bytes, length, nal)) {
    *status = kStatusDamaged;
    return handle.workerStatus;
  }
  // Runs before DecodeNalu, which may store a new prefix, so a prefix applies to the unit after it
  // and not to itself.
  ProcessPrevPrefix(handle.context->prefix, nal);
  int32_t st = DecodeNalu(handle, nal, bytes, length);
  if (st == kStatusNoMemory) handle.dead = 1;
  // Collecting comes before folding: it moves a worker's error into the handle, where
  // FoldWorkerError picks it up. The other way round, the error would show one call later.
  TakePictureSideStatus(handle);
  st = FoldWorkerError(handle, st);
  *status = st;
  const int32_t ws = handle.workerStatus;
  handle.workerStatus = 0;
  return ws;
}

// Closes the last picture and empties the DPB. An error on the way skips the remaining steps and
// is returned as a status.
int32_t EndOfStream(DispatchHandle& handle) {
  DecoderContext& ctx = *handle.context;
  ctx.errorCode = 0;
  try {
    InitDispatch(ctx);
    if (ctx.currentPicture) {
      FinishCurrentPicture(ctx, 0);
    } else {
      handle.workerStatus = 0;
    }
    flush_dpb(ctx, -1);
    FixOutputOrder(Pics(ctx).outputList, -1, 1);
  } catch (const DecodeError& e) {
    return StatusOfError(ctx.errorCode != 0 ? ctx.errorCode : e.code);
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
  return 0;
}

// Fetches worker results without feeding a unit; the status starts from 0, so only a worker error
// can change it.
int32_t TakeWorkerReports(DispatchHandle& handle, int32_t* status) {
  TakePictureSideStatus(handle);
  *status = FoldWorkerError(handle, 0);
  const int32_t ws = handle.workerStatus;
  handle.workerStatus = 0;
  return ws;
}

// Follows the order of ProcessNALU: the stream is ended first, so that errors the picture side has
// posted by then are included.
int32_t ProcessEOS(DispatchHandle& handle, int32_t* status) {
  int32_t st = EndOfStream(handle);
  TakePictureSideStatus(handle);
  st = FoldWorkerError(handle, st);
  *status = st;
  const int32_t ws = handle.workerStatus;
  handle.workerStatus = 0;
  return ws;
}

}  // namespace kvl_h264hp
