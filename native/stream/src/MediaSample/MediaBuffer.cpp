/*
 * Wraps one block of memory with a length in use and a lock flag. A buffer with an allocator grows
 * through it and gives the block back on destruction; without one, the memory stays the caller's
 * and cannot be resized. The lock is a flag, not a mutex, so a second Lock fails at once instead
 * of waiting.
 */
#include "MediaBuffer.h"

#include <new>

MediaBuffer::~MediaBuffer() {
  // A buffer released while still locked must not lose its block: unlock it first.
  locked_ = false;
  if (allocator_) {
    // Must precede Release, which may destroy the allocator along with its blocks.
    allocator_->ReleaseBuffer(this);
    allocator_->Release();
  }
}

uint32_t MediaBuffer::QueryInterface(GUID const& iid, void** out) {
  if (!out) return MEDIA_E_INVALID_ARGUMENT;
  if (iid != IID_IMediaBuffer) return MEDIA_E_NOT_FOUND;
  AddRef();
  *out = static_cast<IMediaBuffer*>(this);
  return MEDIA_S_OK;
}

uint32_t MediaBuffer::Lock(unsigned char** data, unsigned long* max_length,
                           unsigned long* current_length) {
  if (!data || !max_length || !current_length) return MEDIA_E_INVALID_ARGUMENT;
  if (locked_) return MEDIA_E_WRONG_STATE;
  *data = data_;
  *max_length = max_length_;
  *current_length = current_length_;
  locked_ = true;
  return MEDIA_S_OK;
}

uint32_t MediaBuffer::Unlock() {
  if (!locked_) return MEDIA_E_WRONG_STATE;
  locked_ = false;
  return MEDIA_S_OK;
}

uint32_t MediaBuffer::GetCurrentLength(unsigned long* length) {
  if (!length) return MEDIA_E_INVALID_ARGUMENT;
  *length = current_length_;
  return MEDIA_S_OK;
}

uint32_t MediaBuffer::SetCurrentLength(unsigned long length) {
  // The full block is allowed: with 32 bytes, 32 passes and 33 is refused.
  if (length > max_length_) return MEDIA_E_INVALID_ARGUMENT;
  current_length_ = length;
  return MEDIA_S_OK;
}

uint32_t MediaBuffer::GetMaxLength(unsigned long* length) {
  if (!length) return MEDIA_E_INVALID_ARGUMENT;
  *length = max_length_;
  return MEDIA_S_OK;
}

uint32_t MediaBuffer::Resize(unsigned long length) {
  if (!allocator_) return MEDIA_E_NO_ALLOCATOR;
  // Growing frees the old block, which would leave the pointer given out by Lock dangling.
  if (locked_) return MEDIA_E_WRONG_STATE;
  unsigned char* block = nullptr;
  const uint32_t r = allocator_->Resize(data_, &block, length);
  if (MediaSucceeded(r)) {
    // An unchanged address means the block was already large enough, so its larger maximum stays.
    if (block != data_) max_length_ = length;
    data_ = block;
  }
  return r;
}

uint32_t CreateMediaBuffer(IMediaBuffer** buffer, unsigned char* data, unsigned long length,
                           IMediaAllocator* allocator) {
  if (!buffer) return MEDIA_E_INVALID_ARGUMENT;
  auto* b = new (std::nothrow) MediaBuffer(data, length, allocator);
  if (!b) return MEDIA_E_OUT_OF_MEMORY;
  *buffer = b;
  return MEDIA_S_OK;
}
