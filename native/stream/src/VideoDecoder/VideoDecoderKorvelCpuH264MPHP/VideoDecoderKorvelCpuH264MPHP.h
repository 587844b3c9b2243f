// The video stage for H.264 main- and high-profile video: PES payloads go through the NAL
// unit separator into the multi-threaded decoder, and each picture it releases in display
// order is copied into a square texture sample that an output thread hands to the player's
// frame callback. PES times travel through the decoder's reordering by access-unit
// delimiter count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpuH264MPHP/TimestampManager.h"
#include "native/stream/src/VideoDecoder/common/VideoDecoder.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/kvl_h264_HPDecoder.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_NALUSeparator/kvl_h264_NALUSeparator.h"

namespace video_result {
// A NAL unit or SEI message the decoder passed over: success.
constexpr uint32_t kWarning = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOutOfRange);
constexpr uint32_t kEndOfStream =
    MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeEndOfStream);
constexpr uint32_t kDecoderDead = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeOutOfMemory);
}  // namespace video_result

class VideoDecoderKorvelCpuH264MPHP : public VideoDecoder {
 public:
  enum DecodeSkipLevel : int32_t { kSkipNone = 0, kSkipB = 2, kSkipAllButIntra = 3 };
  static constexpr unsigned long kPictureBuffers = 8;

  VideoDecoderKorvelCpuH264MPHP();
  ~VideoDecoderKorvelCpuH264MPHP() override;
  VideoDecoderKorvelCpuH264MPHP(const VideoDecoderKorvelCpuH264MPHP&) = delete;
  VideoDecoderKorvelCpuH264MPHP& operator=(const VideoDecoderKorvelCpuH264MPHP&) = delete;

  uint32_t Init(VideoDecoderInitInfo* info) override;
  uint32_t Terminate() override;
  uint32_t Decode(IMediaSample* sample, bool last) override;
  uint32_t CancelDecode() override;
  uint32_t RestartDecode() override;
  uint32_t SkipDecode() override { return video_result::kOk; }
  uint32_t ResetDecode() override { return video_result::kOk; }
  uint32_t IncrementSurfaceRefCount(void*) override { return video_result::kOk; }
  uint32_t DecrementSurfaceRefCount(void*) override { return video_result::kOk; }
  void ChangeDecodeSkipLevel(bool raise) override;

  DecodeSkipLevel GetSkipLevel();
  void ResetTimestamp();
  uint32_t GetFrameSize(uint32_t* width, uint32_t* height);
  uint32_t GetFrameBufferSize() const { return buffer_size_; }
  bool IsFrameSizeChanged(uint32_t width, uint32_t height) const;
  static bool IsRepeatFirstField(int32_t structure) { return structure == 3 || structure == 4; }

  static uint32_t NALUSeparatorStatToStatus(KvlH264NALUSeparatorStat stat);
  static uint32_t H264DecoderStatToStatus(KvlH264HPDecStat stat);
  static bool IsH264DecoderStatError(KvlH264HPDecStat stat);

 private:
  enum State : int32_t { kNotInitialised = 0, kInitialised = 1, kDecoding = 2, kCancelled = 3 };

  uint32_t DecodeCore(const uint8_t* bytes, uint32_t n);
  uint32_t ProcessOneNalu();
  uint32_t ProcessOneFrame();
  uint32_t ProcessPresentInfo(const KvlH264HPDecPictureInfo& info);
  uint32_t DeliverFrame(const KvlH264HPDecPictureInfo& info);
  void WriteFrameYUV(const KvlH264HPDecPictureInfo& info, uint8_t* destination) const;
  uint32_t FinishDecode();
  uint32_t ResetDecoder();
  uint32_t AllocatePictureBuffer(unsigned long count, unsigned long size, unsigned long alignment);
  void SetSkipLevel(DecodeSkipLevel level);
  void DecodeCallbackThreadImpl();
  void StopOutput();

  KvlH264NALUSeparatorHandle separator_ = nullptr;
  KvlH264HPDecHandle* decoder_ = nullptr;
  int32_t state_ = kNotInitialised;
  uint32_t delimiters_ = 0;
  int64_t pending_time_ = 0;
  bool time_pending_ = false;
  std::unique_ptr<TimestampManager> timestamps_;

  uint32_t width_ = 0, height_ = 0, side_ = 0, buffer_size_ = 0;
  bool geometry_known_ = false;
  int32_t aspect_flag_ = 1;

  IMediaAllocator* allocator_ = nullptr;  // counted reference, released in Terminate
  bool committed_ = false;

  std::deque<IMediaSample*> output_;  // each holds a reference
  std::mutex output_mutex_;
  std::condition_variable output_cond_;
  std::thread output_thread_;
  int32_t thread_state_ = 0;  // under output_mutex_: 0 not started, 1 running, 2 told to stop

  VideoDecoderFrameCallback frame_callback_ = nullptr;
  void* frame_context_ = nullptr;
  VideoDecoderEventCallback event_callback_ = nullptr;
  void* event_context_ = nullptr;

  KvlThreadLib::KvlRecursiveMutex skip_lock_;
  DecodeSkipLevel skip_level_ = kSkipNone;
};
