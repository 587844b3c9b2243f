// Small helpers shared by the ARIB core's components.
#pragma once

#include <new>

#include "native/control/tessel/Core/CCoreComponentBase.h"

namespace zeph::core {

// The static createInterface / destroyInterface pair of interface class I over component C.
template <class I, class C>
ICoreComponentBase* createInterfaceOf(CCoreComponentBase* component) {
  return new (std::nothrow) I(static_cast<C*>(component));
}
inline uint32_t destroyInterfaceObject(ICoreComponentBase* object) {
  delete object;
  return 0;
}

// Drops the reference held in *slot, if any.
template <class T>
void releaseHeld(T*& slot) {
  if (slot) {
    slot->release();
    slot = nullptr;
  }
}

}  // namespace zeph::core
