// The software video decoding stage: full-segment MPEG-2 (full width, half height, display
// order) and one-segment H.264 baseline. Each decoded picture becomes a sample in a texture
// layout that an output thread hands to the player's frame callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "native/stream/src/VideoDecoder/common/Mpeg2BufferManager.h"
#include "native/stream/src/VideoDecoder/common/Mpeg2DecodeHelper.h"
#include "native/stream/src/VideoDecoder/common/VideoDecoder.h"
#include "native/stream/src/VideoDecoder/kvl_h264bdec/kvl_h264bdec.h"
#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/MPVdecoder/MVD.h"

namespace video_result {
constexpr uint32_t kNoDecoder = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeWrongState);
constexpr uint32_t kNoMemory = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeOutOfMemory);
}  // namespace video_result

// Decode runs on the caller's thread while delivery runs behind it on the output thread, so a
// successful return doesn't mean the picture has been handed over. Control calls, even a second
// Init, may arrive from another thread during feeding. Init also works again after Terminate.
class VideoDecoderKorvelCpu : public VideoDecoder {
 public:
  struct Mpeg2VideoPictureParam {
    uint32_t width = 0, height = 0, display_width = 0, display_height = 0, aspect_flag = 0,
             frame_rate_code = 0;
  };
  // The nine rows let MPEG-2 frame_rate_code values 1 to 8 index directly, with row 0 for the
  // forbidden code. The field has four bits, so it must be bounded before indexing.
  static const int32_t kFrameRateTable[9][2];

  static constexpr uint32_t kMpeg2UnitSize = 0x200000;
  static constexpr uint32_t kH264MaxPictureBytes = 115200;  // 320 x 240, planar 4:2:0
  static constexpr uint32_t kH264TextureStride = 512;
  // Gives 512 rows of 512 bytes, shared by luma and chroma. A 320x240 picture takes 240 + 120 rows
  // and fits; 96x640 is only 92160 bytes but needs 960 rows, so the byte limit alone is not
  // enough.
  static constexpr uint32_t kH264TextureBytes = 0x40000;
  static constexpr unsigned long kPictureBuffers = 8;

  VideoDecoderKorvelCpu();
  ~VideoDecoderKorvelCpu() override;
  VideoDecoderKorvelCpu(const VideoDecoderKorvelCpu&) = delete;
  VideoDecoderKorvelCpu& operator=(const VideoDecoderKorvelCpu&) = delete;

  uint32_t Init(VideoDecoderInitInfo* info) override;
  uint32_t Terminate() override;
  uint32_t Decode(IMediaSample* sample, bool last) override;
  uint32_t CancelDecode() override;
  uint32_t RestartDecode() override;
  uint32_t SkipDecode() override { return video_result::kOk; }
  uint32_t ResetDecode() override { return video_result::kOk; }
  uint32_t IncrementSurfaceRefCount(void*) override { return video_result::kOk; }
  uint32_t DecrementSurfaceRefCount(void*) override { return video_result::kOk; }
  // Moves one step and stops at 0 and 2. For MPEG-2, level 1 drops B pictures and level 2 drops P
  // pictures too.
  void ChangeDecodeSkipLevel(bool raise) override;
  uint32_t SetPlayerOrder(bool order) override;
  void SetRecordState(bool on) override;

  int32_t skipLevel();

 private:
  uint32_t DecodeMPEG2(IMediaSample* sample);
  // An access unit closes only when the next one begins, so 45 fed pictures yield 44.
  uint32_t DecodeH264(IMediaSample* sample);
  uint32_t FeedH264(IMediaSample* sample);
  uint32_t DecodeH264Core();
  bool SkipMpeg2Picture(const PictureHeader& picture, const GopHeader& gop);
  bool SetMpeg2VideoPictureParam(const SequenceHeader& sequence, const SequenceExtension& extension,
                                 const SequenceDisplayExtension& display);
  uint32_t ConfigMpeg2VideoDecoder();
  uint32_t DecodeMpeg2Picture(const uint8_t* picture, uint32_t length);
  uint32_t EmitH264Picture(const KvH264BDecPictureInfo& info, int64_t time);
  uint32_t AllocatePictureBuffer(unsigned long count, unsigned long size, unsigned long alignment);
  uint32_t FreePictureBuffer();
  void ClearH264Queue();
  void Append(IMediaSample* sample);
  void OutputLoop();
  void StopOutput();
  void ReleaseCodecs();

  // MPEG-2
  MVD_HANDLE mpeg2_ = nullptr;
  std::unique_ptr<Mpeg2BufferManager, int (*)(Mpeg2BufferManager*)> splitter_{
      nullptr, &Mpeg2BufferManager::DestroyInstance};
  std::unique_ptr<TimeStampManager> time_table_;
  Mpeg2VideoPictureParam param_;
  bool configured_ = false;
  bool half_width_ = false;
  int64_t current_time_ = 0;
  // Kept apart from the time because 0 is itself a possible timestamp.
  bool current_valid_ = false;
  int64_t saved_time_ = 0;
  bool saved_valid_ = false;
  bool saved_ = false;
  // Limits a recording to one thumbnail. A new path alone gives no second one; recording must stop
  // and start again.
  bool thumbnail_taken_ = false;

  // H.264 baseline
  KvlH264BDecHandler h264_ = nullptr;
  std::unique_ptr<uint8_t[]> scratch_;  // 16-byte aligned use from its first aligned address
  // Points into scratch_, so it must never be freed and goes stale when scratch_ is replaced.
  uint8_t* scratch_aligned_ = nullptr;
  int64_t last_output_time_ = 0;
  int32_t last_cpb_removal_delay_ = 0;
  // Starting at 1 (16:9), a first 320x180 picture raises no event, while 320x240 raises one with
  // value 0.
  int32_t reported_aspect_ = 1;
  bool waiting_for_idr_ = true;

  // Output
  IMediaAllocator* allocator_ = nullptr;  // counted reference, released in Terminate
  bool committed_ = false;
  unsigned long committed_count_ = 0, committed_size_ = 0, committed_alignment_ = 0;
  std::deque<IMediaSample*> output_;  // each holds a reference
  std::mutex output_mutex_;
  std::condition_variable output_cond_;
  // Must be joined before destruction, as destroying a joinable std::thread ends the process.
  std::thread output_thread_;
  int output_state_ = 2;  // under output_mutex_: 0 running, 2 stopped

  // Init can replace this while pictures wait in the queue; those go to the new callback, and at
  // most the one already in hand reaches the old.
  VideoDecoderFrameCallback frame_callback_ = nullptr;  // under output_mutex_
  void* frame_context_ = nullptr;
  VideoDecoderEventCallback event_callback_ = nullptr;  // under mutex_
  void* event_context_ = nullptr;

  KvlThreadLib::KvlRecursiveMutex decoder_lock_;
  KvlThreadLib::KvlRecursiveMutex skip_lock_;
  int32_t skip_level_ = 0;
  bool resync_ = true;
  int32_t anchors_ = 0;
  std::atomic<bool> cancel_{false};
  bool player_order_ = true;
  const bool limited_device_;
};
