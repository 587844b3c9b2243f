// Streaming on and off, and the recorder's PID lists.
#pragma once

#include <cstdint>

#include "native/control/PD/common/IPDUnknown.h"

class IPDStreamer : public IPDUnknown {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
};

// CPDRecorder takes the PID lists but answers start and stop with kNotSupported.
class IPDRecorder : public IPDUnknown {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  // count is the number of entries at pids. In CPDRecorder a count of zero succeeds without
  // reaching a client, and pids is then not read.
  virtual uint32_t setVideoPid(unsigned int count, unsigned short* pids) = 0;
  virtual uint32_t setAudioPid(unsigned int count, unsigned short* pids) = 0;
  virtual uint32_t setSubtitlePid(unsigned int count, unsigned short* pids) = 0;
  virtual uint32_t setTextSuperPid(unsigned int count, unsigned short* pids) = 0;
  virtual uint32_t setDsmccPid(unsigned int count, unsigned short* pids) = 0;
};
