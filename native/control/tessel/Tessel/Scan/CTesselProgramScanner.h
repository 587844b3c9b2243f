// The programme scanner: tunes one transport stream of the registered services after
// another, lets the EIT schedule collector fill their programme tables until they are
// complete or the dwell limit passes, and on CS rebuilds extended events from the linked
// descriptions. Progress goes to the layer's center from a notifier thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/CCoreAribEitScheduleCollector.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/Tessel/Scan/CTesselLdtScan.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"
#include "native/control/tessel/Tessel/System/CTesselStatus.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CLSignal.h"
#include "native/control/tessel/lib/base/CLThread.h"

class ICoreFactory;
class ICoreAribTuner;
class ICoreAribStream;
class ICoreAribLdtCollector;
class ICoreAribTotReceiver;
class CUNotificationCenter;
class IUNotification;
class IUNotificationCenter;
class CTesselProgramTable;

class CTesselProgramScanner : public ITesselProgramScanner,
                              public CTesselUnknown,
                              public ITableJudgeConditionObserver {
 public:
  // The pace of a pass; tests shorten it.
  struct Timing {
    unsigned stepMs = 3000;           // one wait of the dwell
    unsigned tuneWaitMs = 1000;       // after a tuning attempt without lock
    unsigned checkAfterSeconds = 60;  // dwell time after which missing tables are noted
  };
  static constexpr unsigned kStepSeconds = 3;  // dwell time counted per wait
  static void setTiming(const Timing& timing);
  static Timing timing();

  explicit CTesselProgramScanner(CTesselStatus* status);
  ~CTesselProgramScanner() override;

  TESSEL_UNKNOWN_FORWARD

  // 0xC004000A when a component or memory is missing, 0xC004F001 when a thread cannot run.
  long initialize(ICoreFactory* factory, CUNotificationCenter* center);
  long finalize();

  long registerTableFor(const CTesselChannel* channel, ITesselProgramTable* table) override;
  long unregisterTable(ITesselProgramTable* table) override;
  long unregisterAllTables() override;
  unsigned int getCountOfRegistered() override;
  ITesselProgramTable* getRegisteredTableAt(unsigned int index) override;
  long start(unsigned int seconds) override;
  long stop() override;
  long getCurrentScanningChannel(TesselBroadcastType* type, CTesselChannel** channel) override;
  long cancelCurrentScanningService() override;
  long getStreamDateTimeInJst(unsigned char* out, unsigned int* length) override;

  // The schedule collector's reports (section thread).
  void updateCollectDay(uint8_t tv, uint8_t audio, uint8_t data) override;
  void updateEitScheduleFlag(uint16_t serviceId, bool flag) override;

 private:
  struct Entry {
    CTesselChannel channel;  // the caller's record, copied
    ITesselProgramTable* table;
  };
  class CMainThread : public CLThread {
   public:
    explicit CMainThread(CTesselProgramScanner* owner) : owner_(owner) {}
    unsigned int task() override;
    void end();
    CLSignal event;

   private:
    CTesselProgramScanner* owner_;
    std::atomic<bool> alive_{true};
  };
  class CNotifierThread : public CLThread {
   public:
    explicit CNotifierThread(CTesselProgramScanner* owner) : owner_(owner) {}
    unsigned int task() override;
    void push(uint32_t type, uint32_t value);
    void end();

   private:
    CTesselProgramScanner* owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<uint32_t, uint32_t>> queue_;
    bool alive_ = true;
  };
  class LdtHandler : public CTesselLdtUpdateHandler {
   public:
    explicit LdtHandler(CTesselProgramScanner* owner) : owner_(owner) {}
    void update(unsigned short originalServiceId) override;

   private:
    CTesselProgramScanner* owner_;
  };
  struct Link {
    unsigned short descriptionId, eventId, serviceId;
    uint32_t section, segment;
    CTesselProgramTable* table;
  };

  static void onTot(void* context, IUNotification* n);
  void doProgramScan();
  void eitScanLoop();
  // The next transport stream under the cursor; false at the end of the list.
  bool nextChannel(CTesselChannel* channel);
  long startTsScan(const CTesselChannel& channel);
  long stopTsScan();
  void dwell(const CTesselChannel& channel);
  bool isRestartEitScan();
  bool allComplete();
  void mergeLinkedDescriptions();
  void notify(uint32_t type, uint32_t value);
  void setStarted();
  // Waits on the wake event; false when the pass was told to stop.
  bool pause(unsigned ms);

  ICoreAribTuner* tuner_ = nullptr;
  ICoreAribStream* stream_ = nullptr;
  ICoreAribEitScheduleCollector* collector_ = nullptr;
  ICoreAribLdtCollector* ldt_ = nullptr;
  ICoreAribTotReceiver* tot_ = nullptr;
  IUNotificationCenter* tot_center_ = nullptr;
  CUNotificationCenter* center_ = nullptr;

  CLMutex cursor_lock_;  // the registrations and the cursor
  std::vector<std::unique_ptr<Entry>> entries_;
  size_t cursor_ = kNoCursor;
  static constexpr size_t kNoCursor = static_cast<size_t>(-1);

  // The pass's own lists (main thread), read by the collector's reports under tables_lock_.
  std::mutex tables_lock_;
  std::vector<CTesselProgramTable*> actual_, other_;
  TesselBroadcastType type_ = static_cast<TesselBroadcastType>(-1);
  std::atomic<uint32_t> dwell_limit_{0};
  std::atomic<uint32_t> tot_bits_{0};  // 1 reception started, 2 a TOT since
  bool stream_started_ = false;
  eTesselStatus kept_state_ = eTesselStatus_Idle;

  std::unique_ptr<LdtHandler> ldt_handler_;
  std::unique_ptr<CTesselLdtScan> ldt_scan_;
  std::unique_ptr<CMainThread> main_;
  std::unique_ptr<CNotifierThread> notifier_;

  // start and stop against the pass: decided under run_mutex_.
  std::mutex run_mutex_;
  std::condition_variable run_cv_;
  bool pass_requested_ = false;
  bool in_pass_ = false;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  CLSignal wake_;
};
