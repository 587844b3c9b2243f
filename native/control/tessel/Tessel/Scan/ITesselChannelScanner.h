// The scanners of the engine layer: channel scan per frequency, bulletin-board collection
// and the programme-guide scan over registered programme tables.
#pragma once

#include "native/control/tessel/Core/TesselTypes.h"

class IUList;
class CTesselChannel;
class ITesselProgramTable;

// 0 registers the services without branch numbering; 1 with it.
typedef int32_t TesselChannelRegisterType;

class ITesselChannelScanner : public ITesselUnknown {
 public:
  virtual long start(TesselBroadcastType type, bool registerFlag, const RemoconTable* table,
                     unsigned int count) = 0;
  virtual long start(TesselBroadcastType type, TesselChannelRegisterType registerType,
                     const RemoconTable* table, unsigned int count) = 0;
  virtual long stop() = 0;
  virtual long cancel() = 0;
  // Tunes the frequency and waits up to the time-out for its services, appended to channels
  // as CTesselChannel records; the second list is not used.
  virtual long doScan(unsigned int frequency, unsigned short transportStreamId,
                      unsigned int timeoutMs, IUList* channels, IUList* second) = 0;
};

class ITesselBoardScanner : public ITesselUnknown {
 public:
  virtual long start() = 0;
  virtual long stop() = 0;
  virtual long getBoardInformation(IUList* out) = 0;
};

class ITesselProgramScanner : public ITesselUnknown {
 public:
  virtual long registerTableFor(const CTesselChannel* channel, ITesselProgramTable* table) = 0;
  virtual long unregisterTable(ITesselProgramTable* table) = 0;
  virtual long unregisterAllTables() = 0;
  virtual unsigned int getCountOfRegistered() = 0;
  virtual ITesselProgramTable* getRegisteredTableAt(unsigned int index) = 0;
  virtual long start(unsigned int seconds) = 0;
  virtual long stop() = 0;
  virtual long getCurrentScanningChannel(TesselBroadcastType* type, CTesselChannel** channel) = 0;
  virtual long cancelCurrentScanningService() = 0;
  virtual long getStreamDateTimeInJst(unsigned char* out, unsigned int* length) = 0;
};
