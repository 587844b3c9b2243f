// The NAL unit and start-code lists under the access-unit splitter: one input is one stream
// after a stream change, cut into PES payloads at lengths taken from the input, some with times
// and some with discontinuities. One splitter serves the whole process and is initialised
// again before each input, as the decoder does when a new stream starts.
#include <cstddef>
#include <cstdint>

#include "native/stream/src/VideoDecoder/common/VideoDecoder.h"

namespace {

class Splitter : public VideoDecoder {
 public:
  uint32_t Decode(IMediaSample*, bool) override { return 0; }
  uint32_t CancelDecode() override { return 0; }
  uint32_t RestartDecode() override { return 0; }
  uint32_t SkipDecode() override { return 0; }
  uint32_t ResetDecode() override { return 0; }
  uint32_t IncrementSurfaceRefCount(void*) override { return 0; }
  uint32_t DecrementSurfaceRefCount(void*) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static Splitter s;
  VideoDecoderInitInfo info;
  info.decode_type = (data[0] & 1) ? kVideoDecodeMpeg2 : kVideoDecodeH264;
  if (s.Init(&info) != video_result::kOk) return 0;
  size_t pos = 1;
  int64_t time = 0;
  uint64_t sum = 0;
  while (pos < size) {
    const uint8_t control = data[pos++];
    const size_t n = std::min<size_t>(size - pos, 1 + control * 7);
    if (n == 0) break;
    time += 3003;
    s.setBuffer(data + pos, static_cast<uint32_t>(n), (control & 0xC0) == 0xC0, control & 1, time);
    pos += n;
    const uint8_t* au = nullptr;
    int32_t au_size = 0, index = 0;
    int64_t base = 0;
    bool disc = false, ra = false;
    while (s.getHeadAu(&au, &au_size, &disc, &base, &index, &ra) == video_result::kOk) {
      if (au_size > 0) sum += au[0] + au[au_size - 1];
      s.removeHeadAu();
    }
  }
  s.restartAllAu();
  return static_cast<int>(sum & 0);
}
