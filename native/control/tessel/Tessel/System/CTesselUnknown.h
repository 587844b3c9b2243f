// The reference-counting base of every engine-layer object: one reference at construction,
// deleted by the release that takes the count to 0.
#pragma once

#include <cstdint>

class CTesselStatus;

class CTesselUnknown {
 public:
  explicit CTesselUnknown(CTesselStatus* status);
  virtual ~CTesselUnknown() {}
  CTesselUnknown(const CTesselUnknown&) = delete;
  CTesselUnknown& operator=(const CTesselUnknown&) = delete;

  virtual uint32_t addRef();
  virtual uint32_t release();
  virtual uint32_t getRefCount() const;

  // The atomic step on a counter; the new value.
  static int atomicIncrement(int* value);
  static int atomicDecrement(int* value);

 protected:
  CTesselStatus* status() const { return status_; }

 private:
  CTesselStatus* status_;  // the engine status, not owned; may be null
  int count_ = 0;
};

// Forwards an interface's three counting operations to CTesselUnknown.
#define TESSEL_UNKNOWN_FORWARD                                      \
  uint32_t addRef() override { return CTesselUnknown::addRef(); }   \
  uint32_t release() override { return CTesselUnknown::release(); } \
  uint32_t getRefCount() const override { return CTesselUnknown::getRefCount(); }
