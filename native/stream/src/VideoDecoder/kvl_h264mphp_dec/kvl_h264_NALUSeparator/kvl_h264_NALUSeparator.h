// Annex B byte stream to NAL units: cuts at start codes, removes emulation
// prevention bytes and queues the units for the decoder.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t KvlH264NALUSeparatorStat;
enum {
  KVL_H264_NALU_SEPARATOR_OK = 0,
  KVL_H264_NALU_SEPARATOR_ALREADY_LOCKED = 2,
  KVL_H264_NALU_SEPARATOR_NO_UNIT = 3,
  KVL_H264_NALU_SEPARATOR_NOT_LOCKED = 4,
  KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT = 6,
  KVL_H264_NALU_SEPARATOR_NO_MEMORY = 7,
};

typedef struct KvlH264NALUSeparatorCell* KvlH264NALUSeparatorHandle;

KvlH264NALUSeparatorStat KvlH264NALUSeparator_CreateHandle(KvlH264NALUSeparatorHandle* handle);
// Older spelling kept for callers that use it.
KvlH264NALUSeparatorStat KvlH264NALUSeparator_CreateHanldle(KvlH264NALUSeparatorHandle* handle);
// Splits bytes into units; count receives the number of units queued.
KvlH264NALUSeparatorStat KvlH264NALUSeparator_Parse(KvlH264NALUSeparatorHandle handle,
                                                    const uint8_t* bytes, uint32_t length,
                                                    uint32_t* count);
// Closes the unit being filled (end of data) and queues it.
KvlH264NALUSeparatorStat KvlH264NALUSeparator_InterruptParse(KvlH264NALUSeparatorHandle handle,
                                                             uint32_t* count);
// Lends the oldest queued unit (header byte first) until Unlock.
KvlH264NALUSeparatorStat KvlH264NALUSeparator_Lock(KvlH264NALUSeparatorHandle handle,
                                                   const uint8_t** bytes, uint32_t* length,
                                                   int32_t* nalUnitType);
KvlH264NALUSeparatorStat KvlH264NALUSeparator_Unlock(KvlH264NALUSeparatorHandle handle);
KvlH264NALUSeparatorStat KvlH264NALUSeparator_Reset(KvlH264NALUSeparatorHandle handle);
void KvlH264NALUSeparator_DestroyHandle(KvlH264NALUSeparatorHandle handle);

}  // extern "C"
