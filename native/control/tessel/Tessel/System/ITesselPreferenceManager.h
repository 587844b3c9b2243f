// The stored channel lists per broadcast type and the viewer's area, prefecture and region.
#pragma once

#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"

class IUList;

class ITesselPreferenceManager : public ITesselUnknown {
 public:
  virtual long setPrefectureCode(ePrefectureCode code) = 0;
  virtual long getPrefectureCode(ePrefectureCode* code) = 0;
  virtual long setAreaCode(eAreaCode code) = 0;
  // 63 until an area code has been set.
  virtual long getAreaCode(eAreaCode* code) = 0;
  virtual long setRegionCode(eRegionCode code) = 0;
  virtual long getRegionCode(eRegionCode* code) = 0;
  virtual bool hasChannelList(TesselBroadcastType type) = 0;
  // Replaces the stored list of the type by copies of the given records.
  virtual long setChannelList(TesselBroadcastType type, const IUList* list) = 0;
  // The stored list itself; use it between lockChannelList and unlockChannelList.
  virtual long getChannelList(TesselBroadcastType type, const IUList** list) = 0;
  virtual long clearChannelList(TesselBroadcastType type) = 0;
  virtual long lockChannelList(TesselBroadcastType type) = 0;
  virtual long unlockChannelList(TesselBroadcastType type) = 0;
  virtual long copyChannelList(TesselBroadcastType type, IUList* out) = 0;
};
