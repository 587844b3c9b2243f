// A buffer over one block; its last Release hands the block back to its allocator and then lets
// go of the allocator.
#pragma once

#include "MediaSampleInterfaces.h"
#include "RefCountedObject.h"

class MediaBuffer : public IMediaBuffer, public RefCountedObject {
 public:
  // Holds a reference to the allocator, so that a pool its owner has let go of lives on (with
  // its blocks) until its last buffer has come back.
  MediaBuffer(unsigned char* data, unsigned long max_length, IMediaAllocator* allocator)
      : data_(data), max_length_(max_length), allocator_(allocator) {
    if (allocator_) allocator_->AddRef();
  }
  ~MediaBuffer() override;
  MediaBuffer(const MediaBuffer&) = delete;
  MediaBuffer& operator=(const MediaBuffer&) = delete;

  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t Lock(unsigned char** data, unsigned long* max_length,
                unsigned long* current_length) override;
  uint32_t Unlock() override;
  uint32_t GetCurrentLength(unsigned long* length) override;
  uint32_t SetCurrentLength(unsigned long length) override;
  uint32_t GetMaxLength(unsigned long* length) override;
  uint32_t Resize(unsigned long length) override;

  // For the allocator taking the block back, whether or not the buffer is locked.
  unsigned char* Block() const { return data_; }
  unsigned long BlockSize() const { return max_length_; }
  IMediaAllocator* Allocator() const { return allocator_; }

 private:
  unsigned char* data_;
  unsigned long max_length_;
  IMediaAllocator* allocator_;  // counted
  bool locked_ = false;
  unsigned long current_length_ = 0;
};
