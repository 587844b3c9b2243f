/*
 * Keeps a growing byte queue in one heap block: Add appends at the end, Advance drops bytes from
 * the front, and either returns 0 with the contents unchanged on failure.
 */
#include "BufferUtil.h"

#include <cstring>
#include <new>

namespace kvl_mpegvd {

CBufferUtil::~CBufferUtil() { delete[] data_; }

int CBufferUtil::Add(const uint8_t* bytes, size_t length) {
  if (length == 0) return 1;
  // Holding the total to half of SIZE_MAX keeps the capacity growth below from wrapping.
  if (length > SIZE_MAX / 2 - size_) return 0;
  size_t need = size_ + length;
  if (need > capacity_) {
    // Geometric growth keeps repeated appends linear in the bytes appended.
    size_t cap = capacity_ ? capacity_ : length + length / 8;
    while (cap < need) cap = cap + cap / 2 + 64;
    uint8_t* block = new (std::nothrow) uint8_t[cap];
    if (!block) return 0;
    if (size_) std::memcpy(block, data_, size_);
    delete[] data_;
    data_ = block;
    capacity_ = cap;
  }
  std::memcpy(data_ + size_, bytes, length);
  size_ += length;
  return 1;
}

int CBufferUtil::Advance(size_t n) {
  if (n > size_) return 0;
  if (n && n < size_) std::memmove(data_, data_ + n, size_ - n);
  size_ -= n;
  return 1;
}

}  // namespace kvl_mpegvd
