// Broadcast seconds between TOTs, for countdowns that run on the broadcast's clock.
#pragma once

#include <cstdint>

namespace zeph::layer {

class TotClock {
 public:
  // Seconds of broadcast time since the previous TOT (taking a day off when the time of day
  // went back); -1 for the first TOT since reset and for a time that is not valid BCD.
  int32_t step(const unsigned char jst[5]);
  void reset() { has_ = false; }

 private:
  bool has_ = false;
  int32_t seconds_ = 0;  // time of day of the previous TOT
};

}  // namespace zeph::layer
