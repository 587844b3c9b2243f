// The preference manager: forwards channel lists and the area code to the core's stored
// channel lists, the prefecture code to the superimpose handler, and keeps the region code.
#pragma once

#include <atomic>

#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/Tessel/System/ITesselPreferenceManager.h"

class ICoreFactory;
class ICoreAribServiceDataStorage;
class ITextSuperPesHandler;
class IUNotificationCenter;

class CTesselPreferenceManager : public ITesselPreferenceManager, public CTesselUnknown {
 public:
  explicit CTesselPreferenceManager(CTesselStatus* status) : CTesselUnknown(status) {}

  TESSEL_UNKNOWN_FORWARD

  // 0xC0040005 for a null argument; the factory's error when the storage or the superimpose
  // handler is missing.
  long initialize(ICoreFactory* factory, IUNotificationCenter* center);
  long finalize();

  long setPrefectureCode(ePrefectureCode code) override;
  long getPrefectureCode(ePrefectureCode* code) override;
  long setAreaCode(eAreaCode code) override;
  long getAreaCode(eAreaCode* code) override;
  long setRegionCode(eRegionCode code) override;
  long getRegionCode(eRegionCode* code) override;
  bool hasChannelList(TesselBroadcastType type) override;
  long setChannelList(TesselBroadcastType type, const IUList* list) override;
  long getChannelList(TesselBroadcastType type, const IUList** list) override;
  long clearChannelList(TesselBroadcastType type) override;
  long lockChannelList(TesselBroadcastType type) override;
  long unlockChannelList(TesselBroadcastType type) override;
  long copyChannelList(TesselBroadcastType type, IUList* out) override;

  // A flag of the receiver control's; nothing in the engine reads it.
  void enableSetChannelList() { set_channel_list_enabled_ = true; }
  void disableSetChannelList() { set_channel_list_enabled_ = false; }

 private:
  std::atomic<ICoreFactory*> factory_{nullptr};
  std::atomic<IUNotificationCenter*> center_{nullptr};
  std::atomic<ICoreAribServiceDataStorage*> storage_{nullptr};
  std::atomic<ITextSuperPesHandler*> text_super_{nullptr};
  std::atomic<bool> set_channel_list_enabled_{false};
  std::atomic<int32_t> region_code_{eRegionCode_None};
};
