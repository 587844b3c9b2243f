/*
 * Connects the layer's notification center to the core's carousel component. Initialization gets
 * the component from the factory and registers one observer for each of its four notification
 * keys. The observer re-posts what arrives under the layer's own type numbers, but only between
 * start and stop. Every other operation is handed to the component, or answers kNoHandler while
 * there is none, so initialize has to succeed first.
 */
#include "native/control/tessel/Tessel/BML/CTesselBrowser.h"

#include "native/control/tessel/Core/ICoreFactory.h"
#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace layer = zeph::layer;

namespace {

constexpr CCoreComponentType kDsmccType{0, 15, "CoreArib::Dsmcc"};
constexpr unsigned kDsmccKeys = 4;  // PMT, DII, DDB, descriptor list

// Only results with both top bits set count as failure here: 0xC0000001 does, 0x80000001 does not.
// A result let through without a usable component is still caught by the null check after the
// cast.
bool bothTopBits(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }

}  // namespace

long CTesselBrowser::initialize(ICoreFactory* factory, CUNotificationCenter* center) {
  center_ = center;
  if (!factory) return layer::kMissing;
  ICoreComponentBase* base = nullptr;
  const uint32_t r = factory->getCoreComponentInterfaceWithType(kDsmccType, &base);
  if (bothTopBits(r)) return r;
  // A null base also casts to null, so one test covers a missing component and one of another
  // type.
  auto* dsmcc = dynamic_cast<ICoreAribDsmcc*>(base);
  if (!dsmcc) return layer::kMissing;
  IUNotificationCenter* dsmccCenter = dsmcc->getNotificationCenter();
  if (!dsmccCenter) return layer::kMissing;
  dsmcc_ = dsmcc;
  for (unsigned int key = 0; key < kDsmccKeys; ++key) {
    // The observer is a static function, so this travels as its context and must stay valid for as
    // long as the center can call it.
    const uint32_t a = dsmccCenter->addObserver(&CTesselBrowser::onDsmcc, this, key);
    if (layer::failed(a)) return a;
  }
  return layer::kOk;
}

long CTesselBrowser::finalize() {
  // Nothing is unregistered here; the cleared flag makes onDsmcc return early.
  started_ = false;
  dsmcc_ = nullptr;
  return layer::kOk;
}

void CTesselBrowser::onDsmcc(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselBrowser*>(context);
  const uint32_t type = n->getType();
  // Keys 0 to 3 double as offsets from the first layer type, so a larger type would land on an
  // unrelated notification.
  if (type >= kDsmccKeys || !self->started_ || !self->center_) return;
  self->notification_.setType(TesselNotificationType_DataPmt + type);
  self->notification_.setValue(n->getValue());
  self->center_->postNotification(&self->notification_);
}

long CTesselBrowser::start() {
  // Set before the component starts, so notifications raised during its start are not dropped.
  started_ = true;
  // Loaded once into a local, because finalize may null the member between the test and the call.
  ICoreAribDsmcc* d = dsmcc_;
  return d ? static_cast<long>(d->start()) : layer::kNoHandler;
}

long CTesselBrowser::stop() {
  // Cleared first, so whatever the component sends while stopping is dropped.
  started_ = false;
  ICoreAribDsmcc* d = dsmcc_;
  return d ? static_cast<long>(d->stop()) : layer::kNoHandler;
}

// The remaining operations pass straight through to the carousel component.
#define BROWSER_FORWARD(call)       \
  ICoreAribDsmcc* d = dsmcc_;       \
  if (!d) return layer::kNoHandler; \
  return static_cast<long>(d->call)

long CTesselBrowser::startCollect() { BROWSER_FORWARD(startCollect()); }
long CTesselBrowser::stopCollect() { BROWSER_FORWARD(stopCollect()); }
long CTesselBrowser::subscribe(unsigned short pid) { BROWSER_FORWARD(subscribe(pid)); }
long CTesselBrowser::unsubscribe(unsigned short pid) { BROWSER_FORWARD(unsubscribe(pid)); }
// On kNoHandler the size is left unwritten, so check the result before reading it.
long CTesselBrowser::getPmtSize(unsigned int* size, unsigned short programNumber) const {
  BROWSER_FORWARD(getPmtSize(size, programNumber));
}
long CTesselBrowser::getDsmccDiiSize(unsigned int* size, unsigned short pid) const {
  BROWSER_FORWARD(getDsmccDiiSize(size, pid));
}
long CTesselBrowser::getDsmccDdbSize(unsigned int* size, unsigned short pid,
                                     unsigned short moduleId) const {
  BROWSER_FORWARD(getDsmccDdbSize(size, pid, moduleId));
}
long CTesselBrowser::getDsmccDescriptorListSize(unsigned int* size, unsigned short pid) const {
  BROWSER_FORWARD(getDsmccDescriptorListSize(size, pid));
}
long CTesselBrowser::copyPmtData(unsigned char* buffer, unsigned int* length,
                                 unsigned short programNumber) const {
  BROWSER_FORWARD(copyPmtData(buffer, length, programNumber));
}
long CTesselBrowser::copyDsmccDiiData(unsigned char* buffer, unsigned int* length,
                                      unsigned short pid) const {
  BROWSER_FORWARD(copyDsmccDiiData(buffer, length, pid));
}
long CTesselBrowser::copyDsmccDdbData(unsigned char* buffer, unsigned int* length,
                                      unsigned short pid, unsigned short moduleId) const {
  BROWSER_FORWARD(copyDsmccDdbData(buffer, length, pid, moduleId));
}
long CTesselBrowser::copyDsmccDescriptorListData(unsigned char* buffer, unsigned int* length,
                                                 unsigned short pid) const {
  BROWSER_FORWARD(copyDsmccDescriptorListData(buffer, length, pid));
}
