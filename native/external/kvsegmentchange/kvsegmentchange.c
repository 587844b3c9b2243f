/*
 * Keeps the last 25 readings in a ring and steps a display code between 1 and 4 by their average
 * C/N. Each judgment stores its reading first, so the average already includes it. Only the C/N,
 * the elapsed time and the present code decide; the other values are just stored.
 */
#include "kvsegmentchange.h"

#include <stdlib.h>

KVSC_History* KVSC_initSegmentChangeJudgment(uint64_t* interval_ms) {
  if (interval_ms) *interval_ms = 200;
  return (KVSC_History*)calloc(1, sizeof(KVSC_History));
}

uint64_t getCnAve(const KVSC_History* handle) {
  uint64_t sum = 0;
  int i;
  if (!handle) return 0;
  for (i = 0; i < KVSC_HISTORY; ++i) sum += handle->cn[i];
  return sum / KVSC_HISTORY;
}

uint32_t KVSC_segmentChangeJudgment(KVSC_History* handle, uint64_t cn, uint64_t error_rate,
                                    uint64_t errors, uint32_t first_frame, uint64_t elapsed_ms,
                                    uint32_t code) {
  uint64_t a;
  if (handle) {
    /* A cleared history has index 0, so the first reading goes to slot 1 and slot 0 is filled
       after slot 24. */
    int32_t i = (handle->index + 1) % KVSC_HISTORY;
    if (i < 0) i = 0;
    handle->index = i;
    handle->cn[i] = cn;
    handle->errorRate[i] = error_rate;
    handle->errors[i] = errors;
    handle->firstFrame[i] = first_frame;
  }
  a = getCnAve(handle);
  switch (code) {
    case 1:
      if (elapsed_ms < 5000) return 1;
      return a < 20 ? 2 : 1;
    case 2:
      /* The step down needs 5000 ms and is tested before the 10000 ms hold. At 10000 ms an average
         of 19 gives 3, 22 keeps 2 and 23 gives 1. */
      if (elapsed_ms >= 5000 && a < 20) return 3;
      if (elapsed_ms < 10000) return 2;
      return a < 23 ? 2 : 1;
    case 3:
      if (elapsed_ms >= 5000 && a <= 16) return 4;
      if (elapsed_ms < 10000) return 3;
      return a < 20 ? 3 : 2;
    case 4:
      if (elapsed_ms < 10000) return 4;
      return a < 20 ? 4 : 3;
    default:
      return 1;
  }
}

uint32_t KVSC_segmentChangeJudgmentEx(KVSC_History* handle, uint64_t cn, uint64_t error_rate,
                                      uint64_t errors, uint32_t fullseg_first_frame,
                                      uint32_t oneseg_first_frame, uint64_t elapsed_ms,
                                      uint32_t code) {
  (void)oneseg_first_frame;
  return KVSC_segmentChangeJudgment(handle, cn, error_rate, errors, fullseg_first_frame, elapsed_ms,
                                    code);
}

void KVSC_finSegmentChangeJudgment(KVSC_History* handle) { free(handle); }
