/*
 * Runs a channel scan as a session: start claims the engine status and prepares the builder,
 * doScan is called once per frequency, and stop or cancel ends the session. Within doScan the
 * calling thread tunes, starts the scanner and the stream, then sleeps on event_ until the
 * observers report enough tables or a failure, the session ends, or the time runs out. The records
 * found go both to the caller's list as copies and to the builder, whose result stop writes to the
 * storage. running_ marks an open session, and whoever clears it does the closing work. initialize
 * must come before all of this, since it looks up the core components and registers the observers.
 */
#include "native/control/tessel/Tessel/Scanner/CTesselChannelScanner.h"

#include <new>
#include <vector>

#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceListBuilder.h"
#include "native/control/tessel/Tessel/System/CTesselStatus.h"
#include "native/control/tessel/Tessel/System/TesselArea.h"
#include "native/control/tessel/Tessel/System/TesselComponents.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/base/IUNotification.h"

namespace layer = zeph::layer;

namespace {

enum : uint32_t { kListUpdated = 0, kUpdateFailed = 1 };
// Value of type_ outside a session; stop and cancel put it back.
constexpr uint32_t kNoType = 0xFFFFFFFF;

// Bits that let doScan stop waiting before its time-out. BS and CS also need the SDT of other
// streams, so they wait for 1 + 2 + 4 + 8 = 15, and other types for 1 + 2 + 8 = 11.
uint32_t expectedTables(uint32_t type) {
  using S = CTesselChannelScanner;
  return type == TesselBroadcastType_BS || type == TesselBroadcastType_CS
             ? S::kNit | S::kSdtActual | S::kSdtOther | S::kBit
             : S::kNit | S::kSdtActual | S::kBit;
}

}  // namespace

CTesselChannelScanner::~CTesselChannelScanner() { finalize(); }

long CTesselChannelScanner::initialize(ICoreFactory* factory) {
  auto* tuner = layer::findComponent<ICoreAribTuner>(factory, 1);
  auto* stream = layer::findComponent<ICoreAribStream>(factory, 0);
  auto* scanner = layer::findComponent<ICoreAribServiceScanner>(factory, 3);
  auto* storage = layer::findComponent<ICoreAribServiceDataStorage>(factory, 4);
  // The members are written only after these checks, so a failed initialize leaves the earlier
  // pointers in place.
  if (!tuner || !stream || !scanner || !storage) return layer::kMissing;
  IUNotificationCenter* center = scanner->getNotificationCenter();
  if (!center) return layer::kMissing;
  if (!event_) {
    event_.reset(new (std::nothrow) CLSignal);
    if (!event_) return layer::kNoEvent;
  }
  tuner_ = tuner;
  stream_ = stream;
  scanner_ = scanner;
  storage_ = storage;
  // The builder is not among the required components: initialize succeeds without it, and start
  // then refuses with kNotExist.
  builder_ = layer::findComponent<ICoreAribServiceListBuilder>(factory, 12);
  // Set before the observers are added, because they drop every notification while it is false.
  attached_ = true;
  center->addObserver(&onUpdated, this, kListUpdated);
  center->addObserver(&onFailed, this, kUpdateFailed);
  return layer::kOk;
}

long CTesselChannelScanner::finalize() {
  // Cleared first, so that a notification arriving from here on is ignored.
  attached_ = false;
  tuner_ = nullptr;
  stream_ = nullptr;
  scanner_ = nullptr;
  storage_ = nullptr;
  // The exchange hands the builder to one caller only, so a second finalize, such as the
  // destructor's, finds null and clears nothing.
  if (ICoreAribServiceListBuilder* b = builder_.exchange(nullptr)) b->clear();
  return layer::kOk;
}

long CTesselChannelScanner::start(TesselBroadcastType type, bool registerFlag,
                                  const RemoconTable* table, uint32_t count) {
  CTesselStatus* engine = status();
  long r = engine ? engine->setTesselStatusToStart() : layer::kOk;
  // The status was not obtained here, so it is not given back: abandonStart would take it from the
  // activity that holds it.
  if (layer::failed(r)) return r;
  // Each pointer is loaded once into a local, so that the check and the later calls see the same
  // value even if finalize nulls the member meanwhile.
  ICoreAribServiceDataStorage* storage = storage_;
  ICoreAribServiceListBuilder* builder = builder_;
  ICoreAribServiceScanner* scanner = scanner_;
  if (!storage || !builder || !scanner) {
    abandonStart();
    return layer::kNotExist;
  }
  eAreaCode area = eAreaCode_None;
  int32_t wide = eAreaCode_None;
  // Only a terrestrial scan needs the stored area; for the other types both codes stay
  // eAreaCode_None. Area 23, for instance, lies in wide area 1, so the builder is set up with 1
  // and 23.
  if (type == TesselBroadcastType_TERRESTRIAL) {
    if (layer::failed(storage->getAreaCode(&area)) || area == eAreaCode_None) {
      abandonStart();
      return layer::kNullArgument;
    }
    wide = wideAreaContainingNarrowArea(area);
  }
  area_ = area;
  wide_area_ = wide;
  type_ = type;
  register_flag_ = registerFlag;
  r = builder->setBroadcastType(type);
  // Each step runs only if the one before succeeded, so r holds the first failure.
  if (!layer::failed(r)) r = builder->setup(registerFlag, static_cast<eAreaCode>(wide), area);
  if (!layer::failed(r)) r = scanner->setRemoconTable(table, count);
  if (layer::failed(r)) {
    abandonStart();
    return r;
  }
  // Set last: until the setup is complete, stop and cancel find no session and return kWrongState.
  running_ = true;
  return layer::kOk;
}

long CTesselChannelScanner::start(TesselBroadcastType type, TesselChannelRegisterType registration,
                                  const RemoconTable* table, uint32_t count) {
  long r = start(type, true, table, count);
  // Registration type 0 numbers the services without branches.
  if (layer::failed(r) || registration != 0) return r;
  ICoreAribServiceListBuilder* builder = builder_;
  r = builder ? static_cast<long>(builder->setup(true)) : layer::kNotExist;
  if (layer::failed(r)) stop();
  return r;
}

void CTesselChannelScanner::abandonStart() {
  if (CTesselStatus* engine = status()) engine->setTesselStatusToStop();
}

long CTesselChannelScanner::stop() {
  // An idle scanner leaves the engine status alone: another activity (a live stream) may
  // hold it.
  if (!running_.exchange(false)) return layer::kWrongState;
  // Set after running_ is cleared, so that a doScan woken by it sees the session closed and
  // returns kScanStopped.
  if (event_) event_->set();
  ICoreAribServiceListBuilder* builder = builder_;
  ICoreAribServiceDataStorage* storage = storage_;
  // Read before type_ is reset below, as the storage is addressed by broadcast type.
  const auto type = static_cast<TesselBroadcastType>(type_.load());
  IUList* built = nullptr;
  const long r = builder ? static_cast<long>(builder->buildup(&built)) : layer::kNotExist;
  // The stored list is cleared only once there is a built one to replace it; if buildup yields
  // none, the former list stays.
  if (built && storage) {
    storage->clear(type);
    IUIteratorHandle* h = built->createIterator();
    while (h) {
      if (auto* c = static_cast<const CTesselChannel*>(built->getIteratorObject(h)))
        storage->add(type, c);
      if (built->iteratorNext(&h) != 0) break;
    }
    if (h) built->disposeIterator(h);
  }
  type_ = kNoType;
  if (builder) builder->clear();
  // The status is given back after the list is stored and the builder cleared, so no other
  // activity can claim the engine before then. This happens even when buildup failed, and r still
  // reports that failure.
  if (CTesselStatus* engine = status()) engine->setTesselStatusToStop();
  return r;
}

// Closes the session as stop does but skips buildup and the storage, so the records gathered are
// dropped and the stored list stays as it was.
long CTesselChannelScanner::cancel() {
  if (!running_.exchange(false)) return layer::kWrongState;
  if (event_) event_->set();
  type_ = kNoType;
  if (ICoreAribServiceListBuilder* builder = builder_) builder->clear();
  if (CTesselStatus* engine = status()) engine->setTesselStatusToStop();
  return layer::kOk;
}

void CTesselChannelScanner::emptyChannels(IUList* channels) {
  if (channels->isOwner()) {
    channels->clearAllObjects();
    return;
  }
  // A list that does not own its records only forgets them when cleared. The pointers are gathered
  // first and deleted after the clearing, so the list never holds a deleted record; every record
  // must therefore have been allocated with new.
  std::vector<IUContainerContent*> records;
  IUIteratorHandle* h = channels->createIterator();
  while (h) {
    if (IUContainerContent* c = channels->getIteratorObject(h)) records.push_back(c);
    if (channels->iteratorNext(&h) != 0) break;
  }
  if (h) channels->disposeIterator(h);
  channels->clearAllObjects();
  for (IUContainerContent* c : records) delete c;
}

long CTesselChannelScanner::doScan(uint32_t frequency, uint16_t transportStreamId,
                                   uint32_t timeoutMs, IUList* channels, IUList*) {
  // Refused before the tuner is touched, so the current channel stays tuned.
  if (timeoutMs == 0 || !channels) return layer::kMissing;
  ICoreAribTuner* tuner = tuner_;
  ICoreAribStream* stream = stream_;
  ICoreAribServiceScanner* scanner = scanner_;
  if (!tuner || !stream || !scanner || !event_) return layer::kNotExist;
  event_->reset();
  const auto type = static_cast<TesselBroadcastType>(type_.load());

  CTesselChannel tuned;
  tuned.setPhysicalFrequency(frequency);
  tuned.setTransportStreamID(transportStreamId);
  tuned.setServiceType(TesselServiceType_Unknown);
  long r = tuner->setChannel(type, &tuned, true);
  if (layer::failed(r)) return r;
  bool locked = false;
  r = tuner->getSyncState(locked);
  if (layer::failed(r)) return r;
  // The call can succeed without a lock; neither the scanner nor the stream has been started by
  // then.
  if (!locked) return layer::kNoSync;

  // Cleared before the scanner starts, as its reports come from other threads: bits left from the
  // previous frequency could end the wait at once.
  failure_ = 0;
  received_ = 0;
  channels_ = channels;
  expected_ = expectedTables(type);
  r = scanner->start(type);
  if (layer::failed(r)) return r;
  r = stream->start();
  if (layer::failed(r)) {
    scanner->stop();
    return r;
  }
  // A stop or cancel that came before the reset above leaves the flag clear: no wait then.
  const bool woken = !running_ || event_->wait(timeoutMs);
  r = stream->stop();
  // Both are stopped before either result is checked, so a failing stream stop does not leave the
  // scanner running.
  const long stopped = scanner->stop();
  if (layer::failed(r)) return r;
  if (layer::failed(stopped)) return stopped;
  // A time-out is not fatal once the NIT is in: with received_ at 1 of an expected 11 the records
  // are still taken, while 2, an SDT alone, gives kScanNothing. This return leaves the caller's
  // list untouched.
  if (!woken && !(received_ & kNit)) return layer::kScanNothing;
  if (!running_) return layer::kScanStopped;
  const uint32_t failure = failure_;
  if (layer::failed(failure)) return failure;

  // The lock covers the whole walk over the scanner's own list. Errors inside the loop break
  // instead of returning, so that unlock is reached.
  r = scanner->lock();
  if (layer::failed(r)) return r;
  IUList* found = scanner->list();
  const bool empty = !found || found->getSize() == 0;
  ICoreAribServiceListBuilder* builder = builder_;
  IUIteratorHandle* h = empty ? nullptr : found->createIterator();
  while (h) {
    auto* record = static_cast<CTesselChannel*>(found->getIteratorObject(h));
    if (record) {
      // Frequency and level are written to the scanner's record before it is copied, so the
      // caller's copy and the builder's record agree.
      if (record->getPhysicalFrequency() == 0) record->setPhysicalFrequency(frequency);
      unsigned int level = 0;
      if (!layer::failed(tuner->getSignalIntensity(&level))) record->setSignalIntensity(level);
      auto* copy = new (std::nothrow) CTesselChannel(*record);
      if (!copy) {
        r = layer::kNoMemory;
        break;
      }
      const uint32_t added = channels->addObjectAtLast(copy);
      if (layer::failed(added)) {
        // The copy is in no list yet, so it is deleted here; once added, it is left to
        // emptyChannels.
        delete copy;
        r = added;
        break;
      }
      r = builder ? static_cast<long>(builder->add(record)) : layer::kNotExist;
      if (layer::failed(r)) break;
    }
    if (found->iteratorNext(&h) != 0) break;
  }
  // h is still set only when the loop was left by a break.
  if (h) found->disposeIterator(h);
  scanner->unlock();
  channels_ = nullptr;
  // Empties the whole list, including records added by earlier calls, whereas the returns above
  // leave it alone.
  if (empty || layer::failed(r)) emptyChannels(channels);
  return layer::failed(r) ? r : layer::kOk;
}

void CTesselChannelScanner::onUpdated(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselChannelScanner*>(context);
  if (!self->attached_ || n->getType() != kListUpdated) return;
  // The merge timer and the section thread both report: the bits are joined atomically, so
  // that none is lost and the wait ends as soon as every expected table is in.
  const uint32_t expected = self->expected_;
  // fetch_or returns the bits from before, so the new ones are joined in again: 3 received plus a
  // reported 8 gives 11, which completes a terrestrial scan. The test for 0 matters because any
  // value would match an empty mask.
  const uint32_t now = self->received_.fetch_or(n->getValue()) | n->getValue();
  if (expected != 0 && (now & expected) == expected) self->event_->set();
}

void CTesselChannelScanner::onFailed(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselChannelScanner*>(context);
  if (!self->attached_ || n->getType() != kUpdateFailed) return;
  // Stored before the event is set, so that the woken doScan finds the code.
  self->failure_ = n->getValue();
  self->event_->set();
}
