// A receiver's device monitor: a thread that runs periodic monitors and reports as notes. The
// antenna monitor raises a weak-signal note while reception stays weak; the segment judgment
// proposes, from the tuner's C/N history, moves between full-segment and one-segment reception.
#pragma once

#include <atomic>
#include <cstdint>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/Main/common/utility/rcu_queue.h"
#include "native/control/PD/common/SLClient/SLClientTypes.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CLThread.h"
#include "native/external/kvsegmentchange/kvsegmentchange.h"

class IPDLayer;
class ILocalTunerClient;

// The C/N figure the judgment uses: the tuner's raw level, a negative one counting as 0.
uint64_t segmentJudgmentFigure(const TunerSignalLevel& level);

class DeviceMonitor : public CLThread {
 public:
  typedef uint32_t MessageType;
  enum : uint32_t {
    MONITOR_END = 0,
    MONITOR_1 = 1,
    MONITOR_2 = 2,
    MONITOR_ANTENNA = 4,
    MONITOR_SEGMENT = 6,
  };
  static constexpr uint32_t kWeakLevel = 46;  // antenna levels below this are weak
  static constexpr uint32_t kWeakReadings = 6;

  DeviceMonitor();  // starts the thread
  ~DeviceMonitor() override;

  uint32_t setObserver(IReceiverObserver* observer);
  void setLocalTunerClient(ILocalTunerClient* client) { tuner_client_.store(client); }
  void setTunerOptionalObject(void* object) { tuner_object_ = object; }
  // Enabled for a receiver that receives full-segment broadcasts.
  void enableSegmentJudgment(bool enabled);

  uint32_t startMonitor(IPDLayer* layer, MessageType kind);
  uint32_t stopMonitor(MessageType kind);
  uint32_t selectChannel();
  uint32_t setSegmentState(int32_t state, bool suspend, bool restart);
  uint32_t sendFirstFrameDisplayed();
  uint32_t sendFirstFrameDisplayedOneseg();
  uint32_t sendMBErrorNum(uint32_t count);
  uint32_t term();

  // One run of each monitor, as the thread does it when its interval has passed.
  void runAntennaMonitor();
  void runSegmentJudgment();
  // Milliseconds until the next active monitor is due after now (cap 10,000), -1 when none.
  int32_t nextWait(uint32_t now) const;
  int32_t currentCode();

 protected:
  unsigned int task() override;

 private:
  struct Message {
    uint32_t kind;
    bool start;
    uint32_t time;  // millisecond stamp
    uint32_t pad;
  };
  static_assert(sizeof(Message) == 16);
  struct Entry {
    MessageType kind;
    bool active;
    uint32_t interval;
    uint32_t last_run;
  };

  void send(MessageType kind, bool start);
  void post(const note_msg_t& note);
  Entry* entryOf(MessageType kind);

  rcu_queue* queue_;
  Entry table_[4];
  std::atomic<uint32_t> segment_interval_{0};  // the kind-6 interval, set by selectChannel
  std::atomic<IPDLayer*> layer_{nullptr};
  std::atomic<IReceiverObserver*> observer_{nullptr};
  std::atomic<ILocalTunerClient*> tuner_client_{nullptr};
  void* tuner_object_ = nullptr;  // stored only
  uint32_t weak_count_ = 0;       // monitor thread only

  CLMutex mutex_;  // the judgment state and the three flags
  KVSC_History* handle_ = nullptr;
  uint8_t fullseg_first_frame_ = 0;
  uint8_t oneseg_first_frame_ = 0;
  uint64_t error_total_ = 0;
  uint32_t elapsed_ = 0;
  int32_t current_code_ = 0;
  int32_t last_judged_ = 0;
  bool enabled_ = false;
  bool judging_ = false;
  bool suspend_ = false;
  bool terminated_ = false;
};
