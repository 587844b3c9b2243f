// The recorder a stream hands out: starts and stops the core's record component.
#pragma once

#include <atomic>

#include "native/control/tessel/Tessel/Stream/ITesselLiveStream.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"

class ICoreFactory;
class ICoreAribRecord;

class CTesselRecorder : public ITesselRecorder, public CTesselUnknown {
 public:
  explicit CTesselRecorder(CTesselStatus* status) : CTesselUnknown(status) {}

  TESSEL_UNKNOWN_FORWARD

  // 0xC0040003 when the factory has no record component.
  long initialize(ICoreFactory* factory);
  long finalize();
  long startRecord() override;
  long stopRecord() override;

 private:
  std::atomic<ICoreAribRecord*> record_{nullptr};
};
