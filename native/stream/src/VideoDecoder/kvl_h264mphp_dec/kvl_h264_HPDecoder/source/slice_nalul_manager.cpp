#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/slice_nalul_manager.h"

#include <cstring>
#include <new>

namespace kvl_h264hp {

namespace {

constexpr uint32_t kInitialBuffers = 8;

SliceNalBuffer* NewBuffer() { return new (std::nothrow) SliceNalBuffer(); }

void DeleteBuffer(SliceNalBuffer* b) {
  if (!b) return;
  delete[] b->data;
  delete b;
}

}  // namespace

SliceNALUManager::~SliceNALUManager() {
  for (SliceNalBuffer* b : buffers) DeleteBuffer(b);
}

void SliceNALUManagerDeleter::operator()(SliceNALUManager* p) const { FreeSliceNALUManager(p); }

SliceNALUManager* AllocateSliceNALUManager() {
  std::unique_ptr<SliceNALUManager> pool(new (std::nothrow) SliceNALUManager());
  if (!pool) return nullptr;
  try {
    pool->buffers.reserve(kInitialBuffers);
    pool->inUse.reserve(kInitialBuffers);
    for (uint32_t i = 0; i < kInitialBuffers; ++i) {
      SliceNalBuffer* b = NewBuffer();
      if (!b) return nullptr;
      pool->buffers.push_back(b);
      pool->inUse.push_back(0);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  pool->count = pool->capacity = kInitialBuffers;
  return pool.release();
}

void FreeSliceNALUManager(SliceNALUManager* pool) { delete pool; }

int32_t GetSliceNALU(SliceNALUManager* pool, const uint8_t* bytes, int32_t length,
                     SliceNalBuffer** out) {
  *out = nullptr;
  if (!pool || length < 0) return 0;
  std::lock_guard<std::mutex> lock(pool->mutex);
  uint32_t index = 0;
  while (index < pool->count && pool->inUse[index]) ++index;
  if (index == pool->count) {
    try {
      if (pool->count == pool->capacity) {
        pool->capacity *= 2;
        pool->buffers.reserve(pool->capacity);
        pool->inUse.reserve(pool->capacity);
      }
      SliceNalBuffer* b = NewBuffer();
      if (!b) return 0;
      pool->buffers.push_back(b);
      pool->inUse.push_back(0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    ++pool->count;
  }
  SliceNalBuffer* b = pool->buffers[index];
  const int64_t needed = int64_t{length} + 1;
  if (b->capacity < needed) {
    int64_t size = 1;
    while (size < needed) size *= 2;
    if (size > INT32_MAX) return 0;
    delete[] b->data;
    b->data = nullptr;
    b->capacity = 0;
    b->data = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!b->data) return 0;
    b->capacity = static_cast<int32_t>(size);
  }
  if (length > 0) std::memcpy(b->data, bytes, static_cast<size_t>(length));
  b->length = length;
  pool->inUse[index] = 1;
  *out = b;
  return 1;
}

int32_t ReturnSliceNALU(SliceNALUManager* pool, SliceNalBuffer*& buffer) {
  if (!pool || !buffer) return 0;
  std::lock_guard<std::mutex> lock(pool->mutex);
  for (uint32_t i = 0; i < pool->count; ++i) {
    if (pool->buffers[i] == buffer) {
      pool->inUse[i] = 0;
      buffer = nullptr;
      return 1;
    }
  }
  return 0;
}

}  // namespace kvl_h264hp
