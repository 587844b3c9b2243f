// Input of the controllers: finds the packet size (188, or 192 with a 4-byte header) and
// hands out whole packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/BufferManager.h"

namespace TSV_LIB {

class CInputTSDataManager {
 public:
  static constexpr uint64_t kDetectBytes = 102400;

  // Appends the bytes and tries to find the packet size; 0, -10000 or -10006.
  int InputData(const uint8_t* data, size_t length, bool last);
  int CheckTSPacketSize(bool last);
  // The 188-byte TS packet of every whole packet held.
  const std::vector<const uint8_t*>& GetTSPacketList();
  // Drops `count` whole packets from the front.
  void DropPackets(uint64_t count);

  bool IsSizeDetected() const { return detected_ != 0; }
  uint64_t GetPacketSize() const { return packet_size_; }
  uint64_t GetHeaderSize() const { return header_size_; }
  uint64_t GetHeldBytes() const { return input_.GetUsedSize(); }

 private:
  CBufferManager input_;
  uint64_t packet_size_ = 188;
  uint64_t header_size_ = 0;
  uint8_t detected_ = 0;
  std::vector<const uint8_t*> list_;
};

// Makes the source's PCR packets of a PID whose payload is re-made fit the new continuity
// counters of that PID: walks the output from *repaired (in packets) to its end; 188-byte
// packets, or 192-byte source packets when `source_packets`.
void AdjustPCRContinuityCounter(CBufferManager* output, uint64_t* repaired, uint8_t* pcr_cc,
                                uint16_t pcr_pid, bool source_packets);

// The multiplexer's 188-byte output (*out, *length) with the source's PCR packets of `pcr_pid`
// repaired as above, before anything reads the payload they carried (the arrival-time
// scheduler would take it for the PID's new stream); copied into `repaired` when there is a
// PID to repair, *out and *length then pointing there. 0, or the buffer's allocation code.
int RepairPCRPackets(uint16_t pcr_pid, CBufferManager* repaired, uint8_t* pcr_cc,
                     const uint8_t** out, uint64_t* length);

}  // namespace TSV_LIB
