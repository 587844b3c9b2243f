/*
 * Visits the transport streams that the CS channel list names as SI-prime and collects the board
 * records each delivers. start() fills pending_, begins TOT and board reception and tunes the
 * first stream; after that the observers onBoard and onTot drive the walk through nextSiPrimeTS.
 * Those steps share pending_, countdown_ and streaming_ under lock_, and the observers do nothing
 * while streaming_ is false. initialize() has to come before start(), and the end of a pass does
 * not replace stop(), which still has to give back the engine status and the receptions.
 */
#include "native/control/tessel/Tessel/Scanner/CTesselBoardScanner.h"

#include <memory>
#include <new>
#include <vector>

#include "native/control/tessel/CoreArib/Board/CCoreAribBoard.h"
#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/Tessel/System/CTesselStatus.h"
#include "native/control/tessel/Tessel/System/TesselComponents.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/base/CUContainerFactory.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace layer = zeph::layer;

namespace {

enum : uint32_t { kTotUpdated = 0, kTotTimeout = 1 };
// May equal kTotUpdated because each observer is registered with its own component's notification
// centre.
enum : uint32_t { kBoardUpdated = 0 };
constexpr uint16_t kNoTs = 0xFFFF;

}  // namespace

CTesselBoardScanner::~CTesselBoardScanner() { finalize(); }

// Members change only once every component and both centres are found, so a failed call leaves the
// scanner as it was. The observers are registered last, since they return early while tot_ or
// board_ is null.
long CTesselBoardScanner::initialize(ICoreFactory* factory, CUNotificationCenter* center) {
  auto* tuner = layer::findComponent<ICoreAribTuner>(factory, 1);
  auto* stream = layer::findComponent<ICoreAribStream>(factory, 0);
  auto* storage = layer::findComponent<ICoreAribServiceDataStorage>(factory, 4);
  auto* tot = layer::findComponent<ICoreAribTotReceiver>(factory, 10);
  auto* board = layer::findComponent<ICoreAribBoard>(factory, 17);
  if (!tuner || !stream || !storage || !board || !center) return layer::kNoMemory;
  if (!tot) return layer::kNotExist;
  IUNotificationCenter* totCenter = tot->getNotificationCenter();
  IUNotificationCenter* boardCenter = board->getNotificationCenter();
  if (!totCenter || !boardCenter) return layer::kNoMemory;
  {
    CLLocker g(&lock_);
    pending_.clear();
    collected_.clear();
    clock_.reset();
  }
  center_ = center;
  // The class has two bases, so the cast makes the sender the address that holders of the
  // interface see.
  finished_.setSender(static_cast<ITesselBoardScanner*>(this));
  tuner_ = tuner;
  stream_ = stream;
  storage_ = storage;
  tot_ = tot;
  board_ = board;
  totCenter->addObserver(&onTot, this, kTotUpdated);
  totCenter->addObserver(&onTot, this, kTotTimeout);
  boardCenter->addObserver(&onBoard, this, kBoardUpdated);
  return layer::kOk;
}

long CTesselBoardScanner::finalize() {
  tuner_ = nullptr;
  stream_ = nullptr;
  storage_ = nullptr;
  tot_ = nullptr;
  board_ = nullptr;
  CLLocker g(&lock_);
  streaming_ = false;
  pending_.clear();
  collected_.clear();
  clock_.reset();
  return layer::kOk;
}

long CTesselBoardScanner::start() {
  CTesselStatus* engine = status();
  long r = engine ? engine->setTesselStatusToStart() : layer::kOk;
  if (layer::failed(r)) return r;
  // Set before the checks below, so that their calls to stop() get past its idle test and hand the
  // engine status back. A refusal by the engine returns earlier, with nothing to undo.
  active_ = true;
  ICoreAribServiceDataStorage* storage = storage_;
  ICoreAribTotReceiver* tot = tot_;
  ICoreAribBoard* board = board_;
  ICoreAribStream* stream = stream_;
  if (!storage || !tot || !board || !stream) {
    stop();
    return layer::kNotExist;
  }
  {
    CLLocker g(&lock_);
    pending_.clear();
    collected_.clear();
    clock_.reset();
  }
  if (!storage->hasChannelList(TesselBroadcastType_CS)) {
    stop();
    return layer::kNoList;
  }
  r = storage->lock(TesselBroadcastType_CS);
  if (layer::failed(r)) {
    stop();
    return r;
  }
  // Copied out first: the scanner's lock is taken before the storage's elsewhere, never after.
  std::vector<TesselBoardTSInformation> primes;
  for (const CTesselChannel* c : zeph::section::listElements<CTesselChannel>(
           storage->getChannelList(TesselBroadcastType_CS))) {
    // Primes 5, 5, 0xFFFF, 7 become 5, 7. Only the stream id is compared, so an entry keeps the
    // network id of the first channel naming it.
    const uint16_t prime = c->getSiPrimeTsID();
    if (prime == kNoTs) continue;
    bool listed = false;
    for (const auto& p : primes) listed = listed || p.transport_stream_id == prime;
    if (!listed) primes.push_back({c->getNetworkID(), prime});
  }
  storage->unlock(TesselBroadcastType_CS);
  {
    CLLocker g(&lock_);
    pending_ = std::move(primes);
  }
  r = tot->startReceive();
  if (!layer::failed(r)) r = board->startNBIT();
  if (layer::failed(r)) {
    stop();
    return r;
  }
  // Set only after startNBIT succeeded, so a stop() on the failure path above leaves the board
  // alone.
  scanning_ = true;
  {
    // Holding the lock across tuning and stream start makes early notifications wait until
    // streaming_ is settled. With no tunable entry the result is kNoEntry, and start() fails
    // without posting the finished notification.
    CLLocker g(&lock_);
    r = selectSiPrimeTS();
    if (!layer::failed(r)) r = stream->start();
    if (!layer::failed(r)) streaming_ = true;
  }
  if (layer::failed(r)) stop();
  return r;
}

long CTesselBoardScanner::stop() {
  // Idle: nothing of the scan to stop, and the TOT reception and engine status may belong to a
  // live stream.
  if (!active_.exchange(false)) return layer::kWrongState;
  ICoreAribBoard* board = board_;
  // Done before lock_ is taken: an observer may hold the board's lock while waiting for lock_, and
  // the opposite order here could deadlock.
  if (scanning_.exchange(false) && board) board->stopNBIT();
  {
    CLLocker g(&lock_);
    if (streaming_) {
      if (ICoreAribStream* stream = stream_) stream->stop();
      streaming_ = false;
    }
  }
  ICoreAribTotReceiver* tot = tot_;
  const long r = tot ? static_cast<long>(tot->stopReceive()) : layer::kNotExist;
  if (CTesselStatus* engine = status()) engine->setTesselStatusToStop();
  return r;
}

// Appends copies, which stay with the list once added. If an addition fails, the earlier copies
// remain in it. The collected records survive stop() and can be read again until the next start(),
// initialize() or finalize().
long CTesselBoardScanner::getBoardInformation(IUList* out) {
  if (!out) return layer::kNullArgument;
  CLLocker g(&lock_);
  for (const CTesselBoardInformation& info : collected_) {
    auto* copy = new (std::nothrow) CTesselBoardInformation(info);
    if (!copy) return layer::kNoMemory;
    const uint32_t added = out->addObjectAtLast(copy);
    if (layer::failed(added)) {
      delete copy;
      return added;
    }
  }
  return layer::kOk;
}

// The caller holds lock_. Each entry is removed before it is tried, so one without a matching
// channel, or whose storage lock fails, is dropped and the loop goes on. A tuner failure is
// returned at once instead.
long CTesselBoardScanner::selectSiPrimeTS() {
  ICoreAribServiceDataStorage* storage = storage_;
  ICoreAribTuner* tuner = tuner_;
  if (!storage || !tuner) return layer::kNotExist;
  while (!pending_.empty()) {
    const TesselBoardTSInformation next = pending_.front();
    pending_.erase(pending_.begin());
    CTesselChannel channel;
    bool found = false;
    if (layer::failed(storage->lock(TesselBroadcastType_CS))) continue;
    for (const CTesselChannel* c : zeph::section::listElements<CTesselChannel>(
             storage->getChannelList(TesselBroadcastType_CS))) {
      if (c->getTransportStreamID() == next.transport_stream_id) {
        // Copied so that the storage can be unlocked before tuning.
        channel = *c;
        found = true;
        break;
      }
    }
    storage->unlock(TesselBroadcastType_CS);
    if (!found) continue;
    countdown_ = kDwellSeconds;
    return tuner->setChannel(TesselBroadcastType_CS, &channel, false);
  }
  return layer::kNoEntry;
}

// The caller holds lock_. Only kNoEntry ends the pass; after another failure streaming_ stays true
// and the observers keep acting.
long CTesselBoardScanner::nextSiPrimeTS() {
  ICoreAribStream* stream = stream_;
  if (!stream) return layer::kNotExist;
  long r = stream->stop();
  if (layer::failed(r)) return r;
  r = selectSiPrimeTS();
  if (!layer::failed(r)) return stream->start();
  if (r == layer::kNoEntry) {
    // Every SI-prime TS has been visited.
    streaming_ = false;
    if (center_) center_->postNotification(&finished_);
  }
  return r;
}

void CTesselBoardScanner::onBoard(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselBoardScanner*>(context);
  ICoreAribBoard* board = self->board_;
  if (!board || n->getType() != kBoardUpdated) return;
  std::unique_ptr<IUList> entries(CUContainerFactory::createList());
  if (!entries || layer::failed(entries->initialize(true))) return;
  // Fetched before lock_ is taken, which keeps the order of board first, scanner second.
  board->getBoardInformation(entries.get());
  CLLocker g(&self->lock_);
  // Records that come after the pass ended, or outside a scan, are not collected.
  if (!self->streaming_) return;
  for (const CTesselBoardInformation* info :
       zeph::section::listElements<CTesselBoardInformation>(entries.get()))
    self->collected_.push_back(*info);
  // A single update ends the stay on this stream, even if it brought no records.
  self->nextSiPrimeTS();
}

void CTesselBoardScanner::onTot(void* context, IUNotification* n) {
  auto* self = static_cast<CTesselBoardScanner*>(context);
  ICoreAribTotReceiver* tot = self->tot_;
  if (!tot) return;
  CCoreAribDateTimeInformation latest;
  // The time is read only for an update; a timeout carries on without one.
  if (n->getType() == kTotUpdated && tot->getLatestDateTimeInformation(&latest) != 0) return;
  CLLocker g(&self->lock_);
  if (!self->streaming_) return;
  if (n->getType() == kTotTimeout) {
    self->nextSiPrimeTS();
    return;
  }
  if (n->getType() != kTotUpdated) return;
  const int32_t elapsed = self->clock_.step(latest.bytes);
  if (elapsed < 0) return;
  // From 10, steps of 4 and 4 leave 6 and then 2; a further step of 2 or more moves on, and
  // selectSiPrimeTS sets the countdown back to 10 for the next stream.
  if (elapsed < self->countdown_)
    self->countdown_ -= elapsed;
  else
    self->nextSiPrimeTS();
}
