#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "NALUStreamManager.h"

namespace NaluSeparator {

// Splits an Annex B byte stream, given in arbitrary chunks, into NAL units.
class NALUSeparator {
 public:
  NALUSeparator();  // throws std::bad_alloc
  virtual ~NALUSeparator() = default;
  NALUSeparator(const NALUSeparator&) = delete;
  NALUSeparator& operator=(const NALUSeparator&) = delete;

  // Returns false when a start code or emulation prevention byte was invalid
  // (the units are still queued). Throws std::bad_alloc.
  bool SeparateNALU(const uint8_t* bytes, uint32_t length, uint32_t* count);
  void InterruptSeparation(uint32_t* count);
  bool LockStream(const NALUStream** unit);
  bool UnlockStream();
  uint32_t QueueSize() const { return static_cast<uint32_t>(queue_.size()); }

 private:
  enum SeekCode { kPushed = 0, kOpen = 1, kClose = 2, kNeedMore = 3, kInvalid = 4 };
  SeekCode seekNALU(const uint8_t* p, uint32_t n, uint32_t* consumed);
  bool makeNALU(const uint8_t* buffer, uint32_t n, uint32_t* consumed, bool* ok);
  void push(const uint8_t* bytes, uint32_t count);
  void closeOpenUnit();

  std::unique_ptr<NALUStreamManager> manager_;
  uint8_t tail_[3] = {0, 0, 0};
  uint32_t tailCount_ = 0;
  NALUStream* open_ = nullptr;
  int openType_ = 0;
  std::deque<std::pair<NALUStream*, int>> queue_;
  bool locked_ = false;
};

}  // namespace NaluSeparator
