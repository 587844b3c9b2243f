// Template part of CSectionManager.h.
#pragma once

#include <new>

#include "SectionResult.h"

template <class Derived>
uint32_t CSectionManagerT<Derived>::initialize(bool shadow) {
  if (!shadow) {
    auto* s = new (std::nothrow) Derived(dispatcher_, capacity_, type_, key_);
    if (!s) return zeph::section::kNoMemory;
    const uint32_t r = s->initialize(true);
    if (zeph::section::failed(r)) {
      s->finalize();
      delete s;
      return r;
    }
    shadow_ = s;
    primary_ = true;
  }
  return initializeBase();
}
