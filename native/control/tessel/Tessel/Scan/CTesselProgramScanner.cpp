/*
 * Runs the programme scan as a pass on its own main thread, which start() wakes and stop() ends.
 * For a chosen transport stream the pass sorts the registered tables into that stream's own and
 * the satellite tables of other streams, tunes, starts the collectors and dwells until the tables
 * are complete, time runs out or a stop is asked for. On CS it then builds extended events from
 * the linked descriptions gathered meanwhile. Registrations and the cursor are kept under
 * cursor_lock_, the pass's table lists under tables_lock_, and the start/stop handshake under
 * run_mutex_. Reports are queued to a second thread, so observers do not hold up the scan.
 */
#include "native/control/tessel/Tessel/Scan/CTesselProgramScanner.h"

#include <new>

#include "native/control/tessel/Core/ICoreFactory.h"
#include "native/control/tessel/CoreArib/Board/CCoreAribBoard.h"
#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/CTesselProgramTable.h"

namespace layer = zeph::layer;
using zeph::section::listElements;

namespace {

// One timing for all scanners. startTsScan() and dwell() copy it when they begin, so a change does
// not reach a dwell already under way.
std::mutex g_timing_lock;
CTesselProgramScanner::Timing g_timing;

// Looks up a component and casts it to the wanted interface. A failed lookup and a component of
// another type both give null, which initialize() turns into an error.
template <class I>
I* component(ICoreFactory* factory, int index) {
  ICoreComponentBase* base = nullptr;
  if (factory->getCoreComponentInterfaceWithType({0, index, ""}, &base) != 0) return nullptr;
  return dynamic_cast<I*>(base);
}

bool satellite(int32_t type) {
  return type == TesselBroadcastType_BS || type == TesselBroadcastType_CS;
}

// Notification types. 34 carries an error code when nothing is registered, 35 the result of
// starting a stream (0 when it started), 36 the result of stopping it, and 37 ends a pass with
// value 0.
constexpr uint32_t kNoCursorChannel = 34, kStreamStarted = 35, kStreamStopped = 36, kPassEnded = 37;

}  // namespace

void CTesselProgramScanner::setTiming(const Timing& timing) {
  std::lock_guard<std::mutex> g(g_timing_lock);
  g_timing = timing;
}

CTesselProgramScanner::Timing CTesselProgramScanner::timing() {
  std::lock_guard<std::mutex> g(g_timing_lock);
  return g_timing;
}

CTesselProgramScanner::CTesselProgramScanner(CTesselStatus* status) : CTesselUnknown(status) {}

CTesselProgramScanner::~CTesselProgramScanner() { finalize(); }

// ---- threads

unsigned int CTesselProgramScanner::CMainThread::task() {
  while (alive_) {
    event.wait(0xFFFFFFFF);
    // end() wakes the same event as start(), so the flag is looked at again before a pass is
    // begun.
    if (!alive_) break;
    owner_->doProgramScan();
  }
  return 0;
}

void CTesselProgramScanner::CMainThread::end() {
  // The flag must fall before the event is set; otherwise the woken thread could find it still
  // true and go back to an endless wait.
  alive_ = false;
  event.set();
  terminate(0xFFFFFFFF);
}

unsigned int CTesselProgramScanner::CNotifierThread::task() {
  std::unique_lock<std::mutex> g(mutex_);
  for (;;) {
    cv_.wait(g, [&] { return !alive_ || !queue_.empty(); });
    // Tested before the queue is read, so reports still queued when end() is called are dropped,
    // not posted.
    if (!alive_) return 0;
    const auto [type, value] = queue_.front();
    queue_.pop_front();
    // Unlocked while observers run: push() from the scan thread does not wait for them, and an
    // observer may itself cause a new report.
    g.unlock();
    CUNotification note(static_cast<ITesselProgramScanner*>(owner_), type, value);
    if (owner_->center_) owner_->center_->postNotification(&note);
    g.lock();
  }
}

void CTesselProgramScanner::CNotifierThread::push(uint32_t type, uint32_t value) {
  std::lock_guard<std::mutex> g(mutex_);
  queue_.emplace_back(type, value);
  cv_.notify_one();
}

void CTesselProgramScanner::CNotifierThread::end() {
  {
    // Changed under the mutex so that the waiting thread cannot test the old value and then fall
    // asleep after the wake-up has passed.
    std::lock_guard<std::mutex> g(mutex_);
    alive_ = false;
    cv_.notify_one();
  }
  terminate(0xFFFFFFFF);
}

// Called through ldt_scan_ when the descriptions of a service change. Marks the judge of the first
// registered table with that service id; later entries with the same id are left as they are.
void CTesselProgramScanner::LdtHandler::update(unsigned short originalServiceId) {
  CLLocker g(&owner_->cursor_lock_);
  for (const auto& e : owner_->entries_) {
    if (e->table->getServiceId() != originalServiceId) continue;
    if (auto* t = dynamic_cast<CTesselProgramTable*>(e->table))
      t->judge().setLinkedDescriptionFlag(true);
    break;
  }
}

// Sets bit 2 of tot_bits_. Together with bit 1 from startTsScan() it makes the 3 that
// getStreamDateTimeInJst() asks for.
void CTesselProgramScanner::onTot(void* context, IUNotification* n) {
  if (n->getType() == CCoreAribTotReceiver::NOTIFY_RECEIVED)
    static_cast<CTesselProgramScanner*>(context)->tot_bits_ |= 2;
}

// ---- life

long CTesselProgramScanner::initialize(ICoreFactory* factory, CUNotificationCenter* center) {
  if (!factory || !center) return layer::kNoMemory;
  tuner_ = component<ICoreAribTuner>(factory, 1);
  stream_ = component<ICoreAribStream>(factory, 0);
  collector_ = component<ICoreAribEitScheduleCollector>(factory, 14);
  ldt_ = component<ICoreAribLdtCollector>(factory, 18);
  tot_ = component<ICoreAribTotReceiver>(factory, 10);
  if (!tuner_ || !stream_ || !collector_ || !ldt_ || !tot_) return layer::kNoMemory;
  tot_center_ = tot_->getNotificationCenter();
  if (tot_center_)
    tot_center_->addObserver(&CTesselProgramScanner::onTot, this,
                             CCoreAribTotReceiver::NOTIFY_RECEIVED);
  center_ = center;
  // The nothrow allocations leave null on failure; the one test below covers all four objects
  // before a thread is run.
  ldt_handler_.reset(new (std::nothrow) LdtHandler(this));
  ldt_scan_.reset(new (std::nothrow) CTesselLdtScan(ldt_handler_.get()));
  main_.reset(new (std::nothrow) CMainThread(this));
  notifier_.reset(new (std::nothrow) CNotifierThread(this));
  if (!ldt_handler_ || !ldt_scan_ || !main_ || !notifier_) return layer::kNoMemory;
  // Cleared before the thread runs, so its first wait lasts until start() or end() sets the event.
  main_->event.reset();
  if (!main_->run(CLThread::PRIORITY_8)) {
    // Without main_, start() answers kNotExist instead of waiting for a thread that does not run.
    main_.reset();
    return layer::kHandlerMissing;
  }
  long r = ldt_scan_->initialize();
  if (layer::failed(r)) return r;
  if (!notifier_->run(CLThread::PRIORITY_8)) {
    notifier_.reset();
    return layer::kHandlerMissing;
  }
  return layer::kOk;
}

// May be called again, as the destructor does after an explicit call: each step tests its member
// or just resets it.
long CTesselProgramScanner::finalize() {
  // A pass that runs ends first; then the threads go and nothing calls in any more.
  if (main_) {
    {
      std::lock_guard<std::mutex> g(run_mutex_);
      pass_requested_ = false;
      stop_ = true;
    }
    wake_.set();
    if (main_->isRunning()) main_->end();
    main_.reset();
  }
  if (notifier_) {
    // Ended after the main thread, because a pass that is closing down still pushes its reports
    // here.
    if (notifier_->isRunning()) notifier_->end();
    notifier_.reset();
  }
  if (tot_center_ && tot_) {
    CLLocker g(tot_->getLock());
    tot_center_->removeObserver(&CTesselProgramScanner::onTot, this,
                                CCoreAribTotReceiver::NOTIFY_RECEIVED);
  }
  tot_center_ = nullptr;
  if (ldt_scan_) ldt_scan_->finalize();
  // Goes before the handler, to which it was given a raw pointer.
  ldt_scan_.reset();
  ldt_handler_.reset();
  {
    CLLocker g(&cursor_lock_);
    entries_.clear();
    cursor_ = kNoCursor;
  }
  {
    std::lock_guard<std::mutex> g(tables_lock_);
    actual_.clear();
    other_.clear();
  }
  tuner_ = nullptr;
  stream_ = nullptr;
  collector_ = nullptr;
  ldt_ = nullptr;
  tot_ = nullptr;
  center_ = nullptr;
  return layer::kOk;
}

// ---- registrations

long CTesselProgramScanner::registerTableFor(const CTesselChannel* channel,
                                             ITesselProgramTable* table) {
  if (!table) return layer::kMissing;
  if (!channel) return layer::kNullArgument;
  // The channel is copied, but the table is kept as a plain pointer: dropping an entry does not
  // delete it, and the caller must keep it alive while it is registered.
  std::unique_ptr<Entry> entry(new (std::nothrow) Entry{*channel, table});
  if (!entry) return layer::kNoMemory;
  if (auto* t = dynamic_cast<CTesselProgramTable*>(table)) {
    t->judge().clearAll();
    // updateCollectDay() later picks the number of days by this service type.
    t->judge().setServiceType(channel->getServiceType());
  }
  CLLocker g(&cursor_lock_);
  try {
    entries_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return layer::kNoMemory;
  }
  return layer::kOk;
}

// Finds the entry by service id and transport stream id, not by pointer, and removes the first
// match. No match is still kOk.
long CTesselProgramScanner::unregisterTable(ITesselProgramTable* table) {
  if (!table) return layer::kMissing;
  CLLocker g(&cursor_lock_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = *entries_[i];
    if (e.channel.getServiceID() == table->getServiceId() &&
        e.channel.getTransportStreamID() == table->getTransportStreamId()) {
      // With the cursor at 3, erasing index 1 moves it to 2, which is the same entry; erasing
      // index 3 moves it to 2, the entry before; erasing index 5 leaves it at 3.
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      // The cursor stays on the stream it names, or on the entry before the removed one.
      if (cursor_ != kNoCursor && cursor_ >= i && cursor_ > 0) --cursor_;
      break;
    }
  }
  return layer::kOk;
}

long CTesselProgramScanner::unregisterAllTables() {
  CLLocker g(&cursor_lock_);
  entries_.clear();
  // During a pass the cursor becomes 0, not kNoCursor: nextChannel() then finds nothing after it
  // and the pass ends, where kNoCursor would make it begin again from the first entry.
  if (cursor_ != kNoCursor) cursor_ = 0;
  return layer::kOk;
}

unsigned int CTesselProgramScanner::getCountOfRegistered() {
  CLLocker g(&cursor_lock_);
  return static_cast<uint32_t>(entries_.size());
}

ITesselProgramTable* CTesselProgramScanner::getRegisteredTableAt(unsigned int index) {
  CLLocker g(&cursor_lock_);
  return index < entries_.size() ? entries_[index]->table : nullptr;
}

long CTesselProgramScanner::getCurrentScanningChannel(TesselBroadcastType*,
                                                      CTesselChannel** channel) {
  if (!channel) return layer::kNullArgument;
  // kNoCursor is the largest size_t, so the one range test below also gives null when no pass is
  // under way. The pointer handed out leads into the entry and dies with its registration.
  CLLocker g(&cursor_lock_);
  *channel = cursor_ < entries_.size() ? &entries_[cursor_]->channel : nullptr;
  return layer::kOk;
}

long CTesselProgramScanner::cancelCurrentScanningService() { return layer::kNotSupported; }

long CTesselProgramScanner::getStreamDateTimeInJst(unsigned char* out, unsigned int* length) {
  // The buffer needs room for at least 5 bytes; on success the length is set to exactly 5.
  if (!out || !length || *length <= 4) return layer::kNullArgument;
  // Both bits are needed: reception started (1) and a TOT received since (2). stopTsScan() clears
  // them, so the time of an earlier stream is not given out.
  if ((tot_bits_ & 3) != 3 || !tot_) return layer::kWrongState;
  CCoreAribDateTimeInformation latest;
  if (tot_->getLatestDateTimeInformation(&latest) != 0) return layer::kWrongState;
  for (int i = 0; i < 5; ++i) out[i] = latest.bytes[i];
  *length = 5;
  return layer::kOk;
}

// ---- the collector's reports

void CTesselProgramScanner::updateCollectDay(uint8_t tv, uint8_t audio, uint8_t data) {
  // The pass rebuilds actual_ between streams, so a report must hold the lock while it walks the
  // list. Service types not named below keep the days they have.
  std::lock_guard<std::mutex> g(tables_lock_);
  for (CTesselProgramTable* t : actual_) {
    switch (t->judge().getServiceType()) {
      case 2:
      case 9:
      case 10:
      case 12:
        t->judge().setDays(data);
        break;
      case 0:
      case 7:
        t->judge().setDays(tv);
        break;
      case 1:
      case 8:
        t->judge().setDays(audio);
        break;
      default:
        break;
    }
  }
}

void CTesselProgramScanner::updateEitScheduleFlag(uint16_t serviceId, bool flag) {
  std::lock_guard<std::mutex> g(tables_lock_);
  for (CTesselProgramTable* t : actual_) {
    if (t->getServiceId() == serviceId) {
      t->judge().setScheduleFlag(flag);
      break;
    }
  }
}

// ---- start and stop

long CTesselProgramScanner::start(unsigned int seconds) {
  if (!status() || !main_) return layer::kNotExist;
  const long r = status()->setTesselStatusToStart();
  if (layer::failed(r)) return r;
  // Kept so that stop() knows whether there is a started state to take back.
  status()->getTesselStatus(&kept_state_);
  dwell_limit_ = seconds;
  std::unique_lock<std::mutex> g(run_mutex_);
  // The flags are set before the event and under the mutex, so the woken pass sees the request.
  // The wait below releases the mutex, which doProgramScan() needs to go on.
  started_ = false;
  stop_ = false;
  pass_requested_ = true;
  main_->event.set();
  // Ends when the first stream has been tried or the pass is over. A stream that fails to start
  // still gives kOk here; its error travels as notification 35.
  run_cv_.wait(g, [&] { return started_; });
  return layer::kOk;
}

// Must not be called on the main thread: it waits for in_pass_ to fall, which that same thread
// does only after the scan loop returns.
long CTesselProgramScanner::stop() {
  {
    // Decided under the lock: a pass that is asked for or runs is told to stop and waited for;
    // one that ends meanwhile wakes this wait all the same.
    std::unique_lock<std::mutex> g(run_mutex_);
    if (pass_requested_ || in_pass_) {
      stop_ = true;
      wake_.set();
      run_cv_.wait(g, [&] { return !pass_requested_ && !in_pass_; });
    }
    stop_ = false;
  }
  // The engine status is taken back only if the state last read was Started, so stopping an idle
  // scanner does not touch it.
  if (kept_state_ != eTesselStatus_Started || !status()) return layer::kOk;
  kept_state_ = eTesselStatus_Idle;
  const long r = status()->setTesselStatusToStop();
  status()->getTesselStatus(&kept_state_);
  return r;
}

void CTesselProgramScanner::setStarted() {
  std::lock_guard<std::mutex> g(run_mutex_);
  started_ = true;
  run_cv_.notify_all();
}

// Only queues the report, so it can be called with cursor_lock_ held, as nextChannel() does.
void CTesselProgramScanner::notify(uint32_t type, uint32_t value) {
  if (notifier_) notifier_->push(type, value);
}

bool CTesselProgramScanner::pause(unsigned ms) {
  // stop() sets the event to cut the wait short, but the answer comes from stop_, so a timeout and
  // a wake-up are told apart by the flag alone.
  wake_.wait(ms);
  return !stop_;
}

// ---- the pass

void CTesselProgramScanner::doProgramScan() {
  {
    std::lock_guard<std::mutex> g(run_mutex_);
    // The event can also be set by finalize(), which withdraws the request first.
    if (!pass_requested_) return;
    // The request becomes a running pass in one locked step. Were there a gap, stop() could find
    // both flags false and return while a pass was about to run.
    pass_requested_ = false;
    in_pass_ = true;
  }
  // Drops a wake-up left from an earlier stop, which could cut short the first wait. A stop
  // arriving just before this is not lost, since the loop tests stop_ itself.
  wake_.reset();
  eitScanLoop();
  std::lock_guard<std::mutex> g(run_mutex_);
  in_pass_ = false;
  // Releases start() even when the loop ended before any stream was tried.
  started_ = true;
  run_cv_.notify_all();
}

// Moves the cursor to the next stream and sorts the tables for it. The caller must have emptied
// actual_ and other_, as tables are only appended here.
bool CTesselProgramScanner::nextChannel(CTesselChannel* channel) {
  CLLocker g(&cursor_lock_);
  if (cursor_ == kNoCursor) {
    if (entries_.empty()) {
      notify(kNoCursorChannel, static_cast<uint32_t>(layer::kNoMemory));
      return false;
    }
    cursor_ = 0;
  } else {
    const unsigned short current =
        cursor_ < entries_.size() ? entries_[cursor_]->channel.getTransportStreamID() : 0;
    // Neighbouring entries of one stream count as one stop: with stream ids 5, 5, 7 the cursor
    // goes from 0 to 2. The grouping rests on the order of registration.
    size_t next = cursor_ + 1;
    while (next < entries_.size() && entries_[next]->channel.getTransportStreamID() == current)
      ++next;
    if (next >= entries_.size()) return false;
    cursor_ = next;
  }
  *channel = entries_[cursor_]->channel;
  // Taken inside cursor_lock_. Code that needs both locks must keep this order, or two threads
  // could block each other.
  std::lock_guard<std::mutex> t(tables_lock_);
  for (const auto& e : entries_) {
    auto* table = dynamic_cast<CTesselProgramTable*>(e->table);
    if (!table) continue;
    if (table->getTransportStreamId() == channel->getTransportStreamID())
      actual_.push_back(table);
    else if (satellite(table->getBroadcastType()))
      other_.push_back(table);
  }
  // The type comes from the first table of the stream. The -1 for an empty list is not used to
  // tune, because eitScanLoop() skips such a stream.
  type_ = actual_.empty() ? static_cast<TesselBroadcastType>(-1)
                          : static_cast<TesselBroadcastType>(actual_.front()->getBroadcastType());
  return true;
}

void CTesselProgramScanner::eitScanLoop() {
  while (!stop_) {
    {
      std::lock_guard<std::mutex> g(tables_lock_);
      actual_.clear();
      other_.clear();
    }
    CTesselChannel channel;
    if (!nextChannel(&channel)) break;
    bool noTable;
    {
      std::lock_guard<std::mutex> g(tables_lock_);
      noTable = actual_.empty();
    }
    // A registered channel whose stream has no table of its own gives nothing to collect.
    if (noTable) continue;
    long r = startTsScan(channel);
    if (layer::failed(r)) {
      // Stopped while starting: the loop leaves without notifications 35 and 36, but the end of
      // the pass is still reported below.
      if (stop_) {
        setStarted();
        break;
      }
      notify(kStreamStarted, static_cast<uint32_t>(r));
      setStarted();
    } else {
      notify(kStreamStarted, 0);
      setStarted();
      dwell(channel);
    }
    r = stopTsScan();
    notify(kStreamStopped, static_cast<uint32_t>(r));
    if (layer::failed(r)) break;
    // Runs after the collectors were told to stop and before the lists are emptied for the next
    // stream, since it works on actual_.
    if (type_ == TesselBroadcastType_CS) mergeLinkedDescriptions();
  }
  {
    CLLocker g(&cursor_lock_);
    // Lets the next pass begin at the first entry.
    cursor_ = kNoCursor;
  }
  {
    std::lock_guard<std::mutex> g(tables_lock_);
    actual_.clear();
    other_.clear();
  }
  notify(kPassEnded, 0);
  setStarted();
}

long CTesselProgramScanner::startTsScan(const CTesselChannel& channel) {
  const Timing t = timing();
  long r = layer::kOk;
  for (int attempt = 0; attempt < 2; ++attempt) {
    r = static_cast<long>(tuner_->setChannel(type_, &channel, false));
    if (!layer::failed(r)) {
      bool locked = false;
      r = static_cast<long>(tuner_->getSyncState(locked));
      // A tuner that accepts the channel but has no lock counts as a failure, as there would be
      // nothing to collect.
      if (!layer::failed(r) && !locked) r = layer::kScanNoLock;
    }
    if (layer::failed(r)) pause(t.tuneWaitMs);
  }
  if (layer::failed(r)) return r;
  // Copied so that the collector is called without tables_lock_; its reports to this class take
  // that same lock and could otherwise block.
  std::vector<CTesselProgramTable*> actual, other;
  {
    std::lock_guard<std::mutex> g(tables_lock_);
    actual = actual_;
    other = other_;
  }
  collector_->setBroadcastType(type_);
  r = static_cast<long>(collector_->startOtherSection(this));
  for (CTesselProgramTable* table : actual) {
    // After the first failure the remaining steps are passed over and the error reaches the
    // clean-up below.
    if (layer::failed(r)) break;
    r = static_cast<long>(collector_->start(table, false));
  }
  if (satellite(type_))
    for (CTesselProgramTable* table : other) {
      if (layer::failed(r)) break;
      r = static_cast<long>(collector_->start(table, true));
    }
  if (!layer::failed(r) && type_ == TesselBroadcastType_CS) {
    // Switched on before the collector starts, because updates are ignored while scanning is off.
    ldt_scan_->setScanning(true);
    r = static_cast<long>(ldt_->start(channel.getTransportStreamID(), ldt_scan_.get()));
  }
  if (!layer::failed(r)) {
    r = static_cast<long>(tot_->startReceive());
    if (!layer::failed(r)) tot_bits_ |= 1;
  }
  if (!layer::failed(r)) {
    // The stream comes last, when the collectors are already set up for its sections.
    r = static_cast<long>(stream_->start());
    stream_started_ = !layer::failed(r);
  }
  if (layer::failed(r)) {
    // Undoes whatever was started. Its own result is dropped so that the caller gets the first
    // error.
    stopTsScan();
    return r;
  }
  return layer::kOk;
}

// Also serves a start that failed halfway: stream_started_ and bit 1 of tot_bits_ tell whether the
// stream and the TOT reception have to be stopped.
long CTesselProgramScanner::stopTsScan() {
  long r = layer::kOk;
  if (stream_started_) {
    r = static_cast<long>(stream_->stop());
    stream_started_ = false;
  }
  if (tot_bits_ & 1) r = static_cast<long>(tot_->stopReceive());
  tot_bits_ = 0;
  if (type_ == TesselBroadcastType_CS) {
    ldt_scan_->setScanning(false);
    ldt_->stop();
  }
  std::vector<CTesselProgramTable*> tables;
  {
    std::lock_guard<std::mutex> g(tables_lock_);
    tables = actual_;
    tables.insert(tables.end(), other_.begin(), other_.end());
  }
  for (CTesselProgramTable* table : tables) r = static_cast<long>(collector_->stop(table));
  const long other = static_cast<long>(collector_->stopOtherSection());
  return layer::failed(other) ? other : r;
}

bool CTesselProgramScanner::isRestartEitScan() {
  CCoreAribDateTimeInformation latest;
  if (!tot_ || tot_->getLatestDateTimeInformation(&latest) != 0) return false;
  // Bytes 2 to 4 are hour, minute and second in BCD, so this holds from 00:00:30 to 00:00:59. 00
  // 00 30 restarts the scan; 00 00 29 and 00 01 00 do not.
  return latest.bytes[2] == 0x00 && latest.bytes[3] == 0x00 && latest.bytes[4] > 0x29 &&
         latest.bytes[4] <= 0x59;
}

// Judges only the stream's own tables; those in other_ do not prolong the dwell.
bool CTesselProgramScanner::allComplete() {
  CCoreAribDateTimeInformation latest;
  tot_->getLatestDateTimeInformation(&latest);
  std::lock_guard<std::mutex> g(tables_lock_);
  for (CTesselProgramTable* t : actual_)
    if (!t->judge().IsComplete(t, latest.bytes)) return false;
  return true;
}

// Time is counted in steps of kStepSeconds, not measured: a limit of 10 gives waits ending at 3,
// 6, 9 and 12, so four in all, and a limit of 0 gives none.
void CTesselProgramScanner::dwell(const CTesselChannel& channel) {
  const Timing t = timing();
  bool restarted = false, checked = false;
  for (uint32_t time = 0; time < dwell_limit_;) {
    if (!pause(t.stepMs)) return;
    time += kStepSeconds;
    // The window lasts longer than a step, so without the flag the tables would be emptied again
    // at a following step.
    if (!restarted && isRestartEitScan()) {
      // Just past midnight the broadcast day has changed: collect the new day afresh.
      restarted = true;
      // Collection stops before the tables are cleared, so that the old day's sections are not put
      // back into them.
      stopTsScan();
      std::vector<CTesselProgramTable*> actual;
      {
        std::lock_guard<std::mutex> g(tables_lock_);
        actual = actual_;
      }
      for (CTesselProgramTable* table : actual) table->clearTable();
      if (layer::failed(startTsScan(channel))) return;
      // The new day gets the full dwell limit again.
      time = 0;
      continue;
    }
    // With the default of 60 the check falls at 63, the 21st wait, because 60 itself is not above
    // the limit.
    if (!checked && time > t.checkAfterSeconds) {
      checked = true;
      std::lock_guard<std::mutex> g(tables_lock_);
      for (CTesselProgramTable* table : actual_) table->judge().checkTimeout();
    }
    if (allComplete()) return;
  }
}

// ---- linked descriptions

void CTesselProgramScanner::mergeLinkedDescriptions() {
  // Works in two rounds: first it notes every link found in the basic events, then it looks up the
  // descriptions and adds an extended event for each one found.
  std::vector<CTesselProgramTable*> actual;
  {
    std::lock_guard<std::mutex> g(tables_lock_);
    actual = actual_;
  }
  // Links of every basic event that names descriptions, by the original service id.
  std::vector<std::pair<unsigned short, std::vector<Link>>> lists;
  // Finds or creates the list of a service. The reference holds only until the next call, since a
  // new list may move the others; the code below asks again for each descriptor.
  auto listFor = [&](unsigned short osid) -> std::vector<Link>& {
    for (auto& l : lists)
      if (l.first == osid) return l.second;
    lists.emplace_back(osid, std::vector<Link>{});
    return lists.back().second;
  };
  for (CTesselProgramTable* table : actual) {
    for (uint32_t seg = 0; seg < CTesselProgramTable::kSegments; ++seg) {
      ITesselProgramSegment* segment = table->getSegmentFor(seg);
      if (!segment) continue;
      segment->lock();
      for (uint32_t sec = 0; sec < CTesselProgramSegment::kSections; ++sec) {
        ITesselProgramSection* section = segment->getSectionAt(sec);
        for (const CEPGEvent* event :
             listElements<CEPGEvent>(section ? section->events() : nullptr)) {
          for (uint32_t n = 0; n < event->getLdtLinkageCount(); ++n) {
            CDescriptor* d = nullptr;
            // Tag 0xDC marks the LDT linkage descriptor, which is what makes the cast below valid.
            if (event->getDescriptorFromTag(0xDC, n, &d) != 0 || !d) break;
            const auto* ldt = static_cast<const CLdtLinkageDescriptor*>(d);
            std::vector<Link>& links = listFor(ldt->getOriginalServiceId());
            for (uint32_t i = 0; i < ldt->getLengthOfDescriptionIdLoop(); ++i)
              links.push_back({ldt->getDescriptionId(i), event->getEventId(), event->getServiceId(),
                               sec, seg, table});
          }
        }
      }
      segment->unlock();
    }
  }
  for (const auto& [osid, links] : lists) {
    CTesselLdtArray* array = ldt_scan_->getLdtArray(osid);
    // No descriptions arrived for this service, so its links add no events and send no
    // notification.
    if (!array) continue;
    CLLocker arrayLock(array->getLock());
    for (const Link& link : links) {
      const CTesselLdtDescription* description = array->getDescriptionWith(link.descriptionId);
      if (!description) continue;
      // Links hold segment and section numbers, not pointers, because the segment was unlocked
      // after the first round and is fetched and locked anew.
      ITesselProgramSegment* segment = link.table->getSegmentFor(link.segment);
      if (!segment) continue;
      segment->lock();
      ITesselProgramSection* section = segment->getSectionAt(link.section);
      auto* event = new (std::nothrow) CEPGEvent;
      if (section && event && event->initialize() == 0) {
        event->setEventId(link.eventId);
        event->setServiceId(link.serviceId);
        event->setPresence(CEPGEvent::kPresenceEvent);
        for (uint32_t i = 0; i < description->getCountOfDescriptor(); ++i) {
          const unsigned char* bytes = nullptr;
          unsigned int length = 0;
          if (description->getDescriptorAt(i)->getPrivateData(&bytes, &length) == 0)
            event->setDescriptor(bytes, length);
        }
        // The list owns the event once it is added. Clearing the pointer turns the delete below
        // into a no-op; an event that could not be filled or added is freed there.
        if (section->extensions()->addObjectAtLast(event) == 0) event = nullptr;
      }
      delete event;
      // A section is complete when it holds one extended event per linked description.
      bool complete = true;
      for (uint32_t sec = 0; sec < CTesselProgramSegment::kSections && complete; ++sec) {
        ITesselProgramSection* s = segment->getSectionAt(sec);
        // Two events with 2 and 1 description ids want 3 extended events. A section without links
        // wants 0 and is complete while it has none; one mismatch makes the whole segment
        // incomplete.
        uint32_t wanted = 0;
        for (const CEPGEvent* e : listElements<CEPGEvent>(s->events()))
          for (uint32_t n = 0; n < e->getLdtLinkageCount(); ++n) {
            CDescriptor* d = nullptr;
            if (e->getDescriptorFromTag(0xDC, n, &d) == 0 && d)
              wanted +=
                  static_cast<const CLdtLinkageDescriptor*>(d)->getLengthOfDescriptionIdLoop();
          }
        complete = wanted == s->extensions()->getSize();
      }
      // Read while the segment is locked, but the notification goes out after the unlock, so an
      // observer can lock the segment itself.
      const eTesselProgramTableDuration half = segment->getSegmentDuration();
      const uint32_t number = segment->getSegmentNumber();
      segment->unlock();
      if (complete) link.table->notify(half, number, eTesselProgramTableEvent_EXTENDED);
    }
  }
  // Drops the descriptions so that those of this stream are not matched with links of the next.
  ldt_scan_->clear();
}
