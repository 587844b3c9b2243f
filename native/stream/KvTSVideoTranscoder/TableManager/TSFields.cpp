/*
 * Turns raw transport packets and PAT and PMT sections into plain records, and computes the
 * section CRC with a table built at compile time. The section readers check table id, length
 * bounds and CRC before they reset the record and fill it. The PMT reader can still fail while
 * walking its stream loop, so a record counts only after a true return. The stream counts and
 * component tags gathered there are what CTableManager uses to assign roles.
 */
#include "TableManager/TSFields.h"

#include <array>

namespace zeph::tsv {

namespace {
// Entry i is the CRC register after shifting byte i through eight steps. For i = 1 the set bit
// reaches the top at the last step, which leaves the polynomial 0x04C11DB7 itself.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    table[i] = crc;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();
}  // namespace

uint32_t Crc32Mpeg(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

bool SectionCrcValid(const uint8_t* section, size_t length) {
  // Running the CRC over the data together with its own stored CRC_32 leaves zero when both agree,
  // so the stored value need not be extracted.
  return length >= 4 && Crc32Mpeg(section, length) == 0;
}

}  // namespace zeph::tsv

namespace TSV_LIB {

namespace {
uint32_t Be32(const uint8_t* p) {
  // Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

bool _BD_TS_PACKET_INFO::SetData(const uint8_t* packet, size_t length) {
  // Twelve bytes reach to the end of the PCR, so the reads up to packet[11] need no further length
  // check.
  if (packet == nullptr || length < 12 || packet[0] != 0x47) return false;
  *this = _BD_TS_PACKET_INFO{};
  sync_byte = packet[0];
  transport_error_indicator = packet[1] >> 7;
  payload_unit_start_indicator = (packet[1] >> 6) & 1;
  transport_priority = (packet[1] >> 5) & 1;
  PID = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
  transport_scrambling_control = packet[3] >> 6;
  adaptation_field_control = (packet[3] >> 4) & 3;
  continuity_counter = packet[3] & 0x0F;
  // Bit 1 is set for the values 2 and 3, the two with an adaptation field. A field length of 0 is
  // legal and means that no flags byte follows.
  if (adaptation_field_control & 2) {
    adaptation_field_length = packet[4];
    if (adaptation_field_length != 0) {
      discontinuity_indicator = packet[5] >> 7;
      PCR_flag = (packet[5] >> 4) & 1;
      // The PCR needs six bytes of the field after its flags byte.
      if (PCR_flag && adaptation_field_length >= 7) {
        const int64_t base = (int64_t{packet[6]} << 25) | (int64_t{packet[7]} << 17) |
                             (int64_t{packet[8]} << 9) | (int64_t{packet[9]} << 1) |
                             (packet[10] >> 7);
        const int64_t ext = ((packet[10] & 1) << 8) | packet[11];
        // The base runs at 90 kHz: a base of 90000 with extension 0 gives 27000000, one second.
        PCR = base * 300 + ext;
      } else {
        // Clearing the flag makes PCR_flag == 1 mean that PCR was really read.
        PCR_flag = 0;
      }
    }
  }
  return true;
}

bool _BD_PAT_FIELD::SetData(const uint8_t* section, size_t length) {
  if (section == nullptr || length < 5 || section[0] != 0x00) return false;
  const uint16_t len = static_cast<uint16_t>(((section[1] & 0x0F) << 8) | section[2]);
  // The length counts from the fourth byte on: five header bytes and the CRC_32 make 9 the
  // minimum.
  if (len < 9 || len > 1021 || length < size_t{len} + 3u) return false;
  if (!zeph::tsv::SectionCrcValid(section, len + 3u)) return false;
  *this = _BD_PAT_FIELD{};
  table_id = section[0];
  section_syntax_indicator = section[1] >> 7;
  section_length = len;
  transport_stream_id = static_cast<uint16_t>((section[3] << 8) | section[4]);
  version_number = (section[5] >> 1) & 0x1F;
  current_next_indicator = section[5] & 1;
  section_number = section[6];
  last_section_number = section[7];
  // Each program takes four bytes, so a length of 13 holds one. The maximum of 1021 gives (1021 -
  // 9) / 4 = 253, exactly kMaxPrograms.
  const size_t entries = (len - 9u) / 4u;
  for (size_t i = 0; i < entries && i < kMaxPrograms; ++i) {
    const uint8_t* e = section + 8 + 4 * i;
    program_number[i] = static_cast<uint16_t>((e[0] << 8) | e[1]);
    PID[i] = static_cast<uint16_t>(((e[2] & 0x1F) << 8) | e[3]);
    ++count;
  }
  // The section is len + 3 bytes long, so its last four start at len - 1.
  CRC_32 = Be32(section + len - 1);
  return true;
}

int64_t _BD_PMT_FIELD::GetComponentTagValue(const uint8_t* descriptors, size_t length) {
  // The shortest descriptor that can yield a tag has a type, a length and one byte of body.
  if (descriptors == nullptr || length < 3) return -1;
  size_t pos = 0;
  while (pos + 2 <= length) {
    const uint8_t tag = descriptors[pos];
    const uint8_t dlen = descriptors[pos + 1];
    if (pos + 2 + dlen > length) break;
    if (tag == 0x52 && dlen != 0) return descriptors[pos + 2];
    pos += 2u + dlen;
  }
  return -1;
}

bool _BD_PMT_FIELD::SetData(const uint8_t* section, size_t length) {
  if (section == nullptr || length < 5 || section[0] != 0x02) return false;
  const uint16_t len = static_cast<uint16_t>(((section[1] & 0x0F) << 8) | section[2]);
  if (len < 13 || len > 1021 || length < size_t{len} + 3u) return false;
  const uint16_t pil = static_cast<uint16_t>(((section[10] & 0x0F) << 8) | section[11]);
  // The program descriptors must leave room for the nine bytes before them and the CRC_32 after
  // them.
  if (pil + 13u > len) return false;
  if (!zeph::tsv::SectionCrcValid(section, len + 3u)) return false;
  *this = _BD_PMT_FIELD{};
  table_id = section[0];
  section_syntax_indicator = section[1] >> 7;
  section_length = len;
  program_number = static_cast<uint16_t>((section[3] << 8) | section[4]);
  version_number = (section[5] >> 1) & 0x1F;
  current_next_indicator = section[5] & 1;
  section_number = section[6];
  last_section_number = section[7];
  PCR_PID = static_cast<uint16_t>(((section[8] & 0x1F) << 8) | section[9]);
  program_info_length = pil;
  // The stream loop lies between the program descriptors and the CRC_32.
  const size_t loop_end = len + 3u - 4u;
  size_t pos = 12u + pil;
  for (size_t i = 0; i < kMaxStreams && pos + 5 <= loop_end; ++i) {
    const uint8_t* e = section + pos;
    const uint16_t es_len = static_cast<uint16_t>(((e[3] & 0x0F) << 8) | e[4]);
    if (pos + 5 + es_len > loop_end) {
      // An entry running past the section: fatal once a video stream is known, else dropped.
      if (video_count != 0) return false;
      // The entries read so far remain, and the section is still accepted with stream_count
      // covering just those.
      break;
    }
    stream_type[i] = e[0];
    elementary_PID[i] = static_cast<uint16_t>(((e[1] & 0x1F) << 8) | e[2]);
    ES_info_length[i] = es_len;
    component_tag[i] = GetComponentTagValue(e + 5, es_len);
    // 0x1B is H.264 and 0x02 MPEG-2 video; below, 0x0F is AAC in ADTS and 0x11 AAC in LATM.
    if (e[0] == 0x1B || e[0] == 0x02) ++video_count;
    if (e[0] == 0x11 || e[0] == 0x0F) ++aac_count;
    ++stream_count;
    pos += 5u + es_len;
  }
  CRC_32 = Be32(section + len - 1);
  return true;
}

bool _BD_PMT_FIELD::IsExistH264Stream() const {
  for (uint64_t i = 0; i < stream_count; ++i)
    if (stream_type[i] == 0x1B) return true;
  return false;
}

}  // namespace TSV_LIB
