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

}  // namespace TSV_LIB

namespace zeph::tsv {

// The same repair on the multiplexer's 188-byte output, for every PID whose stream the
// transcoder makes anew (video; audio where it is re-packetized), each with its own counter.
// A PID stays listed after a change of PID: the old PID's PCR packets still come out after the
// table naming the new one. Runs before anything reads the payload those packets carried (the
// arrival-time scheduler would take it for the PID's new stream).
class PCRPacketRepair {
 public:
  void AddPID(uint16_t pid);
  // *out and *length point at the repaired copy afterwards when there was anything to repair.
  // 0, or the buffer's allocation code.
  int Apply(const uint8_t** out, uint64_t* length);

 private:
  std::vector<std::pair<uint16_t, uint8_t>> pids_;  // PID, its last continuity counter
  TSV_LIB::CBufferManager copy_;
};

}  // namespace zeph::tsv

namespace TSV_LIB {}  // namespace TSV_LIB
