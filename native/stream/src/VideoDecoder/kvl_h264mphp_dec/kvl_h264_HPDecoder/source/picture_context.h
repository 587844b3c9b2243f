// The picture side of a decoder context: picture and image pools, the DPB, the
// output list with its unpaired-field buffer, the picture-buffer and
// DecodeParam pools, the four mutexes, and the seam through which finished
// pictures go to decoding.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/mbuffer.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/output_list.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/thread_manager.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/workspace.h"

namespace kvl_h264hp {

// What the picture side asks of the rest of the decoder. The defaults serve a
// decoder without workers.
class PictureDriver {
 public:
  virtual ~PictureDriver() = default;
  // Hands a picture to decoding: 0, or a negative code that the caller raises.
  // Default: no decoding yet; the picture gets its image memory and is
  // completed as a reconstructed picture at once (FinishPictureAtOnce).
  virtual int32_t StartDecode(DecoderContext& ctx, StorablePicture* picture);
  // MVC values of a picture made up here (gap frames) for the NAL unit type.
  // Default: no MVC header (inter_view_flag 1, the rest 0).
  virtual void SetMvcInfo(DecoderContext& ctx, StorablePicture* picture, int32_t nal_unit_type);
  // View order index of view_id, -1 when not listed. Default: position in the
  // active subset SPS's view list, searched from the end; 0 without one.
  virtual int32_t GetVOIdx(DecoderContext& ctx, int32_t view_id);
  // 1 when the picture belongs to the base view.
  virtual int32_t IsBaseView(DecoderContext& ctx, const StorablePicture* picture);
};

struct PictureContext {
  KvlMutex referenceCountMutex;
  KvlMutex reconstructedStateMutex;
  KvlMutex pictureStateMutex;
  KvlMutex workspaceMutex;

  std::unique_ptr<PictureManager> pictureManager;
  std::unique_ptr<ImageBufferManager> imageManager;
  DpbRecord dpb;
  OutputList outputList;
  FrameSlot outBuffer;  // the unpaired-field buffer of direct output
  std::unique_ptr<PictureBufferPool> pictureBuffers;
  std::unique_ptr<DecodeParamPool> decodeParams;
  // The idle pool of the context this one replaced (at a clear); taken over by the first
  // EnsureDecodeParams when it asks for the same size, dropped otherwise.
  std::unique_ptr<DecodeParamPool> spareDecodeParams;

  // Worker count N; pools are sized from it (N + 5 picture buffers, N + 4 DecodeParams).
  int32_t numWorkers = 1;
  // The handle's worker status: a worker that could not be woken or wait
  // (-1000), a dummy field the output stage could not reference (-3). The
  // interface reads and clears it on its own thread, so it is atomic.
  std::atomic<int32_t> workerStatus{0};
  // The handle's worker error as a task leaves it (-1 no DecodeParam or no
  // image memory, -3 a slice that could not be decoded, -10000 a failed task).
  std::atomic<int32_t> workerError{0};
  // The workers; none in a context that decodes on the parsing thread.
  std::unique_ptr<ThreadManager> pool;

  // Marking of the picture that will be stored next, moved from its slice at
  // picture start.
  int32_t adaptive_ref_pic_marking_mode_flag = 0;
  std::vector<MmcoCommand> mmco;

  PictureDriver* driver = &defaultDriver;
  static inline PictureDriver defaultDriver;

  PictureContext() = default;
  PictureContext(const PictureContext&) = delete;
  PictureContext& operator=(const PictureContext&) = delete;
  ~PictureContext();
};

// The picture side of ctx, made on first use; raises -1 without memory.
PictureContext& Pics(DecoderContext& ctx);

// Starts N workers that decode the context's pictures from now on: 0, -1
// without memory, or the status of a worker that could not start (the pool
// stays, with the workers that did).
int32_t StartPictureWorkers(DecoderContext& ctx, uint32_t workers);
// Waits for the pictures in flight and stops the workers (the context may go then).
void StopPictureWorkers(DecoderContext& ctx);
// Waits until no picture is in flight: 1, or 0 when a wait failed (also
// without workers: 1).
int32_t WaitPicturesInFlight(DecoderContext& ctx);

// Completes a picture as the end of its reconstruct task does, without decoding
// anything: image memory (a missing image marks it skipped and broken),
// reconstructed flags, the pair's frame for a second field, the references taken
// at creation dropped, picture buffer and DecodeParam back to their pools.
void FinishPictureAtOnce(DecoderContext& ctx, StorablePicture* picture);

// (Re)makes the picture pools and image memory for a frame size, keeping them
// when the size is unchanged; raises -1 without memory.
void EnsurePictureMemory(DecoderContext& ctx, int32_t widthInMbs, int32_t heightInMbs);

// Takes the picture buffer of a new picture (picture-buffer pool made on first
// use); raises -1 without memory.
PictureBuffer* TakePictureBuffer(DecoderContext& ctx);
// Keeps the DecodeParam pool at least as large as the picture; raises -1.
void EnsureDecodeParams(DecoderContext& ctx, int32_t widthInMbs, int32_t heightInMbs);
// The DecodeParam pool of a context whose workers have stopped, every record marked free;
// null when it has none.
std::unique_ptr<DecodeParamPool> TakeIdleDecodeParams(DecoderContext& ctx);

// Reference lists of the current slice (ctx.slice) into refs: picture numbers,
// initial lists (a null entry within a list's size raises -3), modification of
// list 0 and, for B slices, list 1 (entry num_ref_idx_active - 1 must exist, else
// -3), and the MBAFF field lists. refs.isLongTerm is filled too.
void BuildSliceRefLists(DecoderContext& ctx, StorablePicture* current, RefListSet& refs);

// The DPB side of parameter-set activation; ClosePictureInProgress stays with
// the NAL dispatch (derive from this class and override it).
class PictureSideHooks : public PictureHooks {
 public:
  void FlushDpb(DecoderContext& ctx) override;
  void InitDpb(DecoderContext& ctx, const SpsRecord& sps) override;
  void ResetDpbSize(DecoderContext& ctx, const SpsRecord& sps) override;
  void DiscardDpb(DecoderContext& ctx) override;
  void EnsurePictureMemory(DecoderContext& ctx, int32_t widthInMbs, int32_t heightInMbs) override;
};

}  // namespace kvl_h264hp
