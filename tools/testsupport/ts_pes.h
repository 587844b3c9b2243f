// Test helpers for transport streams that reference programs multiplexed: the PES of one PID
// and the PTS of a PES header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeph::test {

// The PTS (90 kHz) of a PES header, or -1 when it has none.
inline int64_t PesPts(const uint8_t* b, size_t n) {
  if (n < 14 || !(b[7] & 0x80)) return -1;
  return (int64_t(b[9] & 0x0E) << 29) | (int64_t(b[10]) << 22) | (int64_t(b[11] & 0xFE) << 14) |
         (int64_t(b[12]) << 7) | (b[13] >> 1);
}

struct Pes {
  std::vector<uint8_t> bytes;
  int64_t pts = -1;  // 90 kHz
};

// The PES of one PID of a 188-byte transport stream, in order.
inline std::vector<Pes> PesOf(const std::vector<uint8_t>& ts, uint16_t pid) {
  std::vector<Pes> out;
  for (size_t p = 0; p + 188 <= ts.size(); p += 188) {
    const uint8_t* k = &ts[p];
    if (k[0] != 0x47 || (((k[1] & 0x1F) << 8) | k[2]) != pid || !(k[3] & 0x10)) continue;
    size_t at = 4;
    if (k[3] & 0x20) at += 1 + k[4];
    if (at >= 188) continue;
    if (k[1] & 0x40) out.emplace_back();
    if (!out.empty()) out.back().bytes.insert(out.back().bytes.end(), k + at, k + 188);
  }
  for (auto& pes : out) pes.pts = PesPts(pes.bytes.data(), pes.bytes.size());
  return out;
}

}  // namespace zeph::test
