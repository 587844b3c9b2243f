// How engine-layer objects find the core components they drive.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/ICoreFactory.h"

namespace zeph::layer {

// The interface of core component `index` of standard 0, or null when the factory has none.
template <class I>
I* findComponent(ICoreFactory* factory, int32_t index) {
  ICoreComponentBase* base = nullptr;
  if (!factory || factory->getCoreComponentInterfaceWithType({0, index, ""}, &base) != 0)
    return nullptr;
  return dynamic_cast<I*>(base);
}

}  // namespace zeph::layer
