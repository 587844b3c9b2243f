/*
 * Builds two 256-entry CRC tables at compile time, checks a few entries, and exposes them as plain
 * arrays. The two compute functions then consume one byte per step by table lookup instead of
 * eight single-bit steps. Both take the running value as an argument, so a long input can be fed
 * in pieces by passing one result into the next call.
 */
#include "KV_Crc.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The index sits in the top byte because bits leave from the top. For i = 1, seven shifts
    // reach 0x80000000 and the eighth drops that bit and leaves 0x04C11DB7, the entry asserted
    // below.
    uint32_t c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> make_crc16_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    // The value is held in 32 bits, so the mask must drop bit 16 after each shift.
    for (int b = 0; b < 8; ++b)
      c = (c & 0x8000u) ? ((c << 1) ^ 0x1021u) & 0xFFFFu : (c << 1) & 0xFFFFu;
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc32 = make_crc32_table();
constexpr auto kCrc16 = make_crc16_table();

}  // namespace

// Well-known checkpoints of the two tables.
static_assert(kCrc32[1] == 0x04C11DB7u && kCrc32[255] == 0xB1F740B4u);
static_assert(kCrc16[1] == 0x1021u && kCrc16[255] == 0x1EF0u);

// The tables are computed above at compile time and laid out here as plain arrays.
#define R16(b)                                                                                    \
  E(b), E(b + 1), E(b + 2), E(b + 3), E(b + 4), E(b + 5), E(b + 6), E(b + 7), E(b + 8), E(b + 9), \
      E(b + 10), E(b + 11), E(b + 12), E(b + 13), E(b + 14), E(b + 15)
#define ALL_256                                                                               \
  R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112), R16(128), R16(144), \
      R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)

// E is redefined between the arrays; ALL_256 expands it at the point of use, so one list serves
// both tables.
#define E(i) kCrc32[i]
const uint32_t crctable[256] = {ALL_256};
#undef E
#define E(i) kCrc16[i]
const uint32_t crctable16[256] = {ALL_256};
#undef E
#undef ALL_256
#undef R16

uint32_t KV_ComputeCrc32(uint32_t crc, const unsigned char* data, uint32_t length) {
  if (!data) return 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) crc = (crc << 8) ^ crctable[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

uint16_t KV_ComputeCrc16(uint16_t crc, const unsigned char* data, uint32_t length) {
  if (!data) return 0;
  uint32_t c = crc;
  // Bits above 15 pile up in c but do no harm: the index takes bits 8 to 15, and the final cast
  // keeps the low 16.
  for (uint32_t i = 0; i < length; ++i) c = crctable16[((c >> 8) ^ data[i]) & 0xFF] ^ (c << 8);
  return static_cast<uint16_t>(c);
}
