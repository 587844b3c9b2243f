// The board scanner: tunes each SI-prime transport stream of the CS list in turn, lets the
// board component gather its records and moves on when they arrived, after ten seconds of
// broadcast time, or when the TOT stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "native/control/tessel/CoreArib/Board/CTesselBoardInformation.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/Tessel/System/TesselTotClock.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotification.h"

class ICoreFactory;
class ICoreAribTuner;
class ICoreAribStream;
class ICoreAribServiceDataStorage;
class ICoreAribTotReceiver;
class ICoreAribBoard;
class CUNotificationCenter;
class IUNotification;

struct TesselBoardTSInformation {
  uint16_t network_id;
  uint16_t transport_stream_id;
};

class CTesselBoardScanner : public ITesselBoardScanner, public CTesselUnknown {
 public:
  static constexpr int32_t kDwellSeconds = 10;

  explicit CTesselBoardScanner(CTesselStatus* status) : CTesselUnknown(status) {}
  ~CTesselBoardScanner() override;

  TESSEL_UNKNOWN_FORWARD

  // 0xC004000A when the tuner, stream, storage or board is missing; 0xC0040003 without the
  // TOT receiver.
  long initialize(ICoreFactory* factory, CUNotificationCenter* center);
  long finalize();

  long start() override;
  long stop() override;
  long getBoardInformation(IUList* out) override;

 private:
  static void onBoard(void* context, IUNotification* notification);
  static void onTot(void* context, IUNotification* notification);
  // Tunes the next pending SI-prime TS that has a CS channel; 0xC0040028 when none is left.
  long selectSiPrimeTS();
  // Leaves the tuned SI-prime TS for the next, or ends the pass with notification 44.
  long nextSiPrimeTS();

  std::atomic<ICoreAribTuner*> tuner_{nullptr};
  std::atomic<ICoreAribStream*> stream_{nullptr};
  std::atomic<ICoreAribServiceDataStorage*> storage_{nullptr};
  std::atomic<ICoreAribTotReceiver*> tot_{nullptr};
  std::atomic<ICoreAribBoard*> board_{nullptr};
  CUNotificationCenter* center_ = nullptr;
  CUNotification finished_{nullptr, 44, 0xFFFFFFFF};
  // Guards everything below. Observers take it after the board's own lock, so it is never
  // held while the board is stopped.
  CLMutex lock_;
  std::vector<TesselBoardTSInformation> pending_;
  std::vector<CTesselBoardInformation> collected_;
  zeph::layer::TotClock clock_;
  int32_t countdown_ = 0;
  bool streaming_ = false;
  std::atomic<bool> scanning_{false};
  // Set from a start that took the engine status until the stop that gives it back.
  std::atomic<bool> active_{false};
};
