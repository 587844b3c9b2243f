/*
 * Turns a transport stream into 192-byte source packets handed out in units of 32.
 * CSourcePacketizer settles the input packet size at the first data and has CAlignUnitManager cut
 * the stream into whole units. It then either puts a four-byte header on 188-byte packets and runs
 * them through the scheduler, or passes 192-byte packets on. Measure finally adds up the arrival
 * times of what goes out. The call with last set pads the end, after which further calls give
 * nothing.
 */
#include "SourcePacketizer/SourcePacketizer.h"

#include <cstring>

namespace TSV_LIB {

int CAlignUnitManager::InitManager(uint64_t packet_size, uint64_t packets_per_unit) {
  if (packet_size == 0 || packets_per_unit == 0) return -1;
  packet_size_ = packet_size;
  per_unit_ = packets_per_unit;
  unit_size_ = packet_size * packets_per_unit;
  enabled_ = true;
  pending_.Refresh();
  output_.Refresh();
  return 0;
}

int CAlignUnitManager::SetData(const uint8_t* data, uint64_t length) {
  output_.Refresh();
  if (!enabled_) return -1;
  if (data == nullptr || length == 0) return 0;
  const uint64_t p = pending_.GetUsedSize();
  if (p + length >= unit_size_) {
    // Leaves the remainder pending: with 6000 bytes waiting, 100 new ones and a unit of 6016, take
    // is 100 - 84 = 16, which completes one unit, and 84 bytes wait.
    const uint64_t take = length - (p + length) % unit_size_;
    if (output_.SetData(pending_.GetData(), p, false) != 0) return -1;
    if (output_.SetData(data, take, true) != 0) return -1;
    pending_.Refresh();
    if (pending_.SetData(data + take, length - take, false) != 0) return -1;
  } else if (pending_.SetData(data, length, true) != 0) {
    return -1;
  }
  return 0;
}

void CAlignUnitManager::GetAlignData(const uint8_t** data, uint64_t* length) const {
  *data = output_.GetData();
  *length = output_.GetUsedSize();
}

int CAlignUnitManager::GetLastData() {
  const uint64_t whole = pending_.GetUsedSize() / packet_size_ * packet_size_;
  if (whole != 0 && output_.SetData(pending_.GetData(), whole, true) != 0) return -1;
  pending_.SetUsedDataSize(whole);
  return 0;
}

uint32_t CSourcePacketizer::GetArrivalTimeVal(const uint8_t* h) {
  // The top two bits of the header are the copy permission field; the stamp is the lower 30.
  return ((uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3]) &
         0x3FFFFFFFu;
}

int CSourcePacketizer::Pad(CBufferManager* buffer) {
  static const uint8_t kNull[192] = {0, 0, 0, 0, 0x47, 0x1F, 0xFF, 0x10};
  uint8_t null_packet[192];
  std::memcpy(null_packet, kNull, 8);
  std::memset(null_packet + 8, 0xFF, 184);
  const uint64_t padded = (buffer->GetUsedSize() + kUnitBytes - 1) / kUnitBytes * kUnitBytes;
  if (buffer->SetMemorySize(padded) != 0) return -1;
  // The buffer must hold whole 192-byte packets: from another size, steps of 192 never reach a
  // multiple of 6144. 37 packets gain 27 null ones; an empty buffer gains none.
  while (buffer->GetUsedSize() % kUnitBytes != 0)
    if (buffer->SetData(null_packet, 192, true) != 0) return -1;
  return 0;
}

void CSourcePacketizer::Measure(const uint8_t* data, uint64_t length) {
  int64_t interval = 0;
  for (uint64_t off = 0; off + 192 <= length; off += 192) {
    const int64_t s = GetArrivalTimeVal(data + off);
    if (last_stamp_ < 0) last_stamp_ = s;
    int64_t d = s - last_stamp_;
    // The 30-bit stamp wrapped: 1073741800 followed by 100 is a step of 124.
    if (d < 0) d += int64_t{1} << 30;
    // A longer gap adds nothing, yet last_stamp_ still moves past it, so counting resumes with the
    // next packet.
    if (d <= 2700000) interval += d;
    last_stamp_ = s;
    ++dit_countdown_;
    const uint8_t* p = data + off + 4;
    const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    if (dit_countdown_ > 100 && pid == 0x001E && ((p[3] >> 4) & 3) == 2) {
      dit_countdown_ = 0;
      // progress_ grows only after the loop, so the time up to this packet is the sum of both.
      dit_time_ = interval + progress_;
    }
  }
  progress_ += interval;
}

int CSourcePacketizer::PacketizeData(const uint8_t* data, uint64_t length, const uint8_t** out,
                                     uint64_t* out_length, int64_t* progress, bool last) {
  *out = nullptr;
  *out_length = 0;
  if (finished_) return 0;
  if (mode_ == 0 && data != nullptr && length != 0) {
    // Tested on the first data alone, which must therefore begin at a packet boundary; the choice
    // holds for the rest of the stream.
    bool is188 = true;
    for (uint64_t off = 0; off < length; off += 188)
      if (data[off] != 0x47) is188 = false;
    mode_ = is188 ? 188 : 192;
    if (aligner_.InitManager(static_cast<uint64_t>(mode_), 32) != 0) return -1;
  }
  if (mode_ == 0) {
    if (!last) return 0;
    mode_ = 188;
    aligner_.InitManager(188, 32);
  }
  if (aligner_.SetData(data, length) != 0) return -1;
  if (last && aligner_.GetLastData() != 0) return -1;
  const uint8_t* units = nullptr;
  uint64_t units_length = 0;
  aligner_.GetAlignData(&units, &units_length);
  if (mode_ == 188) {
    if (units_length % 188 != 0) return -1;
    work_.Refresh();
    const uint64_t n = units_length / 188;
    if (n != 0 && work_.SetMemorySize(n * 192) != 0) return -1;
    uint8_t sp[192] = {};
    for (uint64_t i = 0; i < n; ++i) {
      std::memcpy(sp + 4, units + i * 188, 188);
      if (work_.SetData(sp, 192, true) != 0) return -1;
    }
    if (last) {
      if (Pad(&work_) != 0) return -1;
      finished_ = true;
    }
    packets_out_ += work_.GetUsedSize() / 192;
    if (scheduler_.SetData(work_.GetData(), work_.GetUsedSize(), last) != 0) return -1;
    scheduler_.GetData(out, out_length);
  } else {
    if (last) {
      // Padding has to be appended, so the units are first copied out of the aligner.
      if (work_.SetData(units, units_length, false) != 0) return -1;
      if (units_length == 0) work_.Refresh();
      if (Pad(&work_) != 0) return -1;
      finished_ = true;
      *out = work_.GetData();
      *out_length = work_.GetUsedSize();
    } else {
      *out = units;
      *out_length = units_length;
    }
    packets_out_ += *out_length / 192;
  }
  Measure(*out, *out_length);
  if (progress != nullptr) *progress = progress_;
  return 0;
}

}  // namespace TSV_LIB
