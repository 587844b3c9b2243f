// Carry-over buffer joining bytes left from earlier calls to the current input.
#include <cstdlib>

#include "aacdec_internal.h"

namespace kvl_aacdec {

// The two buffers are separate because peek joins bytes in scratch_ without disturbing those still
// to be consumed in carry_. If one allocation fails, destroy releases the other, as free accepts
// null.
bool Buffering::create(uint32_t capacity) {
  carry_ = static_cast<uint8_t*>(std::calloc(capacity, 1));
  scratch_ = static_cast<uint8_t*>(std::calloc(capacity, 1));
  if (!carry_ || !scratch_) {
    destroy();
    return false;
  }
  capacity_ = capacity;
  clear();
  return true;
}

void Buffering::destroy() {
  std::free(carry_);
  std::free(scratch_);
  carry_ = scratch_ = nullptr;
  capacity_ = 0;
}

void Buffering::clear() {
  if (carry_) std::memset(carry_, 0, capacity_);
  carried_ = 0;
  read_ = carry_;
  input_ = nullptr;
  unread_ = 0;
  locked_ = false;
}

// The input is borrowed, so it must stay valid until unlock has moved its unread tail into carry_.
// A null input is accepted only while carried bytes remain.
int Buffering::lock(const uint8_t* input, uint64_t length) {
  if (!input && carried_ == 0) return -1;
  input_ = input;
  unread_ = input ? length : 0;
  if (carried_ == 0) read_ = input;
  locked_ = true;
  return 0;
}

const uint8_t* Buffering::peek(uint32_t n) {
  if (n > capacity_ || uint64_t(carried_) + unread_ < n) return nullptr;
  // With 3 bytes carried and n = 5, two input bytes are joined on in scratch_ and no position
  // moves.
  if (carried_ == 0 || carried_ >= n) return read_;
  std::memcpy(scratch_, read_, carried_);
  std::memcpy(scratch_ + carried_, input_, n - carried_);
  return scratch_;
}

const uint8_t* Buffering::get(uint32_t n) {
  if (n > capacity_ || uint64_t(carried_) + unread_ < n) return nullptr;
  if (carried_ == 0) {
    const uint8_t* p = read_;
    read_ += n;
    input_ = read_;
    unread_ -= n;
    return p;
  }
  if (carried_ > n) {
    const uint8_t* p = read_;
    read_ += n;
    carried_ -= n;
    return p;
  }
  // the carried bytes and the head of the input form the result
  std::memmove(carry_, read_, carried_);
  // When carried_ equals n this is 0, but the path is still needed to switch read_ over to the
  // input.
  const uint32_t from_input = n - carried_;
  std::memcpy(carry_ + carried_, input_, from_input);
  input_ += from_input;
  unread_ -= from_input;
  carried_ = 0;
  read_ = input_;
  return carry_;
}

int Buffering::unlock() {
  // Refusing before anything moves leaves the buffer locked and its bytes unchanged, so more can
  // be consumed before another try.
  if (uint64_t(carried_) + unread_ > capacity_) return -1;
  if (carried_ > 0) {
    std::memmove(carry_, read_, carried_);
  }
  if (unread_ > 0) std::memmove(carry_ + carried_, input_, size_t(unread_));
  carried_ += uint32_t(unread_);
  unread_ = 0;
  read_ = carry_;
  input_ = nullptr;
  locked_ = false;
  return 0;
}

}  // namespace kvl_aacdec
