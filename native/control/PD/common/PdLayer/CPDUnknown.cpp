/*
 * Raises and lowers one atomic counter per object, so references may be taken and dropped on
 * several threads.
 */
#include "native/control/PD/common/PdLayer/CPDUnknown.h"

CPDUnknown::CPDUnknown() { atomicIncrement(&ref_count_); }

uint32_t CPDUnknown::addRef() { return atomicIncrement(&ref_count_); }

uint32_t CPDUnknown::release() {
  // Kept in a local because the counter is gone after the delete.
  uint32_t count = atomicDecrement(&ref_count_);
  if (count == 0) delete this;
  return count;
}

uint32_t CPDUnknown::getRefCount() const { return ref_count_.load(); }

uint32_t CPDUnknown::atomicIncrement(std::atomic<uint32_t>* counter) { return ++*counter; }

uint32_t CPDUnknown::atomicDecrement(std::atomic<uint32_t>* counter) { return --*counter; }
