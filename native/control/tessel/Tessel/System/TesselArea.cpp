/*
 * Looks up the wide area of a narrow area code in a table that starts at code 10, after a range
 * check.
 */
#include "native/control/tessel/Tessel/System/TesselArea.h"

namespace {

// Wide area by narrow area code, from code 10 on.
constexpr int8_t kWideAreas[] = {
    4, 4, 4, 4, 4, 4, 4,           // 10-16
    0, 0, 0, 0, 0, 0,              // 17-22
    1, 1, 1, 1, 1, 1, 1,           // 23-29
    0, 0, 0,                       // 30-32
    3,                             // 33
    0, 0, 0, 0,                    // 34-37
    3, 3,                          // 38-39
    2, 2, 2, 2, 2, 2,              // 40-45
    0,                             // 46
    5,                             // 47
    6, 6,                          // 48-49
    0, 0,                          // 50-51
    5,                             // 52
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 53-62
};
// Ties the table to the code range: 62 - 10 + 1 = 53 one-byte entries, or the build fails.
static_assert(sizeof kWideAreas == eAreaCode_LastNarrow - eAreaCode_FirstNarrow + 1);

}  // namespace

int32_t wideAreaContainingNarrowArea(eAreaCode code) {
  // Code 33 reads entry 23, which holds 3; codes 9 and 63 fall outside.
  if (code < eAreaCode_FirstNarrow || code > eAreaCode_LastNarrow) return eAreaCode_None;
  return kWideAreas[code - eAreaCode_FirstNarrow];
}
