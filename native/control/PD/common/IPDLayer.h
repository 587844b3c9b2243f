// The platform-device layer the engine is handed: it gives one object of each kind, with a
// reference added, or 0xC0010002 when it has none (the out-parameter is then left as it was).
#pragma once

#include <cstdint>

#include "native/control/PD/common/IPDDecoder.h"
#include "native/control/PD/common/IPDOutControl.h"
#include "native/control/PD/common/IPDSectionDemuxer.h"
#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/PD/common/IPDTuner.h"
#include "native/control/PD/common/IPDUnknown.h"
#include "native/control/tessel/Core/TesselTypes.h"

class IPDLayer : public IPDUnknown {
 public:
  virtual uint32_t queryIPDStreamer(IPDStreamer** out) = 0;
  virtual uint32_t queryIPDRecorder(IPDRecorder** out) = 0;
  // The media type chooses nothing: there is one video and one audio decoder.
  virtual uint32_t queryIPDVideoDecoder(TesselMediaType type, IPDVideoDecoder** out) = 0;
  virtual uint32_t queryIPDAudioDecoder(TesselMediaType type, IPDAudioDecoder** out) = 0;
  virtual uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) = 0;
  virtual uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) = 0;
  virtual uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) = 0;
  virtual uint32_t queryIPDTuner(IPDTuner** out) = 0;
  virtual uint32_t queryIPDVideoOutControl(IPDVideoOutControl** out) = 0;
  virtual uint32_t queryIPDAudioOutControl(IPDAudioOutControl** out) = 0;
  virtual uint32_t queryIPDMpegOutControl(IPDMpegOutControl** out) = 0;
};
