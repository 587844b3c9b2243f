/*
 * Keeps two pools of reusable records, one for parsed pictures and one for decoding contexts, so
 * that their large buffers survive from picture to picture. Both pools keep an in-use flag beside
 * each entry and a count of used entries; a Get call takes the first free entry and grows the pool
 * when none is left, and a Return call frees it by address. A picture buffer also owns references
 * to the DPB pictures in its snapshot, which CopyDPBToPictureBuffer takes and ReturnPictureBuffer
 * or FreePictureBufferManager gives back.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/workspace.h"

#include <algorithm>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/alloc_util.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/mbuffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"

namespace kvl_h264hp {

namespace {

std::unique_ptr<PictureBuffer> allocatePictureBuffer() {
  return std::unique_ptr<PictureBuffer>(new (std::nothrow) PictureBuffer());
}

// Sizes the arrays for w x h macroblocks. Each index map has 16 entries per macroblock, one per
// 4x4 block: 120 x 68 macroblocks give 8160 records and 130560 entries. If one array fails, the
// unique_ptr frees the whole record.
std::unique_ptr<DecodeParam> allocateDecodeParam(int32_t w, int32_t h) {
  std::unique_ptr<DecodeParam> d(new (std::nothrow) DecodeParam());
  if (!d) return nullptr;
  const size_t mbs = size_t(w) * size_t(h);
  d->widthInMbs = w;
  d->heightInMbs = h;
  d->numMbs = static_cast<int32_t>(mbs);
  bool ok = ResizeZeroed(d->work.mbs, mbs) && ResizeZeroed(d->work.coeffs, mbs * kCoeffPerMb);
  // AllocateColocatedParams
  d->colocated.width = w * 16;
  d->colocated.height = h * 16;
  ok = ok && ResizeZeroed(d->colocated.indexMap[0], mbs * 16) &&
       ResizeZeroed(d->colocated.indexMap[1], mbs * 16);
  if (!ok) return nullptr;
  return d;
}

// Clearing the snapshot here releases no references, so they must have been given back before the
// buffer became free. The sps and pps members keep their old contents until they are overwritten.
void ResetPictureBuffer(PictureBuffer* b) {
  std::fill(std::begin(b->header), std::end(b->header), 0);
  b->mvcExtension = 0;
  b->slices.clear();
  b->dpbSnapshot.clear();
}

// Appends count entries made by make() with their in-use flags; false without
// memory (entries added before the failure stay).
template <typename T, typename Make>
bool growPool(std::vector<std::unique_ptr<T>>& entries, std::vector<int32_t>& inUse, int32_t count,
              Make make) {
  try {
    for (int32_t i = 0; i < count; ++i) {
      std::unique_ptr<T> e = make();
      if (!e) return false;
      // The flag goes in first; if adding the entry then throws, the handler cuts the flags back
      // to the number of entries, so both vectors keep the same length and index.
      inUse.push_back(0);
      entries.push_back(std::move(e));
    }
  } catch (const std::bad_alloc&) {
    inUse.resize(entries.size());
    return false;
  }
  return true;
}

bool expandPictureBufferManager(PictureBufferPool* pool) {
  return growPool(pool->buffers, pool->inUse, 2, allocatePictureBuffer);
}

bool expandDecodeParamManager(DecodeParamPool* pool) {
  // New records get the dimensions stored in the pool, so they match the ones it already holds.
  return growPool(pool->params, pool->inUse, 2,
                  [&] { return allocateDecodeParam(pool->widthInMbs, pool->heightInMbs); });
}

}  // namespace

std::unique_ptr<PictureBufferPool> AllocatePictureBufferManager(int32_t count) {
  std::unique_ptr<PictureBufferPool> pool(new (std::nothrow) PictureBufferPool());
  if (!pool || !growPool(pool->buffers, pool->inUse, count, allocatePictureBuffer)) return nullptr;
  return pool;
}

void FreePictureBufferManager(DecoderContext& ctx, std::unique_ptr<PictureBufferPool>& pool) {
  if (!pool) return;
  for (size_t i = 0; i < pool->buffers.size(); ++i) {
    // Free buffers have an empty snapshot, because ReturnPictureBuffer cleared it, so only those
    // in use hold references.
    if (pool->inUse[i]) {
      for (StorablePicture* p : pool->buffers[i]->dpbSnapshot) ReleaseStorablePicture(ctx, p);
    }
  }
  pool.reset();
}

PictureBuffer* GetPictureBuffer(PictureBufferPool* pool) {
  if (!pool) return nullptr;
  // used equals the number of set flags, so the search below finds a free entry once this check
  // has passed. Entries are held through unique_ptr, so growing the vector does not move buffers
  // already handed out.
  if (pool->used >= static_cast<int32_t>(pool->buffers.size()) && !expandPictureBufferManager(pool))
    return nullptr;
  for (size_t i = 0; i < pool->buffers.size(); ++i) {
    if (pool->inUse[i]) continue;
    pool->inUse[i] = 1;
    ++pool->used;
    ResetPictureBuffer(pool->buffers[i].get());
    return pool->buffers[i].get();
  }
  return nullptr;
}

int32_t ReturnPictureBuffer(DecoderContext& ctx, PictureBufferPool* pool, PictureBuffer* buffer) {
  if (!pool || !buffer) return 0;
  for (size_t i = 0; i < pool->buffers.size(); ++i) {
    if (pool->buffers[i].get() != buffer) continue;
    for (StorablePicture* p : buffer->dpbSnapshot) ReleaseStorablePicture(ctx, p);
    buffer->dpbSnapshot.clear();
    buffer->slices.clear();
    // Returning the same buffer twice must not lower used twice; the second call finds an empty
    // snapshot and a clear flag, and still reports 1.
    if (pool->inUse[i]) {
      pool->inUse[i] = 0;
      --pool->used;
    }
    return 1;
  }
  return 0;
}

void InsertSliceToPictureBuffer(DecoderContext& ctx, PictureBuffer* buffer,
                                const SliceRecord& slice) {
  if (!buffer) RaiseError(&ctx.errorCode, kErrNoMemory);
  try {
    // reallocateSliceArray: 1, then doubling.
    if (buffer->slices.size() == buffer->slices.capacity())
      buffer->slices.reserve(buffer->slices.empty() ? 1 : buffer->slices.size() * 2);
    // Growth moves the records, so a pointer to a slice in this buffer does not survive a later
    // insert that has to enlarge the array.
    buffer->slices.push_back(slice);
  } catch (const std::bad_alloc&) {
    RaiseError(&ctx.errorCode, kErrNoMemory);
  }
}

void CopyDPBToPictureBuffer(DecoderContext& ctx, DpbRecord& dpb, PictureBuffer* buffer) {
  if (!buffer) RaiseError(&ctx.errorCode, kErrNoMemory);
  try {
    // A slot can add three pictures: the frame and its two fields. With dpbSize 4, need is 12 and
    // the capacity goes from 8 to 16. Reserving before references are taken means that push_back
    // need not allocate while the used slots stay within dpbSize, so no reference is taken and
    // then lost to a failed allocation.
    const size_t need = std::max<size_t>(8, size_t(dpb.dpbSize) * 3);
    if (buffer->dpbSnapshot.capacity() < need) {
      size_t cap = std::max<size_t>(8, buffer->dpbSnapshot.capacity());
      while (cap < need) cap *= 2;
      buffer->dpbSnapshot.reserve(cap);
    }
    for (uint32_t i = 0; i < dpb.usedSize && i < dpb.slots.size(); ++i) {
      FrameSlot* s = dpb.slots[i].get();
      if (!s || !s->isUsed) continue;
      for (StorablePicture* p : {s->framePic, s->topPic, s->bottomPic}) {
        // A picture is recorded only if its reference was taken, since every recorded one is
        // released later. Entries are appended, so the buffer must come in with an empty snapshot.
        if (p && AddRefToStorablePicture(ctx, p)) buffer->dpbSnapshot.push_back(p);
      }
    }
  } catch (const std::bad_alloc&) {
    RaiseError(&ctx.errorCode, kErrNoMemory);
  }
}

std::unique_ptr<DecodeParamPool> AllocateDecodeParamManager(int32_t widthInMbs, int32_t heightInMbs,
                                                            int32_t count) {
  std::unique_ptr<DecodeParamPool> pool(new (std::nothrow) DecodeParamPool());
  if (!pool) return nullptr;
  pool->widthInMbs = widthInMbs;
  pool->heightInMbs = heightInMbs;
  if (!growPool(pool->params, pool->inUse, count,
                [&] { return allocateDecodeParam(widthInMbs, heightInMbs); }))
    return nullptr;
  return pool;
}

int32_t IsNeedReallocDecodeParam(const DecodeParamPool* pool, int32_t widthInMbs,
                                 int32_t heightInMbs) {
  // Records larger than needed are reused. Width and height are compared separately: a 120 x 68
  // pool does not serve 68 x 120, although the macroblock count is the same.
  return !pool || widthInMbs > pool->widthInMbs || heightInMbs > pool->heightInMbs;
}

DecodeParam* GetDecodeParam(DecodeParamPool* pool) {
  if (!pool) return nullptr;
  if (pool->used >= static_cast<int32_t>(pool->params.size()) && !expandDecodeParamManager(pool))
    return nullptr;
  for (size_t i = 0; i < pool->params.size(); ++i) {
    if (pool->inUse[i]) continue;
    pool->inUse[i] = 1;
    ++pool->used;
    DecodeParam* d = pool->params[i].get();
    // Only these fields are reset; the others, such as parsed, distScaleFactor and the work
    // arrays, keep what the last picture left.
    d->decodeError = 0;
    d->picture = nullptr;
    d->currentSlice = nullptr;
    d->currentSliceIndex = 0;
    d->previousMb = -1;
    // mapSource compares picture pointers only, which cannot tell a new picture at a reused
    // address from the old one, so the maps must be dropped here.
    d->colocated.mapsValid = false;
    return d;
  }
  return nullptr;
}

int32_t ReturnDecodeParam(DecodeParamPool* pool, DecodeParam* param) {
  if (!pool || !param) return 0;
  for (size_t i = 0; i < pool->params.size(); ++i) {
    if (pool->params[i].get() != param) continue;
    // The record keeps its arrays for the next picture, and the flag check keeps a second return
    // from lowering used again.
    if (pool->inUse[i]) {
      pool->inUse[i] = 0;
      --pool->used;
    }
    return 1;
  }
  return 0;
}

}  // namespace kvl_h264hp
