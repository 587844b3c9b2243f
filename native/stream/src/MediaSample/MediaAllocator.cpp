/*
 * Hands out equal blocks of memory as reference-counted buffers and takes them back for reuse.
 * SetProperties and then Commit must come before GetBuffer, and Decommit works only once every
 * block is back. blocks_ records each block with its size and free_list_ those not in use, so the
 * difference between them is what is out. mutex_ guards this state between threads, and
 * ReleaseBuffer signals block_back_ to wake a waiting GetBuffer.
 */
#include "MediaAllocator.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "MediaBuffer.h"

void* _aligned_malloc(size_t size, size_t alignment) {
  if (alignment == 0) alignment = 1;
  // The padding covers the largest offset, 8 + alignment - 1. With alignment 16 and a start that
  // leaves remainder 9, base leaves remainder 1 and the result lies 23 bytes in.
  if (size > SIZE_MAX - alignment - 7) return nullptr;
  auto* start = static_cast<unsigned char*>(std::calloc(1, size + alignment + 7));
  if (!start) return nullptr;
  // The first address at least 8 bytes in that is a multiple of the alignment; the
  // allocation's start is kept in the 8 bytes just before it.
  const uintptr_t base = reinterpret_cast<uintptr_t>(start) + 8;
  const uintptr_t aligned = (base + alignment - 1) / alignment * alignment;
  auto* result = reinterpret_cast<unsigned char*>(aligned);
  // Copied bytewise because the slot need not be aligned for a pointer, for example with alignment
  // 3.
  std::memcpy(result - 8, &start, sizeof start);
  return result;
}

void _aligned_free(void* pointer) {
  if (!pointer) return;
  void* start = nullptr;
  std::memcpy(&start, static_cast<unsigned char*>(pointer) - 8, sizeof start);
  std::free(start);
}

MediaAllocator::MediaAllocator(char const* name) {
  if (name) {
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand;
    // at most 20 characters are kept.
    std::strncpy(name_, name, sizeof name_ - 1);
    name_[sizeof name_ - 1] = '\0';
  }
}

MediaAllocator::~MediaAllocator() { Dispose(); }

// Frees blocks that are handed out too, so Decommit first checks that none are. The properties
// stay, and Commit can run again without SetProperties.
void MediaAllocator::Dispose() {
  for (auto& [block, size] : blocks_) _aligned_free(block);
  blocks_.clear();
  free_list_.clear();
  committed_ = false;
}

uint32_t MediaAllocator::QueryInterface(GUID const& iid, void** out) {
  if (!out) return MEDIA_E_INVALID_ARGUMENT;
  if (iid != IID_IMediaAllocators) return MEDIA_E_NOT_FOUND;
  AddRef();
  *out = static_cast<IMediaAllocator*>(this);
  return MEDIA_S_OK;
}

uint32_t MediaAllocator::SetProperties(unsigned long count, unsigned long size,
                                       unsigned long alignment) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (committed_) return MEDIA_E_WRONG_STATE;
  // Zeros are accepted here and refused by Commit.
  count_ = count;
  size_ = size;
  alignment_ = alignment;
  return MEDIA_S_OK;
}

uint32_t MediaAllocator::GetProperties(unsigned long* count, unsigned long* size,
                                       unsigned long* alignment) {
  if (!count || !size || !alignment) return MEDIA_E_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(mutex_);
  *count = count_;
  *size = size_;
  *alignment = alignment_;
  return MEDIA_S_OK;
}

uint32_t MediaAllocator::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (committed_) return MEDIA_E_WRONG_STATE;
  if (count_ == 0 || size_ == 0 || alignment_ == 0) return MEDIA_E_PROPERTIES;
  for (unsigned long i = 0; i < count_; ++i) {
    auto* block = static_cast<unsigned char*>(_aligned_malloc(size_, alignment_));
    if (!block) {
      // Frees the blocks made so far, so a failed Commit leaves the pool empty and uncommitted.
      Dispose();
      return MEDIA_E_OUT_OF_MEMORY;
    }
    blocks_.emplace(block, size_);
    free_list_.emplace_back(block, size_);
  }
  if (blocks_.size() != count_) {
    Dispose();
    return MEDIA_E_UNEXPECTED;
  }
  committed_ = true;
  return MEDIA_S_OK;
}

uint32_t MediaAllocator::Decommit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!committed_) return MEDIA_E_WRONG_STATE;
  if (free_list_.size() != blocks_.size()) return MEDIA_E_PROPERTIES;
  Dispose();
  return MEDIA_S_OK;
}

uint32_t MediaAllocator::GetBuffer(IMediaBuffer** buffer, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!committed_) return MEDIA_E_WRONG_STATE;
  if (!buffer) return MEDIA_E_INVALID_ARGUMENT;
  while (free_list_.empty()) {
    if (!wait) return MEDIA_E_NOT_FOUND;
    // Rechecks at least once a second; the steady clock is immune to clock steps.
    block_back_.wait_for(lock, std::chrono::seconds(1));
    // The mutex is free during the wait, so another thread may have taken the returned block or
    // decommitted the pool; after a Decommit the list would stay empty.
    if (!committed_) return MEDIA_E_WRONG_STATE;
  }
  const auto [block, size] = free_list_.front();
  const uint32_t r = CreateMediaBuffer(buffer, block, size, this);
  // Popped only on success, so a failed creation leaves the block available. A reused block keeps
  // the bytes of its last use.
  if (MediaSucceeded(r)) free_list_.pop_front();
  return r;
}

uint32_t MediaAllocator::ReleaseBuffer(IMediaBuffer* buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!committed_) return MEDIA_E_WRONG_STATE;
  if (!buffer) return MEDIA_E_INVALID_ARGUMENT;
  unsigned char* block = nullptr;
  unsigned long size = 0;
  // Our own buffers give their block even when still locked; others are locked to read it.
  auto* own = dynamic_cast<MediaBuffer*>(buffer);
  bool unlock = false;
  if (own) {
    block = own->Block();
  } else {
    unsigned long current = 0;
    const uint32_t r = buffer->Lock(&block, &size, &current);
    if (!MediaSucceeded(r)) return r;
    unlock = true;
  }
  auto it = blocks_.find(block);
  bool known = it != blocks_.end();
  if (known) {
    // The pool's recorded size counts, not the one the buffer reports.
    size = it->second;
    for (const auto& entry : free_list_) {
      if (entry.first == block) known = false;  // already back: never list a block twice
    }
  }
  if (known) free_list_.emplace_back(block, size);
  // Comes before the refusal below, so that a buffer locked here is unlocked on both outcomes.
  if (unlock) buffer->Unlock();
  if (!known) return MEDIA_E_INVALID_ARGUMENT;
  // The condition variable is used after the mutex is let go, so the caller must hold a reference
  // to the pool across this call, as ~MediaBuffer does.
  lock.unlock();
  block_back_.notify_one();
  return MEDIA_S_OK;
}

uint32_t MediaAllocator::Resize(unsigned char* old_block, unsigned char** new_block,
                                unsigned long length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!committed_) return MEDIA_E_WRONG_STATE;
  if (length == 0 || !new_block || !old_block) return MEDIA_E_INVALID_ARGUMENT;
  auto it = blocks_.find(old_block);
  if (it == blocks_.end()) return MEDIA_E_INVALID_ARGUMENT;
  const unsigned long old_size = it->second;
  // Blocks never shrink: asking for 4 bytes of an 8-byte block returns the same block, still
  // recorded as 8.
  if (old_size >= length) {
    *new_block = old_block;
    return MEDIA_S_OK;
  }
  auto* block = static_cast<unsigned char*>(_aligned_malloc(length, alignment_));
  if (!block) return MEDIA_E_OUT_OF_MEMORY;
  // The bytes past old_size are zero from the allocation. Up to here a failure leaves the old
  // block untouched.
  std::memcpy(block, old_block, old_size);
  blocks_.erase(it);
  blocks_.emplace(block, length);
  for (auto f = free_list_.begin(); f != free_list_.end(); ++f) {
    if (f->first == old_block) {
      // The erase invalidates f, so the loop must end after this match.
      free_list_.erase(f);
      free_list_.emplace_back(block, length);
      break;
    }
  }
  _aligned_free(old_block);
  *new_block = block;
  return MEDIA_S_OK;
}

uint32_t CreateMediaAllocator(IMediaAllocator** allocator, char const* name) {
  if (!allocator) return MEDIA_E_INVALID_ARGUMENT;
  auto* a = new (std::nothrow) MediaAllocator(name);
  if (!a) return MEDIA_E_OUT_OF_MEMORY;
  *allocator = a;
  return MEDIA_S_OK;
}
