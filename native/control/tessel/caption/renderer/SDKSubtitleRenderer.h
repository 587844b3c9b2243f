// The screen-model renderer: renderer callbacks that write a SubtitleField and hand it to the
// application's drawable at every draw.
#pragma once

#include "native/control/tessel/caption/field/SubtitleField.h"
#include "native/control/tessel/caption/renderer/SubtitleRendererInterface.h"

struct SDKSubtitleRendererClass {
  SubtitleDrawableInterface* drawable = nullptr;
  SubtitleField* field = nullptr;
  SubtitleRendererInterface* record = nullptr;
};

SDKSubtitleRendererClass* SDKSubtitleRendererClass_create(SubtitleDrawableInterface* drawable);
SubtitleRendererInterface* SDKSubtitleRendererClass_getSubtitleRendererInterface(
    SDKSubtitleRendererClass* renderer);
void SDKSubtitleRendererClass_destroy(SDKSubtitleRendererClass* renderer);
const char* SDKSubtitleRendererClass_getName();
