/*
 * Cuts a byte stream into NAL units and queues them. Add walks the input, copies runs of non-zero
 * bytes in bulk and holds zeros back in zeros_ until the next byte shows whether they are data or
 * belong to a start code. A finished unit moves from current_ to ready_, and PopFront recycles its
 * record through pool_ so that its buffer can be used again. current_, zeros_ and want_header_
 * outlive a call, so without complete_units_ the input may be cut anywhere.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/stream/nalu.h"

#include <cstring>
#include <new>

namespace zeph::h264b {

std::unique_ptr<Nalu> NaluSplitter::Take() {
  if (!pool_.empty()) {
    auto n = std::move(pool_.back());
    pool_.pop_back();
    return n;
  }
  return std::make_unique<Nalu>();
}

void NaluSplitter::Append(uint8_t b) {
  Nalu* n = current_.get();
  if (!n || n->broken) return;
  if (n->size >= kMaxNaluSize) {
    n->broken = true;
    return;
  }
  try {
    // Grows an empty buffer to 256, 768, 1792 bytes and so on; a reused buffer starts at the
    // length it already has.
    if (n->payload.size() <= n->size) n->payload.resize(n->payload.size() * 2 + 256);
  } catch (const std::bad_alloc&) {
    n->broken = true;
    out_of_memory_ = true;
    return;
  }
  n->payload[n->size++] = b;
}

void NaluSplitter::AppendBytes(const uint8_t* bytes, size_t count) {
  Nalu* n = current_.get();
  if (!n || n->broken || count == 0) return;
  // What count appends of one byte would do: the unit breaks past the largest size, and the
  // buffer grows by the same steps.
  if (n->size + count > kMaxNaluSize) {
    n->broken = true;
    return;
  }
  try {
    while (n->payload.size() < n->size + count) n->payload.resize(n->payload.size() * 2 + 256);
  } catch (const std::bad_alloc&) {
    n->broken = true;
    out_of_memory_ = true;
    return;
  }
  std::memcpy(n->payload.data() + n->size, bytes, count);
  n->size += count;
}

void NaluSplitter::AppendZeros(int n) {
  for (int i = 0; i < n; ++i) Append(0);
}

void NaluSplitter::CloseCurrent() {
  if (!current_) return;
  std::unique_ptr<Nalu> n = std::move(current_);
  if (!n->broken) {
    try {
      n->payload.resize(n->size + kPayloadPadding);
      // resize zeroes only the bytes it adds, and a reused buffer can still hold bytes of an
      // earlier, longer unit here.
      std::fill(n->payload.begin() + static_cast<std::ptrdiff_t>(n->size), n->payload.end(), 0);
    } catch (const std::bad_alloc&) {
      n->broken = true;
      out_of_memory_ = true;
    }
  }
  if (n->broken) {
    n->size = 0;
    n->broken = false;
    pool_.push_back(std::move(n));
    return;
  }
  ready_.push_back(std::move(n));
}

bool NaluSplitter::Add(const uint8_t* data, size_t size) {
  out_of_memory_ = false;
  for (size_t i = 0; i < size; ++i) {
    // With zeros pending, the next byte could complete a start code, so it must take the slow path
    // below.
    if (zeros_ == 0 && !want_header_) {
      // A run of non-zero bytes goes to the unit as it is.
      const void* zero = std::memchr(data + i, 0, size - i);
      const size_t end = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
      AppendBytes(data + i, end - i);
      if (end == size) break;
      i = end;
    }
    const uint8_t b = data[i];
    if (want_header_) {
      want_header_ = false;
      if (b & 0x80) {  // forbidden_zero_bit: drop everything to the next start code
        // CloseCurrent has already emptied current_, so appends do nothing until a later header
        // opens a unit.
        continue;
      }
      current_ = Take();
      current_->ref_idc = (b >> 5) & 3;
      current_->type = b & 0x1f;
      current_->size = 0;
      current_->broken = false;
      continue;
    }
    if (b == 0) {
      ++zeros_;
      continue;
    }
    if (zeros_ >= 2 && b == 1) {  // start code; zeros before it belong to no unit
      zeros_ = 0;
      CloseCurrent();
      want_header_ = true;
      continue;
    }
    // Input 00 00 03 01 becomes 00 00 01 in the payload.
    if (zeros_ >= 2 && b == 3) {  // emulation prevention byte
      AppendZeros(2);
      zeros_ = 0;
      continue;
    }
    AppendZeros(zeros_ > 2 ? 2 : zeros_);
    zeros_ = 0;
    Append(b);
  }
  if (complete_units_) {
    AppendZeros(zeros_ > 2 ? 2 : zeros_);
    zeros_ = 0;
    want_header_ = false;
    CloseCurrent();
  }
  return !out_of_memory_;
}

void NaluSplitter::PopFront() {
  if (ready_.empty()) return;
  auto n = std::move(ready_.front());
  ready_.pop_front();
  n->size = 0;
  // With eight spare records in the pool, this one is freed instead.
  if (pool_.size() < 8) pool_.push_back(std::move(n));
}

void NaluSplitter::DropAll() {
  while (!ready_.empty()) PopFront();
}

}  // namespace zeph::h264b
