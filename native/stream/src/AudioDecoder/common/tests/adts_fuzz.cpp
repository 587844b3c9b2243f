// The ADTS splitter fed in chunks with times and discontinuities taken from the input.
#include <cstddef>
#include <cstdint>

#include "native/stream/src/AudioDecoder/common/AudioDecoder.h"

namespace {
class Splitter : public AudioDecoder {
 public:
  uint32_t Decode(IMediaSample*, bool) override { return 0; }
  uint32_t CancelDecode() override { return 0; }
  uint32_t RestartDecode() override { return 0; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Splitter s;
  s.Init(nullptr);
  size_t pos = 0;
  int64_t sum = 0;
  while (pos < size) {
    const uint8_t control = data[pos++];
    // Each control byte asks for 1 to 1276 bytes, cut to what is left; a control byte at the very
    // end gives an empty chunk.
    const size_t n = size - pos < size_t{control} * 5u + 1 ? size - pos : size_t{control} * 5u + 1;
    // The same byte sets the flags: 0xF1 is a discontinuity with a valid time, 0xF0 one without.
    s.setBuffer(data + pos, static_cast<uint32_t>(n), control >= 0xF0, control & 1, control * 100);
    pos += n;
    const uint8_t* frame = nullptr;
    bool disc = false;
    int64_t time = 0;
    AudioDecoder::AdtsHeaderInfo info{};
    // Touching the last byte of each frame makes a length beyond the buffer show up as a bad read.
    for (int32_t len; (len = s.getAdts(&frame, &disc, &time, &info)) > 0;)
      sum += frame[len - 1] + time + info.sampling_rate;
  }
  return static_cast<int>(sum & 0);
}
