// The platform's section demultiplexer, its filters and the observer that receives sections.
#pragma once

#include <cstdint>

#include "native/control/PD/common/IPDUnknown.h"
#include "native/control/tessel/Core/TesselTypes.h"

// Opaque handle of one section filter; only handed back to the demultiplexer that made it.
class IPDSectionFilter {
 public:
  virtual ~IPDSectionFilter() {}
};

// Receives whole sections (table_id to CRC_32) on the demultiplexer's thread; the bytes are
// valid only during the call. The result is not examined.
class IPDFilterObserver {
 public:
  virtual ~IPDFilterObserver() {}
  virtual uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                          unsigned int length) = 0;
};

class IPDSectionDemuxer : public IPDUnknown {
 public:
  static constexpr unsigned kFilterBytes = 16;

  virtual uint32_t getCrcCheckCapability(bool* capable) = 0;
  // match, mask and mode are 16-byte arrays; the filter starts stopped.
  virtual uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* match,
                                const unsigned char* mask, const unsigned char* mode,
                                TesselSectionType type, IPDSectionFilter** out) = 0;
  virtual uint32_t destroyFilter(IPDSectionFilter* filter) = 0;
  virtual uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool continuous) = 0;
  virtual uint32_t stopFilter(IPDSectionFilter* filter) = 0;
  virtual uint32_t setPcrPid(unsigned short pid) = 0;
  virtual uint32_t getSectionTimeout(unsigned int& ms) = 0;
};
