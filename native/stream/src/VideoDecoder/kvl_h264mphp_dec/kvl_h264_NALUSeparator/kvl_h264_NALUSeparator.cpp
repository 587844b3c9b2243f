/*
 * C functions over a C++ separator: each checks its pointers, forwards to the NALUSeparator owned
 * by the handle and turns the outcome into a status code. Bytes go in through Parse,
 * InterruptParse closes the unit still open, and Lock and Unlock hand out queued units one at a
 * time. A handle outlives its separator: after a failed allocation the pointer may be null, and
 * calls then report a status until a Reset succeeds.
 */
#include "kvl_h264_NALUSeparator.h"

#include <memory>
#include <new>

#include "NALUSeparator.h"

struct KvlH264NALUSeparatorCell {
  // Null only when a reset could not create a new separator.
  std::unique_ptr<NaluSeparator::NALUSeparator> separator;
};

namespace {

// Turns std::bad_alloc into a null result, so callers test a pointer and the exception does not
// leave a C function.
std::unique_ptr<NaluSeparator::NALUSeparator> NewSeparator() {
  try {
    return std::make_unique<NaluSeparator::NALUSeparator>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

KvlH264NALUSeparatorStat KvlH264NALUSeparator_CreateHandle(KvlH264NALUSeparatorHandle* handle) {
  if (!handle) return KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT;
  *handle = nullptr;
  auto cell =
      std::unique_ptr<KvlH264NALUSeparatorCell>(new (std::nothrow) KvlH264NALUSeparatorCell);
  if (!cell) return KVL_H264_NALU_SEPARATOR_NO_MEMORY;
  cell->separator = NewSeparator();
  // Returning here frees the cell through its unique_ptr, and *handle keeps the null stored above.
  if (!cell->separator) return KVL_H264_NALU_SEPARATOR_NO_MEMORY;
  *handle = cell.release();
  return KVL_H264_NALU_SEPARATOR_OK;
}

KvlH264NALUSeparatorStat KvlH264NALUSeparator_CreateHanldle(KvlH264NALUSeparatorHandle* handle) {
  return KvlH264NALUSeparator_CreateHandle(handle);
}

KvlH264NALUSeparatorStat KvlH264NALUSeparator_Parse(KvlH264NALUSeparatorHandle handle,
                                                    const uint8_t* bytes, uint32_t length,
                                                    uint32_t* count) {
  if (!handle || !count) return KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT;
  *count = 0;
  if (!handle->separator) return KVL_H264_NALU_SEPARATOR_NO_MEMORY;
  // Null or empty input means end of data, so an empty chunk in mid-stream would close the unit
  // being filled.
  if (!bytes || length == 0) return KvlH264NALUSeparator_InterruptParse(handle, count);
  try {
    handle->separator->SeparateNALU(bytes, length, count);
  } catch (const std::bad_alloc&) {
    // Whatever was queued is lost; the separator starts afresh.
    *count = 0;
    // The old separator goes first, so its memory is free before the new one is allocated. A lock
    // held by the caller goes with it.
    handle->separator.reset();
    handle->separator = NewSeparator();
    return KVL_H264_NALU_SEPARATOR_NO_MEMORY;
  }
  return KVL_H264_NALU_SEPARATOR_OK;
}

KvlH264NALUSeparatorStat KvlH264NALUSeparator_InterruptParse(KvlH264NALUSeparatorHandle handle,
                                                             uint32_t* count) {
  if (!handle || !count) return KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT;
  *count = 0;
  if (!handle->separator) return KVL_H264_NALU_SEPARATOR_NO_MEMORY;
  handle->separator->InterruptSeparation(count);
  return KVL_H264_NALU_SEPARATOR_OK;
}

// The three outputs are written only on success. The type is the low five bits of the header byte:
// 0x67 gives 7.
KvlH264NALUSeparatorStat KvlH264NALUSeparator_Lock(KvlH264NALUSeparatorHandle handle,
                                                   const uint8_t** bytes, uint32_t* length,
                                                   int32_t* nalUnitType) {
  if (!handle || !bytes || !length || !nalUnitType) return KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT;
  if (!handle->separator) return KVL_H264_NALU_SEPARATOR_NO_UNIT;
  auto& sep = *handle->separator;
  const NaluSeparator::NALUStream* unit = nullptr;
  // LockStream fails both on an empty queue and while a unit is lent; the queue size tells the two
  // apart.
  if (!sep.LockStream(&unit)) {
    return sep.QueueSize() == 0 ? KVL_H264_NALU_SEPARATOR_NO_UNIT
                                : KVL_H264_NALU_SEPARATOR_ALREADY_LOCKED;
  }
  *bytes = unit->data();
  *length = unit->length();
  // An empty unit has no header byte; it reports type 0.
  *nalUnitType = unit->length() > 0 ? (unit->data()[0] & 0x1F) : 0;
  return KVL_H264_NALU_SEPARATOR_OK;
}

KvlH264NALUSeparatorStat KvlH264NALUSeparator_Unlock(KvlH264NALUSeparatorHandle handle) {
  if (!handle) return KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT;
  if (!handle->separator || !handle->separator->UnlockStream())
    return KVL_H264_NALU_SEPARATOR_NOT_LOCKED;
  return KVL_H264_NALU_SEPARATOR_OK;
}

// Drops queued units, the open unit and any lock. On NO_MEMORY the handle stays valid and Reset
// can be tried again.
KvlH264NALUSeparatorStat KvlH264NALUSeparator_Reset(KvlH264NALUSeparatorHandle handle) {
  if (!handle) return KVL_H264_NALU_SEPARATOR_BAD_ARGUMENT;
  handle->separator.reset();
  handle->separator = NewSeparator();
  return handle->separator ? KVL_H264_NALU_SEPARATOR_OK : KVL_H264_NALU_SEPARATOR_NO_MEMORY;
}

void KvlH264NALUSeparator_DestroyHandle(KvlH264NALUSeparatorHandle handle) { delete handle; }

}  // extern "C"
