/*
 * Builds the engine layer's objects around one core factory and one notification center, hands
 * them out by interface and takes them down again. Setting up makes the center, the factory and
 * then the components, and a failing step tears down what exists, except that the layer can go on
 * without its programme scanner. The platform layer can be set only once the factory exists, and a
 * flag records it for the teardown. Teardown has two passes: components are detached before the
 * core stops and released after it. The root object creates layers and counts its own set-up and
 * tear-down calls.
 */
#include "native/control/tessel/Tessel/System/CTesselLayer.h"

#include <atomic>
#include <new>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/Tessel/Download/CTesselDownloader.h"
#include "native/control/tessel/Tessel/Media/CTesselPresentation.h"
#include "native/control/tessel/Tessel/Preference/CTesselPreferenceManager.h"
#include "native/control/tessel/Tessel/Scan/CTesselProgramScanner.h"
#include "native/control/tessel/Tessel/Scanner/CTesselBoardScanner.h"
#include "native/control/tessel/Tessel/Scanner/CTesselChannelScanner.h"
#include "native/control/tessel/Tessel/Stream/CTesselLiveStream.h"
#include "native/control/tessel/Tessel/Stream/CTesselStoredStream.h"
#include "native/control/tessel/Tessel/Stream/CTesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace layer = zeph::layer;

namespace {

// Used when the layer's constructor is given no maker of its own.
ICoreFactory* defaultFactory(TesselStandard standard) { return createCoreAribFactory(standard); }

std::atomic<int> g_root_initializations{0};

}  // namespace

// ---- TesselRoot

long TesselRoot::createTesselLayer(ITesselLayer** out) {
  if (!out) return layer::kNullArgument;
  *out = new (std::nothrow) CTesselLayer;
  // The new layer is still empty: it has no factory or components until its own initialize()
  // succeeds. When memory runs out the caller's pointer is left null.
  return *out ? layer::kOk : layer::kNoMemory;
}

// Only counts the call. The list is ignored, and createTesselLayer() does not check the count.
long TesselRoot::initialize(const IUList*) {
  ++g_root_initializations;
  return layer::kOk;
}

long TesselRoot::finalize() {
  --g_root_initializations;
  return layer::kOk;
}

// ---- CTesselLayer

CTesselLayer::CTesselLayer(FactoryMaker maker)
    : CTesselUnknown(nullptr), maker_(maker ? maker : &defaultFactory) {}

// After an explicit finalize() this second pass finds every pointer null and does nothing.
CTesselLayer::~CTesselLayer() { finalize(); }

// A failed call leaves the layer empty, with center_ and factory_ null again, so it can be called
// once more.
long CTesselLayer::initialize(TesselStandard standard) {
  // A second call would replace every component and leave the running core behind.
  if (center_ || factory_) return layer::kWrongState;
  long r = layer::kOk;
  center_ = new (std::nothrow) CUNotificationCenter;
  if (!center_) {
    finalize();
    return layer::kNoMemory;
  }
  center_->initialize(kTesselNotificationTypeCount, 0);
  factory_ = maker_(standard);
  if (!factory_) {
    finalize();
    return layer::kNoMemory;
  }
  r = factory_->initialize();
  // The teardown also finalizes the factory whose initialize() has just failed, so a factory must
  // accept that order. The same holds for the components below.
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  // The engine's objects in their order: presentation, stream information, live stream,
  // preference manager, channel scanner, programme scanner, downloader, stored stream, board
  // scanner. Those not built yet stay null.
  presentation_ = new (std::nothrow) CTesselPresentation(&status_);
  if (!presentation_) {
    finalize();
    return layer::kNoMemory;
  }
  r = presentation_->initialize(factory_, center_);
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  stream_information_ = new (std::nothrow) CTesselStreamInformation(&status_);
  if (!stream_information_) {
    finalize();
    return layer::kNoMemory;
  }
  r = stream_information_->initialize(factory_, center_);
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  live_stream_ = new (std::nothrow) CTesselLiveStream(&status_);
  if (!live_stream_) {
    finalize();
    return layer::kNoMemory;
  }
  // The delegate is what gets initialized, with the stream itself as last argument. It takes the
  // presentation and the stream information, so both must be built before this point, as for the
  // stored stream further down.
  r = live_stream_->delegate().initialize(&status_, factory_, center_, presentation_,
                                          stream_information_, live_stream_);
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  preference_manager_ = new (std::nothrow) CTesselPreferenceManager(&status_);
  if (!preference_manager_) {
    finalize();
    return layer::kNoMemory;
  }
  r = preference_manager_->initialize(factory_, center_);
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  channel_scanner_ = new (std::nothrow) CTesselChannelScanner(&status_);
  if (!channel_scanner_) {
    finalize();
    return layer::kNoMemory;
  }
  r = channel_scanner_->initialize(factory_);
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  // A programme scanner that cannot start its threads is left out; the layer goes on.
  program_scanner_ = new (std::nothrow) CTesselProgramScanner(&status_);
  if (!program_scanner_) {
    finalize();
    return layer::kNoMemory;
  }
  // The result is not kept in r, so a failure here does not become the layer's result. Finalizing
  // before the release undoes a partial start, and the null pointer makes later teardown skip the
  // scanner. Only a failed allocation, above, ends the whole set-up.
  if (layer::failed(program_scanner_->initialize(factory_, center_))) {
    program_scanner_->finalize();
    program_scanner_->release();
    program_scanner_ = nullptr;
  }
  downloader_ = new (std::nothrow) CTesselDownloader(&status_);
  if (!downloader_) {
    finalize();
    return layer::kNoMemory;
  }
  r = downloader_->initialize(factory_, center_);
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  stored_stream_ = new (std::nothrow) CTesselStoredStream(&status_);
  if (!stored_stream_) {
    finalize();
    return layer::kNoMemory;
  }
  r = stored_stream_->delegate().initialize(&status_, factory_, center_, presentation_,
                                            stream_information_, stored_stream_);
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  board_scanner_ = new (std::nothrow) CTesselBoardScanner(&status_);
  if (!board_scanner_) {
    finalize();
    return layer::kNoMemory;
  }
  r = board_scanner_->initialize(factory_, center_);
  if (layer::failed(r)) {
    finalize();
    return r;
  }
  return r;
}

// The null checks let this serve a half-built layer too. If allocating the preference manager
// fails, the center, factory, presentation, stream information and live stream are taken down, and
// the six components from the preference manager on are skipped.
long CTesselLayer::finalize() {
  // The objects are detached first, then the core goes: once its components and dispatch
  // thread are gone no section or decoder event can reach an engine-layer object or the
  // center, which are released only then.
  if (preference_manager_) preference_manager_->finalize();
  if (board_scanner_) board_scanner_->finalize();
  if (stored_stream_) stored_stream_->delegate().finalize();
  if (channel_scanner_) channel_scanner_->finalize();
  if (program_scanner_) program_scanner_->finalize();
  if (downloader_) downloader_->finalize();
  if (live_stream_) live_stream_->delegate().finalize();
  // Both streams were initialized with the presentation and the stream information, so these two
  // are detached after them.
  if (presentation_) presentation_->finalize();
  if (stream_information_) stream_information_->finalize();
  if (factory_) {
    // The result is ignored: teardown goes on even if the factory reports a failure.
    if (pd_layer_set_) factory_->unsetPDLayer();
    factory_->finalize();
  }
  // Left true, the flag would make setPDLayer() return early after a new initialize(), and the new
  // factory would never get its platform layer.
  pd_layer_set_ = false;
  // This drops the layer's own reference. An object a client still holds lives on in its detached
  // state until the client releases it.
  releaseObject(preference_manager_);
  releaseObject(board_scanner_);
  releaseObject(channel_scanner_);
  releaseObject(downloader_);
  if (stored_stream_) {
    stored_stream_->release();
    stored_stream_ = nullptr;
  }
  if (program_scanner_) {
    program_scanner_->release();
    program_scanner_ = nullptr;
  }
  if (live_stream_) {
    live_stream_->release();
    live_stream_ = nullptr;
  }
  if (presentation_) {
    presentation_->release();
    presentation_ = nullptr;
  }
  if (stream_information_) {
    stream_information_->release();
    stream_information_ = nullptr;
  }
  if (factory_) {
    factory_->release();
    factory_ = nullptr;
  }
  // The center goes last because components were given its pointer. It is deleted outright, not
  // reference counted like the others.
  if (center_) {
    center_->finalize();
    delete center_;
    center_ = nullptr;
  }
  return layer::kOk;
}

long CTesselLayer::setPDLayer(IPDLayer* pd) {
  if (!pd) return layer::kNullArgument;
  // While a platform layer is set, another one is not taken, though the call reports success. To
  // change it, call unsetPDLayer() first.
  if (pd_layer_set_) return layer::kOk;
  if (!factory_) return layer::kNotExist;
  const long r = factory_->setPDLayer(pd);
  if (layer::failed(r)) return r;
  // Set only after the factory has accepted the layer, so a failed call can be repeated.
  pd_layer_set_ = true;
  return layer::kOk;
}

long CTesselLayer::unsetPDLayer() {
  if (!pd_layer_set_) return layer::kOk;
  // No null check is needed: the flag is set only when a factory exists, and finalize() clears it
  // before dropping the factory.
  const long r = factory_->unsetPDLayer();
  // On failure the flag stays set, so a later call or finalize() tries again.
  if (layer::failed(r)) return r;
  pd_layer_set_ = false;
  return layer::kOk;
}

template <class T>
long CTesselLayer::absent(T** out) {
  if (!out) return layer::kNullArgument;
  *out = nullptr;
  return layer::kNotExist;
}

long CTesselLayer::queryLiveStreamInterface(ITesselLiveStream** out) {
  return CTesselBaseStream::handOut<ITesselLiveStream>(live_stream_, out);
}
long CTesselLayer::queryStoredStreamInterface(ITesselStoredStream** out) {
  return CTesselBaseStream::handOut<ITesselStoredStream>(stored_stream_, out);
}
// The pointer can be null even after a successful initialize(), when the scanner could not start.
long CTesselLayer::queryProgramScannerInterface(ITesselProgramScanner** out) {
  return CTesselBaseStream::handOut<ITesselProgramScanner>(program_scanner_, out);
}

long CTesselLayer::queryPreferenceManager(ITesselPreferenceManager** out) {
  return CTesselBaseStream::handOut<ITesselPreferenceManager>(preference_manager_, out);
}
long CTesselLayer::queryChannelScannerInterface(ITesselChannelScanner** out) {
  return CTesselBaseStream::handOut<ITesselChannelScanner>(channel_scanner_, out);
}
long CTesselLayer::queryDownloaderInterface(ITesselDownloader** out) {
  return CTesselBaseStream::handOut<ITesselDownloader>(downloader_, out);
}
long CTesselLayer::queryBoardScannerInterface(ITesselBoardScanner** out) {
  return CTesselBaseStream::handOut<ITesselBoardScanner>(board_scanner_, out);
}

template <class T>
void CTesselLayer::releaseObject(T*& object) {
  // The pointer is taken by reference, so the member itself becomes null and a repeated finalize()
  // cannot release the object twice.
  if (object) object->release();
  object = nullptr;
}
