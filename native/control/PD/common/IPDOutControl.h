// Output controls: display permissions of audio and video, and the MPEG outputs.
#pragma once

#include <cstdint>

#include "native/control/PD/common/IPDUnknown.h"

// The enumerator values serve as bit numbers in CPDVideoOutController's mask, so they must stay
// distinct and below 32: CONTROL_PARENTAL, 2, owns the bit of value 4.
class IPDVideoOutControl : public IPDUnknown {
 public:
  // 0 the component handlers' display switch, 2 the service's parental control.
  enum eControlType { CONTROL_COMPONENT = 0, CONTROL_1 = 1, CONTROL_PARENTAL = 2 };
  virtual uint32_t setAnalogVideoOut(bool on, unsigned char mode, bool wide,
                                     unsigned short lines) = 0;
  virtual uint32_t setDigitalVideoOut(bool on, unsigned char mode) = 0;
  virtual uint32_t setNeedsDisplay(eControlType type, bool show) = 0;
};

class IPDAudioOutControl : public IPDUnknown {
 public:
  // Numbered like the video enumeration but a separate type; the audio permissions are kept in a
  // mask of their own.
  enum eControlType { CONTROL_COMPONENT = 0, CONTROL_1 = 1, CONTROL_PARENTAL = 2 };
  virtual uint32_t setIEC60958(bool on, unsigned char mode) = 0;
  virtual uint32_t setScms(bool on, unsigned char mode) = 0;
  virtual uint32_t setNeedsDisplay(eControlType type, bool show) = 0;
};

// CPDMpegOutControl answers both calls with kNotFound and ignores the arguments.
class IPDMpegOutControl : public IPDUnknown {
 public:
  virtual uint32_t setMpegTsSerialOut(bool on, unsigned char mode) = 0;
  virtual uint32_t setMpegIpOut(bool on, unsigned char mode) = 0;
};
