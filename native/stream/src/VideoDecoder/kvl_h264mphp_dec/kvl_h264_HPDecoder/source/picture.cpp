/*
 * Hands out decoded picture records from four pools and takes them back when their last reference
 * goes. GetPicture reuses or makes a record, resets it and takes its semaphore permit;
 * SetPictureReconstructed gives the permit back, and ReleaseStorablePicture returns the record to
 * its pool at count 0. The reference count mutex covers pool slots and counts, while the skipped
 * and broken marks and the reconstructed state have a mutex each. A picture still listed for
 * output when its manager is freed leaves the pool and lives on until it is released.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"

#include <mutex>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/alloc_util.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"

namespace kvl_h264hp {

namespace {

bool HasSideArrays(int32_t pool) { return pool == kPoolDecodedField || pool == kPoolDecodedFrame; }

// Sizes follow from the pool: for a manager of 120 x 68 macroblocks, a field gets 34 macroblock
// rows and 68 * 8 = 544 lines, a frame 68 rows and 1088 lines. The semaphore starts with one
// permit, the idle state that GetPicture expects.
StorablePicture* alloc_storable_picture(const PictureManager& m, int32_t pool) {
  auto* p = new (std::nothrow) StorablePicture();
  if (!p) return nullptr;
  p->poolNumber = pool;
  p->widthInMbs = m.widthInMbs;
  const bool field = pool == kPoolDecodedField || pool == kPoolFieldView;
  p->heightInMbs = field ? m.heightInMbs / 2 : m.heightInMbs;
  p->numMbs = p->widthInMbs * p->heightInMbs;
  p->width = m.widthInMbs * 16;
  p->height = m.heightInMbs * (field ? 8 : 16);
  p->reconstructSemaphore = KVLDSL_SEMAPHORE_Create(1);
  bool ok = p->reconstructSemaphore != nullptr;
  if (ok && HasSideArrays(pool)) {
    // alloc_picture_workspace
    ok = AllocateRefPicList(p->side, p->numMbs) && AllocateReferenceIndex(p->side, p->numMbs) &&
         AllocateMotionVectors(p->side, p->numMbs);
  }
  if (!ok) {
    KVLDSL_SEMAPHORE_Delete(p->reconstructSemaphore);
    delete p;
    return nullptr;
  }
  return p;
}

// Clears a picture taken from its pool, keeping what belongs to the record.
void ResetPicture(StorablePicture* p) {
  // The side arrays are allocated only when the record is made, so they are moved out before the
  // record is overwritten and moved back after. Their contents are not cleared here and still hold
  // values of the previous use.
  PictureSideArrays side = std::move(p->side);
  const auto sem = p->reconstructSemaphore;
  const int32_t pool = p->poolNumber;
  const int32_t w = p->width, h = p->height, wm = p->widthInMbs, hm = p->heightInMbs;
  *p = StorablePicture();
  p->side = std::move(side);
  p->reconstructSemaphore = sem;
  p->poolNumber = pool;
  p->width = w;
  p->height = h;
  p->widthInMbs = wm;
  p->heightInMbs = hm;
  p->numMbs = wm * hm;
  // This first reference belongs to the caller of GetPicture, who must release it.
  p->referenceCount = 1;
  p->pooled = 1;
}

// Takes the first free slot and makes a new record only when all are in use. Entry i of inUse
// always describes entry i of pictures, so both vectors must grow together.
StorablePicture* get_unused_picture(PictureManager& m, int32_t poolNumber) {
  PicturePool& pool = m.pools[poolNumber];
  for (size_t i = 0; i < pool.pictures.size(); ++i) {
    if (!pool.inUse[i]) {
      pool.inUse[i] = 1;
      return pool.pictures[i];
    }
  }
  StorablePicture* p = alloc_storable_picture(m, poolNumber);
  if (!p) return nullptr;
  try {
    // Capacity goes 16, 32, 64 and so on, reserved in both vectors before either one grows.
    if (pool.pictures.size() == pool.pictures.capacity()) {
      const size_t cap = pool.pictures.empty() ? 16 : pool.pictures.size() * 2;
      pool.pictures.reserve(cap);
      pool.inUse.reserve(cap);
    }
    pool.pictures.push_back(p);
    pool.inUse.push_back(1);
  } catch (const std::bad_alloc&) {
    // An earlier call may have reserved pictures but failed on inUse. The reserve is then skipped
    // here, and the push to inUse can throw after pictures has already grown; the pop brings the
    // two back in step.
    if (pool.pictures.size() > pool.inUse.size()) pool.pictures.pop_back();
    KVLDSL_SEMAPHORE_Delete(p->reconstructSemaphore);
    delete p;
    return nullptr;
  }
  return p;
}

void ReturnPictureLocked(PictureContext& pc, PictureManager* manager, StorablePicture* picture) {
  // A picture that goes back without having been reconstructed still holds its permit. Without
  // this release the next GetPicture on the record would wait for a permit that nobody returns.
  if (!picture->permitReturned) {
    KVLDSL_SEMAPHORE_Release(picture->reconstructSemaphore);
    picture->permitReturned = 1;
  }
  ReturnImageForPicture(pc.imageManager.get(), picture);
  if (!manager) return;
  // The mask keeps the index within the four pools.
  PicturePool& pool = manager->pools[picture->poolNumber & 3];
  for (size_t i = 0; i < pool.pictures.size(); ++i) {
    if (pool.pictures[i] == picture) pool.inUse[i] = 0;
  }
}

void FreePicture(ImageBufferManager* images, StorablePicture* picture) {
  KVLDSL_SEMAPHORE_Delete(picture->reconstructSemaphore);
  ReturnImageForPicture(images, picture);
  delete picture;
}

}  // namespace

// Makes no pictures; the pools start empty and fill as GetPicture asks for them.
std::unique_ptr<PictureManager> AllocatePictureManager(int32_t widthInMbs, int32_t heightInMbs) {
  std::unique_ptr<PictureManager> m(new (std::nothrow) PictureManager());
  if (!m) return nullptr;
  m->widthInMbs = widthInMbs;
  m->heightInMbs = heightInMbs;
  return m;
}

void FreePictureManager(DecoderContext& ctx, std::unique_ptr<PictureManager>& manager) {
  if (!manager) return;
  PictureContext& pc = Pics(ctx);
  std::lock_guard<KvlMutex> lock(pc.referenceCountMutex);
  for (PicturePool& pool : manager->pools) {
    // clear_picture_array
    for (StorablePicture* p : pool.pictures) {
      // Clearing pooled makes the last ReleaseStorablePicture free the record instead of looking
      // for its slot in a manager that no longer holds it.
      if (p->inOutputList) {
        p->pooled = 0;
      } else {
        FreePicture(pc.imageManager.get(), p);
      }
    }
    pool.pictures.clear();
    pool.inUse.clear();
  }
  manager.reset();
}

int32_t IsSameSizePicture(const PictureManager* manager, int32_t widthInMbs, int32_t heightInMbs) {
  return manager && manager->widthInMbs == widthInMbs && manager->heightInMbs == heightInMbs;
}

StorablePicture* GetPicture(PictureManager* manager, DecoderContext& ctx, int32_t pool) {
  if (!manager || pool < 0 || pool > 3) return nullptr;
  PictureContext& pc = Pics(ctx);
  StorablePicture* p = nullptr;
  {
    std::lock_guard<KvlMutex> lock(pc.referenceCountMutex);
    p = get_unused_picture(*manager, pool);
    if (!p) return nullptr;
    ResetPicture(p);
  }
  // Waits without holding the reference count mutex, since a blocked wait would otherwise stop
  // every other thread from adding or releasing references. The slot is already marked in use, so
  // no other caller can get this record meanwhile.
  if (KVLDSL_SEMAPHORE_WaitOne(p->reconstructSemaphore) != 0) {
    std::lock_guard<KvlMutex> lock(pc.referenceCountMutex);
    // Keeps ReturnPictureLocked from releasing a permit that was never taken, which would leave
    // the semaphore with one too many.
    p->permitReturned = 1;  // nothing was taken
    ReturnPictureLocked(pc, manager, p);
    return nullptr;
  }
  return p;
}

void ReturnPicture(DecoderContext& ctx, PictureManager* manager, StorablePicture* picture) {
  if (!picture) return;
  ReturnPictureLocked(Pics(ctx), manager, picture);
}

int32_t AddRefToStorablePicture(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return 0;
  PictureContext& pc = Pics(ctx);
  std::lock_guard<KvlMutex> lock(pc.referenceCountMutex);
  // The check and the increment share one lock, so the count cannot fall to 0 between them and a
  // returned picture is not revived.
  if (picture->referenceCount <= 0) return 0;
  ++picture->referenceCount;
  return 1;
}

void ReleaseStorablePicture(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  PictureContext& pc = Pics(ctx);
  std::lock_guard<KvlMutex> lock(pc.referenceCountMutex);
  // A count already at 0 means the picture went back to its pool (and may be in
  // use again): nothing to drop.
  if (picture->referenceCount <= 0) return;
  if (--picture->referenceCount > 0) return;
  // A count of 2 drops to 1 and leaves above; a count of 1 reaches this point. A picture that has
  // left its pool but is still in the output list is kept, because the list still points to it.
  if (picture->pooled) {
    ReturnPictureLocked(pc, pc.pictureManager.get(), picture);
  } else if (!picture->inOutputList) {
    FreePicture(pc.imageManager.get(), picture);
  }
}

// Frees at once, without looking at the count or the pool. The caller must be the last user, and
// the picture must not sit in a pool, which would keep a dangling pointer.
void free_storable_picture(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  FreePicture(Pics(ctx).imageManager.get(), picture);
}

void SetPictureIsSkipped(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  std::lock_guard<KvlMutex> lock(Pics(ctx).pictureStateMutex);
  picture->is_skipped = 1;
  // A field passes the mark to its frame but not to the opposite field; a frame passes it to both
  // of its fields.
  if (picture->structure != kFrame) {
    if (picture->frame) picture->frame->is_skipped = 1;
  } else {
    if (picture->topField) picture->topField->is_skipped = 1;
    if (picture->bottomField) picture->bottomField->is_skipped = 1;
  }
}

void SetPictureIsBroken(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  std::lock_guard<KvlMutex> lock(Pics(ctx).pictureStateMutex);
  picture->is_broken = 1;
  // Spreads in the same way as the skipped mark, so a frame counts as broken as soon as one of its
  // fields is.
  if (picture->structure != kFrame) {
    if (picture->frame) picture->frame->is_broken = 1;
  } else {
    if (picture->topField) picture->topField->is_broken = 1;
    if (picture->bottomField) picture->bottomField->is_broken = 1;
  }
}

void SetPictureReconstructed(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return;
  std::lock_guard<KvlMutex> lock(Pics(ctx).reconstructedStateMutex);
  picture->reconstructed = 1;
  // permitReturned makes a repeated call harmless to the semaphore: the permit goes back once per
  // use of the picture.
  if (!picture->permitReturned) {
    KVLDSL_SEMAPHORE_Release(picture->reconstructSemaphore);
    picture->permitReturned = 1;
  }
}

int32_t IsPictureReconstructed(DecoderContext& ctx, StorablePicture* picture) {
  if (!picture) return 0;
  std::lock_guard<KvlMutex> lock(Pics(ctx).reconstructedStateMutex);
  return picture->reconstructed;
}

// One index per 8x8 block, four per macroblock and list: 8160 macroblocks need 32640 entries in
// each list. If the second list fails, the first is dropped too.
int32_t AllocateReferenceIndex(PictureSideArrays& side, int32_t numMbs) {
  if (!ResizeZeroed(side.refIdxArray[0], size_t(numMbs) * 4)) return 0;
  if (!ResizeZeroed(side.refIdxArray[1], size_t(numMbs) * 4)) {
    FreeRefenceIndex(side);
    return 0;
  }
  return 1;
}

// Sixteen 4x4 blocks with two components each make 32 values per macroblock, so 8160 macroblocks
// need 261120 per list.
int32_t AllocateMotionVectors(PictureSideArrays& side, int32_t numMbs) {
  if (!ResizeZeroed(side.mvArray[0], size_t(numMbs) * 32)) return 0;
  if (!ResizeZeroed(side.mvArray[1], size_t(numMbs) * 32)) {
    FreeMotionVectors(side);
    return 0;
  }
  return 1;
}

int32_t AllocateRefPicList(PictureSideArrays& side, int32_t numMbs) {
  if (!ResizeZeroed(side.refPicArray[0], size_t(numMbs) * 4)) return 0;
  if (!ResizeZeroed(side.refPicArray[1], size_t(numMbs) * 4) ||
      !ResizeZeroed(side.fieldDecoded, size_t(numMbs))) {
    FreeRefPicList(side);
    return 0;
  }
  return 1;
}

void FreeRefenceIndex(PictureSideArrays& side) {
  side.refIdxArray[0] = {};
  side.refIdxArray[1] = {};
}

void FreeMotionVectors(PictureSideArrays& side) {
  side.mvArray[0] = {};
  side.mvArray[1] = {};
}

void FreeRefPicList(PictureSideArrays& side) {
  side.refPicArray[0] = {};
  side.refPicArray[1] = {};
  side.fieldDecoded = {};
}

}  // namespace kvl_h264hp
