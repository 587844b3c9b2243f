// The streams the receiver control drives: the live stream (a broadcast service tuned from
// the stored channel lists), the stored stream (a service of a recording played back) and the
// recorder each of them hands out.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/TesselTypes.h"

class CTesselChannel;
class ITesselPresentation;
class ITesselStreamInformation;
class ITesselProgramTable;
class ITesselLiveStream;

// How a service is chosen.
enum TesselChannelSelectKind : uint32_t {
  TesselChannelSelectKind_ThreeDigitNumber = 0,  // key: number, second key: branch
  TesselChannelSelectKind_ServiceId = 1,         // key: service id
  TesselChannelSelectKind_Frequency = 2,         // key: Hz, second key: TS id
  TesselChannelSelectKind_Direct = 3,            // key: Hz, second key: TS id | service id << 16
  TesselChannelSelectKind_StoredServiceId = 4,   // key: service id, second key: service type
  TesselChannelSelectKind_StoredPmtPid = 5,      // key: PMT PID, second key: service type
};

struct TesselChannelSelectInfo {
  uint32_t kind = 0;
  TesselBroadcastType broadcastType = TesselBroadcastType_TERRESTRIAL;
  uint32_t key = 0;
  uint32_t secondKey = 0;
  uint8_t oneSegment = 0;
};

// Kept by the live stream and never called: completion is told by notifications 4 and 10.
typedef void (*TesselChannelSelectCallback)(ITesselLiveStream* stream, long result, void* context);

// 0 live, 1 stored.
enum TesselStreamPlayType : int32_t {
  TesselStreamPlayType_Live = 0,
  TesselStreamPlayType_Stored = 1,
};

class ITesselRecorder : public ITesselUnknown {
 public:
  // The record component's start and stop; 0xC0040003 without one.
  virtual long startRecord() = 0;
  virtual long stopRecord() = 0;
};

class ITesselLiveStream : public ITesselUnknown {
 public:
  // Runs the selected service; `keepChannelList` brings the stored list of the broadcast
  // type up to date with the stream's SI, `epgScan` collects the registered programme tables.
  virtual long startStream(bool keepChannelList, bool epgScan) = 0;
  virtual long stopStream() = 0;
  virtual long selectChannel(const TesselChannelSelectInfo& info,
                             TesselChannelSelectCallback callback, void* context) = 0;
  virtual const CTesselChannel* getChannel() = 0;
  // Copies the transport stream's services (room for `count`); `count` becomes their number,
  // and 0xC0040004 tells that they did not all fit.
  virtual long getChannels(CTesselChannel* out, unsigned int& count) = 0;
  virtual long getError() = 0;
  virtual long getEmergencyServiceID(unsigned short** out) = 0;
  virtual long getDownloadDate() = 0;
  virtual long getRelayEvent() = 0;
  virtual long startReceiveCurrentNextEventInfo(unsigned short serviceId, bool other) = 0;
  virtual long stopReceiveCurrentNextEventInfo(unsigned short serviceId) = 0;
  virtual long startEpgScan() = 0;
  virtual long registerProgramTable(ITesselProgramTable* table, bool other) = 0;
  virtual long unregisterProgramTable(ITesselProgramTable* table) = 0;
  virtual long queryPresentationInterface(ITesselPresentation** out) = 0;
  virtual long queryStreamInformationInterface(ITesselStreamInformation** out) = 0;
  virtual long queryRecorderInterface(ITesselRecorder** out) = 0;
};

class ITesselStoredStream : public ITesselUnknown {
 public:
  virtual long setStreamPlayType(TesselStreamPlayType type) = 0;
  virtual long startStream() = 0;
  virtual long stopStream() = 0;
  virtual long startReceiveCurrentNextEventInfo(unsigned short serviceId) = 0;
  virtual long stopReceiveCurrentNextEventInfo(unsigned short serviceId) = 0;
  virtual long selectChannel(const TesselChannelSelectInfo& info,
                             TesselChannelSelectCallback callback, void* context) = 0;
  virtual const CTesselChannel* getChannel() = 0;
  virtual long setPcrPid(unsigned short pid) = 0;
  virtual long queryPresentationInterface(ITesselPresentation** out) = 0;
  virtual long queryStreamInformationInterface(ITesselStreamInformation** out) = 0;
  virtual long queryRecorderInterface(ITesselRecorder** out) = 0;
};
