// The downloader: hands through the station logos the core's download component collects from
// the CDT, and takes the common-data modules that download triggers announce from the
// engineering service's data carousel; progress is posted as notifications 41 to 43.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/Tessel/Download/ITesselDownloader.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/Tessel/System/TesselTotClock.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/download/CDownloadData.h"

class ICoreFactory;
class ICoreAribDownload;
class ICoreAribDsmcc;
class ICoreAribTotReceiver;
class ICoreAribServiceDataStorage;
class ICoreAribTuner;
class ICoreAribStream;
class ICoreAribService;
class CUNotificationCenter;
class IUNotification;

class CTesselDownloader : public ITesselDownloader, public CTesselUnknown {
 public:
  static constexpr unsigned kSlots = 25;
  // The kinds of common data, each with its management record.
  enum Kind : int { kBs = 0, kCs = 1, kCommon = 2, kFrequency = 3, kKinds = 4, kNoKind = -1 };

  explicit CTesselDownloader(CTesselStatus* status) : CTesselUnknown(status) {}
  ~CTesselDownloader() override;

  TESSEL_UNKNOWN_FORWARD

  // 0xC004000A when a component is missing (all are forgotten then).
  long initialize(ICoreFactory* factory, CUNotificationCenter* center);
  long finalize();

  long start(bool download, TesselBroadcastType type, unsigned short bsVersion,
             unsigned short csVersion, unsigned short commonVersion,
             unsigned short frequencyVersion, eAreaCode area, bool coreDownload) override;
  long stop() override;
  long getDownloadedModule(TesselDownloadType type, CDownloadedModule* out,
                           unsigned short identifier) override;
  long getDownloadTriggerInfo(TesselBroadcastType type, bool flag,
                              CDownloadTriggerInfo** out) override;
  long getDownloadedModuleSize(TesselDownloadType type, uint32_t* size, unsigned short identifier);

 private:
  struct Management {
    std::unique_ptr<CDownloadTriggerInfo> trigger;
    uint16_t version = 0xFFFF;  // the receiver's current version of the data
    uint8_t component_tag = 0xFF;
    uint16_t dii_pid = 0x1FFF;
    std::vector<unsigned char> dii;
  };
  struct Slot {
    int kind = kNoKind;  // the management record of the announced module
    uint16_t module_id = 0xFFFF;
    uint32_t size = 0;
    uint32_t countdown = 0;  // seconds
  };
  // A notification to post once the lock is released.
  struct Post {
    uint32_t type, value;
  };

  static void onDownload(void* context, IUNotification* notification);
  static void onDsmcc(void* context, IUNotification* notification);
  static void onTot(void* context, IUNotification* notification);
  void subscribeKind(Kind kind, std::vector<Post>* posts);
  void diiArrived(uint16_t pid);
  void ddbArrived(uint16_t moduleId, uint16_t pid, std::vector<Post>* posts);
  // Counts every slot down by the elapsed seconds; notification 43 once none is left (lock held).
  void checkCompletion(uint32_t elapsed, std::vector<Post>* posts);
  void post(const std::vector<Post>& posts);
  void resetSlots();

  std::atomic<ICoreAribDownload*> download_{nullptr};
  std::atomic<ICoreAribDsmcc*> dsmcc_{nullptr};
  std::atomic<ICoreAribTotReceiver*> tot_{nullptr};
  std::atomic<ICoreAribServiceDataStorage*> storage_{nullptr};
  std::atomic<ICoreAribTuner*> tuner_{nullptr};
  std::atomic<ICoreAribStream*> stream_{nullptr};
  std::atomic<ICoreAribService*> service_{nullptr};
  std::atomic<CUNotificationCenter*> center_{nullptr};

  // Guards everything below; never held while a core component or an observer is called, as
  // the carousel component posts under its own lock.
  CLMutex lock_;
  bool downloading_ = false;
  bool reported_ = false;
  bool stream_running_ = false;
  int32_t area_ = eAreaCode_None;
  int32_t wide_area_ = eAreaCode_None;
  TesselBroadcastType type_ = TesselBroadcastType_TERRESTRIAL;
  CTesselChannel channel_;
  zeph::layer::TotClock clock_;
  std::array<Management, kKinds> management_;
  std::array<Slot, kSlots> slots_;
};
