// Caption decoders of the AV player. Captions are decoded by the application: this system's
// decoder hands every caption PES packet, unchanged, to the application's entry function. It
// reads no more of them than the player reports: the caption management data's languages, the
// built-in sounds of the statements in the chosen language, and whether captions are being
// received.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/Stream/StreamResult.h"
#include "native/stream/src/Stream/StreamTypes.h"

// The application's entry for caption PES (caption type 1 subtitle, 2 superimpose; segment 1
// main, 2 sub). It copies what it keeps and returns without waiting for decoding. Weak, so
// that a build without the application links; packets are then not passed on.
extern "C" __attribute__((weak)) void ReceivePesPacketFrom_vantor_lt_kv_stream(
    const unsigned char* bytes, unsigned length, int caption_type, int segment);

// What a caption decoder tells its owner: 0 no caption management data for the time-out (or the
// stream ended), 1 caption management data received (again).
enum CaptionEvent : int32_t { kCaptionEventTimeOut = 0, kCaptionEventReceived = 1 };
// The caption profile a decoder runs: 0 full-segment captions, 1 superimposed text, 2
// one-segment captions.
typedef int32_t CaptionType;

typedef uint32_t (*CaptionInfoCallback)(void* context, CaptionInfo const& info);
typedef uint32_t (*CaptionDecodeCallback)(void* context, IMediaSample* sample);
typedef uint32_t (*CaptionSoundCallback)(void* context, CaptionSoundInfo* info);
typedef uint32_t (*CaptionEventCallback)(void* context, CaptionEvent event, CaptionType type);

struct CaptionDecoderInitInfo {
  uint8_t reserved[8] = {};
  CaptionType profile = 0;
  const uint8_t* font_data = nullptr;
  uint64_t font_length = 0;
  CaptionInfoCallback info_callback = nullptr;
  void* info_context = nullptr;
  CaptionDecodeCallback decode_callback = nullptr;
  void* decode_context = nullptr;
  CaptionSoundCallback sound_callback = nullptr;
  void* sound_context = nullptr;
  CaptionEventCallback event_callback = nullptr;
  void* event_context = nullptr;
};

namespace caption_decoder_result {
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kBadArgument = MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeBadArgument);
}  // namespace caption_decoder_result

class ICaptionDecoder {
 public:
  virtual uint32_t Init(CaptionDecoderInitInfo const& info) = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t EnableRendering(bool on) = 0;
  virtual uint32_t Pause() = 0;
  virtual uint32_t Restart() = 0;
  virtual uint32_t Present(IMediaSample* sample) = 0;
  virtual uint32_t StartStreaming() = 0;
  virtual uint32_t StopStreaming() = 0;
  virtual uint32_t SetTotBcd(TotData tot) = 0;
  virtual uint32_t SetFullsegOutputPosition(void* surface, KvRect const& rect,
                                            FullsegCaptionLayout layout) = 0;
  virtual uint32_t SetOnesegSubtitleOutputPosition(void* surface, KvRect const& rect,
                                                   OnesegSubtitleLayout layout, unsigned first,
                                                   unsigned second) = 0;
  virtual uint32_t SetLanguage(LanguageTag tag) = 0;
  virtual uint32_t SetViewMode(StreamLayerMode mode) = 0;
  virtual ~ICaptionDecoder() = default;

  static ICaptionDecoder* CreateInstance();
  static uint32_t DestroyInstance(ICaptionDecoder* decoder);
};

class CCaptionDecoderCore : public ICaptionDecoder {};

struct CaptionTextParser;

class CCaptionDecoderVantori : public CCaptionDecoderCore {
 public:
  CCaptionDecoderVantori();
  ~CCaptionDecoderVantori() override;
  uint32_t Init(CaptionDecoderInitInfo const& info) override;
  uint32_t Terminate() override;
  uint32_t EnableRendering(bool on) override;
  uint32_t Pause() override;
  uint32_t Restart() override;
  uint32_t Present(IMediaSample* sample) override;
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t SetTotBcd(TotData tot) override;
  uint32_t SetFullsegOutputPosition(void* surface, KvRect const& rect,
                                    FullsegCaptionLayout layout) override;
  uint32_t SetOnesegSubtitleOutputPosition(void* surface, KvRect const& rect,
                                           OnesegSubtitleLayout layout, unsigned first,
                                           unsigned second) override;
  uint32_t SetLanguage(LanguageTag tag) override;
  uint32_t SetViewMode(StreamLayerMode mode) override;

  // Written by the AV player: 1 subtitle, 2 superimpose; segment 1 main, 2 sub (0 unset).
  void setCaptionType(int32_t type) { caption_type_ = type; }
  void setSegment(int32_t segment) { segment_ = segment; }
  // The stream's clock (27 MHz, PCR time): reports the time-out once no caption management data
  // came for kTimeOut of it.
  void CheckTimeOut(long long now);

  // Caption management data is sent at least every three minutes of a programme with captions.
  static constexpr long long kTimeOut = 180LL * 27000000;

 private:
  enum class Presence { kUnknown, kReceived, kTimedOut };
  void Read(const uint8_t* pes, uint32_t length, long long time, bool have_time);
  void ReadManagement(const uint8_t* data, uint32_t length, uint8_t group);
  void ReadStatement(const uint8_t* data, uint32_t length);
  void Received(long long time, bool have_time);
  void TimeOut();
  void Report();
  void Forget();

  int32_t caption_type_ = 0;
  int32_t segment_ = 0;
  // The reading, its callbacks and what was reported; callbacks are made holding it, so that
  // Init and Terminate never race a report in flight.
  std::recursive_mutex mutex_;
  CaptionDecoderInitInfo info_;
  bool streaming_ = false;
  LanguageTag language_ = 1;
  uint8_t management_group_ = 0xFF;  // data_group_id of the management data read last
  uint8_t language_count_ = 0;
  uint32_t languages_[2] = {};  // ISO 639-2 codes
  bool info_known_ = false;
  CaptionInfo reported_;
  Presence presence_ = Presence::kUnknown;
  long long management_time_ = 0;  // 27 MHz; valid with have_management_time_
  bool have_management_time_ = false;
  bool stamp_pending_ = false;               // management data without a time, stamped by the clock
  std::unique_ptr<CaptionTextParser> text_;  // made at the first statement read
};
