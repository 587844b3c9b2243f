// The wide broadcast area of a terrestrial narrow area.
#pragma once

#include <cstdint>

#include "native/control/tessel/Tessel/CTesselChannel.h"

// 0 to 6 for a narrow area code (10 to 62); 63 for any other code.
int32_t wideAreaContainingNarrowArea(eAreaCode code);
