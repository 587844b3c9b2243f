// Feeds arbitrary bytes to the caption front end as a stream of caption PES payloads (one input
// is one stream of data groups, as in a .es file), each wrapped in a PES packet with a time, with
// clock readings between them, for each caption profile.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/stream/src/CaptionDecoder/ICaptionDecoder.h"

namespace {

uint32_t Info(void*, CaptionInfo const&) { return 0; }
uint32_t Sound(void*, CaptionSoundInfo*) { return 0; }
uint32_t Event(void*, CaptionEvent, CaptionType) { return 0; }

void Give(CCaptionDecoderVantori& decoder, const uint8_t* payload, size_t n, long long time) {
  const uint64_t pts = static_cast<uint64_t>(time / 300);
  std::vector<uint8_t> pes = {0x00,
                              0x00,
                              0x01,
                              0xBD,
                              0,
                              0,
                              0x80,
                              0x80,
                              5,
                              uint8_t(0x21 | ((pts >> 29) & 0x0E)),
                              uint8_t(pts >> 22),
                              uint8_t(0x01 | ((pts >> 14) & 0xFE)),
                              uint8_t(pts >> 7),
                              uint8_t(0x01 | ((pts << 1) & 0xFE))};
  pes.insert(pes.end(), payload, payload + n);
  const size_t length = pes.size() - 6 > 0xFFFF ? 0 : pes.size() - 6;
  pes[4] = uint8_t(length >> 8);
  pes[5] = uint8_t(length);
  IMediaBuffer* buffer = nullptr;
  CreateMediaBuffer(&buffer, pes.data(), pes.size(), nullptr);
  buffer->SetCurrentLength(pes.size());
  IMediaSample* sample = nullptr;
  CreateMediaSample(&sample, buffer);
  buffer->Release();
  sample->SetSampleTime(time);
  decoder.Present(sample);
  sample->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = size > (1u << 20) ? (1u << 20) : size;
  for (CaptionType profile : {0, 1, 2}) {
    CCaptionDecoderVantori decoder;
    CaptionDecoderInitInfo info;
    info.profile = profile;
    info.info_callback = &Info;
    info.sound_callback = &Sound;
    info.event_callback = &Event;
    decoder.Init(info);
    decoder.StartStreaming();
    decoder.SetLanguage(data[0] & 1 ? 2 : 1);
    long long time = 27000000LL * 10;
    size_t pos = 0;
    while (pos + 3 <= n) {
      const size_t group = pos + 3 + (data[pos + 2] & 0x0F);
      if (group + 5 > n) break;
      const size_t end =
          group + 5 + static_cast<size_t>(data[group + 3] << 8 | data[group + 4]) + 2;
      if (end > n) break;
      Give(decoder, data + pos, end - pos, time);
      time += 27000000LL * (data[pos] & 0x0F) * 20;  // up to 300 s between packets
      decoder.CheckTimeOut(time);
      pos = end;
    }
    decoder.Terminate();
  }
  return 0;
}
