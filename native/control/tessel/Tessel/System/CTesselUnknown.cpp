/*
 * Counts references with atomic steps; the release that reaches 0 deletes the object through its
 * virtual destructor.
 */
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"

CTesselUnknown::CTesselUnknown(CTesselStatus* status) : status_(status) {
  atomicIncrement(&count_);
}

uint32_t CTesselUnknown::addRef() { return static_cast<uint32_t>(atomicIncrement(&count_)); }

uint32_t CTesselUnknown::release() {
  // The new count is kept in a local because the member is gone once the object is deleted.
  const int count = atomicDecrement(&count_);
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

uint32_t CTesselUnknown::getRefCount() const {
  return static_cast<uint32_t>(__atomic_load_n(&count_, __ATOMIC_ACQUIRE));
}

int CTesselUnknown::atomicIncrement(int* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_ACQ_REL);
}

int CTesselUnknown::atomicDecrement(int* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_ACQ_REL);
}
