/*
 * Gathers the transport packets of a recording into one growing buffer, which a caller reads and
 * the next packet then restarts. Recording is on while the PMT PID is anything but 0xFFFF.
 * InputTSPacket appends, GetRecordTSData lends the bytes without copying and marks them handed
 * out, and the next InputTSPacket call empties the buffer first. The borrowed pointer must
 * therefore be used up before more input or Dispose.
 */
#include "RecordOnesegTSFilter.h"

#include <cstring>
#include <new>

#include "native/stream/src/ISDBDemuxer/ts/ts_packet.h"
#include "native/stream/src/Stream/StreamResult.h"

using KvlThreadLib::AutoLock;

void RecordOnesegTSFilter::SetRecordPMTPID(uint16_t pid) {
  AutoLock lock(mutex_);
  pmt_pid_ = pid;
  if (pid == 0xFFFF) fill_ = 0;
}

bool RecordOnesegTSFilter::IsRecordState() {
  AutoLock lock(mutex_);
  return pmt_pid_ != 0xFFFF;
}

uint32_t RecordOnesegTSFilter::InputTSPacket(const uint8_t* packet, uint32_t length) {
  AutoLock lock(mutex_);
  if (handed_out_) RefreshOutputMemory();
  if (pmt_pid_ == 0xFFFF) return demux_result::kOk;
  if (length != kTsPacketSize) return demux_result::kBadArgument;
  uint16_t pid = 0;
  if (TS_Packet_getPid(packet, length, &pid) != 0) return demux_result::kOutOfRange;
  if (pid == kNullPid) return demux_result::kOk;
  // Of the PIDs 0x1FC8 to 0x1FCF only the chosen PMT passes: with 0x1FC8 selected, 0x1FC9 is
  // dropped, while 0x111 lies outside the range and is kept.
  if (pid >= 0x1FC8 && pid <= 0x1FCF && pid != pmt_pid_) return demux_result::kOk;
  if (fill_ + length > capacity_) {
    // 544 packets (102272 bytes) fit the first size; the 545th needs 102460, so capacity becomes
    // 112640.
    const uint32_t size = capacity_ ? capacity_ + kStep : kFirstSize;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size]);
    if (!bigger) return demux_result::kOutOfMemory;
    if (fill_) std::memcpy(bigger.get(), buffer_.get(), fill_);
    buffer_ = std::move(bigger);
    capacity_ = size;
  }
  std::memcpy(buffer_.get() + fill_, packet, length);
  fill_ += length;
  return demux_result::kOk;
}

uint32_t RecordOnesegTSFilter::GetRecordTSData(const uint8_t** bytes, uint32_t* length) {
  AutoLock lock(mutex_);
  if (!bytes || !length) return demux_result::kBadArgument;
  *bytes = buffer_.get();
  *length = fill_;
  handed_out_ = true;
  return demux_result::kOk;
}

void RecordOnesegTSFilter::RefreshOutputMemory() {
  AutoLock lock(mutex_);
  fill_ = 0;
  handed_out_ = false;
}

void RecordOnesegTSFilter::Dispose() {
  AutoLock lock(mutex_);
  buffer_.reset();
  capacity_ = 0;
  fill_ = 0;
  handed_out_ = false;
  pmt_pid_ = 0xFFFF;
}

uint32_t RecordOnesegTSFilter::Capacity() {
  AutoLock lock(mutex_);
  return capacity_;
}
