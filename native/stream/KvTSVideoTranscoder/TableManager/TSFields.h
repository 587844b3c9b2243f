// Plain records of a TS packet header, a PAT section and a PMT section.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeph::tsv {

// CRC-32 of MPEG-2 sections: polynomial 0x04C11DB7, start 0xFFFFFFFF, MSB first, no final XOR.
uint32_t Crc32Mpeg(const uint8_t* data, size_t length);

// True when the section (section_length + 3 bytes) carries a CRC_32 that checks.
bool SectionCrcValid(const uint8_t* section, size_t length);

}  // namespace zeph::tsv

namespace TSV_LIB {

struct _BD_TS_PACKET_INFO {
  uint8_t sync_byte = 0;
  uint8_t transport_error_indicator = 0;
  uint8_t payload_unit_start_indicator = 0;
  uint8_t transport_priority = 0;
  uint16_t PID = 0;
  uint8_t transport_scrambling_control = 0;
  uint8_t adaptation_field_control = 0;
  uint8_t continuity_counter = 0;
  uint8_t adaptation_field_length = 0;
  uint8_t discontinuity_indicator = 0;
  uint8_t PCR_flag = 0;
  int64_t PCR = 0;  // 27 MHz: base x 300 + extension

  bool SetData(const uint8_t* packet, size_t length);
  bool IsExistAdaptationField() const {
    return adaptation_field_control == 2 || adaptation_field_control == 3;
  }
};

struct _BD_PAT_FIELD {
  static constexpr size_t kMaxPrograms = 253;
  uint8_t table_id = 0;
  uint8_t section_syntax_indicator = 0;
  uint16_t section_length = 0;
  uint16_t transport_stream_id = 0;
  uint8_t version_number = 0;
  uint8_t current_next_indicator = 0;
  uint8_t section_number = 0;
  uint8_t last_section_number = 0;
  uint16_t program_number[kMaxPrograms] = {};
  uint16_t PID[kMaxPrograms] = {};
  uint64_t CRC_32 = 0;
  uint64_t count = 0;

  // Reads a PAT section; false for a short, malformed or CRC-failing section.
  bool SetData(const uint8_t* section, size_t length);
};

struct _BD_PMT_FIELD {
  static constexpr size_t kMaxStreams = 202;
  uint8_t table_id = 0;
  uint8_t section_syntax_indicator = 0;
  uint16_t section_length = 0;
  uint16_t program_number = 0;
  uint8_t version_number = 0;
  uint8_t current_next_indicator = 0;
  uint8_t section_number = 0;
  uint8_t last_section_number = 0;
  uint16_t PCR_PID = 0;
  uint16_t program_info_length = 0;
  uint8_t stream_type[kMaxStreams] = {};
  uint16_t elementary_PID[kMaxStreams] = {};
  uint16_t ES_info_length[kMaxStreams] = {};
  uint64_t CRC_32 = 0;
  uint64_t video_count = 0;
  uint64_t aac_count = 0;
  uint64_t stream_count = 0;
  int64_t component_tag[kMaxStreams] = {};

  // Reads a PMT section; false for a short, malformed or CRC-failing section.
  bool SetData(const uint8_t* section, size_t length);
  // component_tag of the stream identifier descriptor (tag 0x52) among the descriptors, or -1.
  static int64_t GetComponentTagValue(const uint8_t* descriptors, size_t length);
  bool IsExistH264Stream() const;
};

}  // namespace TSV_LIB
