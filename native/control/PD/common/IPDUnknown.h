// Root of every platform-device interface: reference counting and a configuration query.
#pragma once

#include <cstdint>

class IPDUnknown {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() const = 0;
  // A setting of the layer by name; the default when the layer has none.
  virtual uint32_t getConfig(const char* name, uint32_t def) { return def; }

 protected:
  virtual ~IPDUnknown() {}
};
