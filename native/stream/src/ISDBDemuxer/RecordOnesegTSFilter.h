// Collects the packets of a one-segment recording for one input chunk.
#pragma once

#include <cstdint>
#include <memory>

#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

class RecordOnesegTSFilter {
 public:
  RecordOnesegTSFilter() { mutex_.Initialize(); }
  RecordOnesegTSFilter(const RecordOnesegTSFilter&) = delete;
  RecordOnesegTSFilter& operator=(const RecordOnesegTSFilter&) = delete;

  // 0xFFFF stops recording and empties the buffer; any other PID records with that PMT PID.
  void SetRecordPMTPID(uint16_t pid);
  bool IsRecordState();
  uint32_t InputTSPacket(const uint8_t* packet, uint32_t length);
  // The collected bytes; they count as handed out.
  uint32_t GetRecordTSData(const uint8_t** bytes, uint32_t* length);
  void RefreshOutputMemory();
  void Dispose();
  uint32_t Capacity();

 private:
  static constexpr uint32_t kFirstSize = 102400;
  static constexpr uint32_t kStep = 10240;
  uint16_t pmt_pid_ = 0xFFFF;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;
  uint32_t fill_ = 0;
  bool handed_out_ = false;
  KvlThreadLib::KvlRecursiveMutex mutex_;
};
