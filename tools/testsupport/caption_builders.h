// Builders of ARIB caption data for tests: data units, management and statement data, data
// groups with their CRC-16, synchronized PES data and whole PES packets with a PTS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zeph::test {

using CaptionBytes = std::vector<uint8_t>;

CaptionBytes Cat(std::initializer_list<CaptionBytes> parts);
// CRC-16/XMODEM computed bit by bit (independent of the table-driven one of the readers).
uint16_t Crc16(const CaptionBytes& bytes);

CaptionBytes DataUnit(uint8_t parameter, const CaptionBytes& body);
struct CaptionLanguage {
  uint8_t tag = 0;
  uint8_t dmf = 0x0A;
  const char* code = "jpn";
  uint8_t format = 8;
};
CaptionBytes ManagementData(const std::vector<CaptionLanguage>& languages,
                            const CaptionBytes& units, uint8_t tmd = 0);
CaptionBytes StatementData(const CaptionBytes& units, const CaptionBytes& stm = {});
// A data group: id 0 and 0x20 management (groups A and B), 1 to 8 and 0x21 to 0x28 the
// statements of the languages.
CaptionBytes DataGroup(uint8_t id, const CaptionBytes& data);
// Synchronized PES data (data identifier 0x80, private stream id 0xFF, no header bytes).
CaptionBytes SyncPes(const CaptionBytes& group);
// A private-stream-1 PES packet (stream id 0xBD) with the PTS (90 kHz).
CaptionBytes Pes(const CaptionBytes& payload, uint64_t pts);
// One DRCS code with one pattern font (mode 0001).
CaptionBytes DrcsCode(uint16_t code, uint8_t depth, uint8_t width, uint8_t height,
                      const CaptionBytes& pattern);
CaptionBytes Drcs(const std::vector<CaptionBytes>& codes);

}  // namespace zeph::test
