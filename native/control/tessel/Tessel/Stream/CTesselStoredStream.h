// The stored stream: runs a service of a transport stream read back from a recording, chosen
// by service id or PMT PID, without tuning.
#pragma once

#include "native/control/tessel/Tessel/Stream/CTesselBaseStream.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"

class ICoreAribTotReceiver;
class CTesselRecorder;

// Adds the TOT receiver, the recorder and the play type to the base stream. The base owns the
// service, status and channel handling that these methods build on.
class CTesselStoredStreamDelegate : public CTesselBaseStream {
 public:
  CTesselStoredStreamDelegate() : CTesselBaseStream(zeph::layer::kPlayStored) {}
  ~CTesselStoredStreamDelegate() override;

  long initialize(CTesselStatus* status, ICoreFactory* factory, CUNotificationCenter* center,
                  ITesselPresentation* presentation, CTesselStreamInformation* streamInformation,
                  ITesselStoredStream* owner);
  // Can be called again after it has run; the destructor calls it too.
  long finalize();

  long setStreamPlayType(TesselStreamPlayType type);
  TesselStreamPlayType streamPlayType() const { return play_type_; }
  long startStream();
  long stopStream();
  // Accepts the two stored kinds, service id and PMT PID; another kind returns kNullArgument.
  long selectChannel(const TesselChannelSelectInfo& info);
  long setPcrPid(unsigned short pid);
  // Lends the pointer without adding a reference; null before initialize and after finalize.
  CTesselRecorder* recorder() const { return recorder_; }

 private:
  // Borrowed from the factory: finalize clears it without releasing it. While it is null,
  // startStream fails.
  ICoreAribTotReceiver* tot_ = nullptr;
  CTesselRecorder* recorder_ = nullptr;  // one reference, released by finalize
};

// The object callers hold. It forwards to the delegate, which is a direct member and so lives
// exactly as long as this object.
class CTesselStoredStream : public ITesselStoredStream, public CTesselUnknown {
 public:
  explicit CTesselStoredStream(CTesselStatus* status) : CTesselUnknown(status) {}

  TESSEL_UNKNOWN_FORWARD

  CTesselStoredStreamDelegate& delegate() { return delegate_; }

  long setStreamPlayType(TesselStreamPlayType type) override {
    return delegate_.setStreamPlayType(type);
  }
  long startStream() override { return delegate_.startStream(); }
  long stopStream() override { return delegate_.stopStream(); }
  long startReceiveCurrentNextEventInfo(unsigned short serviceId) override {
    // The stored interface has no choice of "other" stream, so the flag is fixed to false.
    return delegate_.startReceiveCurrentNextEventInfo(serviceId, false);
  }
  long stopReceiveCurrentNextEventInfo(unsigned short serviceId) override {
    return delegate_.stopReceiveCurrentNextEventInfo(serviceId);
  }
  long selectChannel(TesselChannelSelectInfo& info, TesselChannelSelectCallback, void*) override {
    // The outcome is reported through the return value alone.
    return delegate_.selectChannel(info);
  }
  const CTesselChannel* getChannel() override { return delegate_.getChannel(); }
  long setPcrPid(unsigned short pid) override { return delegate_.setPcrPid(pid); }
  long queryPresentationInterface(ITesselPresentation** out) override;
  long queryStreamInformationInterface(ITesselStreamInformation** out) override;
  long queryRecorderInterface(ITesselRecorder** out) override;

 private:
  CTesselStoredStreamDelegate delegate_;
};
