// NAL dispatch of the high-profile decoder on the caller's thread: one NAL unit
// at a time, by nal_unit_type; slices are parsed up to their reference lists
// and collected into pictures, finished pictures go to the DPB and to decoding;
// errors abandon the picture in parsing and the next unit starts afresh.
#pragma once

#include <cstdint>
#include <memory>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/nalucommon.h"

namespace kvl_h264hp {

// Internal statuses of the dispatch.
constexpr int32_t kStatusNewPicture = 1;
constexpr int32_t kStatusSliceAdded = 2;
constexpr int32_t kStatusNoMemory = -2;
constexpr int32_t kStatusPartitioning = -4;
constexpr int32_t kStatusUnusableSet = -8;
constexpr int32_t kStatusDamaged = -10;
constexpr int32_t kStatusWorkerFour = -12;
constexpr int32_t kStatusOther = -1000;

// What the dispatch keeps of a decoder handle: its context and what the handle
// reports after each unit.
struct DispatchHandle {
  std::unique_ptr<DecoderContext> context;
  int32_t workerStatus = 0;  // failure to start, wake or stop a worker
  int32_t workerError = 0;   // error a worker task left for this thread
  int32_t dead = 0;          // out of memory: the handle is unusable

  DispatchHandle();
  ~DispatchHandle();
  // The first steps of the destructor: the picture in parsing is dropped and the workers
  // stop after the pictures in flight. Safe to call more than once.
  void Retire();
  DispatchHandle(const DispatchHandle&) = delete;
  DispatchHandle& operator=(const DispatchHandle&) = delete;
};

// One NAL unit (header byte first, emulation prevention removed): the internal
// status goes to *status; returns the worker status, which is cleared once
// reported (not when the unit cannot be converted).
int32_t ProcessNALU(DispatchHandle& handle, const uint8_t* bytes, uint32_t length, int32_t* status);
int32_t DecodeNalu(DispatchHandle& handle, NalUnitRecord& nal, const uint8_t* bytes,
                   uint32_t length);
// 1 new picture, 2 added to the current one, -8 unusable parameter sets; errors
// raise to the recovery point of DecodeNalu.
int32_t ProcessSlice(DispatchHandle& handle, DecoderContext& ctx, NalUnitRecord& nal,
                     const uint8_t* bytes, uint32_t length);
// End of stream: the picture in parsing is finished, the DPB flushed and every
// listed picture released for output.
int32_t EndOfStream(DispatchHandle& handle);
int32_t ProcessEOS(DispatchHandle& handle, int32_t* status);
// What the workers left since the last unit: the worker error folded into
// *status (0 when none) and the worker status, returned and cleared.
int32_t TakeWorkerReports(DispatchHandle& handle, int32_t* status);

// Ends the current picture: MVC values, storing in the DPB; it stops being current.
void ProcessDecodePicture(DecoderContext& ctx, int32_t fromSlice);
// Ends the current picture, if any, and hands it to decoding.
void FinishCurrentPicture(DecoderContext& ctx, int32_t fromSlice);
// Drops the picture in parsing and gives its slice buffers back.
void CancelDecode(DecoderContext& ctx, StorablePicture* picture);
// Gives the slice NAL buffers of a picture back to their pool.
void ReturnPictureSlices(DecoderContext& ctx, StorablePicture* picture);

// Makes the context's dispatch parts (hooks, driver, slice NAL pool); raises -1.
void InitDispatch(DecoderContext& ctx);

}  // namespace kvl_h264hp
