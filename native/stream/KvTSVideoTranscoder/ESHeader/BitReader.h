// Bit reader over one byte range: reads stop at the end and report it (sticky state).
#pragma once

#include <cstddef>
#include <cstdint>

namespace TSV_MP4AVC {

struct _stBitStruct {
  const uint8_t* data = nullptr;
  uint64_t length = 0;  // bytes
  uint64_t bits_left = 0;
  uint64_t byte_pos = 0;
  uint8_t bit_pos = 0;  // within the byte, 0 = most significant
  uint8_t ended = 0;
  uint8_t state = 0;  // 0 reading, 1 overrun, 2 all bits read
};

class CParseBitCtrl {
 public:
  static constexpr uint8_t kReading = 0;
  static constexpr uint8_t kOverrun = 1;
  static constexpr uint8_t kAllRead = 2;

  static void Init(_stBitStruct* bs, const uint8_t* data, uint64_t length);
  // The next n bits (n <= 32), most significant first; 0 and the overrun state when fewer
  // than n bits are left.
  static uint32_t GetBits(_stBitStruct* bs, int n);
  // Exp-Golomb ue(v); 32 or more leading zeros give 0.
  static uint32_t ue(_stBitStruct* bs);
  static int32_t se(_stBitStruct* bs);
  // Bits consumed so far.
  static uint64_t Position(const _stBitStruct* bs) { return bs->byte_pos * 8 + bs->bit_pos; }
  static bool Reading(const _stBitStruct* bs) { return bs->state == kReading; }
};

}  // namespace TSV_MP4AVC
