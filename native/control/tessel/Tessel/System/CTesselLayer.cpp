#include "native/control/tessel/Tessel/System/CTesselLayer.h"

#include <atomic>
#include <new>

#include "native/control/tessel/Core/CCoreAribFactory.h"
#include "native/control/tessel/Tessel/Media/CTesselPresentation.h"
#include "native/control/tessel/Tessel/Stream/CTesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace layer = zeph::layer;

namespace {

ICoreFactory* defaultFactory(TesselStandard standard) { return createCoreAribFactory(standard); }

std::atomic<int> g_root_initializations{0};

}  // namespace

// ---- TesselRoot

long TesselRoot::createTesselLayer(ITesselLayer** out) {
  if (!out) return layer::kNullArgument;
  *out = new (std::nothrow) CTesselLayer;
  return *out ? layer::kOk : layer::kNoMemory;
}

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

CTesselLayer::~CTesselLayer() { finalize(); }

long CTesselLayer::initialize(TesselStandard standard) {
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
  return r;
}

long CTesselLayer::finalize() {
  // The objects are detached first, then the core goes: once its components and dispatch
  // thread are gone no section or decoder event can reach an engine-layer object or the
  // center, which are released only then.
  if (presentation_) presentation_->finalize();
  if (stream_information_) stream_information_->finalize();
  if (factory_) {
    if (pd_layer_set_) factory_->unsetPDLayer();
    factory_->finalize();
  }
  pd_layer_set_ = false;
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
  if (center_) {
    center_->finalize();
    delete center_;
    center_ = nullptr;
  }
  return layer::kOk;
}

long CTesselLayer::setPDLayer(IPDLayer* pd) {
  if (!pd) return layer::kNullArgument;
  if (pd_layer_set_) return layer::kOk;
  if (!factory_) return layer::kNotExist;
  const long r = factory_->setPDLayer(pd);
  if (layer::failed(r)) return r;
  pd_layer_set_ = true;
  return layer::kOk;
}

long CTesselLayer::unsetPDLayer() {
  if (!pd_layer_set_) return layer::kOk;
  const long r = factory_->unsetPDLayer();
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

// The preference manager, streams, scanners and downloader are not part of this build yet.
long CTesselLayer::queryPreferenceManager(ITesselPreferenceManager** out) { return absent(out); }
long CTesselLayer::queryLiveStreamInterface(ITesselLiveStream** out) { return absent(out); }
long CTesselLayer::queryStoredStreamInterface(ITesselStoredStream** out) { return absent(out); }
long CTesselLayer::queryChannelScannerInterface(ITesselChannelScanner** out) { return absent(out); }
long CTesselLayer::queryProgramScannerInterface(ITesselProgramScanner** out) { return absent(out); }
long CTesselLayer::queryDownloaderInterface(ITesselDownloader** out) { return absent(out); }
long CTesselLayer::queryBoardScannerInterface(ITesselBoardScanner** out) { return absent(out); }
