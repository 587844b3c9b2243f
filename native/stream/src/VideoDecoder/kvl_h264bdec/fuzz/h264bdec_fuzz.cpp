// Fuzz target: arbitrary bytes through the decoder's handle interface, as
// whole access units and as a stream cut into chunks, with every picture
// fetched in a colour space chosen by the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/kvl_h264bdec.h"

namespace {

constexpr size_t kBuffer = 1620 * 256 * 4 + 64;

uint8_t* Buffer() {
  static std::unique_ptr<uint8_t[]> mem(new uint8_t[kBuffer + 16]);
  uint8_t* p = mem.get();
  return p + (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
}

void Drain(KvlH264BDecHandler h, int rc) {
  for (int i = 0; (rc == 1 || rc == 2) && i < 64; ++i) {
    int32_t n;
    const int got = KvH264BDec_GetOutputBufferWithSize(h, Buffer(), kBuffer, 0, &n);
    if (got <= 0) {
      if (got < 0) std::abort();  // the buffer always fits a picture of this decoder
      break;
    }
    KvH264BDecPictureInfo info;
    rc = KvH264BDec_Decode(h, Buffer(), 0, &info);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int colour_space = data[0] % 7;
  // The input's length chooses between whole calls and streaming.
  {
    const int mode = static_cast<int>(size & 1);
    KvlH264BDecHandler h = nullptr;
    if (KvH264BDec_CreateHandle(&h) != 0) return 0;
    KvH264BDec_SetConfiguration(h, KvH264BDecKeyColorSpace, colour_space);
    KvH264BDec_SetConfiguration(h, KvH264BDecKeyMaximumSize, static_cast<int32_t>(kBuffer));
    KvH264BDec_SetConfiguration(h, KvH264BDecKeyDeblocking, data[0] & 0x80 ? 1 : 0);
    KvH264BDecPictureInfo info;
    if (mode == 0) {
      // One call per part between start codes of access unit delimiters or
      // parameter sets, roughly as whole access units arrive.
      size_t start = 1;
      for (size_t i = 2; i + 4 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
            ((data[i + 3] & 0x1f) == 7 || (data[i + 3] & 0x1f) == 9 ||
             ((data[i + 3] & 0x1f) == 5 && i - start > 64) ||
             ((data[i + 3] & 0x1f) == 1 && i - start > 64))) {
          Drain(h, KvH264BDec_Decode(h, data + start, static_cast<uint32_t>(i - start), &info));
          start = i;
        }
      }
      Drain(h, KvH264BDec_Decode(h, data + start, static_cast<uint32_t>(size - start), &info));
    } else {
      KvH264BDec_SetConfiguration(h, KvH264BDecKeyAnalyzeType, 0);
      const size_t chunk = 1 + data[0] * 7u;
      for (size_t pos = 1; pos < size; pos += chunk) {
        const size_t n = size - pos < chunk ? size - pos : chunk;
        Drain(h, KvH264BDec_Decode(h, data + pos, static_cast<uint32_t>(n), &info));
      }
      static const uint8_t kEnd[] = {0, 0, 1, 0x0b};
      Drain(h, KvH264BDec_Decode(h, kEnd, sizeof(kEnd), &info));
      KvH264BDec_SetKvH264BDecPictureInfo(h, data + 1, static_cast<uint32_t>(size - 1));
      KvH264BDec_GetKvH264BDecPictureInfo(h, &info);
    }
    KvH264BDec_DestroyHandle(h);
  }
  return 0;
}
