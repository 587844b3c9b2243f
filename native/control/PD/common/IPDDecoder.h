// The four decoders the engine points at elementary streams, and their observers.
#pragma once

#include <cstdint>

#include "native/control/PD/common/IPDUnknown.h"
#include "native/control/tessel/Core/TesselTypes.h"

// Declares no callback of its own; the virtual destructor lets an implementation be deleted
// through this type.
class IPDVideoDecoderObserver {
 public:
  virtual ~IPDVideoDecoderObserver() {}
};
class IPDAudioDecoderObserver {
 public:
  virtual ~IPDAudioDecoderObserver() {}
};
class IPDCaptionDecoderObserver {
 public:
  virtual ~IPDCaptionDecoderObserver() {}
};

class IPDDecoder : public IPDUnknown {
 public:
  // 0xFFFF stops the decoder.
  virtual uint32_t setPid(unsigned short pid) = 0;
};

class IPDVideoDecoder : public IPDDecoder {
 public:
  virtual uint32_t addObserver(IPDVideoDecoderObserver* observer) = 0;
};

class IPDAudioDecoder : public IPDDecoder {
 public:
  // CPDAudioDecoder accepts the mode and returns 0 without forwarding it.
  virtual uint32_t setDualMono(TesselDualMonoMode mode) = 0;
  virtual uint32_t addObserver(IPDAudioDecoderObserver* observer) = 0;
};

// Common to subtitles and superimposed text, so the engine can drive both through the same calls.
class IPDCaptionDecoder : public IPDDecoder {
 public:
  virtual uint32_t setLanguage(unsigned char language) = 0;
  virtual uint32_t setNeedsDisplay(bool show) = 0;
  virtual uint32_t addObserver(IPDCaptionDecoderObserver* observer) = 0;
};

// Adds nothing to its base, yet a distinct type keeps a subtitle decoder from being passed where a
// text-super decoder is expected, as in the layer's two query methods.
class IPDSubtitleDecoder : public IPDCaptionDecoder {};
class IPDTextSuperDecoder : public IPDCaptionDecoder {};
