// Time-stamp pass-through between the packet layer and the samples (PTS and PCR).
#pragma once

#include <cstdint>
#include <limits>

#include "native/stream/src/Stream/StreamResult.h"

namespace isdb_demuxer {

class TimeStampManager {
 public:
  void Initialize() {
    first_ = std::numeric_limits<int64_t>::min();
    second_ = 0;
  }
  uint32_t CalcPcr(uint64_t in, uint64_t* out) const { return Pass(in, out); }
  uint32_t CalcPts(uint64_t in, uint64_t* out) const { return Pass(in, out); }

 private:
  static uint32_t Pass(uint64_t in, uint64_t* out) {
    if (!out) return demux_result::kBadArgument;
    *out = in;
    return demux_result::kOk;
  }
  int64_t first_ = std::numeric_limits<int64_t>::min();
  int64_t second_ = 0;
};

}  // namespace isdb_demuxer
