#include <new>

#include "native/stream/src/CaptionDecoder/ICaptionDecoder.h"

using namespace caption_decoder_result;

ICaptionDecoder* ICaptionDecoder::CreateInstance() {
  return new (std::nothrow) CCaptionDecoderVantori();
}

uint32_t ICaptionDecoder::DestroyInstance(ICaptionDecoder* decoder) {
  delete decoder;
  return kOk;
}

uint32_t CCaptionDecoderVantori::Present(IMediaSample* sample) {
  if (!sample) return kBadArgument;
  IMediaBuffer* buffer = nullptr;
  uint32_t r = sample->GetBuffer(&buffer);
  if (!IsStreamSuccess(r)) return r;
  unsigned char* data = nullptr;
  unsigned long max_length = 0;
  unsigned long length = 0;
  r = buffer->Lock(&data, &max_length, &length);
  if (IsStreamSuccess(r)) {
    if (ReceivePesPacketFrom_vantor_lt_kv_stream)
      ReceivePesPacketFrom_vantor_lt_kv_stream(data, static_cast<unsigned>(length), caption_type_,
                                               segment_);
    buffer->Unlock();
  }
  buffer->Release();
  return r;
}

// Display, language, positions and fonts belong to the application.
uint32_t CCaptionDecoderVantori::Init(CaptionDecoderInitInfo const&) { return kOk; }
uint32_t CCaptionDecoderVantori::Terminate() { return kOk; }
uint32_t CCaptionDecoderVantori::EnableRendering(bool) { return kOk; }
uint32_t CCaptionDecoderVantori::Pause() { return kOk; }
uint32_t CCaptionDecoderVantori::Restart() { return kOk; }
uint32_t CCaptionDecoderVantori::StartStreaming() { return kOk; }
uint32_t CCaptionDecoderVantori::StopStreaming() { return kOk; }
uint32_t CCaptionDecoderVantori::SetTotBcd(TotData) { return kOk; }
uint32_t CCaptionDecoderVantori::SetFullsegOutputPosition(void*, KvRect const&,
                                                          FullsegCaptionLayout) {
  return kOk;
}
uint32_t CCaptionDecoderVantori::SetOnesegSubtitleOutputPosition(void*, KvRect const&,
                                                                 OnesegSubtitleLayout, unsigned,
                                                                 unsigned) {
  return kOk;
}
uint32_t CCaptionDecoderVantori::SetLanguage(LanguageTag) { return kOk; }
uint32_t CCaptionDecoderVantori::SetViewMode(StreamLayerMode) { return kOk; }
