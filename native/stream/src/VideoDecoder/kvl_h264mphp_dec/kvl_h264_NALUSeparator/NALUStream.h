#pragma once

#include <cstdint>
#include <memory>

namespace NaluSeparator {

// One NAL unit's bytes, header byte first; the buffer is reused between units.
class NALUStream {
 public:
  explicit NALUStream(uint32_t capacity)
      : data_(new uint8_t[capacity]), length_(0), capacity_(capacity) {}
  virtual ~NALUStream() = default;
  NALUStream(const NALUStream&) = delete;
  NALUStream& operator=(const NALUStream&) = delete;

  // Appends bytes, doubling the capacity until they fit (throws std::bad_alloc).
  void Push(const uint8_t* bytes, uint32_t count);
  void Clear() { length_ = 0; }
  const uint8_t* data() const { return data_.get(); }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t length_;
  uint32_t capacity_;
};

}  // namespace NaluSeparator
