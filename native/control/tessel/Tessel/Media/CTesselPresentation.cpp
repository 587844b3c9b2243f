/*
 * Builds the five presentation components, hands out counted references to them and switches the
 * outputs on and off in a fixed order. initialize creates the components; finalize cuts each one
 * from the core and parks it in detached_, to be released by the destructor. After finalize the
 * queries find null members and answer kMissing, while references taken earlier still work on
 * their objects.
 */
#include "native/control/tessel/Tessel/Media/CTesselPresentation.h"

#include <new>
#include <type_traits>

#include "native/control/tessel/Tessel/BML/CTesselBrowser.h"
#include "native/control/tessel/Tessel/Media/CTesselMediaComponents.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"

namespace layer = zeph::layer;

namespace {

template <class T>
long query(T* component, auto** out) {
  if (!out) return layer::kNullArgument;
  *out = nullptr;
  // out is already null here, so a caller that ignores the code holds no stale pointer.
  if (!component) return layer::kMissing;
  component->addRef();
  *out = component;
  return layer::kOk;
}

}  // namespace

CTesselPresentation::~CTesselPresentation() {
  finalize();
  // finalize has moved the remaining components into detached_; after an earlier finalize it finds
  // null members and adds nothing.
  for (CTesselUnknown* c : detached_) c->release();
}

long CTesselPresentation::initialize(ICoreFactory* factory, CUNotificationCenter* center) {
  auto make = [&](auto*& member) {
    using T = std::remove_reference_t<decltype(*member)>;
    member = new (std::nothrow) T(status());
    if (!member) return false;
    // The result is dropped on purpose: a component without a handler stays and answers with error
    // codes. Only a failed allocation ends the sequence, and the destructor then collects what was
    // made.
    member->initialize(factory, center);
    return true;
  };
  if (!make(audio_) || !make(video_) || !make(subtitle_) || !make(text_super_))
    return layer::kMissing;
  browser_ = new (std::nothrow) CTesselBrowser(status());
  if (!browser_) return layer::kMissing;
  return browser_->initialize(factory, center);
}

long CTesselPresentation::finalize() {
  auto detach = [&](auto*& member) {
    if (!member) return;
    member->finalize();
    try {
      detached_.push_back(member);
    } catch (const std::bad_alloc&) {
      member->release();  // detached already: nothing of the core calls it any more
    }
    member = nullptr;
  };
  detach(audio_);
  detach(video_);
  detach(subtitle_);
  detach(text_super_);
  detach(browser_);
  return layer::kOk;
}

long CTesselPresentation::observe(bool start) {
  long r = layer::kOk;
  auto step = [&](auto* component) {
    // A missing component counts as passed and leaves r as it was, so after finalize the result is
    // kOk.
    if (!component) return true;
    r = start ? component->startObserving() : component->stopObserving();
    return !layer::failed(r);
  };
  // The first failure ends the sequence; otherwise the video's result is the result.
  (void)(step(audio_) && step(subtitle_) && step(text_super_) && step(video_));
  return r;
}

long CTesselPresentation::startPresentation() { return observe(true); }
long CTesselPresentation::stopPresentation() { return observe(false); }

long CTesselPresentation::queryAudioInterface(ITesselAudio** out) { return query(audio_, out); }
long CTesselPresentation::queryVideoInterface(ITesselVideo** out) { return query(video_, out); }
long CTesselPresentation::querySubtitleInterface(ITesselSubtitle** out) {
  return query(subtitle_, out);
}
long CTesselPresentation::queryTextSuperInterface(ITesselTextSuper** out) {
  return query(text_super_, out);
}
long CTesselPresentation::queryBrowserInterface(ITesselBrowser** out) {
  return query(browser_, out);
}
