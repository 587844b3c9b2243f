// The audio, video, caption and superimpose components: each wraps one elementary-stream
// handler of the core and re-posts the handler's notifications on the layer's center.
#pragma once

#include <atomic>

#include "native/control/tessel/Core/ICoreFactory.h"
#include "native/control/tessel/CoreArib/PesHandler/CCorePesHandlerBase.h"
#include "native/control/tessel/Tessel/Media/ITesselPresentation.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/Tessel/System/TesselNotificationType.h"
#include "native/control/tessel/lib/base/CUNotification.h"
#include "native/control/tessel/lib/base/CUNotificationCenter.h"

namespace zeph::layer {

// What the four components share: the handler {0, Index}, the layer's center and the two
// notifications (decoder information and component list) they post there.
template <class Interface, class Handler, int Index, uint32_t InfoType, uint32_t ListType>
class MediaComponentT : public Interface, public CTesselUnknown {
 public:
  explicit MediaComponentT(CTesselStatus* status) : CTesselUnknown(status) {}

  TESSEL_UNKNOWN_FORWARD

  // Finds the handler and registers on its center; 0xC0040005 for null arguments,
  // 0xC004F001 when the handler or its center is missing.
  long initialize(ICoreFactory* factory, CUNotificationCenter* center);
  // Forgets the handler: later calls answer as without one and its notifications are dropped.
  long finalize() {
    handler_ = nullptr;
    return 0;
  }
  virtual long startObserving() { return 0; }
  virtual long stopObserving() { return 0; }

 protected:
  static void onHandler(void* context, IUNotification* notification);
  // A component list arrived (type 0 of the handler); the subclass posts.
  virtual void componentsChanged(Handler* handler) = 0;
  void postInfo() { center_->postNotification(&info_); }
  void postList(uint32_t value, bool write) {
    if (write) list_.setValue(value);
    center_->postNotification(&list_);
  }

  // Written by initialize and finalize on the caller's thread, read on the posting threads.
  std::atomic<Handler*> handler_{nullptr};
  CUNotificationCenter* center_ = nullptr;
  CUNotification info_{nullptr, InfoType, kTesselNotificationNoValue};
  CUNotification list_{nullptr, ListType, kTesselNotificationNoValue};
};

// Audio and video: lists, default and current component under the handler's lock.
template <class Interface, class Handler, int Index, uint32_t InfoType, uint32_t ListType>
class ComponentHandlerT : public MediaComponentT<Interface, Handler, Index, InfoType, ListType> {
 public:
  using MediaComponentT<Interface, Handler, Index, InfoType, ListType>::MediaComponentT;

  long setCurrentComponent(TesselComponent const* component) override;
  long getCurrentComponent(TesselComponent* out) const override;
  long getComponentList(TesselComponent* out, unsigned int capacity,
                        unsigned int* count) const override;
  long getDefaultComponent(TesselComponent* out) const override;
  // The handler's output on or off.
  long startObserving() override { return needsDisplay(true); }
  long stopObserving() override { return needsDisplay(false); }

 protected:
  virtual long needsDisplay(bool show);
  void componentsChanged(Handler*) override { this->postList(0, false); }
};

// Captions and superimposed text: the handler's default is made current at every list.
template <class Interface, class Handler, int Index, uint32_t InfoType, uint32_t ListType>
class CaptionT : public MediaComponentT<Interface, Handler, Index, InfoType, ListType> {
 public:
  using MediaComponentT<Interface, Handler, Index, InfoType, ListType>::MediaComponentT;

  long getLanguageInfo(TesselCaptionLanguage* entries, unsigned char* count) override;
  long setNeedsDisplay(bool show) override;
  long setCurrentLanguageByIndex(unsigned char index) override;

 protected:
  void componentsChanged(Handler* handler) override;
};

}  // namespace zeph::layer

class CTesselAudio : public zeph::layer::ComponentHandlerT<ITesselAudio, ICoreAudioPesHandler, 19,
                                                           TesselNotificationType_AudioChannelInfo,
                                                           TesselNotificationType_AudioComponents> {
 public:
  using ComponentHandlerT::ComponentHandlerT;
  long getAudioChannelInfo(TesselAudioChannelInfo* out) override;
  long setDualMono(TesselDualMonoMode mode) override;
};

class CTesselVideo : public zeph::layer::ComponentHandlerT<ITesselVideo, ICoreVideoPesHandler, 20,
                                                           TesselNotificationType_VideoPictureInfo,
                                                           TesselNotificationType_VideoComponents> {
 public:
  using ComponentHandlerT::ComponentHandlerT;
  long getVideoPictureInfo(CTesselVideoPictureInfo* out) override;

 protected:
  long needsDisplay(bool show) override;
};

class CTesselSubtitle : public zeph::layer::CaptionT<ITesselSubtitle, ICoreCaptionPesHandler, 21,
                                                     TesselNotificationType_SubtitleLanguage,
                                                     TesselNotificationType_SubtitleComponents> {
 public:
  using CaptionT::CaptionT;
};

class CTesselTextSuper : public zeph::layer::CaptionT<ITesselTextSuper, ICoreCaptionPesHandler, 22,
                                                      TesselNotificationType_TextSuperLanguage,
                                                      TesselNotificationType_TextSuperComponents> {
 public:
  using CaptionT::CaptionT;
};
