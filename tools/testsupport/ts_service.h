// The first service of a transport stream's PAT, read from the PAT and PMT sections that begin
// in one packet (as multiplexers write them): its PMT, PCR, video, audio and caption PIDs.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zeph::test {

struct TsService {
  uint16_t pmt = 0xFFFF, pcr = 0xFFFF, video = 0xFFFF, audio = 0xFFFF;
  uint16_t subtitle = 0xFFFF, superimpose = 0xFFFF;  // first and second private PES (type 6)
  uint8_t video_type = 0;                            // 0x02 MPEG-2, 0x1B H.264
};

inline bool FindTsService(FILE* f, TsService* sv) {
  uint8_t k[188];
  while (std::fread(k, 1, 188, f) == 188) {
    if (k[0] != 0x47 || !(k[1] & 0x40) || !(k[3] & 0x10)) continue;
    const uint16_t pid = uint16_t(((k[1] & 0x1F) << 8) | k[2]);
    size_t at = 4;
    if (k[3] & 0x20) at += 1 + size_t(k[4]);
    if (at >= 188) continue;
    at += 1 + size_t(k[at]);  // pointer field
    if (at + 8 > 188) continue;
    const uint8_t* s = k + at;
    const size_t length = 3 + (size_t(s[1] & 0x0F) << 8 | s[2]);
    if (length > 188 - at || length < 12) continue;
    const size_t end = length - 4;  // before the CRC
    if (pid == 0 && s[0] == 0x00 && sv->pmt == 0xFFFF) {
      for (size_t i = 8; i + 4 <= end; i += 4) {
        const uint16_t program = uint16_t(s[i] << 8 | s[i + 1]);
        if (program) {
          sv->pmt = uint16_t((s[i + 2] & 0x1F) << 8 | s[i + 3]);
          break;
        }
      }
    } else if (pid == sv->pmt && s[0] == 0x02) {
      sv->pcr = uint16_t((s[8] & 0x1F) << 8 | s[9]);
      size_t i = 12 + (size_t(s[10] & 0x0F) << 8 | s[11]);
      while (i + 5 <= end) {
        const uint8_t type = s[i];
        const uint16_t es = uint16_t((s[i + 1] & 0x1F) << 8 | s[i + 2]);
        if ((type == 0x02 || type == 0x1B) && sv->video == 0xFFFF) {
          sv->video = es;
          sv->video_type = type;
        } else if (type == 0x0F && sv->audio == 0xFFFF) {
          sv->audio = es;
        } else if (type == 0x06 && sv->subtitle == 0xFFFF) {
          sv->subtitle = es;
        } else if (type == 0x06 && sv->superimpose == 0xFFFF) {
          sv->superimpose = es;
        }
        i += 5 + (size_t(s[i + 3] & 0x0F) << 8 | s[i + 4]);
      }
      return true;
    }
  }
  return false;
}

}  // namespace zeph::test
