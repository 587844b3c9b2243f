// The platform-device layer's view of the live tuner.
#pragma once

#include <cstdint>

#include "native/control/PD/common/SLClient/SLClientTypes.h"

// Abstract tuner control. Each operation returns a status code, so values travel back through
// reference or pointer parameters.
class ILocalTunerClient {
 public:
  // Virtual, so that deleting an object through this interface also runs the implementing class's
  // cleanup.
  virtual ~ILocalTunerClient() {}
  virtual uint32_t Init() = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t GetSyncState(bool& locked) = 0;
  virtual uint32_t GetSignalLevel(uint32_t& level) = 0;
  // Overload that fills a structure instead of a single number; the argument's type selects which
  // one is called.
  virtual uint32_t GetSignalLevel(TunerSignalLevel& level) = 0;
  virtual uint32_t SetChannel(bool scan, const LocalTunerChannel& channel) = 0;
  virtual uint32_t GetAntennaLevelDetail(uint32_t size, uint8_t* text, uint32_t* length) = 0;
  virtual uint32_t SetRS(bool on) = 0;
  virtual uint32_t SetLog(bool on) = 0;
  virtual uint32_t SetAntenna(RDefs_AntennaType type) = 0;
  virtual uint32_t SetExtLNA(RDefs_LNAMode mode) = 0;
  virtual uint32_t GetAntenna(RDefs_AntennaType* type) = 0;
  virtual uint32_t GetExtLNA(RDefs_LNAMode* mode) = 0;
  virtual uint32_t GetExternalAntennaExisting(bool* exists) = 0;
  virtual uint32_t SetTunerOptionalObject(void* object) = 0;
};
