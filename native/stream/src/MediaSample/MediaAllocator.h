// A named pool of count blocks of one size and alignment, allocated once at Commit.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "MediaSampleInterfaces.h"
#include "RefCountedObject.h"

class MediaAllocator : public IMediaAllocator, public RefCountedObject {
 public:
  explicit MediaAllocator(char const* name);
  ~MediaAllocator() override;
  MediaAllocator(const MediaAllocator&) = delete;
  MediaAllocator& operator=(const MediaAllocator&) = delete;

  uint32_t QueryInterface(GUID const& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t SetProperties(unsigned long count, unsigned long size, unsigned long alignment) override;
  uint32_t GetProperties(unsigned long* count, unsigned long* size,
                         unsigned long* alignment) override;
  uint32_t Commit() override;
  uint32_t Decommit() override;
  uint32_t GetBuffer(IMediaBuffer** buffer, bool wait) override;
  uint32_t ReleaseBuffer(IMediaBuffer* buffer) override;
  uint32_t Resize(unsigned char* old_block, unsigned char** new_block,
                  unsigned long length) override;

  const char* Name() const { return name_; }

 private:
  void Dispose();  // frees every block; called with the mutex held or at destruction

  std::map<unsigned char*, unsigned long> blocks_;                  // all blocks, by address
  std::deque<std::pair<unsigned char*, unsigned long>> free_list_;  // oldest first
  unsigned long count_ = 0;
  unsigned long size_ = 0;
  unsigned long alignment_ = 0;
  bool committed_ = false;
  char name_[21] = {};
  std::mutex mutex_;
  std::condition_variable block_back_;  // waits measure time on the steady clock
};
