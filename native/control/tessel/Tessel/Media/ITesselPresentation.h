// What the playing service shows: output of audio and video, and one object per kind of
// content (audio, video, captions, superimposed text, data broadcast).
#pragma once

#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/CoreArib/PesHandler/CPESComponent.h"

class ITesselBrowser;

// Base of the audio and video components: the elementary-stream components of one kind.
class ITesselComponentHandler : public ITesselUnknown {
 public:
  virtual long setCurrentComponent(TesselComponent const* component) = 0;
  virtual long getCurrentComponent(TesselComponent* out) const = 0;
  // 0xC0040009 and nothing written when the list holds more than `capacity` components.
  virtual long getComponentList(TesselComponent* out, unsigned int capacity,
                                unsigned int* count) const = 0;
  virtual long getDefaultComponent(TesselComponent* out) const = 0;
};

class ITesselAudio : public ITesselComponentHandler {
 public:
  virtual long getAudioChannelInfo(TesselAudioChannelInfo* out) = 0;
  virtual long setDualMono(TesselDualMonoMode mode) = 0;
};

class ITesselVideo : public ITesselComponentHandler {
 public:
  virtual long getVideoPictureInfo(CTesselVideoPictureInfo* out) = 0;
};

// Base of the caption and superimpose components.
class ITesselCaption : public ITesselUnknown {
 public:
  virtual long getLanguageInfo(TesselCaptionLanguage* entries, unsigned char* count) = 0;
  virtual long setNeedsDisplay(bool show) = 0;
  virtual long setCurrentLanguageByIndex(unsigned char index) = 0;
};

class ITesselSubtitle : public ITesselCaption {};
class ITesselTextSuper : public ITesselCaption {};

class ITesselPresentation : public ITesselUnknown {
 public:
  virtual long startPresentation() = 0;
  virtual long stopPresentation() = 0;
  // 0xC0040005 when the component does not exist; otherwise a reference the caller releases.
  virtual long queryAudioInterface(ITesselAudio** out) = 0;
  virtual long queryVideoInterface(ITesselVideo** out) = 0;
  virtual long querySubtitleInterface(ITesselSubtitle** out) = 0;
  virtual long queryTextSuperInterface(ITesselTextSuper** out) = 0;
  virtual long queryBrowserInterface(ITesselBrowser** out) = 0;
};
