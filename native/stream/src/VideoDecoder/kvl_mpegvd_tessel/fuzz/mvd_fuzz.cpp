// Fuzz target: arbitrary bytes through the decoder handle, full and half resolution, in
// chunks, with drain and end of data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/MPVdecoder/MVD.h"

namespace {

void run(const uint8_t* data, size_t size, bool half, int format, size_t chunk) {
  MVD_HANDLE h = nullptr;
  if (MVD_createHandle(&h) != MVD_OK) {
    MVD_deleteHandle(h);
    return;
  }
  int32_t eod = MVD_EOD_FLUSH, type = MVD_PICT_ALL, on = half ? 1 : 0;
  int32_t w = half ? 32 : 64, hgt = half ? 24 : 48;
  MVD_setConfigure(h, MVD_KEY_END_OF_DATA_MODE, &eod, nullptr);
  MVD_setConfigure(h, MVD_KEY_OUTPUT_PICT_TYPE, &type, nullptr);
  MVD_setConfigure(h, MVD_KEY_OUTPUT_FORMAT, &format, nullptr);
  MVD_setConfigure(h, MVD_KEY_HALF_HORIZONTAL, &on, nullptr);
  MVD_setConfigure(h, MVD_KEY_HALF_VERTICAL, &on, nullptr);
  MVD_setConfigure(h, MVD_KEY_PICTURE_SIZE, &w, &hgt);
  if (MVD_detectConfigure(h) == MVD_OK) {
    int32_t bytes = 0;
    MVD_getConfigure(h, MVD_KEY_OUTPUT_BUFFER_SIZE, &bytes, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    for (size_t off = 0; off < size; off += chunk) {
      size_t len = size - off < chunk ? size - off : chunk;
      MVD_RESULT r = MVD_decode(h, data + off, uint32_t(len), out.data());
      for (int guard = 0; r == MVD_OK && guard < 64; ++guard)
        r = MVD_decode(h, data + off, 0, out.data());
    }
    for (int guard = 0; guard < 64 && MVD_decode(h, nullptr, 0, out.data()) == MVD_OK; ++guard) {
    }
  }
  MVD_deleteHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const size_t chunks[4] = {size + 1, 1000, 188, 7};
  uint8_t sel = size ? data[size - 1] : 0;
  run(data, size, false, MVD_FORMAT_YV12_TEXTURE, chunks[sel & 3]);
  run(data, size, true, (sel & 4) ? MVD_FORMAT_PACKED : MVD_FORMAT_YV12_TEXTURE,
      chunks[(sel >> 3) & 3]);
  return 0;
}
