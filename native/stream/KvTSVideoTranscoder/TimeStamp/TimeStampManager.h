// New time stamps for the pictures of a re-encoded GOP and for AAC frames; PES headers and
// 188-byte TS packets around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Common/BufferManager.h"
#include "ESHeader/AVCHeader.h"

namespace TSV_LIB {

constexpr int64_t kTimeStampModulus = int64_t{1} << 33;

// A 33-bit time brought into 0 .. 2^33 - 1.
inline int64_t WrapTimeStamp(int64_t t) {
  t %= kTimeStampModulus;
  return t < 0 ? t + kTimeStampModulus : t;
}

// Frame duration in 90 kHz ticks of an H.264 stream from its VUI timing (0 when unknown).
int64_t AVCFrameDuration(uint32_t time_scale, uint32_t num_units_in_tick);
// Frame duration of an MPEG-2 frame_rate_code (0 when unknown).
int64_t MPEG2FrameDuration(uint8_t frame_rate_code);
// AAC frame duration by ADTS sampling_frequency_index (0 for other indices).
int64_t AACFrameDuration(uint8_t sampling_frequency_index);

class CVideoTimeStampManager {
 public:
  void Initialize(int64_t first_dts, uint16_t video_pid);
  void StartGOPData();
  // 0, -10001 (null or shorter than 4 bytes) or -10400 (MPEG-2 headers that do not parse).
  int SetPictureData(const uint8_t* picture, size_t length);
  // One (PTS, DTS) pair per picture given since StartGOPData, in decode order.
  const std::vector<std::pair<int64_t, int64_t>>& GetGOPTimeStamp();

  int64_t offset = 0;        // durations added from outside, applied at the next GOP start
  int64_t start_offset = 0;  // added to the base time for the start time
  int64_t start_time = -1;
  uint8_t gop_started = 0;
  int64_t GetFrameDuration() const { return frame_duration_; }

 private:
  struct Entry {
    uint64_t decode_index = 0;
    int64_t order = 0;  // temporal_reference or picture order count
    uint8_t repeat = 0;
    int64_t pts = 0;
    int64_t dts = -1;
  };
  void Reset();
  int SetMPEG2Picture(const uint8_t* picture, size_t length);
  int SetAVCPicture(const uint8_t* picture, size_t length);
  int64_t HalfFrames(uint64_t k) const;  // D x (k / 2) plus the half frame when k is odd
  static uint64_t ExtraFields(uint8_t repeat_code);
  void Insert(std::vector<Entry>* list, const Entry& e);

  int64_t base_time_ = -1;
  int64_t frame_duration_ = 0;
  int64_t gop_start_time_ = 0;
  uint64_t picture_count_ = 0;
  uint8_t stream_kind_ = 0;  // 0 MPEG-2, 1 H.264
  uint64_t gop_count_ = 0;
  uint64_t half_frame_total_ = 0;
  uint64_t extra_fields_ = 0;
  uint8_t poc_type_ = 0;
  uint64_t max_poc_lsb_ = 0;
  int64_t previous_lsb_ = -1;
  int64_t poc_wraps_ = 0;
  TSV_MP4AVC::CGetNalUnitInfo2 nal_scanner_;
  uint16_t video_pid_ = 0;
  std::vector<std::pair<int64_t, int64_t>> result_;
  std::vector<Entry> mpeg2_list_;
  std::vector<Entry> avc_list_;
};

class CAudioTimeStampManager {
 public:
  // 0 or -10001 (null or shorter than 4 bytes).
  int SetFrameData(const uint8_t* frame, size_t length);
  int64_t base_pts = -1;
  std::vector<int64_t> pts_list;
  int64_t GetFrameDuration() const { return frame_duration_; }

 private:
  int64_t frame_duration_ = 0;
  uint64_t frame_count_ = 0;
};

class CPESCreator {
 public:
  // 0, -10001 (null bytes, length 0 or PTS below 0) or -10000; a DTS below 0 means none.
  int CreateVideoPES(const uint8_t* es, size_t length, int64_t pts, int64_t dts,
                     const uint8_t** pes, uint64_t* pes_length);
  int CreateAudioPES(const uint8_t* es, size_t length, int64_t pts, const uint8_t** pes,
                     uint64_t* pes_length);

 private:
  CBufferManager video_;
  CBufferManager audio_;
};

class CTSPacketCreator {
 public:
  // Cuts one PES into packets appended to the buffer; 0 or -10000.
  int InputData(const uint8_t* pes, size_t length);
  void SetPID(uint16_t pid) { pid_ = pid; }
  uint16_t GetPID() const { return pid_; }
  CBufferManager& Buffer() { return packets_; }

 private:
  CBufferManager packets_;
  uint16_t pid_ = 0;
  uint8_t continuity_counter_ = 0;
};

// Writes the 5-byte PES time-stamp field with its 4-bit prefix.
void WriteTimeStampField(uint8_t* out, uint8_t prefix, int64_t t);

}  // namespace TSV_LIB
