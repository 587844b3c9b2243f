// Device-side records and values that the receiver hands to the stream-layer clients.
#pragma once

#include <cstdint>

#include "native/stream/src/Stream/StreamInterfaces.h"

typedef KvRect RectPoint;  // 16 bytes, passed on unchanged

// Which picture surface a rectangle is for.
typedef uint32_t SurfaceType;
enum : uint32_t {
  SURFACE_TYPE_VIDEO = 1,
  SURFACE_TYPE_FULLSEG_CAPTION = 2,
  SURFACE_TYPE_FULLSEG_SUPERIMPOSE = 3,
  SURFACE_TYPE_VIDEO_2 = 5,
  SURFACE_TYPE_ONESEG_CAPTION = 6,
};
typedef uint32_t CaptionLayout;      // full segment 0-2; one segment 4 gives layout 1
typedef uint32_t DualMonoType;       // 1 main, 2 sub, 3 both
typedef uint32_t RDefs_CaptionType;  // 0 captions, anything else superimpose
typedef uint32_t FontType;           // only 0

struct RDefs_CaptionInfo {
  uint8_t languages[8];
  uint8_t count;
  int32_t current;  // -1 when none is current
};

// 0 audio, 1 video, 2 captions, 3 superimpose.
typedef uint32_t PidType;
enum : uint32_t {
  PID_TYPE_AUDIO = 0,
  PID_TYPE_VIDEO = 1,
  PID_TYPE_SUBTITLE = 2,
  PID_TYPE_TEXTSUPER = 3
};

typedef AVPlayerSeekReferencePosition SeekReferencePosition;
typedef uint32_t TunningType;  // stored only

// The tuner's reading, copied as it comes.
struct TunerSignalLevel {
  int32_t rawLevel;          // the stick's signal level figure; 127 when not available
  uint32_t bitErrorRate;     // layer B
  uint32_t packetErrorRate;  // layer B
  uint32_t signalLevel;      // 0 to 100
};
static_assert(sizeof(TunerSignalLevel) == 16);

struct LocalTunerChannel {
  uint32_t tunerMode;  // 1 terrestrial and 8 mobile multimedia are accepted
  uint32_t frequency;  // Hz
  uint16_t transportStreamId;
  uint16_t serviceId;
};

typedef uint32_t RDefs_AntennaType;  // 0 to 3
typedef uint32_t RDefs_LNAMode;      // 0 to 2
