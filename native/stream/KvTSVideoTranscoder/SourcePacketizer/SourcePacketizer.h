// Last stage of 192-byte output: source packets with arrival time stamps, handed out in
// aligned units of 32 packets, the end padded with null packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/BufferManager.h"
#include "SourcePacketizer/ArrivalTimeCounter.h"
#include "SourcePacketizer/EasyTSPacketParser.h"

namespace TSV_LIB {

class CAlignUnitManager {
 public:
  int InitManager(uint64_t packet_size, uint64_t packets_per_unit);
  // Appends input; the whole units completed are then in the output. 0 or -1.
  int SetData(const uint8_t* data, uint64_t length);
  void GetAlignData(const uint8_t** data, uint64_t* length) const;
  // Moves every pending whole packet to the output, keeping a trailing partial packet.
  int GetLastData();

 private:
  bool enabled_ = false;
  uint64_t unit_size_ = 0;
  uint64_t packet_size_ = 188;
  uint64_t per_unit_ = 32;
  CBufferManager pending_;
  CBufferManager output_;
};

class CSourcePacketizer {
 public:
  static constexpr uint64_t kUnitBytes = 6144;

  // 0, or -1 for a bad alignment setting, a 188-byte input that is not whole packets, or no
  // memory. The output stays valid until the next call.
  int PacketizeData(const uint8_t* data, uint64_t length, const uint8_t** out, uint64_t* out_length,
                    int64_t* progress, bool last);
  int64_t GetProgressTime() const { return progress_; }
  void ResetProgressTime() { progress_ = 0; }
  int64_t GetDITTime() const { return dit_time_; }
  static uint32_t GetArrivalTimeVal(const uint8_t* header);

 private:
  int Pad(CBufferManager* buffer);
  void Measure(const uint8_t* data, uint64_t length);

  int mode_ = 0;  // 0 undecided, 188 or 192
  bool finished_ = false;
  uint64_t packets_out_ = 0;
  CAlignUnitManager aligner_;
  CArrivalTimeCounter scheduler_;
  CBufferManager work_;
  CBufferManager empty_;
  int64_t progress_ = 0;
  int64_t last_stamp_ = -1;
  uint64_t dit_countdown_ = 100;
  int64_t dit_time_ = 0;
};

}  // namespace TSV_LIB
