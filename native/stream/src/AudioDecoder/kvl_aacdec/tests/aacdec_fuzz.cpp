// Fuzz target: one input is one stretch of ADTS/ADIF bytes after a stream change. One handle
// serves the whole process and is initialised again before each input the way the decoding
// stage does at a stream change (release, keys, detect); the input's length picks the keys and
// whether the bytes arrive in small slices or large ones.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/stream/src/AudioDecoder/kvl_aacdec/kv_aacdec.h"
#include "tools/testsupport/fuzz_reuse.h"

namespace {

class Decoder {
 public:
  Decoder() { KVAACD_createHandle(&h_); }
  ~Decoder() { KVAACD_deleteHandle(h_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the input; returns a digest of every result and all the PCM.
  uint64_t Run(const uint8_t* data, size_t size) {
    uint64_t digest = zeph_fuzz::kDigestStart;
    if (!h_) return digest;
    const uint8_t mode = static_cast<uint8_t>(size * 37u);
    KVAACD_releaseConfigure(h_);
    KVAACD_setConfigure(h_, KVAACD_KEY_INPUT_SIZE, 4096, 0);
    KVAACD_setConfigure(h_, KVAACD_KEY_SBR, mode & 1, 0);
    KVAACD_setConfigure(h_, KVAACD_KEY_PNS, (mode >> 1) & 1, 0);
    KVAACD_setConfigure(h_, KVAACD_KEY_DOWNMIX, (mode >> 2) & 1, 0);
    KVAACD_setConfigure(h_, KVAACD_KEY_DUAL_MONO, (mode >> 3) % 3, 0);
    KVAACD_setConfigure(h_, KVAACD_KEY_SSR_BANDS, 1 + ((mode >> 5) & 3), 0);
    KVAACD_detectConfigure(h_);
    KVAACD_setConfigure(h_, KVAACD_KEY_SBR_BYPASS, (mode >> 7) & 1, 0);
    int32_t out_size = 0;
    KVAACD_getConfigure(h_, KVAACD_KEY_OUTPUT_SIZE, &out_size);
    if (out_.size() < static_cast<size_t>(out_size)) out_.resize(static_cast<size_t>(out_size));
    const size_t slice = (mode & 0x40) ? 37 : 4096;
    size_t pos = 0;
    do {
      size_t n = size - pos < slice ? size - pos : slice;
      uint64_t produced = 0;
      int rc =
          KVAACD_decode(h_, data + pos, n, out_.data(), static_cast<uint64_t>(out_size), &produced);
      digest = zeph_fuzz::Digest(digest, rc);
      digest = zeph_fuzz::Digest(digest, out_.data(), static_cast<size_t>(produced));
      if (rc == KVAACD_ERR_OVERFLOW || rc == KVAACD_ERR_CHANNELS) KVAACD_flush(h_);
      pos += n;
      if (n == 0) break;
    } while (true);
    for (uint32_t key : {KVAACD_KEY_OUTPUT_RATE, KVAACD_KEY_OUTPUT_CHANNELS,
                         KVAACD_KEY_STREAM_CHANNELS, KVAACD_KEY_FRAME_COUNT}) {
      int32_t v = -1;
      KVAACD_getConfigure(h_, key, &v);
      digest = zeph_fuzz::Digest(digest, v);
    }
    return digest;
  }

 private:
  KVAACD_HANDLE h_ = nullptr;
  std::vector<uint8_t> out_;
};

Decoder& Shared() {
  static Decoder decoder;
  return decoder;
}

}  // namespace

extern "C" uint64_t ZephFuzzOutputDigest(const uint8_t* data, size_t size, int fresh) {
  zeph_fuzz::DigestScope scope;
  if (!fresh) return Shared().Run(data, size);
  Decoder decoder;
  return decoder.Run(data, size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shared().Run(data, size);
  return 0;
}
