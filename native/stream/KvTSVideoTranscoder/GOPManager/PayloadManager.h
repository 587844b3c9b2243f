// Reassembler of one PID: complete PSI sections, or PES payloads with their time stamps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/BufferManager.h"

namespace TSV_LIB {

struct _stInitializeParam {
  uint16_t PID = 0;
  uint8_t table = 0;  // 1: PSI section mode
  uint8_t spare = 0;
  uint32_t stream_kind = 0;  // 20, 21: audio PES mode; others: video or subtitle PES mode
};

class CPayloadManager {
 public:
  // Packets held without a completed unit beyond which the oldest are dropped.
  static constexpr uint64_t kMaxHeldPackets = 64;

  int Initialize(const _stInitializeParam* param);
  // Appends one 188-byte packet and tries to complete a unit; 0 or a negative code.
  int InputData(const uint8_t* packet, size_t length, bool flush);
  // The completed unit (null when none).
  const uint8_t* GetPayloadUnit(uint64_t* length) const;
  int64_t GetPTS() const { return pts_; }
  int64_t GetDTS() const { return dts_; }
  const _stInitializeParam& GetParam() const { return param_; }
  uint64_t GetHeldBytes() const { return input_.GetUsedSize(); }
  void Reset();

  // Payload of one packet: offset, length and (section mode, unit start) the section length.
  static int GetPayloadInfo(const uint8_t* packet, size_t length, bool section, uint64_t* offset,
                            uint64_t* payload_length, uint64_t* section_length);

 private:
  int SetPayloadForTable();
  int SetPayloadForPES(bool flush);
  void DropHeldOverflow();

  _stInitializeParam param_{};
  CBufferManager assembly_;
  CBufferManager input_;
  const uint8_t* unit_ = nullptr;
  uint64_t unit_length_ = 0;
  int64_t pts_ = -1;
  int64_t dts_ = -1;
};

}  // namespace TSV_LIB
