// The demultiplexer's processing of input samples: PES outputs in both sample forms, PCR,
// sections and the recording tap. One input is one stream from start to stop; its first byte
// picks the packet format, the mode and whether sound and pictures are taken halfway (with
// what of them went by) rather than from the start. One demultiplexer per mode serves the
// whole process and is stopped and started again between inputs, as at a change of channel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "native/stream/src/ISDBDemuxer/ISDBDemuxerImple.h"

namespace {

void Take(void* context, IsdbDemuxerOutputType type) {
  auto* d = static_cast<ISDBDemuxerImple*>(context);
  IMediaSample* s = nullptr;
  switch (type) {
    case kIsdbDemuxerOutputAudio:
      d->GetAudioEs(&s);
      break;
    case kIsdbDemuxerOutputVideo:
      d->GetVideoEs(&s);
      break;
    case kIsdbDemuxerOutputSubtitle:
      d->GetSubtitleEs(&s);
      break;
    case kIsdbDemuxerOutputTextSuper:
      d->GetTextSuperEs(&s);
      break;
    default:
      d->GetPcr(&s);
      break;
  }
  if (s) s->Release();
}

void OnSection(uint16_t, const uint8_t* section, uint32_t length, void* user) {
  *static_cast<uint32_t*>(user) += section[0] + length;
}

void OnRecord(void* context, const uint8_t*, uint32_t length) {
  *static_cast<uint32_t*>(context) += length;
}

struct Demuxer {
  explicit Demuxer(StreamLayerMode mode) : d(mode) {
    ok = d.Init() == demux_result::kOk;
    d.SetOutputNotifier(Take, &d);
    d.SetOutputOnesegRecordTS(OnRecord, &sink);
    d.SetOnesegTSFilteringState(true, 0x1FC8);
    d.SetPcrPid(0x1FF);
    d.SetVideoPid(0x111);
    d.SetAudioPid(0x112);
    d.SetTextSuperPid(0x138);
  }
  ~Demuxer() { d.Terminate(); }
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  ISDBDemuxerImple d;
  bool ok = false;
  uint32_t sink = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;
  static Demuxer oneseg(kStreamLayerModeOneseg), fullseg(kStreamLayerModeFullseg);
  Demuxer& m = (control & 4) ? fullseg : oneseg;
  if (!m.ok) return 0;
  ISDBDemuxerImple& d = m.d;
  d.SetTsPacketType(static_cast<TsPacketType>(control & 3));
  const uint16_t record[] = {0x00, 0x111, 0x112, 0x1FC8, 0x1FC9};
  d.SetRecordVideoPids(5, record);
  d.SetSubtitlePid(0x130);
  IsdbDemuxerSectionHandlerInfo requests[3];
  const uint16_t pids[3] = {0x00, 0x12, 0x1FC8};
  for (int i = 0; i < 3; ++i) {
    requests[i].enable = true;
    requests[i].pid = pids[i];
    requests[i].notify = OnSection;
    requests[i].user = &m.sink;
  }
  requests[1].mask[0] = 0xF0;
  requests[1].mode[0] = 0xF0;
  requests[1].match[0] = 0x50;
  d.SetSectionFilter({3, requests});
  const bool late = (control & 0x80) != 0;
  d.SetVideoPid(late ? 0xFFFF : 0x111);
  d.SetAudioPid(late ? 0xFFFF : 0x112);
  if (d.StartStreaming() != demux_result::kOk) {
    d.StopStreaming();
    return 0;
  }
  const size_t chunk = 188 + ((control >> 3) & 0x0F) * 97;
  for (size_t pos = 0; pos < size; pos += chunk) {
    if (late && pos >= size / 2 && pos < size / 2 + chunk) {
      d.SetVideoPid(0x111);
      d.SetAudioPid(0x112);
    }
    IMediaSample* s = nullptr;
    if (d.GetInputSample(&s) != demux_result::kOk) break;
    IMediaBuffer* b = nullptr;
    s->GetBuffer(&b);
    unsigned char* bytes = nullptr;
    unsigned long max = 0, cur = 0;
    b->Lock(&bytes, &max, &cur);
    const size_t n = std::min<size_t>(std::min<size_t>(chunk, size - pos), max);
    std::memcpy(bytes, data + pos, n);
    b->Unlock();
    b->SetCurrentLength(n);
    b->Release();
    d.ProcessInputSample(s);
    s->Release();
  }
  d.SetSubtitlePid(0xFFFF);
  d.StopStreaming();
  return 0;
}
