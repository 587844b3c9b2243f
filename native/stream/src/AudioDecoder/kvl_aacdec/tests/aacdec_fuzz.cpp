// Feeds arbitrary bytes to the AAC decoder: the first byte picks keys and the slice size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/stream/src/AudioDecoder/kvl_aacdec/kv_aacdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KVAACD_HANDLE h = nullptr;
  if (KVAACD_createHandle(&h) != 0) return 0;
  // keys and slicing vary with the input's length, so truncations try them all
  const uint8_t mode = static_cast<uint8_t>(size * 37u);
  KVAACD_setConfigure(h, KVAACD_KEY_INPUT_SIZE, 4096, 0);
  KVAACD_setConfigure(h, KVAACD_KEY_SBR, mode & 1, 0);
  KVAACD_setConfigure(h, KVAACD_KEY_PNS, (mode >> 1) & 1, 0);
  KVAACD_setConfigure(h, KVAACD_KEY_DOWNMIX, (mode >> 2) & 1, 0);
  KVAACD_setConfigure(h, KVAACD_KEY_DUAL_MONO, (mode >> 3) % 3, 0);
  KVAACD_setConfigure(h, KVAACD_KEY_SSR_BANDS, 1 + ((mode >> 5) & 3), 0);
  KVAACD_detectConfigure(h);
  KVAACD_setConfigure(h, KVAACD_KEY_SBR_BYPASS, (mode >> 7) & 1, 0);
  int32_t out_size = 0;
  KVAACD_getConfigure(h, KVAACD_KEY_OUTPUT_SIZE, &out_size);
  std::vector<uint8_t> out(static_cast<size_t>(out_size));
  const size_t slice = (mode & 0x40) ? 37 : 4096;
  size_t pos = 0;
  do {
    size_t n = size - pos < slice ? size - pos : slice;
    uint64_t produced = 0;
    int rc = KVAACD_decode(h, data + pos, n, out.data(), out.size(), &produced);
    if (rc == KVAACD_ERR_OVERFLOW || rc == KVAACD_ERR_CHANNELS) KVAACD_flush(h);
    pos += n;
    if (n == 0) break;
  } while (true);
  KVAACD_deleteHandle(h);
  return 0;
}
