// A growable byte FIFO with a read position, locked by a recursive critical section.
// Operations return 0, or 12 when memory runs out.
#pragma once

#include <pthread.h>

#include <cstdint>

class KvCritSec {
 public:
  KvCritSec();
  ~KvCritSec();
  KvCritSec(const KvCritSec&) = delete;
  KvCritSec& operator=(const KvCritSec&) = delete;
  void Lock() { pthread_mutex_lock(&mutex_); }
  void Unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

class KvAutoLock {
 public:
  explicit KvAutoLock(KvCritSec& c) : c_(c) { c_.Lock(); }
  ~KvAutoLock() { c_.Unlock(); }
  KvAutoLock(const KvAutoLock&) = delete;
  KvAutoLock& operator=(const KvAutoLock&) = delete;

 private:
  KvCritSec& c_;
};

class KvMemBuffer {
 public:
  static constexpr int kNoMemory = 12;

  KvMemBuffer() = default;
  KvMemBuffer(const KvMemBuffer& other);
  KvMemBuffer& operator=(const KvMemBuffer& other);
  ~KvMemBuffer();

  int MemReAlloc(uint32_t size);  // capacity of at least size (+ one eighth)
  void MemFree();
  void Reset();  // empty, read position at the start
  int Push(const uint8_t* bytes, uint32_t n);
  int Pop(uint32_t n);
  int PopWithMove(uint32_t n);
  int CutTail(uint32_t n);
  int BuffAlloc(uint32_t n);  // appends n unwritten bytes
  KvMemBuffer& operator+=(const KvMemBuffer& other);

  uint8_t* Data() const { return read_; }
  int32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  int MakeRoom(uint32_t n);

  mutable KvCritSec lock_;
  uint8_t* block_ = nullptr;
  uint32_t capacity_ = 0;
  uint8_t* read_ = nullptr;
  int32_t length_ = 0;
};
