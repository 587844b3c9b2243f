/*
 * Buffers the raw input, settles once whether packets are 188 or 192 bytes apart, and lends out
 * pointers to the packets inside the buffer. The owner works through the list and then calls
 * DropPackets; an incomplete packet at the end waits for more input. The second half rewrites PCR
 * packets in finished output, so that the continuity counters of a PID with a new payload stay in
 * step.
 */
#include "Controller/InputTSDataManager.h"

#include <cstring>

#include "Common/TSVResult.h"
#include "TableManager/TSFields.h"

namespace TSV_LIB {

int CInputTSDataManager::InputData(const uint8_t* data, size_t length, bool last) {
  if (data != nullptr && length != 0) {
    if (int rc = AppendGrowing(input_, data, length); rc != TSV_OK) return rc;
  }
  return CheckTSPacketSize(last);
}

int CInputTSDataManager::CheckTSPacketSize(bool last) {
  if (detected_) return TSV_OK;
  const uint64_t n = input_.GetUsedSize();
  // Short input stays undecided and reports success; at the end of the stream whatever is there
  // has to do, and less than one packet fails.
  if (!last && n < kDetectBytes) return TSV_OK;
  const uint8_t* d = input_.GetData();
  const auto test = [&](uint64_t size, uint64_t sync_at) {
    if (n < size) return false;
    for (uint64_t off = 0; off + size <= n; off += size)
      if (d[off + sync_at] != 0x47) return false;
    return true;
  };
  if (test(192, 4)) {
    packet_size_ = 192;
    header_size_ = 4;
  } else if (test(188, 0)) {
    packet_size_ = 188;
    header_size_ = 0;
  } else {
    return TSV_ERR_NO_DATA;
  }
  detected_ = 1;
  return TSV_OK;
}

const std::vector<const uint8_t*>& CInputTSDataManager::GetTSPacketList() {
  list_.clear();
  if (!detected_) return list_;
  const uint64_t count = input_.GetUsedSize() / packet_size_;
  list_.reserve(count);
  // The pointers lead into input_, so they hold only until the next InputData or DropPackets. With
  // 192-byte packets, packet 2 starts at 2 * 192 + 4 = 388.
  for (uint64_t i = 0; i < count; ++i)
    list_.push_back(input_.GetData() + i * packet_size_ + header_size_);
  return list_;
}

void CInputTSDataManager::DropPackets(uint64_t count) {
  input_.SetUsedDataSize(count * packet_size_);
  list_.clear();
}

void AdjustPCRContinuityCounter(CBufferManager* output, uint64_t* repaired, uint8_t* pcr_cc,
                                uint16_t pcr_pid, bool source_packets) {
  const uint64_t unit = source_packets ? 192 : 188;
  const uint64_t header = source_packets ? 4 : 0;
  const uint64_t count = output->GetUsedSize() / unit;
  uint8_t* data = output->GetData();
  for (uint64_t i = *repaired; i < count; ++i) {
    uint8_t* p = data + i * unit + header;
    _BD_TS_PACKET_INFO info;
    if (!info.SetData(p, 188) || info.PID != pcr_pid) continue;
    if (info.adaptation_field_control == 3 && info.PCR_flag) {
      // The payload belongs to the old stream: keep only the PCR.
      p[1] &= static_cast<uint8_t>(~0x40);
      // Marks the packet as adaptation field only and keeps the scrambling bits; such a packet
      // repeats the counter of the last payload packet instead of raising it.
      p[3] = static_cast<uint8_t>((p[3] & 0xC0) | 0x20 | *pcr_cc);
      // Stuffs the room the payload had: with p[4] at 7, that is 176 bytes, from byte 12 to byte
      // 187.
      if (p[4] <= 182) std::memset(p + 5 + p[4], 0xFF, 183 - p[4]);
      p[4] = 183;
    } else if (info.adaptation_field_control == 2) {
      p[3] = static_cast<uint8_t>((p[3] & 0xF0) | *pcr_cc);
    } else {
      *pcr_cc = info.continuity_counter;
    }
  }
  *repaired = count;
}

}  // namespace TSV_LIB

namespace zeph::tsv {

void PCRPacketRepair::AddPID(uint16_t pid) {
  if (pid == 0) return;
  for (const auto& p : pids_)
    if (p.first == pid) return;
  // Counters run modulo 16, so after 15 a first payload packet with counter 0 is the direct
  // successor.
  pids_.emplace_back(pid, 15);
}

int PCRPacketRepair::Apply(const uint8_t** out, uint64_t* length) {
  if (pids_.empty() || *length < 188) return TSV_LIB::TSV_OK;
  if (int r = copy_.SetData(*out, *length, false)) return r;
  for (auto& [pid, cc] : pids_) {
    // copy_ is filled anew by each call, so the walk starts at packet 0; only cc carries over
    // between calls.
    uint64_t from = 0;
    TSV_LIB::AdjustPCRContinuityCounter(&copy_, &from, &cc, pid, false);
  }
  *out = copy_.GetData();
  *length = copy_.GetUsedSize();
  return TSV_LIB::TSV_OK;
}

}  // namespace zeph::tsv
