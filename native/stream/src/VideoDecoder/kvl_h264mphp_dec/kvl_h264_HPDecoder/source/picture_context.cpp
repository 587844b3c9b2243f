/*
 * Holds together the picture side of a decoder: it creates the shared state on first use, fits
 * pools and images to the frame size, controls the workers, completes pictures and builds the
 * reference lists of a slice. Nearly everything reaches that state through Pics. A change of frame
 * size first waits for pictures in flight, then empties the output list and the decoded picture
 * buffer, and only then replaces the pools. The workspace mutex covers picture buffers and decode
 * parameters. Failures on the parsing side go through RaiseError, while those met when completing
 * a picture are left in workerError.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"

namespace kvl_h264hp {

// Deleting needs the complete type, which is known here, so that the destructor below runs.
void PictureContextDeleter::operator()(PictureContext* p) const { delete p; }

PictureContext::~PictureContext() {
  // Workers first: they use everything below.
  pool.reset();
  // Everything the context made goes with it: pooled pictures, pictures still
  // listed for output (they may have left their pools), slots and pools.
  std::set<StorablePicture*> pictures;
  if (pictureManager) {
    for (PicturePool& pool : pictureManager->pools)
      pictures.insert(pool.pictures.begin(), pool.pictures.end());
  }
  // Pooled pictures were already collected above, so only those that left their pool are added.
  // The set keeps a picture once even if it is reached both directly and as a field of its frame.
  for (StorablePicture* p : outputList.pictures) {
    for (StorablePicture* q : {p, p->topField, p->bottomField}) {
      if (q && !q->pooled) pictures.insert(q);
    }
  }
  // Deleting starts only after collecting ends, because the walk above reads the field pointers of
  // listed pictures.
  for (StorablePicture* p : pictures) {
    KVLDSL_SEMAPHORE_Delete(p->reconstructSemaphore);
    delete p;
  }
  // The pools and managers are owned members; the pictures' images go with
  // the image manager.
}

PictureContext& Pics(DecoderContext& ctx) {
  if (!ctx.pictures) {
    PictureContextPtr pc(new (std::nothrow) PictureContext());
    // The context is stored only after its mutexes prove valid, so a failure leaves ctx.pictures
    // null and a later call starts afresh.
    if (!pc || !pc->referenceCountMutex.valid() || !pc->reconstructedStateMutex.valid() ||
        !pc->pictureStateMutex.valid() || !pc->workspaceMutex.valid())
      RaiseError(&ctx.errorCode, kErrNoMemory);
    ctx.pictures = std::move(pc);
  }
  return *ctx.pictures;
}

int32_t StartPictureWorkers(DecoderContext& ctx, uint32_t workers) {
  PictureContext& pc = Pics(ctx);
  pc.pool = ThreadManager::AllocateThreadManager(workers, ctx);
  if (!pc.pool) return kErrNoMemory;
  // The count is read back from the pool and later sizes the workspaces: 4 workers give 9 picture
  // buffers and 8 decode parameter records. Those pools therefore have to be made after this call
  // to match it.
  pc.numWorkers = static_cast<int32_t>(pc.pool->NumWorkers());
  return pc.pool->StartThreads();
}

void StopPictureWorkers(DecoderContext& ctx) {
  if (ctx.pictures) ctx.pictures->pool.reset();
}

int32_t WaitPicturesInFlight(DecoderContext& ctx) {
  // Without workers nothing can be in flight, which counts as success; callers treat 0 as a worker
  // failure.
  if (!ctx.pictures || !ctx.pictures->pool) return 1;
  return ctx.pictures->pool->WaitProcessEnd();
}

int32_t PictureDriver::StartDecode(DecoderContext& ctx, StorablePicture* picture) {
  FinishPictureAtOnce(ctx, picture);
  return 0;
}

// Fills in values for a stream without view information. The view order index stays 0, so
// IsBaseView answers 1 for such a picture.
void PictureDriver::SetMvcInfo(DecoderContext&, StorablePicture* picture, int32_t) {
  picture->mvc = MvcValues();
  picture->mvc.inter_view_flag = 1;
}

int32_t PictureDriver::GetVOIdx(DecoderContext& ctx, int32_t view_id) {
  const SubsetSpsRecord* subset = ctx.activeSubsetSps;
  if (!subset) return -1;
  // Searches from the end, so a view id listed twice yields its higher index. An empty list skips
  // the loop and gives -1.
  for (size_t i = subset->view_id.size(); i-- > 0;) {
    if (subset->view_id[i] == view_id) return static_cast<int32_t>(i);
  }
  return -1;
}

// Without an active subset set, every picture is base view. With one, a matching first view id or
// order index 0 is enough; otherwise nonBaseView decides.
int32_t PictureDriver::IsBaseView(DecoderContext& ctx, const StorablePicture* picture) {
  const SubsetSpsRecord* subset = ctx.activeSubsetSps;
  if (!subset || subset->view_id.empty() || subset->view_id[0] == picture->mvc.view_id ||
      picture->mvc.view_order_index == 0)
    return 1;
  return picture->mvc.nonBaseView ? 0 : 1;
}

void FinishPictureAtOnce(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  PictureContext& pc = Pics(ctx);
  // A picture without an image is marked but still goes through all the steps below, so its permit
  // and workspaces are returned and nobody waits for it forever.
  if (!GetImageForPicture(pc.imageManager.get(), picture)) {
    SetPictureIsSkipped(ctx, picture);
    SetPictureIsBroken(ctx, picture);
    pc.workerError = kErrNoMemory;
  }
  {
    std::lock_guard<KvlMutex> lock(pc.workspaceMutex);
    if (picture->pictureBuffer)
      ReturnPictureBuffer(ctx, pc.pictureBuffers.get(), picture->pictureBuffer);
    if (picture->decodeParam) ReturnDecodeParam(pc.decodeParams.get(), picture->decodeParam);
    // The pointers are cleared under the same lock, so the workspaces cannot be returned a second
    // time.
    picture->pictureBuffer = nullptr;
    picture->decodeParam = nullptr;
  }
  {
    // SetPictureIsSkipped and SetPictureIsBroken take this mutex themselves, which is why they are
    // called before this block. SetPictureReconstructed takes the reconstructed state mutex inside
    // it; keep that order of locking.
    std::lock_guard<KvlMutex> lock(pc.pictureStateMutex);
    if (picture->structure == kFrame) {
      // Fields split out of the frame for referencing share its image.
      for (StorablePicture* f : {picture->topField, picture->bottomField}) {
        if (!f || !f->codedAsFrame) continue;
        if (!GetImageForPicture(pc.imageManager.get(), f)) pc.workerError = kErrNoMemory;
        SetPictureReconstructed(ctx, f);
      }
      SetPictureReconstructed(ctx, picture);
    } else {
      SetPictureReconstructed(ctx, picture);
      StorablePicture* frame = picture->frame;
      StorablePicture* other = nullptr;
      if (frame) other = picture->structure == kTopField ? frame->bottomField : frame->topField;
      // A frame made of two fields is complete only with its second field. The first to finish
      // finds the other not reconstructed and does nothing; the second completes the frame.
      // Holding the state mutex throughout keeps two fields that finish together from interleaving
      // here.
      if (frame && other && !frame->codedAsFrame && IsPictureReconstructed(ctx, other)) {
        if (!GetImageForPicture(pc.imageManager.get(), frame)) pc.workerError = kErrNoMemory;
        SetPictureReconstructed(ctx, frame);
      }
    }
  }
  // The reference taken when the picture was made.
  ReleaseStorablePicture(ctx, picture);
}

void EnsurePictureMemory(DecoderContext& ctx, int32_t widthInMbs, int32_t heightInMbs) {
  PictureContext& pc = Pics(ctx);
  if (!pc.imageManager.get()) {
    pc.imageManager = AllocateImageBufferManger();
    if (!pc.imageManager.get()) RaiseError(&ctx.errorCode, kErrNoMemory);
  }
  // Both the pool and the images must match: 120 x 68 macroblocks require images of 1920 x 1088.
  // If either differs, both are set up again.
  if (pc.pictureManager && IsSameSizePicture(pc.pictureManager.get(), widthInMbs, heightInMbs) &&
      IsSameSizeImage(pc.imageManager.get(), widthInMbs * 16, heightInMbs * 16))
    return;
  // Nothing may keep a pooled picture of the old size but the output list.
  if (!WaitPicturesInFlight(ctx)) RaiseError(&ctx.errorCode, kErrWorker);
  clear_out_buffer(ctx);
  // The slots and the reference lists must let go of their pictures before FreePictureManager
  // deletes the records, or they would point to freed memory.
  for (uint32_t i = 0; i < pc.dpb.usedSize && i < pc.dpb.slots.size(); ++i)
    clear_frame_store(ctx, pc.dpb.slots[i].get());
  pc.dpb.usedSize = 0;
  pc.dpb.lastSlot = nullptr;
  update_ref_list(pc.dpb, pc.dpb.refView);
  update_ltref_list(pc.dpb, pc.dpb.refView);
  {
    std::lock_guard<KvlMutex> lock(pc.workspaceMutex);
    pc.decodeParams.reset();
  }
  FreePictureManager(ctx, pc.pictureManager);
  pc.pictureManager = AllocatePictureManager(widthInMbs, heightInMbs);
  if (!pc.pictureManager || !SetImageSize(pc.imageManager.get(), widthInMbs * 16, heightInMbs * 16))
    RaiseError(&ctx.errorCode, kErrNoMemory);
}

PictureBuffer* TakePictureBuffer(DecoderContext& ctx) {
  PictureContext& pc = Pics(ctx);
  std::lock_guard<KvlMutex> lock(pc.workspaceMutex);
  // Made on first use, so the number of workers known at this moment fixes its size.
  if (!pc.pictureBuffers.get()) pc.pictureBuffers = AllocatePictureBufferManager(pc.numWorkers + 5);
  PictureBuffer* b = GetPictureBuffer(pc.pictureBuffers.get());
  if (!b) RaiseError(&ctx.errorCode, kErrNoMemory);
  return b;
}

void EnsureDecodeParams(DecoderContext& ctx, int32_t widthInMbs, int32_t heightInMbs) {
  PictureContext& pc = Pics(ctx);
  {
    // The lock ends before the wait further down, because finishing a picture takes the same mutex
    // and could not proceed while it was held.
    std::lock_guard<KvlMutex> lock(pc.workspaceMutex);
    if (!IsNeedReallocDecodeParam(pc.decodeParams.get(), widthInMbs, heightInMbs)) return;
  }
  std::unique_ptr<DecodeParamPool> spare = std::move(pc.spareDecodeParams);
  // The spare pool is adopted only if no current pool exists and the size matches exactly.
  // Otherwise it is freed, since it has already been moved out of the context.
  if (!pc.decodeParams && spare && spare->widthInMbs == widthInMbs &&
      spare->heightInMbs == heightInMbs) {
    std::lock_guard<KvlMutex> lock(pc.workspaceMutex);
    pc.decodeParams = std::move(spare);
    return;
  }
  spare.reset();
  // Workers may hold records of the old size.
  if (!WaitPicturesInFlight(ctx)) RaiseError(&ctx.errorCode, kErrWorker);
  std::lock_guard<KvlMutex> lock(pc.workspaceMutex);
  // The old pool goes first, so the two are not held in memory together.
  pc.decodeParams.reset();
  pc.decodeParams = AllocateDecodeParamManager(widthInMbs, heightInMbs, pc.numWorkers + 4);
  if (!pc.decodeParams.get()) RaiseError(&ctx.errorCode, kErrNoMemory);
}

std::unique_ptr<DecodeParamPool> TakeIdleDecodeParams(DecoderContext& ctx) {
  // Gives nothing while workers exist, since they may still use the records; call
  // StopPictureWorkers first.
  if (!ctx.pictures || ctx.pictures->pool) return nullptr;
  std::lock_guard<KvlMutex> lock(ctx.pictures->workspaceMutex);
  std::unique_ptr<DecodeParamPool> pool = std::move(ctx.pictures->decodeParams);
  if (pool) {
    // With no workers left, all records are marked free so that the next owner can use the whole
    // pool.
    std::fill(pool->inUse.begin(), pool->inUse.end(), 0);
    pool->used = 0;
  }
  return pool;
}

void BuildSliceRefLists(DecoderContext& ctx, StorablePicture* current, RefListSet& refs) {
  PictureContext& pc = Pics(ctx);
  const CurrentSlice& s = ctx.slice;
  // Slice type 1 uses two lists, type 0 one, and other types none, in which case the count checks
  // and reordering are skipped.
  const int32_t lists = s.slice_type == 1 ? 2 : s.slice_type == 0 ? 1 : 0;
  // num_ref_idx_lX_active_minus1 is at most 15 in frame slices and 31 in field
  // slices; MBAFF field lists of a frame slice thus hold at most 32 entries.
  const int32_t limit = current->structure == kFrame ? kMaxRefListSize / 2 : kMaxRefListSize;
  for (int32_t l = 0; l < lists; ++l) {
    // Checked before the count serves as an index: 0 would make the n - 1 below negative, and a
    // count over the limit would reach past the room meant for the list.
    if (s.num_ref_idx_active[l] < 1 || s.num_ref_idx_active[l] > limit)
      RaiseError(&ctx.errorCode, kErrMalformed);
  }
  update_pic_num(ctx, current, pc.dpb);
  init_lists(ctx, current, s.nal_unit_type, refs);
  for (int32_t l = 0; l < kNumRefLists; ++l) {
    for (int32_t i = 0; i < refs.size[l]; ++i) {
      if (!refs.list[l][i]) RaiseError(&ctx.errorCode, kErrMalformed);
    }
  }
  for (int32_t l = 0; l < lists; ++l) {
    // Reordering works on the initial lists, so it has to follow init_lists. Slices of
    // nal_unit_type 20 go to the variant for several views.
    if (s.ref_pic_list_modification_flag[l]) {
      if (s.nal_unit_type == 20) {
        reorder_ref_pic_list_mvc(ctx, current, refs, l);
      } else {
        reorder_ref_pic_list(ctx, current, refs, l);
      }
    }
    const int32_t n = s.num_ref_idx_active[l];
    // Looks at the last active entry, index 2 for three active references, before the list takes
    // its final size.
    if (!refs.list[l][n - 1]) RaiseError(&ctx.errorCode, kErrMalformed);
    refs.size[l] = n;
  }
  // Follows the loop above because the lists for MBAFF must see the reordered entries and final
  // sizes.
  if (current->structure == kFrame) init_mbaff_lists(ctx, current, refs);
  // Runs last so that the flags also cover what init_mbaff_lists added. Empty entries get 0.
  for (int32_t l = 0; l < kNumRefLists; ++l) {
    for (int32_t i = 0; i < kRefListEntries; ++i) {
      const StorablePicture* p = refs.list[l][i];
      refs.isLongTerm[l][i] = p && p->isLongTerm ? 1 : 0;
    }
  }
}

void PictureSideHooks::FlushDpb(DecoderContext& ctx) {
  flush_dpb(ctx, -1);
  FixOutputOrder(Pics(ctx).outputList, -1, 1);
}

void PictureSideHooks::InitDpb(DecoderContext& ctx, const SpsRecord& sps) { init_dpb(ctx, sps); }

void PictureSideHooks::ResetDpbSize(DecoderContext& ctx, const SpsRecord& sps) {
  reset_dpb_size(ctx, Pics(ctx).dpb, sps);
}

// Unlike FlushDpb, this calls neither flush_dpb nor FixOutputOrder; it clears the buffer and then
// the output list.
void PictureSideHooks::DiscardDpb(DecoderContext& ctx) {
  clear_dpb(ctx, Pics(ctx).dpb);
  clear_out_buffer(ctx);
}

void PictureSideHooks::EnsurePictureMemory(DecoderContext& ctx, int32_t widthInMbs,
                                           int32_t heightInMbs) {
  // The qualified name selects the free function. Unqualified, the call would find this method
  // itself and recurse without end.
  kvl_h264hp::EnsurePictureMemory(ctx, widthInMbs, heightInMbs);
}

}  // namespace kvl_h264hp
