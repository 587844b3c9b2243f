// Builders of transport-stream packets, PES packets and sections for the packet-layer tests.
#pragma once

#include <cstdint>
#include <vector>

namespace ts_test {

using Bytes = std::vector<uint8_t>;

// One 188-byte packet; the payload is padded with an adaptation field of stuffing when short.
inline Bytes Packet(uint16_t pid, const Bytes& payload, bool start, uint8_t cc,
                    const Bytes* adaptation = nullptr) {
  Bytes p = {0x47, static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8)),
             static_cast<uint8_t>(pid & 0xFF), 0};
  Bytes af;
  if (adaptation) af = *adaptation;
  const size_t room = 184;
  const bool need_af = adaptation || payload.size() < room;
  if (need_af) {
    size_t field = room - payload.size();  // length byte included
    if (adaptation && af.size() + 1 > field) field = af.size() + 1;
    Bytes f = {static_cast<uint8_t>(field - 1)};
    if (field > 1) {
      f.push_back(af.empty() ? 0x00 : af[0]);
      for (size_t i = 1; i < af.size(); ++i) f.push_back(af[i]);
      while (f.size() < field) f.push_back(0xFF);
    }
    p[3] = static_cast<uint8_t>((payload.empty() ? 0x20 : 0x30) | (cc & 0x0F));
    p.insert(p.end(), f.begin(), f.end());
  } else {
    p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  p.resize(188, 0xFF);
  return p;
}

// A PES packet with a PTS; declared length 0 when unbounded.
inline Bytes Pes(uint8_t stream_id, const Bytes& data, uint64_t pts, bool unbounded = false) {
  Bytes h = {0x00, 0x00, 0x01, stream_id, 0, 0, 0x80, 0x80, 5};
  h.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  h.push_back(static_cast<uint8_t>(pts >> 22));
  h.push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  h.push_back(static_cast<uint8_t>(pts >> 7));
  h.push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  h.insert(h.end(), data.begin(), data.end());
  const size_t length = unbounded ? 0 : h.size() - 6;
  h[4] = static_cast<uint8_t>(length >> 8);
  h[5] = static_cast<uint8_t>(length);
  return h;
}

// Splits a PES into packets of one PID; cc is advanced.
inline std::vector<Bytes> Packetize(uint16_t pid, const Bytes& pes, uint8_t& cc) {
  std::vector<Bytes> out;
  for (size_t pos = 0; pos < pes.size();) {
    const size_t n = pes.size() - pos < 184 ? pes.size() - pos : 184;
    out.push_back(Packet(pid, Bytes(pes.begin() + pos, pes.begin() + pos + n), pos == 0, cc));
    cc = (cc + 1) & 0x0F;
    pos += n;
  }
  return out;
}

inline uint32_t Crc32(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t{data[i]} << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// A long-form section with CRC_32 of the given total length (at least 12).
inline Bytes Section(uint8_t table_id, size_t total, uint8_t fill, bool syntax = true) {
  Bytes s(total, fill);
  const size_t section_length = total - 3;
  s[0] = table_id;
  s[1] = static_cast<uint8_t>((syntax ? 0x80 : 0) | 0x30 | (section_length >> 8));
  s[2] = static_cast<uint8_t>(section_length);
  s[3] = 0;
  s[4] = 1;
  s[5] = 0xC1;
  s[6] = 0;
  s[7] = 0;
  const uint32_t crc = Crc32(s.data(), total - 4);
  for (int i = 0; i < 4; ++i) s[total - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return s;
}

}  // namespace ts_test
