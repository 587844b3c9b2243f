// The programme scanner: gathers the programme guide of registered services in the
// background, one transport stream after another.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/TesselTypes.h"

class CTesselChannel;
class ITesselProgramTable;

class ITesselProgramScanner : public ITesselUnknown {
 public:
  // Registers a service's channel with the table its guide fills; 0xC0040005 for a null table.
  virtual long registerTableFor(const CTesselChannel* channel, ITesselProgramTable* table) = 0;
  virtual long unregisterTable(ITesselProgramTable* table) = 0;
  virtual long unregisterAllTables() = 0;
  virtual uint32_t getCountOfRegistered() = 0;
  virtual ITesselProgramTable* getRegisteredTableAt(uint32_t index) = 0;
  // Starts a pass over the registered services, `seconds` at most per transport stream;
  // returns once the first stream's scan has started (or the pass has ended).
  virtual long start(uint32_t seconds) = 0;
  // Ends a pass that runs and returns the engine to idle.
  virtual long stop() = 0;
  virtual long getCurrentScanningChannel(TesselBroadcastType* type, CTesselChannel** channel) = 0;
  virtual long cancelCurrentScanningService() = 0;
  // The latest TOT of the stream being scanned: 5 bytes, MJD and BCD time (Japan).
  virtual long getStreamDateTimeInJst(uint8_t* out, uint32_t* length) = 0;
};
