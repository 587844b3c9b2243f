// The live stream: selects a broadcast service from the stored channel lists, tunes it and
// runs the core's stream components, tells the receiver control of service progress, PAT
// changes and the transport stream's channel information, keeps the stored channel list in
// step with the broadcast on request, and collects registered programme tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "native/control/tessel/Tessel/Scan/CTesselLiveProgramScanner.h"
#include "native/control/tessel/Tessel/Stream/CTesselBaseStream.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/lib/base/CUNotification.h"

class ICoreAribTuner;
class ICoreAribServiceDataStorage;
class ICoreAribTotReceiver;
class ICoreAribBoard;
class CTesselRecorder;

class CTesselLiveStreamDelegate : public CTesselBaseStream {
 public:
  // Services of one PAT, and ids of one upkeep step, are bounded.
  static constexpr unsigned kMaxPatServices = 48;
  static constexpr unsigned kMaxListIds = 200;

  CTesselLiveStreamDelegate() : CTesselBaseStream(zeph::layer::kPlayLive) {}
  ~CTesselLiveStreamDelegate() override;

  long initialize(CTesselStatus* status, ICoreFactory* factory, CUNotificationCenter* center,
                  ITesselPresentation* presentation, CTesselStreamInformation* streamInformation,
                  ITesselLiveStream* owner);
  long finalize();

  long startStream(bool keepChannelList, bool epgScan);
  long stopStream();
  long selectChannel(const TesselChannelSelectInfo& info, TesselChannelSelectCallback callback,
                     void* context);
  long getChannels(CTesselChannel* out, unsigned int& count);
  long getError();
  long startEpgScan();
  long registerProgramTable(ITesselProgramTable* table, bool other);
  long unregisterProgramTable(ITesselProgramTable* table);
  CTesselRecorder* recorder() const { return recorder_; }
  // Fills the current record and the additional information for live kinds 0 to 3.
  long determineServiceBy(const TesselChannelSelectInfo& info, CTesselChannel* channel,
                          AdditionalChannelInformation* additional);

  void serviceNotification(IUNotification* n) override;
  void serviceScannerNotification(IUNotification* n) override;

 private:
  void updatePAT();
  void post(CUNotification& note, uint32_t value);

  ICoreAribTuner* tuner_ = nullptr;
  ICoreAribServiceDataStorage* storage_ = nullptr;
  ICoreAribTotReceiver* tot_ = nullptr;
  ICoreAribBoard* board_ = nullptr;
  CTesselRecorder* recorder_ = nullptr;  // one reference, released by finalize
  // Each object is posted under one lock: 4 and 10 and the PAT's 8 and 9 under the service's,
  // 11 and the upkeep's 5 to 7 under the service scanner's.
  CUNotification selected_note_, error_note_, info_note_, pat_note_, upkeep_note_;
  std::unique_ptr<CTesselLiveProgramScanner> program_scanner_;
  std::atomic<bool> keep_channel_list_{false};
  std::atomic<bool> epg_scan_{false};
  std::atomic<uint32_t> progress_{0};
  CLMutex pat_lock_;  // the services of the last PAT
  unsigned int pat_count_ = 0;
  unsigned short pat_services_[kMaxPatServices] = {};
  TesselChannelSelectCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
};

class CTesselLiveStream : public ITesselLiveStream, public CTesselUnknown {
 public:
  explicit CTesselLiveStream(CTesselStatus* status) : CTesselUnknown(status) {}

  TESSEL_UNKNOWN_FORWARD

  CTesselLiveStreamDelegate& delegate() { return delegate_; }

  long startStream(bool keepChannelList, bool epgScan) override {
    return delegate_.startStream(keepChannelList, epgScan);
  }
  long stopStream() override { return delegate_.stopStream(); }
  long selectChannel(TesselChannelSelectInfo& info, TesselChannelSelectCallback callback,
                     void* context) override {
    return delegate_.selectChannel(info, callback, context);
  }
  const CTesselChannel* getChannel() override { return delegate_.getChannel(); }
  long getChannels(CTesselChannel* out, unsigned int& count) override {
    return delegate_.getChannels(out, count);
  }
  long getError() override { return delegate_.getError(); }
  long getEmergencyServiceID(unsigned short**) override;
  long getDownloadDate() override { return 0; }
  long getRelayEvent() override { return 0; }
  long startReceiveCurrentNextEventInfo(unsigned short serviceId, bool other) override {
    return delegate_.startReceiveCurrentNextEventInfo(serviceId, other);
  }
  long stopReceiveCurrentNextEventInfo(unsigned short serviceId) override {
    return delegate_.stopReceiveCurrentNextEventInfo(serviceId);
  }
  long startEpgScan() override { return delegate_.startEpgScan(); }
  long registerProgramTable(ITesselProgramTable* table, bool other) override {
    return delegate_.registerProgramTable(table, other);
  }
  long unregisterProgramTable(ITesselProgramTable* table) override {
    return delegate_.unregisterProgramTable(table);
  }
  long queryPresentationInterface(ITesselPresentation** out) override;
  long queryStreamInformationInterface(ITesselStreamInformation** out) override;
  long queryRecorderInterface(ITesselRecorder** out) override;

 private:
  CTesselLiveStreamDelegate delegate_;
};
