// The presentation: owns the audio, video, caption, superimpose and browser components and
// turns the audio and video outputs on and off.
#pragma once

#include <vector>

#include "native/control/tessel/Tessel/Media/ITesselPresentation.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"

class ICoreFactory;
class CUNotificationCenter;
class CTesselAudio;
class CTesselVideo;
class CTesselSubtitle;
class CTesselTextSuper;
class CTesselBrowser;

class CTesselPresentation : public CTesselUnknown, public ITesselPresentation {
 public:
  explicit CTesselPresentation(CTesselStatus* status) : CTesselUnknown(status) {}
  ~CTesselPresentation() override;

  TESSEL_UNKNOWN_FORWARD

  // Makes the four media components (their own failures leave them without a handler) and
  // the browser, whose result is the result; 0xC0040005 when memory ran out.
  long initialize(ICoreFactory* factory, CUNotificationCenter* center);
  // Detaches every component from the core. The components stay allocated until this object
  // goes, so that a core notification still in flight reaches a live object; the layer
  // releases the presentation only once the core is gone.
  long finalize();

  long startPresentation() override;
  long stopPresentation() override;
  long queryAudioInterface(ITesselAudio** out) override;
  long queryVideoInterface(ITesselVideo** out) override;
  long querySubtitleInterface(ITesselSubtitle** out) override;
  long queryTextSuperInterface(ITesselTextSuper** out) override;
  long queryBrowserInterface(ITesselBrowser** out) override;

 private:
  // startObserving (stopObserving) of audio, subtitle, superimpose and video.
  long observe(bool start);

  CTesselAudio* audio_ = nullptr;
  CTesselVideo* video_ = nullptr;
  CTesselSubtitle* subtitle_ = nullptr;
  CTesselTextSuper* text_super_ = nullptr;
  CTesselBrowser* browser_ = nullptr;
  std::vector<CTesselUnknown*> detached_;  // released by the destructor
};
