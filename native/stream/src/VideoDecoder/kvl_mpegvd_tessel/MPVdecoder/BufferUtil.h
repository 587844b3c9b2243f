// Input byte buffer of the decoder handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvl_mpegvd {

class CBufferUtil {
 public:
  CBufferUtil() = default;
  ~CBufferUtil();
  CBufferUtil(const CBufferUtil&) = delete;
  CBufferUtil& operator=(const CBufferUtil&) = delete;

  // Appends bytes; 0 when memory runs out (the held bytes are then unchanged).
  int Add(const uint8_t* bytes, size_t length);
  // Drops the first n bytes; 0 when n exceeds the held size.
  int Advance(size_t n);
  void Reset() { size_ = 0; }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kvl_mpegvd
