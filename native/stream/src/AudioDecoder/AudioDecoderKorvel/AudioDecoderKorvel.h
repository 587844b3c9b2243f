// The stream engine's audio decoding stage: ADTS frames from the audio PES are decoded to
// 16-bit interleaved PCM on a decode thread and delivered, optionally sped up with the pitch
// kept, on an output thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "native/stream/src/AudioDecoder/common/AudioDecoder.h"
#include "native/stream/src/AudioDecoder/kvl_aacdec/kv_aacdec.h"
#include "native/stream/src/AudioDecoder/kvl_pitch_control/CTimeScaleManager.h"

namespace audio_result {
constexpr uint32_t kNotPresent = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotPresent);
constexpr uint32_t kDecodeError = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeOutOfRange);
constexpr uint32_t kNoDecoder = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeWrongState);
constexpr uint32_t kOutOfMemory = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeOutOfMemory);
constexpr uint32_t kFailure = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeFailure);
}  // namespace audio_result

class AudioDecoderKorvel : public AudioDecoder {
 public:
  static constexpr int kPoolSize = 10;
  static constexpr uint32_t kAdtsBufferBytes = 512;
  // Room for the PCM of the largest ADTS frame: four raw data blocks of 1,024 samples, doubled
  // by SBR, in stereo.
  static constexpr uint32_t kPcmBlockBytes = 4 * 2048 * 2 * 2;

  struct AdtsInfo {
    std::unique_ptr<uint8_t[]> buffer;
    bool discontinuity = false;
    int64_t time = 0;  // 90 kHz
    uint32_t length = 0;
    uint32_t capacity = 0;
  };
  struct PcmInfo {
    std::unique_ptr<uint8_t[]> buffer;
    bool discontinuity = false;
    int64_t time = 0;  // 90 kHz
    int32_t rate = 0;
    int32_t channels = 0;
    uint32_t capacity = 0;
    uint32_t length = 0;  // bytes
  };

  AudioDecoderKorvel();
  ~AudioDecoderKorvel() override;
  AudioDecoderKorvel(const AudioDecoderKorvel&) = delete;
  AudioDecoderKorvel& operator=(const AudioDecoderKorvel&) = delete;

  uint32_t Init(AudioDecoderInitInfo* info) override;
  uint32_t Terminate() override;
  uint32_t Decode(IMediaSample* sample, bool last) override;
  uint32_t CancelDecode() override;
  uint32_t RestartDecode() override;
  uint32_t SetStereoMode(AudioStereoMode mode) override;
  uint32_t SetDualMonoMode(DualMonoMode mode) override;
  uint32_t GetDualMonoMode(DualMonoMode* mode) override;
  uint32_t SetPlayRate(uint32_t rate) override;
  // The rate decoded sound is scaled to (tenths).
  uint32_t PlayRate() {
    KvlThreadLib::AutoLock lock(rate_lock_);
    return play_rate_;
  }
  uint32_t SetPlayerOrder(bool order) override;

 private:
  enum : int { kRunning = 0, kStopped = 2 };

  uint32_t StartThreads();  // with control_ held
  void StopThreads();       // with control_ held
  bool FillPools();
  uint32_t Configure(const AdtsHeaderInfo& header);  // with the codec lock held
  void DecodeLoop();
  // Decodes one frame; false when the stage stopped while waiting for a PCM block (the frame
  // is then still the caller's).
  bool DecodeFrame(AdtsInfo* frame);
  void OutputLoop();
  void Deliver(PcmInfo* block);

  std::recursive_mutex control_;  // thread starts and stops; taken before the main lock
  bool initialised_ = false;      // under control_

  KvlThreadLib::KvlRecursiveMutex codec_lock_;
  KVAACD_HANDLE handle_ = nullptr;
  bool configured_ = false;
  DualMonoMode dual_mono_ = kDualMonoMain;
  bool player_order_ = true;

  AdtsHeaderInfo stored_header_{};
  bool header_seen_ = false;
  bool pcm_discontinuity_ = false;  // decode thread only

  std::vector<std::unique_ptr<AdtsInfo>> adts_records_;
  std::deque<AdtsInfo*> adts_free_, decode_queue_;
  std::mutex adts_mutex_;
  std::condition_variable adts_cond_;

  std::vector<std::unique_ptr<PcmInfo>> pcm_records_;
  std::deque<PcmInfo*> pcm_free_, output_queue_;
  std::mutex pcm_mutex_;
  std::condition_variable pcm_cond_;

  std::thread decode_thread_, output_thread_;
  std::atomic<int> decode_state_{kStopped};
  std::atomic<int> output_state_{kStopped};

  KvlThreadLib::KvlRecursiveMutex rate_lock_;
  CTimeScaleManager* time_scale_ = nullptr;  // owned; made and freed through its own functions
  uint32_t play_rate_ = 10;
  std::vector<int16_t> scaled_;  // output thread: the sped-up PCM before it goes back

  AudioDecoderDecodeCallback decode_callback_ = nullptr;
  void* decode_context_ = nullptr;
  AudioDecoderErrorCallback error_callback_ = nullptr;
  void* error_context_ = nullptr;
};
