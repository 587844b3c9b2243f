// The channel scanner: drives the core's service scanner on each tuned frequency and feeds its
// records to the service list builder; stop stores the built list.
#pragma once

#include <atomic>
#include <memory>

#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceScanner.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/lib/base/CLSignal.h"

class ICoreFactory;
class ICoreAribTuner;
class ICoreAribStream;
class ICoreAribServiceDataStorage;
class ICoreAribServiceListBuilder;
class IUNotification;

class CTesselChannelScanner : public ITesselChannelScanner, public CTesselUnknown {
 public:
  // Bits of the tables the service scanner reports.
  enum : uint32_t { kNit = 1, kSdtActual = 2, kSdtOther = 4, kBit = 8 };

  explicit CTesselChannelScanner(CTesselStatus* status) : CTesselUnknown(status) {}
  ~CTesselChannelScanner() override;

  TESSEL_UNKNOWN_FORWARD

  // 0xC0040005 when the tuner, stream, service scanner or storage is missing.
  long initialize(ICoreFactory* factory);
  // Forgets the core; the list builder is cleared last.
  long finalize();

  long start(TesselBroadcastType type, bool registerFlag, const RemoconTable* table,
             uint32_t count) override;
  long start(TesselBroadcastType type, TesselChannelRegisterType registration,
             const RemoconTable* table, uint32_t count) override;
  long stop() override;
  long cancel() override;
  long doScan(uint32_t frequency, uint16_t transportStreamId, uint32_t timeoutMs, IUList* channels,
              IUList* second) override;

 private:
  static void onUpdated(void* context, IUNotification* notification);
  static void onFailed(void* context, IUNotification* notification);
  // A start that fails before the scanner runs gives the engine status back.
  void abandonStart();
  // Empties the caller's list, deleting the records whoever owns them.
  static void emptyChannels(IUList* channels);

  // Written by initialize and finalize, read by the scanning thread and the observers.
  std::atomic<ICoreAribTuner*> tuner_{nullptr};
  std::atomic<ICoreAribStream*> stream_{nullptr};
  std::atomic<ICoreAribServiceScanner*> scanner_{nullptr};
  std::atomic<ICoreAribServiceDataStorage*> storage_{nullptr};
  std::atomic<ICoreAribServiceListBuilder*> builder_{nullptr};
  std::unique_ptr<CLSignal> event_;  // kept to the end, as late observers may still set it
  std::atomic<bool> attached_{false};
  std::atomic<int32_t> area_{eAreaCode_None};
  std::atomic<int32_t> wide_area_{eAreaCode_None};
  std::atomic<uint32_t> type_{0xFFFFFFFF};
  bool register_flag_ = false;
  // Set by the observers on the section and timer threads while doScan waits.
  std::atomic<uint32_t> failure_{0};
  std::atomic<uint32_t> received_{0};
  std::atomic<uint32_t> expected_{0};
  IUList* channels_ = nullptr;
  std::atomic<bool> running_{false};
};
