// Rewriting of the program's PMT for the re-encoded video, and fresh packets of PAT and PMT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/BufferManager.h"

namespace TSV_LIB {

struct _stChangeVideoInfo {
  uint8_t keep_descriptors = 0;  // 1: add no registration descriptors
  uint8_t source_stream_type = 0;
  uint8_t output_stream_type = 0;  // written into the video's PMT entry
  uint8_t output_format = 0;       // 1 480i, 2 576i, 3 480p, 4 1080i, 5 720p, 6 1080p, 7 576p
  uint8_t output_aspect = 0;       // 2 4:3, 3 16:9
  uint8_t output_frame_rate = 0;   // 4 29.97 Hz, 7 59.94 Hz
  uint8_t source_format = 0;
  uint8_t source_aspect = 0;
};
static_assert(sizeof(_stChangeVideoInfo) == 8);

// Cuts one section into 188-byte packets of one PID and numbers them on every request.
class CTSSectionPacketCreator {
 public:
  explicit CTSSectionPacketCreator(uint16_t pid = 0) : pid_(pid) {}
  void SetPID(uint16_t pid) { pid_ = pid; }
  uint16_t GetPID() const { return pid_; }
  // Packets of the section (continuity counters written by GetTSPackeData); 0 or -10000.
  int SetSectionData(const uint8_t* section, size_t length);
  // The packets, numbered with the running continuity counter.
  void GetTSPackeData(const uint8_t** packets, uint64_t* length);
  void Clear() { packets_.Refresh(); }

 private:
  CBufferManager packets_;
  uint16_t pid_ = 0;
  uint8_t continuity_counter_ = 0;
};

class CTSPMTPacketCreator : public CTSSectionPacketCreator {
 public:
  int SetPMTData(const uint8_t* section, size_t length) { return SetSectionData(section, length); }
};

class CTSPATPacketCreator : public CTSSectionPacketCreator {
 public:
  CTSPATPacketCreator() : CTSSectionPacketCreator(0) {}
  int SetPATData(const uint8_t* section, size_t length) { return SetSectionData(section, length); }
};

class CPMTDataManager {
 public:
  int Initialize(uint16_t pmt_pid, uint16_t video_pid, const _stChangeVideoInfo& info, bool forced);
  // Rebuilds the PMT from a source section; changed = 1 when new packets were built.
  int SetOriginalPMTData(const uint8_t* section, size_t length, uint8_t* changed, bool forced);
  CTSPMTPacketCreator& PacketCreator() { return creator_; }
  const CBufferManager& GetSection() const { return section_; }

 private:
  int64_t version_ = -1;
  int64_t crc_ = -1;
  uint64_t version_bump_ = 0;
  uint16_t video_pid_ = 0;
  CBufferManager section_;
  CBufferManager descriptors_;
  _stChangeVideoInfo info_{};
  CTSPMTPacketCreator creator_;
};

class CPATDataManager {
 public:
  int SetOriginalPATData(const uint8_t* section, size_t length, uint8_t* changed);
  CTSPATPacketCreator& PacketCreator() { return creator_; }

 private:
  int64_t version_ = -1;
  int64_t crc_ = -1;
  CBufferManager section_;
  CTSPATPacketCreator creator_;
};

}  // namespace TSV_LIB
