// What the live and stored streams share: the core components of a stream run, the
// present/following reception of chosen services and the current channel record.
#pragma once

#include <cstdint>

#include "native/control/tessel/Core/ICoreFactory.h"
#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/Tessel/Stream/ITesselLiveStream.h"
#include "native/control/tessel/lib/base/CLMutex.h"

namespace zeph::layer {
// The selection kinds of TesselChannelSelectInfo.
enum SelectKind : uint32_t {
  kSelectThreeDigitNumber = 0,  // key: number, second key: branch
  kSelectServiceId = 1,         // key: service id
  kSelectFrequency = 2,         // key: Hz, second key: TS id
  kSelectDirect = 3,            // key: Hz, second key: TS id | service id << 16
  kSelectStoredServiceId = 4,   // key: service id, second key: service type
  kSelectStoredPmtPid = 5,      // key: PMT PID, second key: service type
};
// Stream play types.
inline constexpr TesselStreamPlayType kPlayLive = 0;
inline constexpr TesselStreamPlayType kPlayStored = 1;
}  // namespace zeph::layer

class ICoreAribStream;
class ICoreAribServiceScanner;
class ICoreAribEitCollector;
class ICorePesHandlerBase;
class CUNotificationCenter;
class IUNotification;
class IUNotificationCenter;
class CTesselStatus;
class CTesselStreamInformation;

class CTesselBaseStream {
 public:
  CTesselBaseStream(TesselStreamPlayType playType) : play_type_(playType) {}
  virtual ~CTesselBaseStream() {}
  CTesselBaseStream(const CTesselBaseStream&) = delete;
  CTesselBaseStream& operator=(const CTesselBaseStream&) = delete;

  virtual void serviceNotification(IUNotification*) {}
  virtual void serviceScannerNotification(IUNotification*) {}
  // Follows a service's present/following events in the stream information's group;
  // 0xC0040008 when it is followed already.
  virtual long startReceiveCurrentNextEventInfo(unsigned short serviceId, bool other);
  // 0xC0040008 when it is not followed.
  virtual long stopReceiveCurrentNextEventInfo(unsigned short serviceId);

  const CTesselChannel* getChannel() const { return &channel_; }
  ITesselPresentation* presentation() const { return presentation_; }
  CTesselStreamInformation* streamInformation() const { return stream_information_; }
  ICoreAribService* service() const { return service_; }

 protected:
  // Finds the core components and registers the event handlers; 0xC004000A when one a run
  // needs is missing.
  long initializeBase(CTesselStatus* status, ICoreFactory* factory, CUNotificationCenter* center,
                      ITesselPresentation* presentation,
                      CTesselStreamInformation* streamInformation);
  // Removes the handlers from the core's centers and forgets the core.
  void finalizeBase();
  // Handlers, service, service scanner and stream in that order; a failure stops them again.
  long startStreamBase();
  void stopStreamBase();
  // Stops a tuning or playing service before a new selection; 0xC0040008 before the
  // platform-device layer is set (service state 0).
  long stopServiceForSelection();

  template <class I>
  static I* component(ICoreFactory* factory, int index);

 public:
  // A query's answer: 0xC0040004 for a null out, 0xC0040003 (out null) without the object,
  // else a reference the caller releases.
  template <class I, class T>
  static long handOut(T* object, I** out) {
    if (!out) return 0xC0040004;
    *out = object;
    if (!object) return 0xC0040003;
    object->addRef();
    return 0;
  }

 protected:
  CTesselStatus* status_ = nullptr;
  ICoreFactory* factory_ = nullptr;
  CUNotificationCenter* center_ = nullptr;
  ITesselPresentation* presentation_ = nullptr;
  CTesselStreamInformation* stream_information_ = nullptr;
  ICoreAribStream* stream_ = nullptr;
  ICoreAribService* service_ = nullptr;
  ICoreAribServiceScanner* scanner_ = nullptr;
  ICoreAribEitCollector* eit_ = nullptr;
  ICorePesHandlerBase* handlers_[4] = {};  // audio, video, subtitle, superimpose
  TesselStreamPlayType play_type_;
  // The selection: written by selectChannel, read by the event handlers.
  mutable CLMutex channel_lock_;
  TesselBroadcastType broadcast_type_ = static_cast<TesselBroadcastType>(-1);
  CTesselChannel channel_;

 private:
  static void onService(void* context, IUNotification* n);
  static void onServiceScanner(void* context, IUNotification* n);
  // The centers the handlers are registered on (the service gives none while it runs).
  IUNotificationCenter* service_center_ = nullptr;
  IUNotificationCenter* scanner_center_ = nullptr;
};

template <class I>
I* CTesselBaseStream::component(ICoreFactory* factory, int index) {
  ICoreComponentBase* base = nullptr;
  if (!factory || factory->getCoreComponentInterfaceWithType({0, index, ""}, &base) != 0)
    return nullptr;
  return dynamic_cast<I*>(base);
}
