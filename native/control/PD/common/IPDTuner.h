// The tuner and the channel record the engine tunes to.
#pragma once

#include <cstdint>

#include "native/control/PD/common/IPDUnknown.h"

struct PdChannel {
  uint32_t broadcastType;  // TesselBroadcastType
  uint32_t frequency;      // physical frequency in Hz
  uint16_t transportStreamId;
  uint16_t serviceId;
};

class IPDTuner : public IPDUnknown {
 public:
  virtual uint32_t setChannel(PdChannel* channel, bool scan) = 0;
  virtual uint32_t getSynchronous(bool& locked) = 0;
  virtual uint32_t getIntensity(unsigned int* level) = 0;
};
