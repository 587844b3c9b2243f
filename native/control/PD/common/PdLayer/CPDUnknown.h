// Reference counting shared by the platform-device layer and its components: a new object holds
// one reference and deletes itself when the last is released.
#pragma once

#include <atomic>
#include <cstdint>

class CPDUnknown {
 public:
  CPDUnknown();
  virtual ~CPDUnknown() = default;
  CPDUnknown(const CPDUnknown&) = delete;
  CPDUnknown& operator=(const CPDUnknown&) = delete;

  virtual uint32_t addRef();
  virtual uint32_t release();
  virtual uint32_t getRefCount() const;

  static uint32_t atomicIncrement(std::atomic<uint32_t>* counter);
  static uint32_t atomicDecrement(std::atomic<uint32_t>* counter);

 private:
  std::atomic<uint32_t> ref_count_{0};
};

// Forwards the interface view's counting to the CPDUnknown base, so both views share one count.
#define PD_UNKNOWN_FORWARD                                      \
  uint32_t addRef() override { return CPDUnknown::addRef(); }   \
  uint32_t release() override { return CPDUnknown::release(); } \
  uint32_t getRefCount() const override { return CPDUnknown::getRefCount(); }
