// The browser: forwards to the core's data-carousel component and re-posts its notifications
// on the layer's center while started.
#pragma once

#include <atomic>

#include "native/control/tessel/Tessel/BML/ITesselBrowser.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/lib/base/CUNotification.h"

class ICoreFactory;
class ICoreAribDsmcc;
class CUNotificationCenter;
class IUNotification;

// Call initialize before start: until then, and again after finalize, the operations return
// kNoHandler. The flag and the component pointer are atomic because callers and the notification
// thread both use them.
class CTesselBrowser : public ITesselBrowser, public CTesselUnknown {
 public:
  explicit CTesselBrowser(CTesselStatus* status) : CTesselUnknown(status) {}

  TESSEL_UNKNOWN_FORWARD

  long initialize(ICoreFactory* factory, CUNotificationCenter* center);
  // Forgets the carousel component; notifications that still arrive are dropped.
  long finalize();

  long start() override;
  long stop() override;
  long startCollect() override;
  long stopCollect() override;
  long subscribe(unsigned short pid) override;
  long unsubscribe(unsigned short pid) override;
  long getPmtSize(unsigned int* size, unsigned short programNumber) const override;
  long getDsmccDiiSize(unsigned int* size, unsigned short pid) const override;
  long getDsmccDdbSize(unsigned int* size, unsigned short pid,
                       unsigned short moduleId) const override;
  long getDsmccDescriptorListSize(unsigned int* size, unsigned short pid) const override;
  long copyPmtData(unsigned char* buffer, unsigned int* length,
                   unsigned short programNumber) const override;
  long copyDsmccDiiData(unsigned char* buffer, unsigned int* length,
                        unsigned short pid) const override;
  long copyDsmccDdbData(unsigned char* buffer, unsigned int* length, unsigned short pid,
                        unsigned short moduleId) const override;
  long copyDsmccDescriptorListData(unsigned char* buffer, unsigned int* length,
                                   unsigned short pid) const override;

 private:
  // Static so that it can be registered as a plain function; the context is the browser itself.
  static void onDsmcc(void* context, IUNotification* notification);

  // Set by initialize and kept by finalize; while null, nothing is posted.
  CUNotificationCenter* center_ = nullptr;
  // One object reused for every post: type and value are overwritten each time, so the initial
  // values are never sent.
  CUNotification notification_{this, 0xFFFFFFFF, 0xFFFFFFFF};  // written on the dispatch thread
  // Atomicity covers the pointer only, not the lifetime of the component behind it.
  std::atomic<ICoreAribDsmcc*> dsmcc_{nullptr};
  // Gate for onDsmcc, changed by start, stop and finalize.
  std::atomic<bool> started_{false};
};
