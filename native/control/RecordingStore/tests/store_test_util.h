// Helpers of the recording store tests: start records, small synthetic
// transport streams and an independent packet scanner.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "native/control/RecordingStore/SdRecordInfo.h"

namespace recstore_test {

// Zero-initialising the record and copying at most sizeof(text) - 1 bytes leaves a terminating
// zero after the text. Longer strings are cut by bytes, and length holds the cut size without the
// terminator.
inline SdExtInfo text(const std::string& s) {
  SdExtInfo t{};
  t.type = 1;
  std::memcpy(t.text, s.data(), std::min(s.size(), sizeof(t.text) - 1));
  t.length = static_cast<uint32_t>(std::min(s.size(), sizeof(t.text) - 1));
  return t;
}

// startTime also decides the file names the tests look for: 1600000000 gives rec1600000000.bin and
// its sibling files.
inline SdRecordStartInfo startInfo(uint64_t startTime, uint16_t serviceId = 1) {
  SdRecordStartInfo info{};
  info.serviceId = serviceId;
  info.title = text("title");
  info.programName = text("programme");
  info.stationName = text("station");
  info.startTime = startTime;
  info.remoteControlKeyId = 1;
  info.profile = 4098;
  info.digitalNumber = 0x11;
  info.branchNumber = 0;
  info.broadcastType = 1;
  return info;
}

constexpr size_t kTs = 188;

inline int pidOf(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// PCR base of a packet, or -1.
inline int64_t pcrOf(const uint8_t* p) {
  // A PCR needs the adaptation field flag, a field of at least 7 bytes (one of flags, six of PCR)
  // and the PCR flag; the length is tested before the flags byte is trusted.
  if ((p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0) return -1;
  // The base has 33 bits: four whole bytes and the top bit of p[10]. For 9000, p[8] is 17 and p[9]
  // is 148, so 17 * 512 + 148 * 2 gives 9000 again. The extension is ignored.
  return (int64_t{p[6]} << 25) | (int64_t{p[7]} << 17) | (int64_t{p[8]} << 9) |
         (int64_t{p[9]} << 1) | (p[10] >> 7);
}

// A tiny multiplex builder: PAT, PMT with a PCR PID, PCR-only packets and
// payload packets.
class TsBuilder {
 public:
  // Each program adds four bytes, so program 1 on PID 0x100 becomes 00 01 E1 00. The zero in the
  // third header byte is filled in by section(). The table must fit one packet, which allows at
  // most 42 programs.
  void pat(const std::vector<std::pair<int, int>>& programs) {
    std::vector<uint8_t> s = {0x00, 0xB0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00};
    for (auto [program, pid] : programs) {
      s.push_back(static_cast<uint8_t>(program >> 8));
      s.push_back(static_cast<uint8_t>(program));
      s.push_back(static_cast<uint8_t>(0xE0 | pid >> 8));
      s.push_back(static_cast<uint8_t>(pid));
    }
    section(0, s);
  }
  void pmt(int pid, int program, int pcrPid) {
    std::vector<uint8_t> s = {
        0x02, 0xB0, 0,    static_cast<uint8_t>(program >> 8),       static_cast<uint8_t>(program),
        0xC1, 0x00, 0x00, static_cast<uint8_t>(0xE0 | pcrPid >> 8), static_cast<uint8_t>(pcrPid),
        0xF0, 0x00};
    section(pid, s);
  }
  void pcr(int pid, uint64_t base) {
    uint8_t p[kTs];
    std::memset(p, 0xFF, kTs);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = 0x20;
    // 183 makes the adaptation field fill the packet after its five leading bytes, so there is no
    // payload.
    p[4] = 183;
    p[5] = 0x10;
    p[6] = static_cast<uint8_t>(base >> 25);
    p[7] = static_cast<uint8_t>(base >> 17);
    p[8] = static_cast<uint8_t>(base >> 9);
    p[9] = static_cast<uint8_t>(base >> 1);
    p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
    p[11] = 0;
    bytes.insert(bytes.end(), p, p + kTs);
  }
  // A payload packet with a pseudo-random body that holds some 0x47 bytes.
  void payload(int pid) {
    uint8_t p[kTs];
    for (size_t i = 4; i < kTs; ++i) {
      seed_ = seed_ * 1103515245u + 12345u;
      // Different bits of the seed choose between a planted 0x47 and an ordinary byte. The seed
      // carries over between calls, so bodies vary within a stream but are the same on each run.
      p[i] = (seed_ >> 16) % 16 == 0 ? 0x47 : static_cast<uint8_t>(seed_ >> 23);
    }
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = 0x10;
    bytes.insert(bytes.end(), p, p + kTs);
  }
  std::vector<uint8_t> bytes;

 private:
  uint32_t seed_ = 1;
  void section(int pid, std::vector<uint8_t> s) {
    // The length counts what follows the three leading bytes, plus the four CRC bytes appended
    // below. A 12-byte table gives 12 - 3 + 4 = 13.
    const size_t length = s.size() - 3 + 4;
    s[1] = static_cast<uint8_t>(0xB0 | length >> 8);
    s[2] = static_cast<uint8_t>(length);
    s.insert(s.end(), {0, 0, 0, 0});  // CRC not checked by the store
    uint8_t p[kTs];
    std::memset(p, 0xFF, kTs);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = 0x10;
    // A zero pointer field says that the section starts in the very next byte.
    p[4] = 0;
    std::memcpy(p + 5, s.data(), s.size());
    bytes.insert(bytes.end(), p, p + kTs);
  }
};

// Reads the PCR index file into entries.
inline std::vector<EachPcrOffset_t> readPcrIndex(const std::vector<uint8_t>& file) {
  std::vector<EachPcrOffset_t> out;
  // An incomplete entry at the end of the file is dropped.
  for (size_t i = 0; i + 16 <= file.size(); i += 16) {
    EachPcrOffset_t e{};
    for (int b = 7; b >= 0; --b) {
      e.pcrValue = e.pcrValue << 8 | file[i + b];
      e.byteOffset = e.byteOffset << 8 | file[i + 8 + b];
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace recstore_test
