// The stream runs the receiver control drives: the live stream (tuned from the stored
// channel lists), the stored stream (read back from a recording) and their recorder.
#pragma once

#include "native/control/tessel/Core/TesselTypes.h"

class CTesselChannel;
class ITesselPresentation;
class ITesselStreamInformation;
class ITesselProgramTable;

// A selection request. kind 0: key three-digit number, second key branch; 1: key service id;
// 2: key frequency (Hz), second key transport stream id; 3: key frequency, second key
// transport stream id in the low and service id in the high 16 bits; 4: stored stream by
// service id, second key the service type; 5: stored stream by PMT PID (key), second key the
// service type.
struct TesselChannelSelectInfo {
  uint32_t kind = 0;
  int32_t broadcastType = 0;  // TesselBroadcastType
  uint32_t key = 0;
  uint32_t secondKey = 0;
  uint8_t oneSegment = 0;  // kinds 3 and 5
};

// Stream play type of the stored stream; 1 is normal play.
typedef int32_t TesselStreamPlayType;

class ITesselLiveStream;
typedef void (*TesselChannelSelectCallback)(ITesselLiveStream* stream, long result, void* context);

class ITesselRecorder : public ITesselUnknown {
 public:
  virtual long startRecord() = 0;
  virtual long stopRecord() = 0;
};

class ITesselLiveStream : public ITesselUnknown {
 public:
  // The first flag keeps the stored channel list in step with the broadcast; the second
  // starts the programme-guide scan.
  virtual long startStream(bool channelListUpkeep, bool epgScan) = 0;
  virtual long stopStream() = 0;
  virtual long selectChannel(TesselChannelSelectInfo& info, TesselChannelSelectCallback callback,
                             void* context) = 0;
  virtual const CTesselChannel* getChannel() = 0;
  // count: room in, number written out.
  virtual long getChannels(CTesselChannel* channels, unsigned int& count) = 0;
  virtual long getError() = 0;
  virtual long getEmergencyServiceID(unsigned short** ids) = 0;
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
  virtual long selectChannel(TesselChannelSelectInfo& info, TesselChannelSelectCallback callback,
                             void* context) = 0;
  virtual const CTesselChannel* getChannel() = 0;
  virtual long setPcrPid(unsigned short pid) = 0;
  virtual long queryPresentationInterface(ITesselPresentation** out) = 0;
  virtual long queryStreamInformationInterface(ITesselStreamInformation** out) = 0;
  virtual long queryRecorderInterface(ITesselRecorder** out) = 0;
};
