// The engine core's factory: it owns the section server and every component, and hands
// the platform-device layer to all of them.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/Core/TesselTypes.h"

class IPDLayer;

class ICoreFactory {
 public:
  // Deletes the factory; callers finalise it first.
  virtual void release() = 0;
  virtual uint32_t initialize() = 0;
  virtual void finalize() = 0;
  virtual uint32_t setPDLayer(IPDLayer* layer) = 0;
  virtual uint32_t unsetPDLayer() = 0;
  virtual TesselStandard getTesselStandard() = 0;
  // The interface object of the component with the record's standard and index; null and
  // 0xC0030002 when there is none.
  virtual uint32_t getCoreComponentInterfaceWithType(const CCoreComponentType& type,
                                                     ICoreComponentBase** out) = 0;
  virtual ~ICoreFactory() {}
};
