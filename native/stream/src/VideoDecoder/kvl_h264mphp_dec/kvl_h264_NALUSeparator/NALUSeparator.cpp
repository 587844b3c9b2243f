/*
 * Cuts a byte stream that arrives in pieces of any size into NAL units, removing start codes and
 * emulation prevention bytes. SeparateNALU drives makeNALU, which calls seekNALU to classify the
 * next bytes and opens or closes units accordingly. Up to three bytes that cannot be classified
 * yet are carried in tail_ to the next call. Finished units wait in queue_, where LockStream lends
 * out the front one and UnlockStream gives it back to the manager.
 */
#include "NALUSeparator.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace NaluSeparator {

namespace {

// Length of the run from p[from] up to (not including) the next zero byte.
uint32_t RunTo0(const uint8_t* p, uint32_t n, uint32_t from) {
  // The result is an index from p, not from p + from, so it includes the bytes before from: 00 05
  // 07 00 with from 1 gives 3.
  const void* zero = std::memchr(p + from, 0, n - from);
  return zero ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - p) : n;
}

}  // namespace

NALUSeparator::NALUSeparator() : manager_(std::make_unique<NALUStreamManager>()) {}

void NALUSeparator::push(const uint8_t* bytes, uint32_t count) {
  // Bytes that arrive while no unit is open are dropped, such as those before the first start
  // code.
  if (open_) open_->Push(bytes, count);
}

void NALUSeparator::closeOpenUnit() {
  if (!open_) return;
  queue_.emplace_back(open_, openType_);
  open_ = nullptr;
}

NALUSeparator::SeekCode NALUSeparator::seekNALU(const uint8_t* p, uint32_t n, uint32_t* consumed) {
  *consumed = 0;
  if (n == 0) return kNeedMore;
  if (p[0] != 0) {
    *consumed = RunTo0(p, n, 0);
    push(p, *consumed);
    return kPushed;
  }
  if (n < 2) return kNeedMore;
  if (p[1] != 0) {
    *consumed = RunTo0(p, n, 1);
    push(p, *consumed);
    return kPushed;
  }
  if (n < 3) return kNeedMore;
  switch (p[2]) {
    case 0:  // a zero of a run of zeros: dropped, and it ends the unit
      *consumed = 1;
      return open_ ? kClose : kPushed;
    case 1:
      if (n < 4) return kNeedMore;
      // Nothing is consumed here: the same start code is seen again once the unit is closed, and
      // then opens the next one.
      if (open_) return kClose;
      *consumed = 3;
      // A header with its top bit set opens no unit, so its bytes are dropped up to the next start
      // code.
      return (p[3] & 0x80) ? kInvalid : kOpen;
    case 3:
      if (n < 4) return kNeedMore;
      // Keeps the two zeros and drops the 03: 00 00 03 01 adds 00 00, and the 01 is classified in
      // the next round. A following byte above 3 is reported as invalid, but the unit stays open.
      push(p, 2);
      *consumed = 3;
      return p[3] > 3 ? kInvalid : kPushed;
    default:
      *consumed = RunTo0(p, n, 2);
      push(p, *consumed);
      return kPushed;
  }
}

bool NALUSeparator::makeNALU(const uint8_t* buffer, uint32_t n, uint32_t* consumed, bool* ok) {
  uint32_t pos = 0;
  for (;;) {
    uint32_t used = 0;
    const SeekCode code = seekNALU(buffer + pos, n - pos, &used);
    pos += used;
    // The only way out of the loop. It happens with at most three bytes left, which is why tail_
    // has room for the rest.
    if (code == kNeedMore) break;
    if (code == kInvalid) {
      *ok = false;
    } else if (code == kClose) {
      closeOpenUnit();
    } else if (code == kOpen) {
      // pos is already past the start code, so this reads the header byte without consuming it;
      // the next round adds it to the unit.
      openType_ = buffer[pos] & 0x1F;
      open_ = manager_->GetNALUStream(openType_);
    }
  }
  *consumed = pos;
  return *ok;
}

bool NALUSeparator::SeparateNALU(const uint8_t* bytes, uint32_t length, uint32_t* count) {
  bool ok = true;
  uint32_t start = 0;
  if (tailCount_ > 0) {
    // Join the carried bytes with the start of this input to classify them.
    uint8_t joined[6];
    const uint32_t head = std::min<uint32_t>(length, 3);
    std::memcpy(joined, tail_, tailCount_);
    std::memcpy(joined + tailCount_, bytes, head);
    const uint32_t total = tailCount_ + head;
    uint32_t used = 0;
    makeNALU(joined, total, &used, &ok);
    if (used < tailCount_) {
      // Only possible when the whole input fitted in the joined buffer.
      tailCount_ = total - used;
      std::memmove(tail_, joined + used, tailCount_);
      *count = QueueSize();
      return ok;
    }
    // Skips the input bytes already handled in joined. With a tail of 00 00 and input 01 65 88,
    // all five joined bytes are used and start is 3.
    start = used - tailCount_;
    tailCount_ = 0;
  }
  uint32_t used = 0;
  makeNALU(bytes + start, length - start, &used, &ok);
  tailCount_ = length - start - used;
  std::memcpy(tail_, bytes + start + used, tailCount_);
  *count = QueueSize();
  return ok;
}

// Ends the last unit of a stream, which would otherwise stay open until a start code or a run of
// three zeros.
void NALUSeparator::InterruptSeparation(uint32_t* count) {
  closeOpenUnit();
  *count = QueueSize();
}

bool NALUSeparator::LockStream(const NALUStream** unit) {
  if (locked_ || queue_.empty()) return false;
  locked_ = true;
  *unit = queue_.front().first;
  return true;
}

bool NALUSeparator::UnlockStream() {
  if (!locked_) return false;
  auto [unit, type] = queue_.front();
  queue_.pop_front();
  manager_->ReleaseNALUStream(unit, type);
  locked_ = false;
  return true;
}

}  // namespace NaluSeparator
