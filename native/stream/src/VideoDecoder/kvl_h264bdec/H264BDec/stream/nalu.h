// Annex B splitting: start codes, emulation prevention removal and a queue
// of complete NAL units whose records and buffers are reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/bit_reader.h"

namespace zeph::h264b {

// Zero bytes kept after every payload so that the bit reader never reads
// beyond its buffer.
inline constexpr size_t kPayloadPadding = 16;
// A NAL unit larger than this is dropped (no picture of this decoder needs it).
inline constexpr size_t kMaxNaluSize = 4u << 20;

struct Nalu {
  int ref_idc = 0;
  int type = 0;
  bool broken = false;           // an append failed: the unit is dropped, not decoded
  std::vector<uint8_t> payload;  // RBSP followed by kPayloadPadding zero bytes once closed
  size_t size = 0;               // bytes of RBSP

  BitReader Reader() const { return BitReader(payload.data(), size); }
};

class NaluSplitter {
 public:
  // complete_units: every call ends with a complete NAL unit; otherwise a
  // unit (and a start code) may continue in the next call.
  explicit NaluSplitter(bool complete_units) : complete_units_(complete_units) {}

  // Splits bytes; returns false when a unit had to be dropped because memory
  // ran out (the remaining units are still queued).
  bool Add(const uint8_t* data, size_t size);
  size_t Count() const { return ready_.size(); }
  Nalu* Front() { return ready_.empty() ? nullptr : ready_.front().get(); }
  void PopFront();
  void DropAll();
  bool HasOpenUnit() const { return current_ != nullptr; }
  bool complete_units() const { return complete_units_; }

 private:
  void Append(uint8_t b);
  void AppendBytes(const uint8_t* bytes, size_t count);
  void AppendZeros(int n);
  void CloseCurrent();
  std::unique_ptr<Nalu> Take();

  bool complete_units_;
  std::deque<std::unique_ptr<Nalu>> ready_;
  std::vector<std::unique_ptr<Nalu>> pool_;
  std::unique_ptr<Nalu> current_;
  int zeros_ = 0;             // zero bytes seen and not yet appended
  bool want_header_ = false;  // the byte after a start code is the NAL header
  bool out_of_memory_ = false;
};

}  // namespace zeph::h264b
