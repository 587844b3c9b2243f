/*
 * Plays one service out of a stored transport stream, with no tuning step. Starting claims the
 * shared status, then starts the TOT receiver and the base's components; stopping undoes these in
 * reverse order. Selection stops the running service, rewrites the channel record under
 * channel_lock_ and passes a copy of it to the service component. initialize has to come first:
 * startStream returns kNotExist without a status, and selectChannel and setPcrPid do so without a
 * service.
 */
#include "native/control/tessel/Tessel/Stream/CTesselStoredStream.h"

#include <new>

#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/Tessel/Media/ITesselPresentation.h"
#include "native/control/tessel/Tessel/Stream/CTesselRecorder.h"
#include "native/control/tessel/Tessel/Stream/CTesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/CTesselStatus.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"

namespace layer = zeph::layer;

long CTesselStoredStream::queryPresentationInterface(ITesselPresentation** out) {
  return CTesselBaseStream::handOut(delegate_.presentation(), out);
}

long CTesselStoredStream::queryStreamInformationInterface(ITesselStreamInformation** out) {
  return CTesselBaseStream::handOut<ITesselStreamInformation>(delegate_.streamInformation(), out);
}

long CTesselStoredStream::queryRecorderInterface(ITesselRecorder** out) {
  return CTesselBaseStream::handOut<ITesselRecorder>(delegate_.recorder(), out);
}

CTesselStoredStreamDelegate::~CTesselStoredStreamDelegate() { finalize(); }

long CTesselStoredStreamDelegate::initialize(CTesselStatus* status, ICoreFactory* factory,
                                             CUNotificationCenter* center,
                                             ITesselPresentation* presentation,
                                             CTesselStreamInformation* streamInformation,
                                             ITesselStoredStream*) {
  const long r = initializeBase(status, factory, center, presentation, streamInformation);
  if (layer::failed(r)) return r;
  // A missing TOT receiver does not fail here; startStream reports it later as kNotExist.
  tot_ = component<ICoreAribTotReceiver>(factory, 10);
  recorder_ = new (std::nothrow) CTesselRecorder(status);
  if (!recorder_) return layer::kNoMemory;
  // If this fails, the recorder stays in recorder_ until finalize releases it.
  return recorder_->initialize(factory);
}

// Also run by the destructor. Clearing recorder_ after the release keeps a second call from
// dropping the same reference twice.
long CTesselStoredStreamDelegate::finalize() {
  finalizeBase();
  if (recorder_) {
    recorder_->finalize();
    recorder_->release();
    recorder_ = nullptr;
  }
  tot_ = nullptr;
  return layer::kOk;
}

long CTesselStoredStreamDelegate::setStreamPlayType(TesselStreamPlayType type) {
  play_type_ = type;
  return layer::kOk;
}

long CTesselStoredStreamDelegate::startStream() {
  if (!status_) return layer::kNotExist;
  // A refused start leaves the activity that runs alone.
  long r = status_->setTesselStatusToStart();
  if (layer::failed(r)) return r;
  r = tot_ ? static_cast<long>(tot_->startReceive()) : layer::kNotExist;
  if (!layer::failed(r)) r = startStreamBase();
  // The status is already claimed at this point, so a failure of either step goes through
  // stopStream to give it back.
  if (layer::failed(r)) {
    stopStream();
    return r;
  }
  return layer::kOk;
}

long CTesselStoredStreamDelegate::stopStream() {
  stopStreamBase();
  if (tot_) tot_->stopReceive();
  if (status_) status_->setTesselStatusToStop();
  return layer::kOk;
}

long CTesselStoredStreamDelegate::selectChannel(const TesselChannelSelectInfo& info) {
  if (!service_) return layer::kNotExist;
  // Other kinds are refused before anything is stopped, so the running service and the channel
  // record stay as they were.
  if (info.kind != zeph::layer::kSelectStoredServiceId &&
      info.kind != zeph::layer::kSelectStoredPmtPid)
    return layer::kNullArgument;
  long r = stopServiceForSelection();
  if (layer::failed(r)) return r;
  CTesselChannel channel;
  AdditionalChannelInformation additional{0, 0};
  {
    CLLocker g(&channel_lock_);
    broadcast_type_ = static_cast<TesselBroadcastType>(info.broadcastType);
    if (info.kind == zeph::layer::kSelectStoredServiceId) {
      const auto sid = static_cast<unsigned short>(info.key & 0xFFFF);
      channel_.setServiceID(sid);
      channel_.setServiceType(static_cast<TesselServiceType>(info.secondKey));
      // Bits 7 and 8 must both be set and the id must lie in range: 0x0580 & 0x180 gives 0x180, so
      // it counts as one-segment; 0x0400 gives 0 and does not; 0x0180 passes the mask but is below
      // 0x0400.
      const bool oneSegment = info.broadcastType != TesselBroadcastType_MOBILE_MULTIMEDIA &&
                              sid >= 0x0400 && sid <= 0xFFEF && (sid & 0x180) == 0x180;
      additional = {static_cast<uint8_t>(oneSegment ? 1 : 0), 0};
    } else {
      // A selection by PMT PID has no service id, so 0 is stored. The PID, the low 16 bits of the
      // key, travels in the additional information, and the one-segment flag is taken from the
      // caller.
      channel_.setServiceID(0);
      channel_.setServiceType(static_cast<TesselServiceType>(info.secondKey));
      additional = {info.oneSegment, static_cast<uint16_t>(info.key & 0xFFFF)};
    }
    // The copy lets setService run after channel_lock_ is released.
    channel = channel_;
  }
  return static_cast<long>(service_->setService(&channel, &additional));
}

long CTesselStoredStreamDelegate::setPcrPid(unsigned short pid) {
  return service_ ? static_cast<long>(service_->setPcrPid(pid)) : layer::kNotExist;
}
