// Second base of every media object: an atomic reference count starting at 1.
#pragma once

#include <atomic>
#include <cstdint>

class RefCountedObject {
 public:
  virtual ~RefCountedObject() = default;

 protected:
  uint32_t AddRefImpl() { return ++count_; }
  uint32_t ReleaseImpl() {
    const uint32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> count_{1};
};
