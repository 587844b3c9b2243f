/*
 * Wraps the core's audio, video and caption handlers and passes their notifications on to the
 * layer's center. initialize looks up one handler, stores it and registers onHandler on that
 * handler's own center; after that onHandler answers a handler event by posting info_ or by
 * calling componentsChanged, which posts list_. Calls from outside go the other way: they load
 * handler_ once, answer an error code when it is null and otherwise forward, for audio and video
 * under the handler's lock. Before a successful initialize and after finalize both ways end at a
 * null handler_.
 */
#include "native/control/tessel/Tessel/Media/CTesselMediaComponents.h"

#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"
#include "native/control/tessel/lib/base/CUVector.h"

namespace zeph::layer {

namespace {

// The callers hold the handler's lock, because `from` is the handler's object and is read field by
// field, and they have already checked `to` for null.
void copyComponent(ITesselComponent const& from, TesselComponent* to) {
  to->componentTag = from.getComponentTag();
  to->pid = from.getPID();
  to->qualityLevel = from.getQualityLevel();
  to->mediaType = from.getMediaType();
}

}  // namespace

// ---- MediaComponentT

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long MediaComponentT<I, H, Index, InfoType, ListType>::initialize(ICoreFactory* factory,
                                                                  CUNotificationCenter* center) {
  if (!factory || !center) return kMissing;
  ICoreComponentBase* base = nullptr;
  factory->getCoreComponentInterfaceWithType({0, Index, ""}, &base);
  // A lookup that left base null and a handler of another type both give null here, so both end in
  // kHandlerMissing. Nothing is stored before the two checks pass, so a new object whose
  // initialize fails keeps a null handler_ and answers its calls as one without a handler.
  H* handler = dynamic_cast<H*>(base);
  if (!handler) return kHandlerMissing;
  IUNotificationCenter* handlerCenter = handler->getNotificationCenter();
  if (!handlerCenter) return kHandlerMissing;
  center_ = center;
  const void* sender = static_cast<I*>(this);
  info_.setSender(sender);
  list_.setSender(sender);
  handler_ = handler;
  // Registration comes last because a notification can arrive on another thread as soon as the
  // observer is in place, and onHandler then needs handler_, center_ and both senders. Keys 0 and
  // 1 are registered one by one.
  for (unsigned int key = 0; key < 2; ++key) handlerCenter->addObserver(&onHandler, this, key);
  return kOk;
}

// Static so that it can serve as a plain callback; context is the `this` passed to addObserver, so
// the cast must name the same MediaComponentT type.
template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
void MediaComponentT<I, H, Index, InfoType, ListType>::onHandler(void* context, IUNotification* n) {
  auto* self = static_cast<MediaComponentT*>(context);
  // The local copy matters: finalize may clear handler_ on another thread after the test, and the
  // rest of the call must work with the one value that was tested.
  H* handler = self->handler_;
  if (!handler) return;
  if (n->getType() == CCorePesHandlerBase::NOTIFY_DECODER_INFO) {
    self->postInfo();
  } else if (n->getType() == CCorePesHandlerBase::NOTIFY_COMPONENTS) {
    self->componentsChanged(handler);
  }
}

// ---- ComponentHandlerT

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long ComponentHandlerT<I, H, Index, InfoType, ListType>::setCurrentComponent(
    TesselComponent const* component) {
  H* h = this->handler_;
  if (!h) return kMissing;
  if (!component) return kNullArgument;
  // The caller's fields are converted before the lock is taken, so the lock covers just the
  // handler's own call.
  const CPESComponent wanted(component->pid, component->componentTag,
                             static_cast<eComponentQualityLevel>(component->qualityLevel),
                             component->mediaType);
  CLLocker lock(h->getLock());
  return h->setCurrentComponent(&wanted);
}

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long ComponentHandlerT<I, H, Index, InfoType, ListType>::getCurrentComponent(
    TesselComponent* out) const {
  H* h = this->handler_;
  if (!h) return kNoHandler;
  if (!out) return kNullArgument;
  CLLocker lock(h->getLock());
  ITesselComponent const* current = h->getCurrentComponent();
  // Only a null pointer counts as no current component. An object that stands for no choice yet is
  // copied out with kOk, and the caller sees its PID 0xFFFF.
  if (!current) return kNoCurrent;
  copyComponent(*current, out);
  return kOk;
}

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long ComponentHandlerT<I, H, Index, InfoType, ListType>::getComponentList(
    TesselComponent* out, unsigned int capacity, unsigned int* count) const {
  H* h = this->handler_;
  if (!h) return kNoHandler;
  if (!out || !count) return kNullArgument;
  CLLocker lock(h->getLock());
  IUVector* list = h->getComponentList();
  const unsigned int size = list ? list->getSize() : 0;
  // Checked before the first write, so on kTooSmall both out and count keep their old contents.
  // Three components against a capacity of 2 fail, against 3 they fit; a null list counts as size
  // 0 and succeeds with count 0.
  if (size > capacity) return kTooSmall;
  unsigned int n = 0;
  for (unsigned int i = 0; i < size; ++i) {
    if (auto* c = dynamic_cast<ITesselComponent*>(list->getObject(i))) copyComponent(*c, &out[n++]);
  }
  *count = n;
  return kOk;
}

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long ComponentHandlerT<I, H, Index, InfoType, ListType>::getDefaultComponent(
    TesselComponent* out) const {
  H* h = this->handler_;
  if (!h) return kNoHandler;
  if (!out) return kNullArgument;
  CLLocker lock(h->getLock());
  ITesselComponent const* d = h->getDefaultComponent();
  // Unlike the current component, a default that exists but is not valid is refused, which is the
  // answer before a PMT has been taken.
  if (!d || !d->isValid()) return kNoCurrent;
  copyComponent(*d, out);
  return kOk;
}

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long ComponentHandlerT<I, H, Index, InfoType, ListType>::needsDisplay(bool show) {
  H* h = this->handler_;
  if (!h) return kNoHandler;
  CLLocker lock(h->getLock());
  return h->setNeedsDisplay(show);
}

// ---- CaptionT

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long CaptionT<I, H, Index, InfoType, ListType>::getLanguageInfo(TesselCaptionLanguage* entries,
                                                                unsigned char* count) {
  H* h = this->handler_;
  return h ? static_cast<long>(h->getLanguageInfo(entries, count)) : kNoHandler;
}

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long CaptionT<I, H, Index, InfoType, ListType>::setNeedsDisplay(bool show) {
  H* h = this->handler_;
  return h ? static_cast<long>(h->setNeedsDisplay(show)) : kNoHandler;
}

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
long CaptionT<I, H, Index, InfoType, ListType>::setCurrentLanguageByIndex(unsigned char index) {
  H* h = this->handler_;
  return h ? static_cast<long>(h->setCurrentLanguageByIndex(index)) : kNoHandler;
}

template <class I, class H, int Index, uint32_t InfoType, uint32_t ListType>
void CaptionT<I, H, Index, InfoType, ListType>::componentsChanged(H* handler) {
  // The handler posted with its lock released; setCurrentComponent takes it again.
  handler->setCurrentComponent(handler->getDefaultComponent());
  // The default is made current before the post, so an observer of the list finds the choice
  // already made. The posted value is the list size, 0 for a null list, whereas audio and video
  // post their list without a value.
  IUVector* list = handler->getComponentList();
  this->postList(list ? list->getSize() : 0, true);
}

// The template bodies are in this .cpp, so other translation units link only against the
// instantiations made here. Instantiating a derived template does not instantiate the members of
// its base, which is why MediaComponentT is listed separately. The arguments must match the base
// classes in the header exactly.
template class MediaComponentT<ITesselAudio, ICoreAudioPesHandler, 19,
                               TesselNotificationType_AudioChannelInfo,
                               TesselNotificationType_AudioComponents>;
template class MediaComponentT<ITesselVideo, ICoreVideoPesHandler, 20,
                               TesselNotificationType_VideoPictureInfo,
                               TesselNotificationType_VideoComponents>;
template class ComponentHandlerT<ITesselAudio, ICoreAudioPesHandler, 19,
                                 TesselNotificationType_AudioChannelInfo,
                                 TesselNotificationType_AudioComponents>;
template class ComponentHandlerT<ITesselVideo, ICoreVideoPesHandler, 20,
                                 TesselNotificationType_VideoPictureInfo,
                                 TesselNotificationType_VideoComponents>;
// Subtitles and superimposed text share one handler type; the index, 21 or 22, and the
// notification types tell them apart.
template class MediaComponentT<ITesselSubtitle, ICoreCaptionPesHandler, 21,
                               TesselNotificationType_SubtitleLanguage,
                               TesselNotificationType_SubtitleComponents>;
template class MediaComponentT<ITesselTextSuper, ICoreCaptionPesHandler, 22,
                               TesselNotificationType_TextSuperLanguage,
                               TesselNotificationType_TextSuperComponents>;
template class CaptionT<ITesselSubtitle, ICoreCaptionPesHandler, 21,
                        TesselNotificationType_SubtitleLanguage,
                        TesselNotificationType_SubtitleComponents>;
template class CaptionT<ITesselTextSuper, ICoreCaptionPesHandler, 22,
                        TesselNotificationType_TextSuperLanguage,
                        TesselNotificationType_TextSuperComponents>;

}  // namespace zeph::layer

// ---- audio and video

long CTesselAudio::getAudioChannelInfo(TesselAudioChannelInfo* out) {
  if (!out) return zeph::layer::kNullArgument;
  ICoreAudioPesHandler* h = handler_;
  if (!h) return zeph::layer::kNoHandler;
  CLLocker lock(h->getLock());
  h->getAudioChannelInfo(out);
  return zeph::layer::kOk;
}

long CTesselAudio::setDualMono(TesselDualMonoMode mode) {
  ICoreAudioPesHandler* h = handler_;
  // The setters answer kMissing without a handler, while the getters and needsDisplay answer
  // kNoHandler.
  if (!h) return zeph::layer::kMissing;
  CLLocker lock(h->getLock());
  return h->setDualMono(mode);
}

long CTesselVideo::getVideoPictureInfo(CTesselVideoPictureInfo* out) {
  if (!out) return zeph::layer::kNullArgument;
  ICoreVideoPesHandler* h = handler_;
  if (!h) return zeph::layer::kNoHandler;
  CLLocker lock(h->getLock());
  h->getVideoPictureInfo(out);
  return zeph::layer::kOk;
}

// Adds the kModule bits only when switching on fails in the handler itself. Success, kNoHandler
// and the result of switching off pass through unchanged.
long CTesselVideo::needsDisplay(bool show) {
  const long r = ComponentHandlerT::needsDisplay(show);
  if (!show || r == zeph::layer::kNoHandler || !zeph::layer::failed(r)) return r;
  return r | zeph::layer::kModule;
}
