/* Segment judgment: proposes, with hysteresis on the average C/N of the last 25 readings,
 * whether full-segment or one-segment reception should be shown. Codes: 1 full segment only,
 * 2 full segment shown with one segment behind, 3 one segment shown with full segment behind,
 * 4 one segment only. */
#ifndef KVSEGMENTCHANGE_H
#define KVSEGMENTCHANGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVSC_HISTORY 25

typedef struct KVSC_History {
  int32_t index;
  uint64_t cn[KVSC_HISTORY];
  uint64_t errorRate[KVSC_HISTORY];
  uint64_t errors[KVSC_HISTORY];
  uint32_t firstFrame[KVSC_HISTORY];
} KVSC_History;

/* Writes the judgment interval (200 ms) and gives a cleared history; null without memory. */
KVSC_History* KVSC_initSegmentChangeJudgment(uint64_t* interval_ms);
uint32_t KVSC_segmentChangeJudgment(KVSC_History* handle, uint64_t cn, uint64_t error_rate,
                                    uint64_t errors, uint32_t first_frame, uint64_t elapsed_ms,
                                    uint32_t code);
uint32_t KVSC_segmentChangeJudgmentEx(KVSC_History* handle, uint64_t cn, uint64_t error_rate,
                                      uint64_t errors, uint32_t fullseg_first_frame,
                                      uint32_t oneseg_first_frame, uint64_t elapsed_ms,
                                      uint32_t code);
void KVSC_finSegmentChangeJudgment(KVSC_History* handle);
/* Integer average of all 25 slots, unwritten ones counting as 0; 0 for null. */
uint64_t getCnAve(const KVSC_History* handle);

#ifdef __cplusplus
}
#endif

#endif
