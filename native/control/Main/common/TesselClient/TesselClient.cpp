/*
 * Brings the engine layer up and down for the receiver and routes calls to the wrappers built on
 * it. init creates the layer, queries the interfaces the use property asks for and passes them to
 * new wrappers; if a step after the layer's creation fails, term undoes what was done. Teardown
 * runs the other way: the wrappers stop while their interfaces are still held, then the interfaces
 * and the layer are released, then the wrappers are deleted. The remaining calls work on whichever
 * wrappers exist, so without an init they find nothing to do.
 */
#include "native/control/Main/common/TesselClient/TesselClient.h"

#include <atomic>
#include <new>

#include "native/control/tessel/Tessel/BML/ITesselBrowser.h"
#include "native/control/tessel/Tessel/Download/ITesselDownloader.h"
#include "native/control/tessel/Tessel/Media/ITesselPresentation.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"
#include "native/control/tessel/Tessel/System/ITesselLayer.h"
#include "native/control/tessel/Tessel/System/ITesselPreferenceManager.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

using namespace zeph::receiver;

namespace {
// Null means TesselRoot::createTesselLayer. Atomic, so a factory may be set on one thread while
// init loads it on another.
std::atomic<TesselClient::LayerFactory> gFactory{nullptr};
// Notification keys run from 0 to 44; addObserver and removeObserver must cover the same range, or
// registrations would be left behind.
constexpr uint32_t kKeys = 45;

// Takes the pointer by reference and clears it, so a repeated release finds null and does nothing.
template <class T>
void releaseComponent(T*& p) {
  if (p) p->release();
  p = nullptr;
}

// An engine answer is usable when it is no failure and the interface came.
template <class T, class Call>
long query(T** out, Call call) {
  const long r = call(out);
  if (isError(static_cast<uint32_t>(r))) return r;
  return *out ? r : static_cast<long>(kNotReady);
}
}  // namespace

// Affects layers created by later init calls; a null factory brings back the default.
void TesselClient::setLayerFactory(LayerFactory factory) { gFactory = factory; }

TesselClient::~TesselClient() { term(); }

// A client holds one layer at a time: a second init gets kBusy until term has cleared layer_. The
// layer is stored before it is initialised, so that term can take it down from any later failure.
uint32_t TesselClient::init(IPDLayer* pdLayer, IReceiverObserver* observer,
                            const TesselUseProperty& use, const ReceiverInitParam& param) {
  {
    std::lock_guard g(paramMutex_);
    param_ = param;
  }
  if (!pdLayer || !observer) return kBadParameter;
  if (layer_) return kBusy;
  observer_ = observer;
  LayerFactory factory = gFactory.load();
  ITesselLayer* layer = nullptr;
  const long created = factory ? factory(&layer) : TesselRoot::createTesselLayer(&layer);
  if (isError(static_cast<uint32_t>(created)) || !layer) return kNotReady;
  layer_ = layer;
  layer_->initialize(use.standard());
  // The answer is kept and judged last, after the interfaces and members are built; a value other
  // than 0 still makes init fail.
  const long pd = layer_->setPDLayer(pdLayer);
  uint32_t result = static_cast<uint32_t>(queryTesselIF(use));
  if (result == kOk) result = initMembers(use);
  if (!isError(result) && result <= 0x3FFFFFFF && pd == 0) return kOk;
  // Members that were built before the failure are stopped and deleted here, and layer_ becomes
  // null again, so init can be tried anew.
  term();
  if (isError(result) || !isSuccess(result)) return result;
  return kNotReady;  // the layer refused the platform-device layer
}

// Queries run as a chain: after the first failure the remaining steps are skipped, and the
// interfaces already obtained are given back. Success codes other than 0 do not stop the chain and
// are returned as 0.
long TesselClient::queryTesselIF(const TesselUseProperty& use) {
  if (!layer_) return kNotReady;
  long r = 0;
  auto step = [&](auto call) {
    if (isError(static_cast<uint32_t>(r)) || r == static_cast<long>(kNotReady)) return;
    r = call();
  };
  // Both scanners are handed the preference manager in initMembers, so either use asks for it.
  if (use.uses(TesselUseProperty::kChannelScanner) || use.uses(TesselUseProperty::kProgramScanner))
    step([&] {
      return query(&preferences_, [&](auto o) { return layer_->queryPreferenceManager(o); });
    });
  if (use.uses(TesselUseProperty::kLiveStream))
    step([&] {
      return query(&liveIF_, [&](auto o) { return layer_->queryLiveStreamInterface(o); });
    });
  if (use.uses(TesselUseProperty::kStoredStream))
    step([&] {
      return query(&storedIF_, [&](auto o) { return layer_->queryStoredStreamInterface(o); });
    });
  if (use.uses(TesselUseProperty::kChannelScanner))
    step([&] {
      return query(&channelIF_, [&](auto o) { return layer_->queryChannelScannerInterface(o); });
    });
  if (use.uses(TesselUseProperty::kProgramScanner))
    step([&] {
      return query(&programIF_, [&](auto o) { return layer_->queryProgramScannerInterface(o); });
    });
  if (use.uses(TesselUseProperty::kDownloader))
    step([&] {
      return query(&downloaderIF_, [&](auto o) { return layer_->queryDownloaderInterface(o); });
    });
  if (use.uses(TesselUseProperty::kBoardScanner))
    step([&] {
      return query(&boardIF_, [&](auto o) { return layer_->queryBoardScannerInterface(o); });
    });
  // The browser is reached through a stream's presentation, and just for standard 0. The live
  // stream is preferred; the stored stream serves when live is not in use. With neither, q stays
  // kNotReady and the whole query fails.
  if (use.uses(TesselUseProperty::kBrowser) && use.standard() == 0) {
    step([&] {
      ITesselPresentation* p = nullptr;
      long q = static_cast<long>(kNotReady);
      if (use.uses(TesselUseProperty::kLiveStream) && liveIF_)
        q = liveIF_->queryPresentationInterface(&p);
      else if (use.uses(TesselUseProperty::kStoredStream) && storedIF_)
        q = storedIF_->queryPresentationInterface(&p);
      if (isError(static_cast<uint32_t>(q))) return q;
      if (!p) return static_cast<long>(kNotReady);
      q = query(&browserIF_, [&](auto o) { return p->queryBrowserInterface(o); });
      // The presentation was needed merely to reach the browser, so its reference is dropped
      // whether or not the browser came.
      p->release();
      return q;
    });
  }
  if (isError(static_cast<uint32_t>(r)) || r == static_cast<long>(kNotReady)) {
    releaseTesselIF();
    return r;
  }
  return 0;
}

void TesselClient::releaseTesselIF() {
  releaseComponent(preferences_);
  releaseComponent(liveIF_);
  releaseComponent(storedIF_);
  releaseComponent(channelIF_);
  releaseComponent(programIF_);
  releaseComponent(downloaderIF_);
  releaseComponent(boardIF_);
  releaseComponent(browserIF_);
}

// Builds a wrapper for each use asked for and stops at the first failure, leaving the earlier ones
// in place for init to clean up through term. The parameters are copied first, so paramMutex_ is
// not held while wrappers are constructed and initialised.
uint32_t TesselClient::initMembers(const TesselUseProperty& use) {
  ReceiverInitParam param;
  {
    std::lock_guard g(paramMutex_);
    param = param_;
  }
  uint32_t r;
  if (use.uses(TesselUseProperty::kChannelScanner)) {
    channelScanner_.reset(new (std::nothrow) ChannelScanner(param));
    if (!channelScanner_) return kNotReady;
    if ((r = channelScanner_->init(use.standard(), channelIF_, preferences_)) != kOk) return r;
    if ((r = channelScanner_->addObserver(observer_)) != kOk) return r;
  }
  if (use.uses(TesselUseProperty::kLiveStream)) {
    live_.reset(new (std::nothrow) LiveRecordStream(param));
    if (!live_) return kNotReady;
    // The live and stored streams receive the same lock object, which ties the two together.
    if ((r = live_->init(liveIF_, &streamLock_)) != kOk) return r;
    if ((r = live_->addObserver(observer_)) != kOk) return r;
  }
  if (use.uses(TesselUseProperty::kStoredStream)) {
    stored_.reset(new (std::nothrow) StoredStream());
    if (!stored_) return kNotReady;
    if ((r = stored_->init(storedIF_, &streamLock_)) != kOk) return r;
  }
  if (use.uses(TesselUseProperty::kBoardScanner)) {
    boardScanner_.reset(new (std::nothrow) BoardScanner());
    if (!boardScanner_) return kNotReady;
    if ((r = boardScanner_->init(boardIF_)) != kOk) return r;
  }
  if (use.uses(TesselUseProperty::kProgramScanner)) {
    programScanner_.reset(new (std::nothrow) ProgramScanner());
    if (!programScanner_) return kNotReady;
    if ((r = programScanner_->init(programIF_, preferences_)) != kOk) return r;
    if ((r = programScanner_->addObserver(observer_)) != kOk) return r;
  }
  return kOk;
}

uint32_t TesselClient::termMembers() {
  if (boardScanner_) {
    const uint32_t r = boardScanner_->term();
    if (r != kOk) return r;
  }
  if (channelScanner_) {
    // The observer is detached before the scanner is stopped.
    channelScanner_->removeObserver(observer_);
    channelScanner_->term();
  }
  if (stored_) stored_->term();
  if (live_) live_->term();
  // Last: stopping the live stream takes the guide's tables from the engine, which reads
  // them until then.
  if (programScanner_) programScanner_->term();
  return kOk;
}

// The order matters: wrappers stop while their interfaces are valid, interfaces go before the
// layer that supplied them, and the layer is finalised before its last reference here is dropped.
// Wrapper destructors run after that, so work needing the engine belongs in their term. A second
// call finds null pointers and does nothing, which lets the destructor call it after an explicit
// term.
uint32_t TesselClient::term() {
  termMembers();
  releaseTesselIF();
  if (layer_) {
    layer_->unsetPDLayer();
    layer_->finalize();
    layer_->release();
    layer_ = nullptr;
  }
  channelScanner_.reset();
  boardScanner_.reset();
  programScanner_.reset();
  downloader_.reset();
  live_.reset();
  stored_.reset();
  return kOk;
}

// Registers the callback once per key. The centre belongs to the layer, so before init nothing is
// registered, though the answer is still kOk.
uint32_t TesselClient::addObserver(CUNotificationCallback callback, void* context) {
  CUNotificationCenter* center = layer_ ? layer_->getNotificationCenter() : nullptr;
  if (center)
    for (uint32_t key = 0; key < kKeys; ++key) center->addObserver(callback, context, key);
  return kOk;
}

// Has to run before term, since afterwards there is no layer to get the centre from and the call
// does nothing.
uint32_t TesselClient::removeObserver(CUNotificationCallback callback, void* context) {
  CUNotificationCenter* center = layer_ ? layer_->getNotificationCenter() : nullptr;
  if (center)
    for (uint32_t key = 0; key < kKeys; ++key) center->removeObserver(callback, context, key);
  return kOk;
}

// True when at least one activity named in the mask is running: 0x24 asks for a board scan or a
// live stream. The programme scanner's isActive is constantly false, so kProgramScan by itself
// never gives true.
bool TesselClient::isRunning(uint32_t mask) {
  if ((mask & kChannelScan) && channelScanner_ && channelScanner_->isActive()) return true;
  if ((mask & kBoardScan) && boardScanner_ && boardScanner_->isActive()) return true;
  if ((mask & kProgramScan) && programScanner_ && programScanner_->isActive()) return true;
  if ((mask & kDownload) && downloader_ && downloader_->isActive()) return true;
  if ((mask & kLiveStream) && live_ && live_->isActive()) return true;
  if ((mask & kStoredStream) && stored_ && stored_->isActive()) return true;
  return false;
}

// Stops the first active one in the order channel scan, board scan, live, stored, and returns that
// call's result. Others that are active keep running, so a caller wanting everything stopped has
// to check again.
uint32_t TesselClient::cancelForcibly() {
  if (channelScanner_ && channelScanner_->isActive()) return channelScanner_->cancel();
  if (boardScanner_ && boardScanner_->isActive()) return boardScanner_->stop();
  if (live_ && live_->isActive()) return live_->stopLive();
  if (stored_ && stored_->isActive()) return stored_->stop();
  return kOk;
}

// The lock covers just the stored copy and is released before the wrappers are called. init
// replaces param_ as a whole, so the mode it brings overrides one set earlier.
void TesselClient::SetOperationMode(uint32_t mode) {
  {
    std::lock_guard g(paramMutex_);
    param_.sub = mode;
  }
  if (live_) live_->SetOperationMode(mode);
  if (channelScanner_) channelScanner_->SetOperationMode(mode);
}
