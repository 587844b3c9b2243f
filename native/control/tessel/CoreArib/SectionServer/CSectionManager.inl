// Template part of CSectionManager.h.
#pragma once

#include <new>

#include "SectionResult.h"

template <class Derived>
uint32_t CSectionManagerT<Derived>::initialize(bool shadow) {
  if (!shadow) {
    const uint32_t r = adoptShadow(new (std::nothrow) Derived(dispatcher_, capacity_, type_, key_));
    if (zeph::section::failed(r)) return r;
  }
  return initializeBase();
}
