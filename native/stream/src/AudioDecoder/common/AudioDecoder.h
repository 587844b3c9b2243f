// Base of the stream engine's audio decoding stage: the interface the AV player drives and an
// ADTS frame splitter that carries the PES times (90 kHz) over to the frames.
#pragma once

#include <cstdint>
#include <vector>

#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/Stream/StreamResult.h"
#include "native/stream/src/kvl_thread_lib/KvlThreadLib.h"

typedef int32_t AudioCodingMode;

struct AudioDecoderUpdateInfo {
  int32_t channels = 0;
  int32_t rate = 0;  // Hz
  AudioCodingMode mode = 0;
};

typedef void (*AudioDecoderDecodeCallback)(void* context, IMediaSample* pcm, bool first);
typedef void (*AudioDecoderErrorCallback)(void* context, uint32_t code);
typedef void (*AudioDecoderUpdateCallback)(void* context, const AudioDecoderUpdateInfo* info);

struct AudioDecoderInitInfo {
  AudioDecoderDecodeCallback decode_callback = nullptr;
  void* decode_context = nullptr;
  AudioDecoderErrorCallback error_callback = nullptr;
  void* error_context = nullptr;
  AudioDecoderUpdateCallback update_callback = nullptr;
  void* update_context = nullptr;
};

namespace audio_result {
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kNotSupported =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotSupported);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);
}  // namespace audio_result

class AudioDecoder {
 public:
  // ADTS header fields.
  struct AdtsHeaderInfo {
    int32_t id, profile, sampling_frequency_index, sampling_rate, channel_configuration,
        raw_data_blocks;
    bool operator==(const AdtsHeaderInfo&) const = default;
  };
  static const int32_t sampling_rate_info__[13];

  AudioDecoder();

  virtual uint32_t Init(AudioDecoderInitInfo* info);
  virtual uint32_t Terminate();
  virtual uint32_t Decode(IMediaSample* sample, bool last) = 0;
  virtual uint32_t CancelDecode() = 0;
  virtual uint32_t RestartDecode() = 0;
  virtual uint32_t SetStereoMode(AudioStereoMode mode);
  virtual uint32_t SetDualMonoMode(DualMonoMode mode);
  virtual uint32_t GetDualMonoMode(DualMonoMode* mode);
  virtual uint32_t SetPlayRate(uint32_t rate);
  virtual uint32_t ChangeAudioSource(AudioSourceType source);
  virtual uint32_t SetMute(bool mute);
  virtual uint32_t Notify(void* what);
  virtual uint32_t SetPlayerOrder(bool first);
  virtual ~AudioDecoder();
  // Appends PES payload bytes; false when memory runs out.
  virtual bool setBuffer(const uint8_t* bytes, uint32_t n, bool discontinuity, bool time_valid,
                         int64_t time);
  // The next whole ADTS frame: its length (0 when none is whole yet), start, discontinuity flag
  // and time (90 kHz). The frame stays valid until the next call.
  virtual int32_t getAdts(const uint8_t** frame, bool* discontinuity, int64_t* time,
                          AdtsHeaderInfo* info);
  virtual void updateInfo(int32_t channels, int32_t rate, AudioCodingMode mode);
  virtual bool isNextFrame();

  static uint32_t DestroyInstance(AudioDecoder* decoder);
  static uint32_t GetPayload(const uint8_t* pes, uint32_t length, const uint8_t** payload,
                             uint32_t* payload_length);
  static bool AnalyzeHeader(const uint8_t* bytes, uint32_t n, AdtsHeaderInfo* info);
  static bool CompareAdtsHeaderInfo(const AdtsHeaderInfo& a, const AdtsHeaderInfo& b) {
    return a == b;
  }

 protected:
  KvlThreadLib::KvlRecursiveMutex mutex_;  // the stage's main lock

 private:
  void Compact();

  std::vector<uint8_t> buffer_;
  uint32_t held_ = 0;  // bytes from read_
  uint32_t read_ = 0;
  bool waiting_for_time_ = true;
  bool discontinuity_pending_ = true;
  int64_t current_time_ = 0;
  int64_t next_time_ = 0;
  bool next_time_pending_ = false;
  AudioDecoderUpdateInfo last_{-1, 0, -1};
  AudioDecoderUpdateCallback update_callback_ = nullptr;
  void* update_context_ = nullptr;
  bool next_frame_ = false;
};
