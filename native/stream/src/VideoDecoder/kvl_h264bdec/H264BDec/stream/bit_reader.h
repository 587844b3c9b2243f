// Bit reader over one NAL unit payload (emulation prevention removed). The
// buffer must be followed by at least 8 readable bytes; reads beyond the
// payload return zero bits and set the overrun flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zeph::h264b {

class BitReader {
 public:
  BitReader() = default;
  BitReader(const uint8_t* data, size_t size) : data_(data), limit_(size * 8) {
    // Position of the rbsp stop bit: the last bit set in the payload.
    stop_ = 0;
    for (size_t i = size; i > 0; --i) {
      const uint8_t b = data[i - 1];
      if (b) {
        int tz = __builtin_ctz(b);
        stop_ = (i - 1) * 8 + (7 - tz);
        has_stop_ = true;
        break;
      }
    }
  }

  // n in 0..32.
  uint32_t Peek(int n) const {
    if (n == 0 || pos_ >= limit_) return 0;
    uint64_t v;
    std::memcpy(&v, data_ + (pos_ >> 3), sizeof(v));
    v = __builtin_bswap64(v) << (pos_ & 7);
    return static_cast<uint32_t>(v >> (64 - n));
  }
  void Skip(int n) {
    pos_ += static_cast<size_t>(n);
    if (pos_ > limit_) overrun_ = true;
  }
  uint32_t Get(int n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  bool Flag() { return Get(1) != 0; }

  // ue(v); a code word of 32 or more leading zeros sets the malformed flag.
  uint32_t Ue() {
    const uint32_t v = Peek(32);
    if (v == 0) {
      malformed_ = true;
      Skip(32);
      return 0;
    }
    const int lz = __builtin_clz(v);
    if (lz < 16) {
      const uint32_t w = Peek(2 * lz + 1);
      Skip(2 * lz + 1);
      return w - 1;
    }
    Skip(lz);
    return static_cast<uint32_t>((uint64_t(Get(lz + 1)) - 1) & 0xffffffffu);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    if (k & 1) return static_cast<int32_t>((k >> 1) + 1);
    return -static_cast<int32_t>(k >> 1);
  }
  // te(v) with the given range (above 0).
  uint32_t Te(uint32_t range) { return range == 1 ? (Get(1) ^ 1u) : Ue(); }

  bool ByteAligned() const { return (pos_ & 7) == 0; }
  size_t Position() const { return pos_; }
  size_t BitsLeft() const { return pos_ >= limit_ ? 0 : limit_ - pos_; }
  bool Overrun() const { return overrun_; }
  bool Malformed() const { return malformed_; }
  bool Failed() const { return overrun_ || malformed_; }
  // more_rbsp_data(): data remains before the rbsp stop bit.
  bool MoreRbspData() const { return has_stop_ && pos_ < stop_; }
  // rbsp_trailing_bits(): a 1 then zeros to the byte boundary.
  bool TrailingBits() {
    if (BitsLeft() == 0) return false;
    if (Get(1) != 1) return false;
    while (!ByteAligned()) {
      if (Get(1) != 0) return false;
    }
    return !overrun_;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t limit_ = 0;
  size_t pos_ = 0;
  size_t stop_ = 0;
  bool has_stop_ = false;
  bool overrun_ = false;
  bool malformed_ = false;
};

}  // namespace zeph::h264b
