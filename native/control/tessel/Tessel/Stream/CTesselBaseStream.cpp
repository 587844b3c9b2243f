/*
 * Wraps the core's record component and gives derived streams their common base: finding core
 * components through the factory, listening to two of them, and starting and stopping a run in a
 * fixed order. The components are borrowed pointers, cleared at finalization without a release.
 * Events arrive at static handlers registered at initialization and pass through virtual methods
 * to the derived stream. initializeBase() has to succeed before a run, and a run has to be stopped
 * before finalizeBase(), because the stop needs the pointers cleared there.
 */
#include "native/control/tessel/Tessel/Stream/CTesselBaseStream.h"

#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/CoreArib/PesHandler/CCorePesHandlerBase.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceScanner.h"
#include "native/control/tessel/Tessel/Stream/CTesselRecorder.h"
#include "native/control/tessel/Tessel/Stream/CTesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace layer = zeph::layer;

namespace {
// Factory indexes in the slot order of handlers_. Slots are started 0 to 3 and stopped 3 to 0, so
// reordering them here changes both sequences.
constexpr int kHandlerIndex[4] = {19, 20, 21, 22};  // audio, video, subtitle, superimpose
}

// ---- CTesselRecorder

long CTesselRecorder::initialize(ICoreFactory* factory) {
  ICoreComponentBase* base = nullptr;
  if (!factory || factory->getCoreComponentInterfaceWithType({0, 9, ""}, &base) != 0)
    return layer::kNotExist;
  // The cast gives null when the component does not implement ICoreAribRecord; that is reported
  // like a missing component.
  record_ = dynamic_cast<ICoreAribRecord*>(base);
  return record_ ? layer::kOk : layer::kNotExist;
}

long CTesselRecorder::finalize() {
  record_ = nullptr;
  return layer::kOk;
}

long CTesselRecorder::startRecord() {
  // Read the field once, so the null test and the call use the same pointer.
  ICoreAribRecord* record = record_;
  return record ? static_cast<long>(record->start()) : layer::kNotExist;
}

long CTesselRecorder::stopRecord() {
  ICoreAribRecord* record = record_;
  return record ? static_cast<long>(record->stop()) : layer::kNotExist;
}

// ---- CTesselBaseStream

long CTesselBaseStream::initializeBase(CTesselStatus* status, ICoreFactory* factory,
                                       CUNotificationCenter* center,
                                       ITesselPresentation* presentation,
                                       CTesselStreamInformation* streamInformation) {
  status_ = status;
  factory_ = factory;
  center_ = center;
  stream_ = component<ICoreAribStream>(factory, 0);
  service_ = component<ICoreAribService>(factory, 2);
  scanner_ = component<ICoreAribServiceScanner>(factory, 3);
  eit_ = component<ICoreAribEitCollector>(factory, 8);
  for (int i = 0; i < 4; ++i)
    handlers_[i] = component<ICorePesHandlerBase>(factory, kHandlerIndex[i]);
  // eit_ is left out of this check: a stream can run without it, and the methods for
  // present/following events test it themselves.
  if (!stream_ || !service_ || !scanner_) return layer::kNoMemory;
  for (ICorePesHandlerBase* h : handlers_)
    if (!h) return layer::kNoMemory;
  // Kept for finalizeBase(), which must remove the observers from the same centers they were added
  // to.
  service_center_ = service_->getNotificationCenter();
  scanner_center_ = scanner_->getNotificationCenter();
  if (!service_center_ || !scanner_center_) return layer::kNoMemory;
  service_center_->addObserver(&CTesselBaseStream::onService, this, CCoreAribService::NOTIFY_STATE);
  service_center_->addObserver(&CTesselBaseStream::onService, this, CCoreAribService::NOTIFY_PAT);
  scanner_center_->addObserver(&CTesselBaseStream::onServiceScanner, this, 0);
  presentation_ = presentation;
  stream_information_ = streamInformation;
  return layer::kOk;
}

void CTesselBaseStream::finalizeBase() {
  // Each center posts under its owner's lock: removed under it, no handler runs or follows.
  if (service_ && service_center_) {
    CLLocker g(service_->getLock());
    service_center_->removeObserver(&CTesselBaseStream::onService, this,
                                    CCoreAribService::NOTIFY_STATE);
    service_center_->removeObserver(&CTesselBaseStream::onService, this,
                                    CCoreAribService::NOTIFY_PAT);
  }
  if (scanner_ && scanner_center_) {
    scanner_->lock();
    scanner_center_->removeObserver(&CTesselBaseStream::onServiceScanner, this, 0);
    scanner_->unlock();
  }
  service_center_ = nullptr;
  scanner_center_ = nullptr;
  stream_ = nullptr;
  service_ = nullptr;
  scanner_ = nullptr;
  eit_ = nullptr;
  for (ICorePesHandlerBase*& h : handlers_) h = nullptr;
  factory_ = nullptr;
  center_ = nullptr;
  presentation_ = nullptr;
  stream_information_ = nullptr;
}

void CTesselBaseStream::onService(void* context, IUNotification* n) {
  // context is the pointer that initializeBase() registered, so it must be cast back to exactly
  // this class; the virtual call then reaches the derived stream.
  static_cast<CTesselBaseStream*>(context)->serviceNotification(n);
}

void CTesselBaseStream::onServiceScanner(void* context, IUNotification* n) {
  static_cast<CTesselBaseStream*>(context)->serviceScannerNotification(n);
}

long CTesselBaseStream::startStreamBase() {
  if (!service_ || !stream_ || !scanner_) return layer::kNotExist;
  TesselBroadcastType type;
  {
    // Copy the type and let go of the lock before calling into the core, as event handlers take
    // the same lock.
    CLLocker g(&channel_lock_);
    type = broadcast_type_;
  }
  uint32_t r = 0;
  for (ICorePesHandlerBase* h : handlers_) {
    r = h->start();
    if (layer::failed(r)) break;
  }
  // r carries the first failure down the chain, so the later steps are skipped. The stream starts
  // last, after the handlers, service and scanner.
  if (!layer::failed(r)) r = service_->submit();
  if (!layer::failed(r)) r = service_->start();
  if (!layer::failed(r)) r = scanner_->start(type);
  if (!layer::failed(r)) r = stream_->start();
  if (layer::failed(r)) {
    // Stops the whole set, including components not reached yet: a failure at the scanner also
    // calls stop() on the stream.
    stopStreamBase();
    return static_cast<long>(r);
  }
  return layer::kOk;
}

void CTesselBaseStream::stopStreamBase() {
  if (!service_ || !stream_ || !scanner_) return;
  // Reverse of the start order, so the source stops before its consumers.
  stream_->stop();
  scanner_->stop();
  service_->stop();
  service_->unsubmit();
  for (int i = 3; i >= 0; --i) handlers_[i]->stop();
}

long CTesselBaseStream::stopServiceForSelection() {
  // The caller must have checked service_. States other than tuning and playing need no stop and
  // still give kOk.
  const int32_t state = service_->getCurrentState();
  if (state == CCoreAribService::STATE_INVALID) return layer::kWrongState;
  if (state == CCoreAribService::STATE_TUNING || state == CCoreAribService::STATE_PLAYING)
    service_->stop();
  return layer::kOk;
}

long CTesselBaseStream::startReceiveCurrentNextEventInfo(unsigned short serviceId, bool other) {
  if (!stream_information_ || !eit_) return layer::kNotExist;
  // Membership in the group marks a service as followed. It is set before the collection starts
  // and taken back if that start fails, so a later call can try again.
  if (stream_information_->containsServiceInServiceGroup(serviceId)) return layer::kWrongState;
  const long added = stream_information_->addServiceToServiceGroup(serviceId);
  if (layer::failed(added)) return added;
  const long r = static_cast<long>(eit_->startCollection(serviceId, other));
  if (layer::failed(r)) stream_information_->removeServiceFromServiceGroup(serviceId);
  return r;
}

long CTesselBaseStream::stopReceiveCurrentNextEventInfo(unsigned short serviceId) {
  if (!stream_information_ || !eit_) return layer::kNotExist;
  if (!stream_information_->containsServiceInServiceGroup(serviceId)) return layer::kWrongState;
  eit_->stopCollection(serviceId);
  return stream_information_->removeServiceFromServiceGroup(serviceId);
}
