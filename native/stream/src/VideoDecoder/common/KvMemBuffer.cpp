/*
 * Keeps queued bytes in one heap block, where read_ points at the first live byte, length_ counts
 * the live ones and popped bytes remain as a gap before read_. Appending goes through MakeRoom,
 * which grows the block if it is too small and otherwise closes the gap when the tail is too
 * short. Growing or closing the gap moves the data, so a pointer from Data() does not outlive the
 * next append.
 */
#include "KvMemBuffer.h"

#include <cstdlib>
#include <cstring>

KvCritSec::KvCritSec() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Pop holds the lock while calling Reset, and Push while MakeRoom calls MemReAlloc; each locks
  // again, so a plain mutex would deadlock.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

KvCritSec::~KvCritSec() { pthread_mutex_destroy(&mutex_); }

KvMemBuffer::KvMemBuffer(const KvMemBuffer& other) { *this += other; }

KvMemBuffer& KvMemBuffer::operator=(const KvMemBuffer& other) {
  if (this == &other) return *this;
  Reset();
  *this += other;
  return *this;
}

KvMemBuffer::~KvMemBuffer() { std::free(block_); }

int KvMemBuffer::MemReAlloc(uint32_t size) {
  KvAutoLock lock(lock_);
  // Asking for 800 bytes allocates 900; the sum is 64-bit so that it cannot wrap before the check.
  const uint64_t want = uint64_t{size} + size / 8;
  if (want > UINT32_MAX) return kNoMemory;
  if (capacity_ >= want) return 0;
  auto* block = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(want)));
  if (!block) return kNoMemory;
  // Only live bytes move, which also drops the gap. The old block is freed after this copy, so a
  // failed allocation leaves the content untouched.
  if (length_ > 0) std::memcpy(block, read_, static_cast<size_t>(length_));
  std::free(block_);
  block_ = block;
  capacity_ = static_cast<uint32_t>(want);
  read_ = block_;
  return 0;
}

void KvMemBuffer::MemFree() {
  KvAutoLock lock(lock_);
  std::free(block_);
  block_ = read_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

void KvMemBuffer::Reset() {
  KvAutoLock lock(lock_);
  read_ = block_;
  length_ = 0;
}

int KvMemBuffer::MakeRoom(uint32_t n) {
  const uint64_t need = uint64_t(length_) + n;
  // The limit equals INT32_MAX, which keeps length_ from overflowing.
  if (need > UINT32_MAX / 2) return kNoMemory;
  if (capacity_ < need) {
    const int r = MemReAlloc(static_cast<uint32_t>(need));
    if (r) return r;
  }
  // With capacity 90, a gap of 50, 30 live bytes and n = 20, the end would be at 100, so the live
  // bytes slide to the front.
  if (static_cast<uint64_t>(read_ - block_) + need > capacity_) {
    std::memmove(block_, read_, static_cast<size_t>(length_));
    read_ = block_;
  }
  return 0;
}

int KvMemBuffer::Push(const uint8_t* bytes, uint32_t n) {
  KvAutoLock lock(lock_);
  if (n == 0) return 0;
  const int r = MakeRoom(n);
  if (r) return r;
  std::memcpy(read_ + length_, bytes, n);
  length_ += static_cast<int32_t>(n);
  return 0;
}

int KvMemBuffer::BuffAlloc(uint32_t n) {
  KvAutoLock lock(lock_);
  const int r = MakeRoom(n);
  if (r) return r;
  length_ += static_cast<int32_t>(n);
  return 0;
}

int KvMemBuffer::Pop(uint32_t n) {
  KvAutoLock lock(lock_);
  if (static_cast<int64_t>(n) >= length_) {
    Reset();
    return 0;
  }
  read_ += n;
  length_ -= static_cast<int32_t>(n);
  return 0;
}

int KvMemBuffer::PopWithMove(uint32_t n) {
  KvAutoLock lock(lock_);
  if (static_cast<int64_t>(n) >= length_) {
    Reset();
    return 0;
  }
  length_ -= static_cast<int32_t>(n);
  // Unlike Pop, this keeps read_ in place and leaves no gap, at the cost of a move.
  std::memmove(read_, read_ + n, static_cast<size_t>(length_));
  return 0;
}

int KvMemBuffer::CutTail(uint32_t n) {
  KvAutoLock lock(lock_);
  length_ = static_cast<int64_t>(n) >= length_ ? 0 : length_ - static_cast<int32_t>(n);
  return 0;
}

KvMemBuffer& KvMemBuffer::operator+=(const KvMemBuffer& other) {
  if (this == &other) return *this;
  KvAutoLock lock(lock_);
  KvAutoLock other_lock(other.lock_);
  if (other.length_ > 0) Push(other.read_, static_cast<uint32_t>(other.length_));
  return *this;
}
