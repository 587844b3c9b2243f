// Caption decoders of the AV player. Captions are decoded by the application: this system's
// decoder hands every caption PES packet, unchanged, to the application's entry function.
#pragma once

#include <cstdint>

#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/Stream/StreamInterfaces.h"
#include "native/stream/src/Stream/StreamResult.h"
#include "native/stream/src/Stream/StreamTypes.h"

// The application's entry for caption PES (caption type 1 subtitle, 2 superimpose; segment 1
// main, 2 sub). It copies what it keeps and returns without waiting for decoding. Weak, so
// that a build without the application links; packets are then not passed on.
extern "C" __attribute__((weak)) void ReceivePesPacketFrom_vantor_lt_kv_stream(
    const unsigned char* bytes, unsigned length, int caption_type, int segment);

struct CaptionDecoderInitInfo {
  uint32_t reserved = 0;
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

class CCaptionDecoderVantori : public CCaptionDecoderCore {
 public:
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

 private:
  int32_t caption_type_ = 0;
  int32_t segment_ = 0;
};
