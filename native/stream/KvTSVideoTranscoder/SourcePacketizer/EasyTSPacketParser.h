// Light TS and PES reader used by the source packetizer and the arrival-time scheduler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TSV_LIB {

class CEasyTSPacketParser {
 public:
  // Reads one 188-byte packet; every result is 0 when it is not one.
  void GetTSInfo(const uint8_t* packet, size_t length, bool track_wraps);
  uint16_t GetPMT_PID() const { return pmt_pid_; }
  uint16_t GetPCR_PID() const { return pcr_pid_; }

  // Results of the last packet.
  uint16_t pid = 0;
  uint64_t payload_length = 0;
  uint8_t pcr_flag = 0;
  int64_t pcr = 0;         // 27 MHz, extended over wraps
  int64_t time_stamp = 0;  // 90 kHz
  uint64_t pes_header_length = 0;
  int64_t aac_frame_duration = 0;  // 27 MHz
  uint8_t channel_configuration = 0;
  uint8_t aac_info = 0;
  uint8_t audio_pes = 0;
  uint8_t ac3 = 0;
  uint8_t video_pes = 0;
  uint8_t access_unit_start = 0;
  uint8_t video_info = 0;
  uint8_t profile = 0;
  uint8_t level = 0;
  uint8_t aud_in_payload = 0;
  uint32_t vbv_buffer_size_value = 0;
  uint8_t adaptation_field_control = 0;

 private:
  void Clear();
  void ParsePES(const uint8_t* pes, size_t length);

  int64_t last_pcr_ = -1;
  int64_t wraps_ = 0;
  uint16_t pmt_pid_ = 0;
  uint16_t pcr_pid_ = 0;
};

}  // namespace TSV_LIB
