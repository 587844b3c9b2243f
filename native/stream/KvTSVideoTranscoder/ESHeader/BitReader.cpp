/*
 * Reads single bits, fixed-width fields and Exp-Golomb codes from a byte range. The position and
 * state live in the caller's struct, which Init must set up first; ue and se build on GetBits.
 * Using up the last bit is not an error, only asking for more is, so callers test for overrun
 * after a run of reads.
 */
#include "ESHeader/BitReader.h"

namespace TSV_MP4AVC {

void CParseBitCtrl::Init(_stBitStruct* bs, const uint8_t* data, uint64_t length) {
  *bs = _stBitStruct{};
  bs->data = data;
  // Null data counts as empty, so GetBits never dereferences it.
  bs->length = data != nullptr ? length : 0;
  bs->bits_left = bs->length * 8;
  if (bs->bits_left == 0) {
    bs->state = kAllRead;
    bs->ended = 1;
  }
}

uint32_t CParseBitCtrl::GetBits(_stBitStruct* bs, int n) {
  if (n <= 0) return 0;
  // Reading past the last bit, also once all bits were read, is an overrun.
  if (bs->state == kOverrun || bs->bits_left < static_cast<uint64_t>(n)) {
    // Nothing is consumed here, so the position stays where the failed read began.
    bs->state = kOverrun;
    return 0;
  }
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t bit = (bs->data[bs->byte_pos] >> (7 - bs->bit_pos)) & 1;
    value = (value << 1) | bit;
    if (++bs->bit_pos == 8) {
      bs->bit_pos = 0;
      ++bs->byte_pos;
    }
  }
  bs->bits_left -= static_cast<uint64_t>(n);
  if (bs->bits_left == 0) {
    bs->state = kAllRead;
    bs->ended = 1;
  }
  return static_cast<uint32_t>(value);
}

uint32_t CParseBitCtrl::ue(_stBitStruct* bs) {
  int zeros = 0;
  while (bs->state == kReading && GetBits(bs, 1) == 0) {
    if (bs->state != kReading) break;
    ++zeros;
    if (zeros >= 32) return 0;
  }
  if (zeros == 0) return 0;
  const uint64_t rest = GetBits(bs, zeros);
  // For 00110 there are two zeros, the rest is binary 10, and the result is 4 - 1 + 2 = 5.
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
}

int32_t CParseBitCtrl::se(_stBitStruct* bs) {
  const uint32_t k = ue(bs);
  // Odd codes are positive and even ones zero or negative: 5 gives 3, 4 gives -2.
  if (k & 1) return static_cast<int32_t>((k + 1) / 2);
  return -static_cast<int32_t>(k / 2);
}

}  // namespace TSV_MP4AVC
