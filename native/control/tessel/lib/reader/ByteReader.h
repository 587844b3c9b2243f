// Readers of broadcast data with a sticky error: a read past the end yields zero, sets the
// error and keeps it, so a parser reads a whole structure and checks ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeph::bytes {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  const uint8_t* current() const { return data_ ? data_ + pos_ : nullptr; }

  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u24() { return static_cast<uint32_t>(take(3)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }

  // Skips count bytes; past the end the reader fails and stays at the end.
  void skip(size_t count) {
    if (!need(count)) return;
    pos_ += count;
  }
  // A sub-reader over the next count bytes, which this reader skips; empty when they are
  // not all there.
  ByteReader sub(size_t count) {
    if (!need(count)) return ByteReader(nullptr, 0, false);
    ByteReader r(data_ + pos_, count);
    pos_ += count;
    return r;
  }
  // Marks the reader failed, for a value that is present but malformed.
  void fail() { ok_ = false; }

 private:
  ByteReader(const uint8_t* data, size_t size, bool ok) : data_(data), size_(size), ok_(ok) {}

  bool need(size_t count) {
    if (ok_ && count <= size_ - pos_) return true;
    ok_ = false;
    pos_ = size_;
    return false;
  }
  uint64_t take(size_t count) {
    if (!need(count)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += count;
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Most significant bit first, as MPEG and ARIB syntax is written.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(data ? size * 8 : 0) {}

  bool ok() const { return ok_; }
  size_t bitPosition() const { return pos_; }
  size_t bitsLeft() const { return bits_ - pos_; }
  bool byteAligned() const { return (pos_ & 7) == 0; }

  // Up to 64 bits; 0 bits reads nothing.
  uint64_t bits(unsigned count) {
    if (count > 64) {
      fail();
      return 0;
    }
    if (!need(count)) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i, ++pos_)
      v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
    return v;
  }
  bool flag() { return bits(1) != 0; }
  void skip(size_t count) {
    if (need(count)) pos_ += count;
  }
  void alignToByte() { skip((8 - (pos_ & 7)) & 7); }

  // Exp-Golomb codes; more than 31 leading zeros fails (no 32-bit value needs them).
  uint32_t ue() {
    unsigned zeros = 0;
    while (ok_ && !flag()) {
      if (++zeros > 31) {
        fail();
        return 0;
      }
    }
    const uint64_t suffix = bits(zeros);
    if (!ok_) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + suffix);
  }
  int32_t se() {
    const uint32_t k = ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  void fail() { ok_ = false; }

 private:
  bool need(size_t count) {
    if (ok_ && count <= bits_ - pos_) return true;
    ok_ = false;
    pos_ = bits_;
    return false;
  }

  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace zeph::bytes
