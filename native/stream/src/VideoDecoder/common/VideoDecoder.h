// Base of the stream engine's video decoding stages: the interface the AV player drives and an
// elementary-stream splitter that turns PES payloads with times into access units.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KvMemBuffer.h"
#include "NalUnit.h"
#include "VideoStartCode.h"
#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/Stream/StreamResult.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

// Passed to VideoDecoderEventCallback together with a pointer to a value whose meaning depends on
// the event.
enum VideoDecodeEventType : int32_t {
  kVideoDecodeEventMacroblockError = 1,
  kVideoDecodeEventEndOfStream = 2,
  kVideoDecodeEventAspectRatio = 3,  // value 0: 4:3, 1: wide
  kVideoDecodeEventFirstFrame = 4,
};

typedef void (*VideoDecoderFrameCallback)(void* context, IMediaSample* sample);
typedef void (*VideoDecoderEventCallback)(void* context, VideoDecodeEventType event,
                                          int32_t* value);
typedef void (*VideoDecoderInputBufferInfoCallback)(int* info, int first, int second, int third,
                                                    void* context);
typedef void (*VideoDecoderNotifyCallback)(void* context);

// Selects the splitter that Init prepares. With kVideoDecodeNoSplitter no list is created and
// setBuffer refuses its input, so such a stage has to handle the data itself.
enum VideoDecodeType : int32_t {
  kVideoDecodeMpeg2 = 1,
  kVideoDecodeH264 = 2,
  kVideoDecodeNoSplitter = 3,
};

// The base Init reads decode_type and nothing else; a stage that needs the callbacks or handles
// must take them in its own Init.
struct VideoDecoderInitInfo {
  int32_t decode_type = kVideoDecodeH264;
  VideoDecoderFrameCallback frame_callback = nullptr;
  void* frame_context = nullptr;
  VideoDecoderEventCallback event_callback = nullptr;
  void* event_context = nullptr;
  // The AV player's own fields.
  void* renderer_handle = nullptr;
  void* device_handle = nullptr;
  void* surface = nullptr;
  uint8_t quality[2] = {};
};

namespace video_result {
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);
constexpr uint32_t kNotInitialised =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotInitialised);
constexpr uint32_t kNothing = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNothing);
constexpr uint32_t kFailure = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeFailure);
// Carries the stream facility, unlike the other errors here, so code that sorts results by
// facility has to expect both.
constexpr uint32_t kOutOfMemory = MakeStreamError(kStreamFacilityStream, kStreamCodeOutOfMemory);
}  // namespace video_result

class VideoDecoder {
 public:
  // An access unit that is never closed is dropped beyond this size, above any picture the
  // broadcast levels allow.
  static constexpr int32_t kMaxOpenUnit = 4 << 20;

  // Describes one closed access unit, not its position: the bytes begin in au_bytes_ after the
  // sizes of the entries queued before it.
  struct AuInfo {
    int32_t size = 0;
    // Time of the payload that last set the base, in the caller's unit. Several access units can
    // share it.
    int64_t base_time = -1;
    // Counts access units since base_time was set, from 0, so a reader can tell apart those with
    // the same base and work out their times.
    int32_t index = 0;
    bool random_access = false;
  };

  VideoDecoder();

  virtual uint32_t PreInit(VideoDecoderInitInfo* info);
  virtual uint32_t Init(VideoDecoderInitInfo* info);
  virtual uint32_t Terminate();
  virtual uint32_t PostTerminate();
  // The stage operations are pure virtual, while the splitter functions further down have working
  // defaults. A stage can therefore feed setBuffer from its Decode or ignore the splitter.
  virtual uint32_t Decode(IMediaSample* sample, bool last) = 0;
  virtual uint32_t BgDecode(IMediaSample* sample, bool last);
  virtual uint32_t CancelDecode() = 0;
  virtual uint32_t RestartDecode() = 0;
  virtual uint32_t SkipDecode() = 0;
  virtual uint32_t ResetDecode() = 0;
  virtual uint32_t IncrementSurfaceRefCount(void* surface) = 0;
  virtual uint32_t DecrementSurfaceRefCount(void* surface) = 0;
  virtual uint32_t SetNotifyVideoDecoderInputBufferInfoCallback(
      VideoDecoderInputBufferInfoCallback callback, void* context);
  virtual uint32_t SetNotifyVideoClose(VideoDecoderNotifyCallback callback, void* context);
  virtual uint32_t SetNotifyDmxDrvReleaseBufferFailedCallback(VideoDecoderNotifyCallback callback,
                                                              void* context);
  virtual uint32_t NotifyVideoBufferFlush();
  virtual void NotifyVideoPesFilterState(bool on);
  virtual void SetNotifyVideoOpenFailedCallback(VideoDecoderNotifyCallback callback, void* context);
  virtual uint32_t Notify(void* what);
  virtual void ChangeDecodeSkipLevel(bool raise);
  virtual uint32_t SetPlayerOrder(bool first);
  virtual void SetRecordState(bool on);
  virtual ~VideoDecoder();
  // Takes one payload; time counts only when time_valid is set. A discontinuity drops the partly
  // collected data and waits for the next timed payload, which can be this same one.
  virtual uint32_t setBuffer(const uint8_t* data, uint32_t length, bool discontinuity,
                             bool time_valid, int64_t time);
  virtual uint32_t getHeadAu(const uint8_t** data, int32_t* size, bool* discontinuity,
                             int64_t* base_time, int32_t* index, bool* random_access);
  // True with exactly one access unit queued, so an empty queue gives false.
  virtual bool isLastAu();
  virtual void removeHeadAu();
  virtual void removeAllAu();
  virtual void restartAllAu();

  // Deletes through the base pointer, which reaches the stage's destructor because that is
  // virtual. A null decoder is harmless.
  static uint32_t DestroyInstance(VideoDecoder* decoder);
  int32_t decodeType() const { return decode_type_; }
  // Strips a video PES header: 0 with the payload, 1 for a non-video or empty PES, -1 (as
  // u32) for bad input.
  static uint32_t GetPayload(const uint8_t* pes, uint32_t length, const uint8_t** payload,
                             uint32_t* payload_length);

 protected:
  // The base class initialises this lock but does not take it in the splitter functions, so a
  // stage that calls them from several threads must hold it around them.
  KvlThreadLib::KvlRecursiveMutex mutex_;  // the stages' main lock
  bool record_state_ = false;

 private:
  // Expects the list of the current decode type and au_bytes_ to exist, which setBuffer checks
  // first.
  uint32_t Parse(bool time_valid, int64_t time);
  bool Opens(uint32_t i) const;
  bool RandomAccess(uint32_t i) const;
  const KvMemBuffer* UnitBytes(uint32_t i) const;
  uint32_t Count() const;
  void RemoveHead();
  void ResetSplitter();

  int32_t decode_type_ = kVideoDecodeH264;
  VideoDecoderInputBufferInfoCallback input_info_callback_ = nullptr;
  void* input_info_context_ = nullptr;
  VideoDecoderNotifyCallback close_callback_ = nullptr;
  void* close_context_ = nullptr;
  VideoDecoderNotifyCallback release_failed_callback_ = nullptr;
  void* release_failed_context_ = nullptr;
  VideoDecoderNotifyCallback open_failed_callback_ = nullptr;
  void* open_failed_context_ = nullptr;
  std::unique_ptr<H264::NalUnitList> nal_list_;
  std::unique_ptr<MPEG::VIDEO::VideoStartCodeList> start_code_list_;
  // Between successful calls this holds the bytes of the queued access units, back to back in
  // queue order, and nothing of the open one.
  std::unique_ptr<KvMemBuffer> au_bytes_;
  std::vector<AuInfo> queue_;
  // Base for the access unit now open, or -1 before the first time.
  int64_t last_base_time_ = -1;
  // Index the open access unit will get when it closes.
  int32_t running_index_ = -1;
  // While set, setBuffer discards payloads without a time, so no access unit is queued without a
  // base.
  bool waiting_for_time_ = true;
  // Reported with the next access unit read, then cleared. Also set when an oversized open unit is
  // dropped, since data is missing there.
  bool discontinuity_pending_ = true;
};
