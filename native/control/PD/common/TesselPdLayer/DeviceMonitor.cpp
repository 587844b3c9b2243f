/*
 * Runs periodic checks on one thread, driven by a queue of start and stop messages. Callers send
 * messages, and the thread alone changes the monitor table: a message switches an entry, and a
 * receive timeout runs one entry that is due. The segment judgment shares its history, counters
 * and current code with callers under the mutex, while messages are sent and observers notified
 * with the mutex released. The judgment just proposes a move, and the current code changes when
 * setSegmentState is called.
 */
#include "native/control/PD/common/TesselPdLayer/DeviceMonitor.h"

#include <vector>

#include "native/control/Main/common/utility/rcu_time.h"
#include "native/control/PD/LocalTuner/SLClient/ILocalTunerClient.h"
#include "native/control/PD/common/IPDLayer.h"

namespace {

// States 10 to 13 map to codes 4 down to 1, and states 0 and 1 to codes 14 and 15, for which no
// judgment runs. -1 marks an unknown state.
int32_t codeOfState(int32_t state) {
  switch (state) {
    case 0:
      return 14;
    case 1:
      return 15;
    case 10:
      return 4;
    case 11:
      return 3;
    case 12:
      return 2;
    case 13:
      return 1;
    default:
      return -1;
  }
}

bool judgmentCode(int32_t code) { return code >= 1 && code <= 4; }

}  // namespace

uint64_t segmentJudgmentFigure(const TunerSignalLevel& level) {
  // Without the clamp a negative level would turn into a huge unsigned figure: -1 would become the
  // largest 64-bit value.
  return level.rawLevel < 0 ? 0 : static_cast<uint64_t>(level.rawLevel);
}

DeviceMonitor::DeviceMonitor()
    : queue_(rcu_queue_create(sizeof(Message), 8)),
      table_{{MONITOR_1, false, 5000, 0},
             {MONITOR_2, false, 2000, 0},
             {MONITOR_ANTENNA, false, 1000, 0},
             {MONITOR_SEGMENT, false, 0, 0}} {
  // Started last, because the thread uses the queue and the table at once. The segment row's
  // interval of 0 is not used, as segment_interval_ replaces it.
  run(PRIORITY_8);
}

DeviceMonitor::~DeviceMonitor() {
  // Joins the thread first, since it may still be waiting on the queue or using the history freed
  // below.
  term();
  rcu_queue_destroy(queue_);
  CLLocker lock(&mutex_);
  KVSC_finSegmentChangeJudgment(handle_);
  handle_ = nullptr;
}

uint32_t DeviceMonitor::setObserver(IReceiverObserver* observer) {
  // Setting the observer already in place is an error, and so is setting null before any was set.
  if (observer_.load() == observer) return zeph::receiver::kBadParameter;
  observer_.store(observer);
  return zeph::receiver::kOk;
}

void DeviceMonitor::enableSegmentJudgment(bool enabled) {
  CLLocker lock(&mutex_);
  enabled_ = enabled;
}

void DeviceMonitor::send(MessageType kind, bool start) {
  // The stamp becomes the entry's last_run, so the interval counts from the request and not from
  // when the thread reads it.
  Message m{kind, start, rcu_time_elaps(nullptr), 0};
  rcu_queue_send(queue_, &m);
}

void DeviceMonitor::post(const note_msg_t& note) {
  if (IReceiverObserver* observer = observer_.load()) observer->notify(&note);
}

DeviceMonitor::Entry* DeviceMonitor::entryOf(MessageType kind) {
  for (Entry& e : table_)
    if (e.kind == kind) return &e;
  return nullptr;
}

uint32_t DeviceMonitor::startMonitor(IPDLayer* layer, MessageType kind) {
  if (kind == MONITOR_SEGMENT) {
    CLLocker lock(&mutex_);
    if (!enabled_ || judging_) return zeph::receiver::kOk;
    // Kept even if no message follows. When setSegmentState later starts the entry,
    // runSegmentJudgment then finds judging_ set.
    judging_ = true;
    if (suspend_ || current_code_ == 14 || current_code_ == 15) return zeph::receiver::kOk;
  }
  // Stored before the message, so the thread has the layer by the first run.
  layer_.store(layer);
  send(kind, true);
  return zeph::receiver::kOk;
}

uint32_t DeviceMonitor::stopMonitor(MessageType kind) {
  // The segment judgment cannot be stopped alone here. setSegmentState pauses it, and MONITOR_END
  // ends the whole thread.
  if (kind == MONITOR_SEGMENT) return zeph::receiver::kBusy;
  if (kind == MONITOR_END) {
    {
      CLLocker lock(&mutex_);
      judging_ = false;
    }
    send(MONITOR_END, false);
    return zeph::receiver::kOk;
  }
  send(kind, false);
  return zeph::receiver::kOk;
}

uint32_t DeviceMonitor::selectChannel() {
  CLLocker lock(&mutex_);
  if (enabled_) {
    // A new channel starts with a fresh history, and the library supplies the interval between
    // judgments. The counters below restart too, so the former channel's errors and frames do not
    // weigh on it.
    KVSC_finSegmentChangeJudgment(handle_);
    uint64_t interval = 0;
    handle_ = KVSC_initSegmentChangeJudgment(&interval);
    segment_interval_.store(static_cast<uint32_t>(interval));
  }
  fullseg_first_frame_ = 0;
  oneseg_first_frame_ = 0;
  error_total_ = 0;
  elapsed_ = 0;
  return zeph::receiver::kOk;
}

uint32_t DeviceMonitor::setSegmentState(int32_t state, bool suspend, bool restart) {
  std::vector<std::pair<MessageType, bool>> messages;  // sent once the mutex is released
  {
    CLLocker lock(&mutex_);
    if (!enabled_) return zeph::receiver::kOk;
    int32_t code = codeOfState(state);
    // An unknown state is refused before anything changes, the suspend flag included.
    if (code < 0) return zeph::receiver::kBadParameter;
    suspend_ = suspend;
    if (code == current_code_) {
      // A stop followed by a start keeps its order in the queue and restarts the interval from
      // now.
      messages.push_back({MONITOR_SEGMENT, false});
      last_judged_ = code;
      error_total_ = 0;
      elapsed_ = 0;
      if (!suspend && restart && judgmentCode(code)) messages.push_back({MONITOR_SEGMENT, true});
    } else {
      int32_t old = current_code_;
      current_code_ = last_judged_ = code;
      if (state == 0 || state == 1) messages.push_back({MONITOR_SEGMENT, false});
      if (suspend) {
        error_total_ = 0;
        elapsed_ = 0;
        messages.push_back({MONITOR_SEGMENT, false});
      }
      if (restart) {
        // The full-segment first-frame flag survives moves between codes 1 and 15, between 4 and
        // 14, and any move away from 2 or 3. Going from state 13 to 1 (code 1 to 15) keeps it,
        // while state 13 to 10 (code 1 to 4) clears it.
        bool keep_full = (old == 1 && code == 15) || (old == 15 && code == 1) ||
                         (old == 4 && code == 14) || (old == 14 && code == 4) || old == 2 ||
                         old == 3;
        if (!keep_full) fullseg_first_frame_ = 0;
        if (code == 1 || code == 15) oneseg_first_frame_ = 0;
        error_total_ = 0;
        elapsed_ = 0;
        if (judgmentCode(code) && !suspend) messages.push_back({MONITOR_SEGMENT, true});
      }
    }
  }
  for (auto& m : messages) send(m.first, m.second);
  return zeph::receiver::kOk;
}

uint32_t DeviceMonitor::sendFirstFrameDisplayed() {
  CLLocker lock(&mutex_);
  fullseg_first_frame_ = 1;
  return zeph::receiver::kOk;
}

uint32_t DeviceMonitor::sendFirstFrameDisplayedOneseg() {
  CLLocker lock(&mutex_);
  oneseg_first_frame_ = 1;
  return zeph::receiver::kOk;
}

uint32_t DeviceMonitor::sendMBErrorNum(uint32_t count) {
  CLLocker lock(&mutex_);
  // A running total, handed whole to each judgment until a channel or segment change resets it.
  error_total_ += count;
  return zeph::receiver::kOk;
}

uint32_t DeviceMonitor::term() {
  bool stop_judging;
  {
    CLLocker lock(&mutex_);
    // The destructor calls this again after an explicit term, and the second call must not join
    // the thread twice.
    if (terminated_) return zeph::receiver::kOk;
    terminated_ = true;
    stop_judging = judging_;
    judging_ = false;
  }
  // Sent and joined outside the mutex: the thread may need it to finish its step.
  if (stop_judging) send(MONITOR_SEGMENT, false);
  send(MONITOR_END, false);
  terminate(0xFFFFFFFF);
  // Cleared after the join, as a judgment in progress may still be using the client.
  tuner_client_.store(nullptr);
  return receiverErrorFromTesselError(getTerminatedState());
}

int32_t DeviceMonitor::currentCode() {
  CLLocker lock(&mutex_);
  return current_code_;
}

void DeviceMonitor::runAntennaMonitor() {
  IPDLayer* layer = layer_.load();
  if (!layer) return;
  IPDTuner* tuner = nullptr;
  if (layer->queryIPDTuner(&tuner) != 0 || !tuner) return;
  unsigned int level = 0;
  uint32_t r = tuner->getIntensity(&level);
  // Released before the result is examined, so a failed reading does not leak the tuner. Such a
  // reading leaves the weak count as it was.
  tuner->release();
  if (!zeph::receiver::isSuccess(r)) return;
  if (level < kWeakLevel) {
    // The note starts at the sixth weak reading in a row and repeats with each further one. After
    // five weak readings, a level of 46 resets the count without any note.
    if (++weak_count_ >= kWeakReadings) {
      note_msg_t note;
      note.kind = 1;
      note.type = 100;
      note.param1 = 0xE202;
      post(note);
    }
  } else {
    // Recovery is reported once, and just if a weak note went out before.
    if (weak_count_ >= kWeakReadings) {
      note_msg_t note;
      note.kind = 1;
      note.type = 101;
      note.param1 = 0xE202;
      post(note);
    }
    weak_count_ = 0;
  }
}

void DeviceMonitor::runSegmentJudgment() {
  ILocalTunerClient* client = tuner_client_.load();
  {
    CLLocker lock(&mutex_);
    if (!judging_ || !client || current_code_ == 14 || current_code_ == 15) return;
  }
  // The tuner is read outside the mutex: its call may take as long as a device command.
  TunerSignalLevel level{};
  if (!zeph::receiver::isSuccess(client->GetSignalLevel(level)) || level.rawLevel == 127) return;
  note_msg_t note;
  bool propose = false;
  {
    CLLocker lock(&mutex_);
    // Tested again because the state may have changed while the tuner was read without the mutex.
    if (!judging_ || current_code_ == 14 || current_code_ == 15) return;
    uint32_t judged = KVSC_segmentChangeJudgmentEx(
        handle_, segmentJudgmentFigure(level), level.packetErrorRate, error_total_,
        fullseg_first_frame_, oneseg_first_frame_, elapsed_, static_cast<uint32_t>(current_code_));
    int32_t previous = last_judged_;
    last_judged_ = static_cast<int32_t>(judged);
    // Grows by a fixed step for each completed judgment, so skipped readings add nothing.
    elapsed_ += 200;
    // Proposes when the verdict differs from both the current code and the previous verdict. With
    // current code 1, verdicts 2, 2, 2 give one note, while 2, 1, 2 give two.
    if (static_cast<int32_t>(judged) != current_code_ && static_cast<int32_t>(judged) != previous) {
      note.kind = 38;
      note.type = 100;
      note.param1 = judged;
      note.param2 = static_cast<uint32_t>(current_code_);
      propose = true;
    }
  }
  if (propose) post(note);
}

int32_t DeviceMonitor::nextWait(uint32_t now) const {
  bool any = false;
  int32_t best = 10000;
  for (const Entry& e : table_) {
    if (!e.active) continue;
    any = true;
    uint32_t interval = e.kind == MONITOR_SEGMENT ? segment_interval_.load() : e.interval;
    // The signed cast keeps this right when the millisecond counter wraps. With last_run 1000 and
    // interval 5000, now 4000 gives 2000, and now 7000 gives -1000, returned as 0.
    int32_t due = static_cast<int32_t>(e.last_run + interval - now);
    if (due < best) best = due;
  }
  if (!any) return -1;
  return best < 0 ? 0 : best;
}

unsigned int DeviceMonitor::task() {
  int32_t wait = -1;
  for (;;) {
    Message m{};
    int r = rcu_queue_receive(queue_, &m, wait);
    uint32_t now = rcu_time_elaps(nullptr);
    // The wait timed out. The first due row in table order runs, and any other overdue row makes
    // nextWait return 0, so it follows at once.
    if (r == -100) {
      for (Entry& e : table_) {
        if (!e.active) continue;
        uint32_t interval = e.kind == MONITOR_SEGMENT ? segment_interval_.load() : e.interval;
        if (now - e.last_run < interval) continue;
        if (e.kind == MONITOR_ANTENNA) runAntennaMonitor();
        if (e.kind == MONITOR_SEGMENT) runSegmentJudgment();
        e.last_run = now;
        break;  // one monitor per wake-up
      }
      wait = nextWait(now);
    } else if (r == 0) {
      if (m.kind == MONITOR_END) break;
      if (Entry* e = entryOf(m.kind)) {
        e->active = m.start;
        e->last_run = m.time;
      }
      wait = 1000;
      // After a stop that leaves no active entry there is nothing to time, so the thread waits for
      // the next message.
      if (!m.start && nextWait(now) < 0) wait = -1;
    } else {
      break;  // no queue
    }
  }
  return 0;
}
