// Memory of the decoder's large, long-lived buffers (picture samples, macroblock
// records, coefficient stores): mapped zeroed from the system and, from 2 MiB up,
// aligned to 2 MiB and offered for huge pages, so that first use costs one fault
// per 2 MiB instead of one per 4 KiB page and motion compensation misses the TLB
// less. Smaller blocks, and every block under AddressSanitizer (whose checks need
// the heap), come from the heap, cleared.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace kvl_h264hp {

// Zeroed memory of bytes, aligned to at least 64; null without memory.
void* AllocateLarge(size_t bytes);
// Frees a block of AllocateLarge with the same byte count.
void FreeLarge(void* p, size_t bytes);

// One block of AllocateLarge, freed with its owner.
class LargeBlock {
 public:
  LargeBlock() = default;
  ~LargeBlock() { reset(); }
  LargeBlock(LargeBlock&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
  LargeBlock& operator=(LargeBlock&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  // Replaces the block with a zeroed one of bytes; false without memory (empty then).
  bool allocate(size_t bytes) {
    reset();
    data_ = AllocateLarge(bytes);
    if (data_) bytes_ = bytes;
    return data_ != nullptr;
  }
  void reset() {
    if (data_) FreeLarge(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
  }
  unsigned char* get() const { return static_cast<unsigned char*>(data_); }
  size_t size() const { return bytes_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void* data_ = nullptr;
  size_t bytes_ = 0;
};

// The same memory for containers; throws std::bad_alloc without memory.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = AllocateLarge(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { FreeLarge(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
};

}  // namespace kvl_h264hp
