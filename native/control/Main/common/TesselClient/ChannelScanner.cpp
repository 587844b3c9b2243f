/*
 * Walks a plan of frequency waves on a worker thread, one engine call per wake-up, and reports to
 * an observer by notes. prepare fills the plan, start opens the engine's scanner for the first
 * wave, and a step that goes on wakes the thread for the next. scanMutex_ guards the plan and is
 * held for a whole step, stateMutex_ guards the state and its flags, engineMutex_ the engine's
 * started flag; notes are sent outside the scan lock. Channel-list questions are answered from
 * presets or from the preference manager's stored lists.
 */
#include "native/control/Main/common/TesselClient/ChannelScanner.h"

#include <chrono>
#include <memory>
#include <new>

#include "native/control/Main/common/Receiver/ReceiverNoteCore.h"
#include "native/control/Main/common/TesselClient/ChannelImage.h"
#include "native/control/Main/common/TesselClient/LiveRecordStream.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"
#include "native/control/tessel/Tessel/System/ITesselPreferenceManager.h"
#include "platform/log/log.h"

using namespace zeph::receiver;

namespace {

constexpr uint32_t kCancelledLow = 0x27;
// Lies just above the 10 to 62 that setAreaCode takes, so it can mark an area that is not set.
constexpr uint32_t kNoArea = 63;
constexpr uint32_t kDefaultArea = 40;
constexpr uint32_t kMarkA = 0xAAAA, kMarkB = 0xBBBB;

// Calls f on the entries that are a CTesselChannel, passing over others, until f returns false.
// Both ways out of the loop reach the dispose call.
template <class F>
void forEachChannel(const IUList* list, F f) {
  if (!list) return;
  IUIteratorHandle* it = list->createIterator();
  if (!it) return;
  do {
    auto* c = dynamic_cast<const CTesselChannel*>(list->getIteratorObject(it));
    if (c && !f(*c)) break;
  } while (list->iteratorNext(&it) == 0);
  list->disposeIterator(it);
}

// Reads the preference manager's stored list of a type under its list lock.
template <class F>
bool withStoredList(ITesselPreferenceManager* prefs, uint32_t type, F f) {
  // The list is valid for f only between lock and unlock, so f has to copy what it wants to keep.
  // True means that the lock was taken: when getChannelList then fails, f is not called and the
  // caller's own result variable keeps its starting value.
  if (!prefs) return false;
  const auto t = static_cast<TesselBroadcastType>(type);
  if (!accepted(prefs->lockChannelList(t))) return false;
  const IUList* list = nullptr;
  if (accepted(prefs->getChannelList(t, &list))) f(list);
  prefs->unlockChannelList(t);
  return true;
}

}  // namespace

ChannelScanner::ChannelScanner(const ReceiverInitParam& param) : param_(param) {
  found_.initialize(true);
}

ChannelScanner::~ChannelScanner() { term(); }

uint32_t ChannelScanner::init(TesselStandard standard, ITesselChannelScanner* scanner,
                              ITesselPreferenceManager* preferences) {
  if (!scanner || !preferences) return kBadParameter;
  // A joinable thread means that init ran without a term since; assigning a new thread over it
  // would end the program.
  if (thread_.joinable()) return kBusy;
  standard_ = standard;
  scanner_ = scanner;
  preferences_ = preferences;
  {
    std::lock_guard g(presetMutex_);
    for (Preset& p : presets_) p = Preset();
  }
  {
    std::lock_guard g(stateMutex_);
    state_ = kStopped;
  }
  {
    std::lock_guard g(wakeMutex_);
    woken_ = false;
  }
  try {
    thread_ = std::thread([this] { task(); });
  } catch (const std::system_error&) {
    return kNotReady;
  }
  return kOk;
}

uint32_t ChannelScanner::term() {
  if (!thread_.joinable()) return kOk;
  // The cancel comes first to ask the engine to end a step in flight, because the join waits for
  // that step. The engine pointers are dropped only after the join, as the step still uses them.
  cancel();
  setState(kTerminating);
  thread_.join();
  scanner_ = nullptr;
  preferences_ = nullptr;
  {
    std::lock_guard g(foundMutex_);
    found_.clearAllObjects();
  }
  std::lock_guard g(presetMutex_);
  for (Preset& p : presets_) p = Preset();
  return kOk;
}

uint32_t ChannelScanner::addObserver(IReceiverObserver* observer) {
  if (!observer) return kBadParameter;
  std::lock_guard g(observerMutex_);
  if (observer_) return kBusy;
  observer_ = observer;
  return kOk;
}

uint32_t ChannelScanner::removeObserver(IReceiverObserver* observer) {
  std::lock_guard g(observerMutex_);
  if (!observer || observer != observer_) return kBadParameter;
  observer_ = nullptr;
  return kOk;
}

bool ChannelScanner::isState(uint32_t bits) const {
  std::lock_guard g(stateMutex_);
  return (state_ & bits) != 0;
}

void ChannelScanner::setState(uint32_t state) {
  {
    std::lock_guard g(stateMutex_);
    state_ = state;
  }
  wake();
}

void ChannelScanner::finish() {
  std::lock_guard g(stateMutex_);
  if (state_ == kScanning) state_ = kFinished;
}

bool ChannelScanner::ending() const {
  std::lock_guard g(stateMutex_);
  return state_ != kScanning || stopping_;
}

// The flag keeps a wake that arrives while the thread is busy, so its next wait returns at once.
// Several wakes before that wait count as one.
void ChannelScanner::wake() {
  {
    std::lock_guard g(wakeMutex_);
    woken_ = true;
  }
  wakeCv_.notify_all();
}

// Each wake-up runs at most one step, so the state is looked at again between two frequencies. In
// a state other than scanning or terminating the thread only tidies up a used plan.
void ChannelScanner::task() {
  for (;;) {
    {
      std::unique_lock g(wakeMutex_);
      wakeCv_.wait(g, [this] { return woken_; });
      woken_ = false;
    }
    uint32_t state;
    bool pending;
    {
      std::lock_guard g(stateMutex_);
      state = state_;
      pending = notePending_;
    }
    if (state == kTerminating) break;
    if (state == kScanning) {
      if (pending) continue;  // start wakes the thread again once its note is queued
      std::vector<note_msg_t> notes;
      doScan(notes);
      post(notes);
    } else {
      initParams();
    }
  }
}

void ChannelScanner::initParams() {
  // The scan lock is taken before the state lock here, as in prepare, start, stop and doScan;
  // taking them the other way round could deadlock.
  std::lock_guard g(scanMutex_);
  {
    // Only the plan a scan used: the thread may wake after the next scan was prepared.
    std::lock_guard s(stateMutex_);
    if (state_ == kScanning || !planUsed_) return;
    planUsed_ = false;
  }
  clearPlan();
}

void ChannelScanner::clearPlan() {
  waves_.clear();
  for (bool& p : prepared_) p = false;
  waveIndex_ = frequencyIndex_ = 0;
}

uint32_t ChannelScanner::prepare(uint32_t type, int32_t timeoutMs, const uint32_t* frequencies,
                                 uint32_t count, bool search, bool stopAtAnyFind) {
  // Checked first without the scan lock, so that a call during a running step returns at once
  // instead of waiting for it, and again under the lock because a start may have come in between.
  if (isState(kScanning | kTerminating)) return kBusy;
  if (type > 3) return kBadParameter;
  std::lock_guard g(scanMutex_);
  {
    std::lock_guard s(stateMutex_);
    if (state_ & (kScanning | kTerminating)) return kBusy;
    if (planUsed_) {
      // The last scan's plan is over: this wave begins a new one.
      planUsed_ = false;
      clearPlan();
    }
  }
  if (waves_.size() >= kMaxWaves) return kBadParameter;
  Wave wave;
  wave.type = type;
  // Zero is kept as given; a negative value takes the default, and the type's own satellite tables
  // replace either below.
  wave.timeoutMs = timeoutMs < 0 ? kDefaultTimeoutMs : static_cast<uint32_t>(timeoutMs);
  if (frequencies && count > 0) {
    // A step of type 2 or 3 passes a transport stream id along with each frequency, and a caller's
    // table brings none.
    if (type > 1) return kNotImplemented;
    wave.frequencies.assign(frequencies, frequencies + count);
  } else if (type == 0) {
    wave.frequencies.assign(sFrequencyTR, sFrequencyTR + 117);
  } else if (type == 1) {
    wave.frequencies.assign(sFrequencyTmm, sFrequencyTmm + 9);
  } else {
    const bool bs = type == 2;
    wave.frequencies.assign(bs ? sFrequencyBS : sFrequencyCS,
                            (bs ? sFrequencyBS : sFrequencyCS) + 2);
    // Read with the same index as the frequencies, so the entries of both tables have to stay in
    // the same order.
    wave.transportStreamIds = bs ? sTransportStreamIdBS : sTransportStreamIdCS;
    wave.timeoutMs = kSatelliteTimeoutMs;
  }
  waves_.push_back(std::move(wave));
  prepared_[type] = true;
  // The plan has one style and one stop rule for all its waves, so the wave prepared last decides
  // both.
  style_ = search ? 2 : 1;
  stopAtAnyFind_ = stopAtAnyFind;
  return kOk;
}

uint32_t ChannelScanner::totalFrequencies() const {
  uint32_t total = 0;
  for (const Wave& w : waves_) total += static_cast<uint32_t>(w.frequencies.size());
  return total;
}

bool ChannelScanner::fullSegment() {
  std::lock_guard g(paramMutex_);
  return param_.fullSegment != 0;
}

uint32_t ChannelScanner::start() {
  std::vector<note_msg_t> notes;
  uint32_t result;
  if (isState(kScanning | kTerminating)) return kBusy;  // without waiting for a running step
  {
    std::lock_guard g(scanMutex_);
    if (isState(kScanning | kTerminating)) return kBusy;
    {
      std::lock_guard s(stateMutex_);
      // cancel reads this copy under the state lock, because prepared_ belongs to the scan lock,
      // which a running step may be holding.
      for (uint32_t t = 0; t < 4; ++t) scanTypes_[t] = prepared_[t];
    }
    for (uint32_t t = 0; t < 4; ++t) {
      if (!prepared_[t]) continue;
      // The stored lists and presets of the planned types are emptied before the engine is
      // started, and stay empty if that start fails.
      if (preferences_) preferences_->clearChannelList(static_cast<TesselBroadcastType>(t));
      std::lock_guard p(presetMutex_);
      presets_[t] = Preset();
    }
    waveIndex_ = frequencyIndex_ = 0;
    result = waves_.empty() ? kBusy : startScan(0);
    bool observed;
    {
      std::lock_guard o(observerMutex_);
      observed = observer_ != nullptr;
    }
    if (observed) {
      note_msg_t m;
      // The started note has kind 2 for a channel scan and 42 for a search, with type 1 in both.
      // Later notes use type 2 for progress and type 3 for the end; a search also names the first
      // channel it will try.
      if (style_ == 1) {
        m.kind = 2;
        m.type = 1;
      } else {
        m.kind = 42;
        m.type = 1;
        m.param2 = waves_.empty() || waves_[0].frequencies.empty()
                       ? 0
                       : getChannelNumber(waves_[0].frequencies[0]);
        m.param3 = 1;
      }
      notes.push_back(m);
    }
    // Scanning whatever the engine said: the first step then finds it not started and ends.
    // The thread runs no step before the started note is queued, so that it comes first.
    std::lock_guard s(stateMutex_);
    state_ = kScanning;
    planUsed_ = true;
    stopping_ = false;
    startFailed_ = result != kOk;
    notePending_ = !notes.empty();
  }
  if (!notes.empty()) {
    // Outside the scan lock: the queue may be full, and the observer may stop the scan on
    // the receiver's thread meanwhile, which takes the scan lock.
    post(notes);
    std::lock_guard s(stateMutex_);
    notePending_ = false;
  }
  wake();
  return result;
}

uint32_t ChannelScanner::startScan(uint32_t wave) {
  std::lock_guard g(engineMutex_);
  if (engineScanning_) return kOk;
  if (wave >= waves_.size() || !scanner_) return kBusy;
  const auto type = static_cast<TesselBroadcastType>(waves_[wave].type);
  if (type == TesselBroadcastType_TERRESTRIAL) {
    if (!preferences_) return kBadParameter;
    // Set to kNoArea beforehand, so that a read which leaves it untouched also counts as no area.
    // A terrestrial scan then stores 40 in the preferences and goes on with that.
    eAreaCode area = static_cast<eAreaCode>(kNoArea);
    preferences_->getAreaCode(&area);
    if (area == static_cast<eAreaCode>(kNoArea))
      preferences_->setAreaCode(static_cast<eAreaCode>(kDefaultArea));
  }
  // No remote-control table: the engine then assigns no keys of its own.
  const long r = scanner_->start(type, static_cast<TesselChannelRegisterType>(1), nullptr, 0);
  if (accepted(r)) engineScanning_ = true;
  return mapped(r);
}

// Lowers engineScanning_ whatever the engine answers, so that a second call does nothing and
// returns kOk; stop relies on this when it calls twice. Only the engine lock is taken here, which
// lets stop and cancel reach the engine while a step holds the scan lock.
uint32_t ChannelScanner::stopScan(bool cancelling) {
  std::lock_guard g(engineMutex_);
  if (!engineScanning_ || !scanner_) return kOk;
  const long r = cancelling ? scanner_->cancel() : scanner_->stop();
  engineScanning_ = false;
  return mapped(r);
}

// Scans a single frequency, gathers the notes for it and moves the indices on to the next
// frequency or wave. The notes are only collected here, because task sends them once the scan lock
// has been released.
uint32_t ChannelScanner::doScan(std::vector<note_msg_t>& notes) {
  std::lock_guard g(scanMutex_);
  if (ending()) return kOk;  // stopped or cancelled meanwhile
  bool notStarted;
  {
    std::lock_guard e(engineMutex_);
    notStarted = !engineScanning_;
  }
  if (notStarted) {
    bool failed;
    {
      std::lock_guard s(stateMutex_);
      if (state_ == kScanning) state_ = kFinished;
      // Read and reset under one lock, so that a failed start is answered by a single end note.
      failed = startFailed_;
      startFailed_ = false;
    }
    // The engine's scanner did not start for a wave: the scan ends here, and the observer,
    // told that it started, is told that it ended.
    bool observed;
    {
      std::lock_guard o(observerMutex_);
      observed = observer_ != nullptr;
    }
    if (failed && observed) {
      const Wave* wave = waveIndex_ < waves_.size() ? &waves_[waveIndex_] : nullptr;
      notes.push_back(endNote(wave && !wave->frequencies.empty() ? wave->frequencies.back() : 0));
    }
    return kOk;
  }
  if (waves_.empty()) return kBusy;
  // waveIndex_ equals the number of waves once the plan has run to its end.
  if (waveIndex_ >= waves_.size()) return kOk;
  if (!scanner_) return kBusy;
  const uint32_t w = waveIndex_, i = frequencyIndex_;
  const Wave& wave = waves_[w];
  const uint32_t f = wave.frequencies[i];
  const uint16_t id = wave.transportStreamIds ? wave.transportStreamIds[i] : 0;
  long engine;
  std::unique_ptr<CTesselChannel[]> channels;
  uint32_t n = 0;
  {
    std::lock_guard l(foundMutex_);
    found_.clearAllObjects();
    // The state and engine locks are free during this call, so a stop or cancel can get through to
    // the engine while it runs. The scan lock stays held, which keeps the wave reference valid.
    engine = scanner_->doScan(f, id, wave.timeoutMs, &found_, nullptr);
    n = found_.getSize();
    if (n > 0) {
      // The channels are copied because found_ is cleared at the next step while a note may live
      // longer. Without memory for the copy the step goes on as if nothing had been found.
      channels.reset(new (std::nothrow) CTesselChannel[n]);
      if (!channels) n = 0;
      uint32_t k = 0;
      forEachChannel(&found_, [&](const CTesselChannel& c) {
        if (k < n) channels[k++] = c;
        return k < n;
      });
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A stop or cancel ended the engine's scan: nothing of this step is reported or advanced
  // (the next wave's scanner is not started behind the stop).
  if (ending()) return mapped(engine);
  bool observed;
  {
    std::lock_guard o(observerMutex_);
    observed = observer_ != nullptr;
  }
  const uint32_t count = static_cast<uint32_t>(wave.frequencies.size());
  if (observed) {
    // Only the low 16 bits are compared, so 0x80000027 matches as well as 0x27. The scan then
    // finishes without a further note.
    if ((static_cast<uint32_t>(engine) & 0xFFFF) == kCancelledLow) {
      finish();
      return kOk;
    }
    if (style_ == 1) {
      // Progress counts over the whole plan: with waves of 117 and 9 frequencies, the third
      // frequency of the second wave gives 117 + 3 = 120 out of 126.
      uint32_t done = i + 1;
      for (uint32_t k = 0; k < w; ++k) done += static_cast<uint32_t>(waves_[k].frequencies.size());
      note_msg_t m;
      m.kind = 2;
      m.type = 2;
      m.param1 = done;
      m.param2 = totalFrequencies();
      m.param3 = f;
      m.param4 = n;
      // Ownership of the array passes from the unique_ptr to the note, so the one who takes the
      // note has to free it; post does so when there is no observer left.
      m.data = n > 0 ? channels.release() : nullptr;
      notes.push_back(m);
    } else {
      // With nothing found, the progress note carries kindFound true and oneSegOnly false. The
      // stop test below asks for n > 0 first, so this is not taken for a find.
      bool kindFound = true, oneSegOnly = false;
      if (n > 0) {
        const bool wantOneSeg = !fullSegment();
        kindFound = false;
        oneSegOnly = true;
        for (uint32_t k = 0; k < n; ++k) {
          // One one-segment and one full-segment service together make kindFound true for either
          // sort of receiver and oneSegOnly false.
          const bool one = channels[k].isOneSegmentBroadcast(standard_);
          if (one == wantOneSeg) kindFound = true;
          if (!one) oneSegOnly = false;
        }
      }
      channels.reset();
      // With stopAtAnyFind_ set, a service of the other segment kind ends the search too;
      // kindFound in param3 tells the observer which case it was.
      if (n > 0 && (stopAtAnyFind_ || kindFound)) {
        note_msg_t m;
        m.kind = 42;
        m.type = 3;
        m.param1 = getChannelNumber(f);
        m.param3 = kindFound;
        m.param4 = oneSegOnly;
        notes.push_back(m);
        const uint32_t r = stopScan(false);
        finish();
        return r;
      }
      // The last frequency of a wave sends no progress note in a search, as the wave has no next
      // channel to name.
      if (i + 1 < count) {
        note_msg_t m;
        m.kind = 42;
        m.type = 2;
        m.param1 = getChannelNumber(f);
        m.param2 = getChannelNumber(wave.frequencies[i + 1]);
        m.param3 = kindFound;
        m.param4 = oneSegOnly;
        notes.push_back(m);
      }
    }
  }
  if (i + 1 == count) {
    // The engine's scanner is started for one broadcast type at a time, so it is stopped after
    // each wave and started anew for the next, even when both have the same type.
    stopScan(false);
    if (w + 1 == waves_.size()) {
      finish();
      if (observed) notes.push_back(endNote(wave.frequencies[i]));
      waveIndex_ = static_cast<uint32_t>(waves_.size());
      frequencyIndex_ = 0;
    } else {
      const uint32_t r = startScan(w + 1);
      if (r != kOk) {
        std::lock_guard s(stateMutex_);
        // The state stays scanning and waveIndex_ stays on the wave just done. The wake brings one
        // more step, which finds the engine not started, finishes the scan and sends the end note
        // with this wave's last frequency.
        startFailed_ = true;
        wake();
        return r;
      }
      waveIndex_ = w + 1;
      frequencyIndex_ = 0;
    }
  } else {
    frequencyIndex_ = i + 1;
  }
  // Brings the next step or, after the last frequency, lets the thread clear the used plan.
  wake();
  return mapped(engine);
}

// Progress must not be lost: the receiver's queue is waited on, outside every scanner lock.
void ChannelScanner::post(std::vector<note_msg_t>& notes) {
  // Held until the notes are delivered, so once removeObserver has returned the observer is no
  // longer called. The lock is not recursive: an observer must not add or remove itself, or call
  // start, from within notify.
  std::lock_guard o(observerMutex_);
  for (note_msg_t& m : notes) {
    if (auto* core = dynamic_cast<ReceiverNoteCore*>(observer_)) {
      core->postWaiting(&m);
    } else if (observer_) {
      observer_->notify(&m);
    } else {
      ReceiverNoteCore::freeNoteData(m);
    }
  }
  notes.clear();
}

// A search that runs out of frequencies ends with the same kind and type as a find, carrying the
// channel of the last frequency. A frequency of 0 means there was none, and the channel lookup is
// skipped.
note_msg_t ChannelScanner::endNote(uint32_t lastFrequency) const {
  note_msg_t m;
  if (style_ == 1) {
    m.kind = 2;
    m.type = 3;
  } else {
    m.kind = 42;
    m.type = 3;
    m.param1 = lastFrequency ? getChannelNumber(lastFrequency) : 0;
    m.param3 = 1;
  }
  return m;
}

uint32_t ChannelScanner::stop() {
  bool finished;
  {
    std::lock_guard s(stateMutex_);
    if (state_ & (kStopped | kCancelled | kTerminating)) return kBusy;
    finished = state_ == kFinished;
    stopping_ = true;  // the step in flight goes no further
  }
  uint32_t r = kOk;
  // Comes before the scan lock is taken, so that a step inside the engine is asked to end rather
  // than waited out.
  if (!finished) r = stopScan(false);
  std::lock_guard g(scanMutex_);  // waits for a running step
  // A start between the check above and the scan lock has started the engine's scanner.
  const uint32_t again = stopScan(false);
  if (r == kOk) r = again;
  {
    std::lock_guard s(stateMutex_);
    // A term that came meanwhile keeps its state; overwritten, the thread would not see that it
    // has to end and the join would wait for ever.
    if (state_ != kTerminating) state_ = kStopped;
    stopping_ = false;
    planUsed_ = false;
  }
  clearPlan();
  wake();
  return r;
}

// Does not take the scan lock, so it returns without waiting for a step in flight, which sees the
// changed state and reports nothing more. A finished scan can be cancelled as well: the engine
// call is skipped, but the lists of the scanned types are still cleared.
uint32_t ChannelScanner::cancel() {
  bool finished;
  {
    std::lock_guard s(stateMutex_);
    if (state_ & (kStopped | kCancelled | kTerminating)) return kBusy;
    finished = state_ == kFinished;
    stopping_ = true;
  }
  uint32_t r = kOk;
  if (!finished) r = stopScan(true);
  bool prepared[4];
  {
    // The types of the scan that ran; the plan itself is cleared by the thread or the next
    // prepare.
    std::lock_guard s(stateMutex_);
    if (state_ != kTerminating) state_ = kCancelled;
    stopping_ = false;
    for (uint32_t t = 0; t < 4; ++t) prepared[t] = scanTypes_[t];
  }
  for (uint32_t t = 0; t < 4; ++t) {
    if (!prepared[t]) continue;
    // The caller gets the answer for the last type cleared; that of the engine's cancel remains
    // only when no type was scanned.
    r = preferences_ ? mapped(preferences_->clearChannelList(static_cast<TesselBroadcastType>(t)))
                     : kNotReady;
  }
  wake();  // the thread clears the plan
  return r;
}

uint32_t ChannelScanner::setAreaCode(uint32_t areaCode) {
  if (areaCode < 10 || areaCode > 62) return kBadParameter;
  if (!preferences_) return kNotReady;
  return mapped(preferences_->setAreaCode(static_cast<eAreaCode>(areaCode)));
}

uint32_t ChannelScanner::getAreaCode(uint32_t& areaCode) {
  if (!preferences_) return kNotReady;
  eAreaCode code = static_cast<eAreaCode>(kNoArea);
  const long r = preferences_->getAreaCode(&code);
  areaCode = static_cast<uint32_t>(code);
  // An area that is not set is a failure whatever the engine answered, and areaCode then holds 63.
  if (areaCode == kNoArea) return kFailure;
  return mapped(r);
}

uint32_t ChannelScanner::setChannelList(uint32_t type, const CTesselChannel* channels,
                                        uint32_t count, CharCode code) {
  if (type > 3) return kBadParameter;
  if (!preferences_) return kNotReady;
  CUList list;
  list.initialize(true);
  {
    std::lock_guard g(presetMutex_);
    presets_[type].code = code;
    // A null pointer gives an empty range whatever the count says, so the type's preset is
    // emptied.
    presets_[type].channels.assign(channels, channels ? channels + count : channels);
    for (const CTesselChannel& c : presets_[type].channels) {
      auto* copy = new (std::nothrow) CTesselChannel(c);
      if (copy && list.addObjectAtLast(copy) != 0) delete copy;
    }
  }
  return static_cast<uint32_t>(
      preferences_->setChannelList(static_cast<TesselBroadcastType>(type), &list));
}

// Presets come before the stored list, which is asked only when there are none. A type above 3
// returns 0 and leaves *count untouched.
uint32_t ChannelScanner::getChannelNums(uint32_t type, uint32_t* count) {
  if (type > 3) return 0;
  uint32_t n = 0;
  {
    std::lock_guard g(presetMutex_);
    n = static_cast<uint32_t>(presets_[type].channels.size());
  }
  if (n == 0)
    withStoredList(preferences_, type, [&](const IUList* list) { n = list ? list->getSize() : 0; });
  if (count) *count = n;
  return n;
}

// Presets, when the type has them, answer alone: an index past their end fails instead of going on
// to the stored list. A channel from the stored list comes with code 0.
uint32_t ChannelScanner::getChannel(CTesselChannel& out, CharCode& code, uint32_t type,
                                    uint32_t index) {
  if (type > 3) return kBadParameter;
  {
    std::lock_guard g(presetMutex_);
    const Preset& p = presets_[type];
    if (!p.channels.empty()) {
      if (index >= p.channels.size()) return kFailure;
      out = p.channels[index];
      code = p.code;
      return kOk;
    }
  }
  bool found = false;
  if (!withStoredList(preferences_, type, [&](const IUList* list) {
        uint32_t k = 0;
        forEachChannel(list, [&](const CTesselChannel& c) {
          if (k++ == index) {
            out = c;
            found = true;
            return false;
          }
          return true;
        });
      }))
    return kNotReady;
  code = 0;
  return found ? kOk : kFailure;
}

// Key 0x00040065 means network 4 and service 0x65. Presets are looked up for type 0 only, and when
// there are some a miss ends the search. Otherwise the stored lists of types 0 to 3 are tried in
// order and the first match wins.
uint32_t ChannelScanner::getChannel(CTesselChannel& out, CharCode& code, uint32_t key) {
  const uint16_t network = static_cast<uint16_t>(key >> 16), service = static_cast<uint16_t>(key);
  auto matches = [&](const CTesselChannel& c) {
    return c.getNetworkID() == network && c.getServiceID() == service;
  };
  {
    std::lock_guard g(presetMutex_);
    const Preset& p = presets_[0];
    if (!p.channels.empty()) {
      for (const CTesselChannel& c : p.channels)
        if (matches(c)) {
          out = c;
          code = p.code;
          return kOk;
        }
      return kFailure;
    }
  }
  bool found = false;
  for (uint32_t t = 0; t < 4 && !found; ++t)
    withStoredList(preferences_, t, [&](const IUList* list) {
      forEachChannel(list, [&](const CTesselChannel& c) {
        if (!matches(c)) return true;
        out = c;
        found = true;
        return false;
      });
    });
  code = 0;
  return found ? kOk : kFailure;
}

bool ChannelScanner::hasPresetChannel(uint32_t type) {
  if (type > 3) return false;
  std::lock_guard g(presetMutex_);
  return !presets_[type].channels.empty();
}

void ChannelScanner::clearPresetChannel(uint32_t type) {
  if (type > 3) return;
  std::lock_guard g(presetMutex_);
  presets_[type].channels.clear();
}

// Empties the stored list only; presets of the type stay and go on answering getChannel.
uint32_t ChannelScanner::clear(uint32_t type) {
  if (type > 3) return kBadParameter;
  if (!preferences_) return kNotReady;
  return mapped(preferences_->clearChannelList(static_cast<TesselBroadcastType>(type)));
}

void ChannelScanner::SetOperationMode(uint32_t mode) {
  std::lock_guard g(paramMutex_);
  param_.sub = mode;
}

uint32_t ChannelScanner::getBytes(uint32_t type) {
  uint32_t n = 0;
  if (type <= 3)
    withStoredList(preferences_, type, [&](const IUList* list) { n = list ? list->getSize() : 0; });
  // Three channels give 16 + 276 * 3 = 844 bytes. The list is unlocked again by now, so a save
  // after it has grown answers kBadParameter for a buffer of this size.
  return kHeaderBytes + kRecordBytes * n;
}

uint32_t ChannelScanner::save(uint32_t type, uint8_t* buffer, uint32_t length) {
  if (type > 3 || !buffer) return kBadParameter;
  // Remains the result when the list cannot be locked or fetched, since the lambda is not run
  // then.
  uint32_t r = kNotReady;
  withStoredList(preferences_, type, [&](const IUList* list) {
    const uint32_t n = list ? list->getSize() : 0;
    // Computed in 64 bits so that a large count cannot wrap round and pass the length test.
    const uint64_t need = kHeaderBytes + static_cast<uint64_t>(kRecordBytes) * n;
    if (length < need) {
      r = kBadParameter;
      return;
    }
    uint8_t* p = buffer;
    putLE(p, need, 4);
    putLE(p, kRecordBytes, 4);
    putLE(p, kMarkA, 4);
    putLE(p, kMarkB, 4);
    uint32_t written = 0;
    forEachChannel(list, [&](const CTesselChannel& c) {
      if (written == n) return false;
      // The fields fill the first 90 bytes of the record and the writer zeroes the rest.
      writeChannelImage(c, p, kRecordBytes);
      p += kRecordBytes;
      return ++written < n;
    });
    r = kOk;
  });
  return r;
}

uint32_t ChannelScanner::load(uint32_t type, const uint8_t* buffer, uint32_t length) {
  if (type > 3 || !buffer || length < kHeaderBytes) return kBadParameter;
  const uint8_t* p = buffer;
  const uint32_t total = static_cast<uint32_t>(getLE(p, 4));
  const uint32_t recordBytes = static_cast<uint32_t>(getLE(p, 4));
  const uint32_t a = static_cast<uint32_t>(getLE(p, 4)), b = static_cast<uint32_t>(getLE(p, 4));
  // The test against the header size comes before the subtraction, which would wrap for a smaller
  // total. A total of 568 holds two records, as 568 - 16 = 2 * 276, while 600 leaves 32 bytes over
  // and is refused. Bytes of the buffer beyond the total are ignored.
  if (recordBytes != kRecordBytes || a != kMarkA || b != kMarkB || total < kHeaderBytes ||
      total > length || (total - kHeaderBytes) % kRecordBytes != 0)
    return kBadParameter;
  if (!preferences_) return kNotReady;
  CUList list;
  list.initialize(true);
  // The new list is built in full before it is handed over, so running out of memory halfway
  // leaves the stored list as it was.
  for (uint32_t i = 0; i < (total - kHeaderBytes) / kRecordBytes; ++i, p += kRecordBytes) {
    auto* c = new (std::nothrow) CTesselChannel();
    if (!c) return kNotReady;
    readChannelImage(p, kRecordBytes, *c);
    if (list.addObjectAtLast(c) != 0) {
      delete c;
      return kNotReady;
    }
  }
  return mapped(preferences_->setChannelList(static_cast<TesselBroadcastType>(type), &list));
}
