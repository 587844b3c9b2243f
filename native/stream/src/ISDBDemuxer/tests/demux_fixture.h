// Runs a demultiplexer for tests: input fed on the calling thread, outputs taken in the notifier
// as the stream player takes them.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "native/stream/src/ISDBDemuxer/ISDBDemuxerImple.h"
#include "native/stream/src/ISDBDemuxer/ts/tests/ts_build.h"
#include "native/stream/src/Stream/StreamResult.h"

namespace demux_test {

using ts_test::Bytes;

struct Taken {
  IsdbDemuxerOutputType type;
  Bytes data;
  long long time = -1;
  bool discontinuity = false;
  uint32_t header = 0, tail = 0, end = 0, stamp = 0;
  bool has_stamp = false;
  uint64_t offset = 0;  // kDemuxUnitOffset
  bool has_offset = false;
};

inline Taken Describe(IsdbDemuxerOutputType type, IMediaSample* s) {
  Taken t{type, {}};
  IMediaBuffer* b = nullptr;
  if (MediaSucceeded(s->GetBuffer(&b))) {
    unsigned char* data = nullptr;
    unsigned long max = 0, cur = 0;
    b->Lock(&data, &max, &cur);
    t.data.assign(data, data + cur);
    b->Unlock();
    b->Release();
  }
  s->GetSampleTime(&t.time);
  s->GetDiscontinuity(&t.discontinuity);
  s->GetUint32(kHasPesHeader, &t.header);
  s->GetUint32(kHasPesTail, &t.tail);
  s->GetUint32(kGUIDEndOfElementaryStream, &t.end);
  t.has_stamp = MediaSucceeded(s->GetUint32(kPcrTimeStamp, &t.stamp));
  t.has_offset = MediaSucceeded(s->GetUint64(kDemuxUnitOffset, &t.offset));
  return t;
}

// Hands up to n bytes to the demultiplexer in one input sample, as many as the sample holds:
// processed on this thread, or queued for its own thread. The number handed; 0 when no sample
// was free.
inline size_t Input(ISDBDemuxerImple& d, const uint8_t* bytes, size_t n, bool queued) {
  IMediaSample* s = nullptr;
  if (d.GetInputSample(&s) != demux_result::kOk || !s) return 0;
  IMediaBuffer* b = nullptr;
  s->GetBuffer(&b);
  unsigned char* data = nullptr;
  unsigned long max = 0, cur = 0;
  b->Lock(&data, &max, &cur);
  n = std::min<size_t>(n, max);
  std::memcpy(data, bytes, n);
  b->Unlock();
  b->SetCurrentLength(n);
  b->Release();
  if (queued)
    d.InputTsData(s);
  else
    d.ProcessInputSample(s);
  s->Release();
  return n;
}

class DemuxRun {
 public:
  explicit DemuxRun(StreamLayerMode mode, TsPacketType type = kTsPacket188) : d(mode) {
    init = d.Init();
    d.SetTsPacketType(type);
    Attach();
  }
  void Attach() { d.SetOutputNotifier(&DemuxRun::OnOutput, this); }
  ~DemuxRun() {
    d.StopStreaming();
    d.Terminate();
  }
  // Feeds bytes as input samples of up to chunk bytes, processed on this thread.
  void Feed(const Bytes& bytes, size_t chunk = 3840) {
    for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
      const size_t n = std::min(chunk, bytes.size() - pos);
      ASSERT_EQ(Input(d, bytes.data() + pos, n, false), n);
    }
  }
  void Feed(const std::vector<Bytes>& packets) {
    Bytes all;
    for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
    Feed(all);
  }
  std::vector<Taken> Of(IsdbDemuxerOutputType type) const {
    std::vector<Taken> out;
    for (const Taken& t : taken)
      if (t.type == type) out.push_back(t);
    return out;
  }

  ISDBDemuxerImple d;
  uint32_t init;
  std::vector<Taken> taken;
  std::vector<IsdbDemuxerOutputType> notified;

 private:
  static void OnOutput(void* context, IsdbDemuxerOutputType type) {
    auto* self = static_cast<DemuxRun*>(context);
    self->notified.push_back(type);
    IMediaSample* s = nullptr;
    uint32_t r;
    switch (type) {
      case kIsdbDemuxerOutputAudio:
        r = self->d.GetAudioEs(&s);
        break;
      case kIsdbDemuxerOutputVideo:
        r = self->d.GetVideoEs(&s);
        break;
      case kIsdbDemuxerOutputSubtitle:
        r = self->d.GetSubtitleEs(&s);
        break;
      case kIsdbDemuxerOutputTextSuper:
        r = self->d.GetTextSuperEs(&s);
        break;
      default:
        r = self->d.GetPcr(&s);
        break;
    }
    if (!IsStreamSuccess(r) || !s) return;
    self->taken.push_back(Describe(type, s));
    s->Release();
  }
};

// A packet with a PCR in its adaptation field, and a payload of filler when asked.
inline Bytes PcrPacket(uint16_t pid, uint64_t base, uint16_t ext, uint8_t cc,
                       bool payload = false) {
  const Bytes af = {0x10,
                    static_cast<uint8_t>(base >> 25),
                    static_cast<uint8_t>(base >> 17),
                    static_cast<uint8_t>(base >> 9),
                    static_cast<uint8_t>(base >> 1),
                    static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8)),
                    static_cast<uint8_t>(ext)};
  return ts_test::Packet(pid, payload ? Bytes(100, 0xEE) : Bytes(), false, cc, &af);
}

}  // namespace demux_test
