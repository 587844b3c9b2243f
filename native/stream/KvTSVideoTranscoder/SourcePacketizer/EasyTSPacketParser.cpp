/*
 * Reads one 188-byte transport packet at a time and leaves what it found in public fields: PID,
 * PCR, payload size and, from a packet that starts a PES, time stamps and codec details. GetTSInfo
 * clears the previous results, decodes the header and adaptation field, then passes a payload
 * start on a PID other than 0 to ParsePES. The PMT PID, the PCR PID and the PCR wrap count outlive
 * a packet, so tracked packets must come in stream order.
 */
#include "SourcePacketizer/EasyTSPacketParser.h"

#include "BufferingWatcher/BufferingWatcher.h"
#include "GOPManager/GOPDataContainer.h"
#include "TimeStamp/TimeStampManager.h"

namespace TSV_LIB {

// Resets the per-packet results only: pmt_pid_, pcr_pid_, last_pcr_ and wraps_ stay, since later
// packets build on them.
void CEasyTSPacketParser::Clear() {
  pid = 0;
  payload_length = 0;
  pcr_flag = 0;
  pcr = 0;
  time_stamp = 0;
  pes_header_length = 0;
  aac_frame_duration = 0;
  channel_configuration = 0;
  aac_info = audio_pes = ac3 = video_pes = access_unit_start = video_info = 0;
  profile = level = 0;
  aud_in_payload = 0;
  vbv_buffer_size_value = 0;
  adaptation_field_control = 0;
}

void CEasyTSPacketParser::GetTSInfo(const uint8_t* p, size_t length, bool track_wraps) {
  Clear();
  if (p == nullptr || length != 188 || p[0] != 0x47) return;
  pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  adaptation_field_control = (p[3] >> 4) & 3;
  size_t off = 4;
  if (adaptation_field_control & 2) {
    const uint8_t af = p[4];
    if (af > 6 && (p[5] & 0x10)) {
      const int64_t base = (int64_t{p[6]} << 25) | (int64_t{p[7]} << 17) | (int64_t{p[8]} << 9) |
                           (int64_t{p[9]} << 1) | (p[10] >> 7);
      const int64_t value = base * 300 + (((p[10] & 1) << 8) | p[11]);
      pcr_flag = 1;
      pcr_pid_ = adaptation_field_control == 2 ? pid : 0;
      int64_t wraps = wraps_;
      // A PCR below the last one counts as a wrap of the clock. With track_wraps false the extra
      // wrap goes into this result alone, so a caller can look ahead without changing what the
      // next packet is measured against.
      if (last_pcr_ >= 0 && value < last_pcr_) ++wraps;
      if (track_wraps) {
        wraps_ = wraps;
        last_pcr_ = value;
      }
      pcr = value + wraps * kPCRModulus;
    }
    // Four header bytes, the length byte and af bytes: af 7 puts the payload at 12 with 176 bytes
    // left, and af 183 gives 188, which means no payload.
    off = 5u + af;
  }
  if (!(adaptation_field_control & 1) || off > 187) return;
  payload_length = 188 - off;
  const uint8_t* pl = p + off;
  if ((p[1] & 0x40) && payload_length >= 2) {
    if (pid == 0) {
      const size_t ptr = 1u + pl[0];
      // Sixteen bytes are the smallest PAT section with a program: 8 of header, one 4-byte entry
      // and 4 of CRC.
      if (ptr + 16 <= payload_length) {
        const uint8_t* sec = pl + ptr;
        pmt_pid_ = 0;
        const uint16_t section_length = static_cast<uint16_t>(((sec[1] & 0x0F) << 8) | sec[2]);
        if (section_length >= 13) {
          for (int k = 0; k < 2 && 8 + 4 * k + 4 <= static_cast<int>(payload_length - ptr); ++k) {
            const uint8_t* e = sec + 8 + 4 * k;
            if (((e[0] << 8) | e[1]) != 0) {
              pmt_pid_ = static_cast<uint16_t>(((e[2] & 0x1F) << 8) | e[3]);
              break;
            }
          }
        }
      }
    } else {
      ParsePES(pl, payload_length);
    }
  }
  // payload_length is unsigned: without this test a payload under 4 bytes would make the loop
  // bound wrap to a huge value.
  if (payload_length > 4) {
    for (size_t i = 0; i + 4 <= payload_length - 4; ++i)
      if (pl[i] == 0 && pl[i + 1] == 0 && pl[i + 2] == 1 && pl[i + 3] == 9) {
        aud_in_payload = 1;
        break;
      }
  }
}

void CEasyTSPacketParser::ParsePES(const uint8_t* pes, size_t n) {
  if (n < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return;
  const uint8_t sid = pes[3];
  const uint8_t flags = pes[7] >> 6;
  const size_t header = 9u + pes[8];
  const uint8_t* es = pes + header;
  const size_t es_len = header < n ? n - header : 0;
  // A time stamp is read only when its five bytes lie in the packet.
  const auto pts = [&]() { return flags >= 2 && n >= 14 ? CalcPTSField(pes + 9, 5) : 0; };
  if (sid >= 0xC0 && sid <= 0xDF) {
    audio_pes = 1;
    if (flags == 2) time_stamp = pts();
    if (es_len > 4 && es_len >= 100) {
      for (size_t i = 0; i + 7 <= es_len; ++i) {
        if (es[i] != 0xFF || es[i + 1] < 0xF0) continue;
        if ((es[i + 1] & 0x0F) == 0x08) {
          const uint8_t sfi = (es[i + 2] >> 2) & 0x0F;
          const int64_t d = AACFrameDuration(sfi);
          if (d != 0) {
            aac_frame_duration = d * 300;
            // The 3-bit channel field straddles two bytes: 0x4C, 0x80 gives rate index 3 and
            // channel configuration 2.
            channel_configuration = static_cast<uint8_t>(((es[i + 2] & 1) << 2) | (es[i + 3] >> 6));
            aac_info = 1;
          }
        }
        break;
      }
    }
  } else if (sid >= 0xE0 && sid <= 0xEF) {
    video_pes = 1;
    pes_header_length = header;
    if (flags == 2) time_stamp = pts();
    // With both stamps present the DTS at byte 14 is taken, so the field then holds decoding time,
    // not presentation time.
    if (flags == 3 && n >= 19) time_stamp = CalcPTSField(pes + 14, 5);
    if (es_len > 4 && es_len >= 100 && es[0] == 0 && es[1] == 0) {
      for (size_t i = 0; i + 5 < es_len; ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        const uint8_t code = es[i + 3];
        if (code == 0xB3 && i + 12 < es_len) {
          vbv_buffer_size_value =
              static_cast<uint32_t>(((es[i + 10] & 0x1F) << 5) | (es[i + 11] >> 3));
        } else if (code == 0xB5 && (es[i + 4] >> 4) == 1 && !video_info) {
          profile = es[i + 4] & 0x07;
          level = es[i + 5] >> 4;
          video_info = 1;
        } else if (code == 0x09 && i < 2) {
          // Index 0 or 1 fits a 3- or 4-byte start code at the very start of the payload.
          access_unit_start = aud_in_payload = 1;
        } else if ((code & 0x1F) == 7 && !video_info && i + 7 < es_len) {
          profile = es[i + 4];
          level = es[i + 6];
          video_info = 1;
        }
      }
    }
  } else if (sid == 0xBD) {
    if (flags == 2) time_stamp = pts();
    bool found = false;
    if (es_len >= 100 && ((pid >= 0x1031 && pid <= 0x1032) || (pid >= 0x1100 && pid <= 0x1107))) {
      for (size_t i = 0; i + 1 < es_len; ++i)
        if (es[i] == 0x0B && es[i + 1] == 0x77) {
          found = true;
          break;
        }
    }
    if (found) {
      ac3 = audio_pes = 1;
    } else {
      // Without an AC-3 sync word the stream is not taken as audio, and the stamp read above is
      // withdrawn.
      time_stamp = 0;
    }
  }
}

}  // namespace TSV_LIB
