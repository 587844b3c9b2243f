// How often, and for how long at most, the main thread has waited on a receiver request since
// the last reset: the user interface hands those requests to the control facade's queue, so both
// stay 0 while it works as it should. Read by drivers that watch the main thread.
#pragma once

#include <cstdint>

namespace zeph::app {

struct MainThreadWaits {
  uint64_t count = 0;
  double longestMs = 0;
};

MainThreadWaits mainThreadWaits();
void resetMainThreadWaits();

}  // namespace zeph::app
