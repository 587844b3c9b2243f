// The caption output's engine: a worker thread fed by a queue of 20 messages, which assembles
// caption PES packets, drives the caption decoder with them (timing, awake interrupts,
// flashing) and lets it draw into the caption view; the decoder's callbacks for timing,
// flashing, scrolling and languages; the clock the view waits on (the receiver's PCR in
// microseconds).
//
// Threads and locks:
// - The worker makes every decoder call that packets, timers and flashing bring about; callers
//   of `Notify` (show, hide, language), `DecoderClear` (the main executor) and the getters share
//   the decoder with it under the guard, which one thread may take again (the decoder reports a
//   language count from inside a call that already holds it). The guard also covers the
//   language fields and the worker's timing fields. Lock order: the guard, then the view's.
// - Packets come from the stream engine's caption threads; the assembly has a lock of its own,
//   as two threads may pass packets around a change of the shown segment. A sender blocks while
//   20 messages wait.
// - The worker reads the clock and the source through the host, which never waits for the main
//   executor; nothing of the worker waits for it. `Finalize` (the end) waits for the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/common/Model/CaptionOut/CaptionHost.h"
#include "app/common/Model/CaptionOut/CaptionReceiver.h"
#include "app/common/Model/CaptionOut/CoreDovan/Dovan.h"
#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "native/control/Main/common/utility/rcu_queue.h"
#include "native/control/tessel/caption/decoder/SubtitleDecoder.h"
#include "native/control/tessel/lib/base/CLThread.h"
#include "platform/foundation/value.h"

class SubtitleViewDelegate;

class CBaseRunnableDovanSubtitleOutput : public SubtitleDecoderObserverInterface,
                                         public SubtitleViewClockInterface,
                                         public ICaptionReceiver,
                                         public CLThread {
 public:
  // Message ids of the queue.
  static constexpr int32_t kMessageStart = 10000;
  static constexpr int32_t kMessageStop = 10001;
  static constexpr int32_t kMessagePacket = 10005;
  static constexpr int32_t kMessageFinish = 10006;
  static constexpr unsigned kQueueCapacity = 20;
  static constexpr int kReceiveMilliseconds = 50;
  static constexpr int64_t kFlashIntervalUs = 500000;

  // One queue item: 24 bytes, native byte order.
  struct QueueItem {
    int32_t id = 0;
    int32_t zero1 = 0;
    uint32_t length = 0;  // bytes of the packet (kMessagePacket)
    int32_t zero2 = 0;
    uint8_t* buffer = nullptr;  // the packet, which then belongs to the worker
  };
  static_assert(sizeof(QueueItem) == 24);

  // The view (hidden), its delegate, the converter, the decoder with the one-segment layout and
  // the queue; the thread is not started. The host (none: no clock, source type 0) is asked on
  // the worker and the callers' threads.
  explicit CBaseRunnableDovanSubtitleOutput(std::shared_ptr<zeph::app::CaptionHost> host = nullptr);
  // Ends the worker when `Finalize` has not, then frees the queue, the decoder, the converter,
  // the guard, the view delegate and the view, in this order. Call it on the main executor,
  // which owns the view.
  ~CBaseRunnableDovanSubtitleOutput() override;

  // ---- decoder observer (on the thread of the decoder call)
  void LanguageCountChanged(int count) override;
  void FoundManagementData() override;
  void SetAwakeTime(const SubtitleTiming* timing, int delay) override;
  void StartFlashing(const SubtitleTiming* timing) override;
  void StopFlashing() override;
  void StartScroll(const SubtitleTiming* timing) override;
  void StopScroll() override;
  // The worker's body; `task` calls it with the engine and 0.
  virtual int RunThread(void* argument, int value);
  unsigned int task() override;
  // 0 and 1 queue start and stop (the send's result); 2 shows (non-zero) or hides the view (1
  // without a view, else 0); 3 chooses the language (1 first, 2 second, other none) and
  // applies it (0); other actions -1.
  int Notify(ActionType action, unsigned argument) override;
  // 0, -1 when the packet's length cannot be read or no memory is left, else the send's result.
  // Blocks while the queue is full.
  int ReceivePesPacket(const uint8_t* bytes, unsigned length, PesInfo info) override;
  // -1 for null; else 0 with the clock (-1 without PCR).
  int GetViewClock(int64_t* clock) const override;

  // Copies the callbacks and the reference and gives them to the view delegate; 0.
  int SetObserver(const ISubtitleOutputObserver* observer, void* reference);
  int GetView(SubtitleView** view);  // 0
  SubtitleView* view() const { return view_.get(); }
  void DecoderClear();
  // Queues the finish and waits for the worker to end.
  void Finalize();

  // ---- operations no part of the system calls
  int SetEnabled(int enabled);   // shows (non-zero) or hides; 1 without a view, else 0
  int GetEnabled(int* enabled);  // whether shown; 1 without a view, else 0
  void SetIsLive(int live);
  void UpdateTOT(double seconds);
  int SetOutputLanguage(int index);
  int GetOutputLanguage(int* index);
  void SetLanguageByUser(int language);
  int GetLanguageByUser();
  void SetLanguageCount(int count);
  int GetLanguageCount();
  // One dictionary per language entry the decoder holds ("Index", "TMD", "LanguageTag",
  // "DMF", "LanguageCode", "Format", "TCS", "RollupMode"); 0.
  int GetLanguageInfo(zeph::foundation::Array* languages);
  // 1 for stop, 0 for start and 10002 to 10004, 0x8000FFFF for other ids; no other effect.
  uint32_t DemultiplexEvent(int32_t id);
  void DMFChanged() {}
  void ClearIfNeeded() {}

  // For tests: whether an awake interrupt is pending and the awake time; the flashing and
  // scrolling state.
  struct TimingState {
    bool awakePending = false;
    int64_t awakeTime = -1;
    bool flashing = false;
    int64_t lastFlashTime = 0;
    bool scrolling = false;
  };
  TimingState timingState();
  // For tests: packets queued and the bytes queued with them; packets the worker is done with.
  uint64_t packetsQueued() const { return packetsQueued_.load(); }
  uint64_t bytesQueued() const { return bytesQueued_.load(); }
  uint64_t packetsTaken() const { return packetsTaken_.load(); }

 private:
  // Reads the count and the user's choice and sets the decoder's language.
  void ApplyLanguage();
  int64_t Clock() const;
  bool OneSegmentFlag() const;
  void RenderPacket(uint8_t* buffer, uint32_t length);

  // In declaration order.
  std::unique_ptr<SubtitleView> view_;
  std::unique_ptr<SubtitleViewDelegate> viewDelegate_;
  EightUnitCodeConverterInterface* converter_ = nullptr;  // owned (Utf16..._delete)
  std::unique_ptr<SubtitleDecoder> decoder_;
  DvGuard* guard_ = nullptr;  // owned (DvGuardDestroy)
  bool isLive_ = true;
  // Under the guard.
  int64_t awakeTime_ = -1;
  int32_t awakePending_ = 0;
  bool flashing_ = false;
  int64_t lastFlashTime_ = 0;
  bool scrolling_ = false;
  void (*languageCountCallback_)(void*, int) = nullptr;
  void (*playCallback_)(void*, int) = nullptr;
  void (*stopCallback_)(void*) = nullptr;
  void* reference_ = nullptr;
  rcu_queue* queue_ = nullptr;  // owned (rcu_queue_destroy)
  // Under assemblyMutex_.
  uint8_t* assembly_ = nullptr;
  uint8_t* writePosition_ = nullptr;
  uint32_t assemblySize_ = 0;
  // Under the guard.
  int32_t userLanguage_ = -1;
  int32_t languageCount_ = 0;

  std::mutex assemblyMutex_;
  std::mutex observerMutex_;  // the callbacks and the reference
  std::shared_ptr<zeph::app::CaptionHost> host_;
  bool finalized_ = false;
  std::atomic<uint64_t> packetsQueued_{0};
  std::atomic<uint64_t> bytesQueued_{0};
  std::atomic<uint64_t> packetsTaken_{0};
};
