// Fuzz target: one input is one stretch of elementary-stream bytes after a stream change,
// decoded at full resolution and again at half resolution, in chunks, with drain and end of
// data. Each resolution keeps one handle for the whole process, released and configured
// again before each input as the decoding stage does when it reconfigures.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/MPVdecoder/MVD.h"
#include "tools/testsupport/fuzz_reuse.h"

namespace {

class Decoder {
 public:
  explicit Decoder(bool half) : half_(half) {
    if (MVD_createHandle(&h_) != MVD_OK) {
      MVD_deleteHandle(h_);
      h_ = nullptr;
    }
  }
  ~Decoder() { MVD_deleteHandle(h_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the input; returns a digest of every result and every picture.
  uint64_t Run(const uint8_t* data, size_t size, int format, size_t chunk) {
    uint64_t digest = zeph_fuzz::kDigestStart;
    if (!h_ || MVD_releaseConfigure(h_) != MVD_OK) return digest;
    int32_t eod = MVD_EOD_FLUSH, type = MVD_PICT_ALL, on = half_ ? 1 : 0;
    int32_t w = half_ ? 32 : 64, hgt = half_ ? 24 : 48;
    MVD_setConfigure(h_, MVD_KEY_END_OF_DATA_MODE, &eod, nullptr);
    MVD_setConfigure(h_, MVD_KEY_OUTPUT_PICT_TYPE, &type, nullptr);
    MVD_setConfigure(h_, MVD_KEY_OUTPUT_FORMAT, &format, nullptr);
    MVD_setConfigure(h_, MVD_KEY_HALF_HORIZONTAL, &on, nullptr);
    MVD_setConfigure(h_, MVD_KEY_HALF_VERTICAL, &on, nullptr);
    MVD_setConfigure(h_, MVD_KEY_PICTURE_SIZE, &w, &hgt);
    if (MVD_detectConfigure(h_) != MVD_OK) return digest;
    int32_t bytes = 0;
    MVD_getConfigure(h_, MVD_KEY_OUTPUT_BUFFER_SIZE, &bytes, nullptr);
    // Cleared, so that bytes a picture leaves unwritten are the same as in a fresh buffer.
    out_.assign(static_cast<size_t>(bytes), 0);
    auto note = [&](MVD_RESULT r) {
      digest = zeph_fuzz::Digest(digest, r);
      if (r == MVD_OK) digest = zeph_fuzz::Digest(digest, out_.data(), static_cast<size_t>(bytes));
      return r;
    };
    for (size_t off = 0; off < size; off += chunk) {
      size_t len = size - off < chunk ? size - off : chunk;
      MVD_RESULT r = note(MVD_decode(h_, data + off, uint32_t(len), out_.data()));
      for (int guard = 0; r == MVD_OK && guard < 64; ++guard)
        r = note(MVD_decode(h_, data + off, 0, out_.data()));
    }
    for (int guard = 0; guard < 64 && note(MVD_decode(h_, nullptr, 0, out_.data())) == MVD_OK;
         ++guard) {
    }
    return digest;
  }

 private:
  bool half_;
  MVD_HANDLE h_ = nullptr;
  std::vector<uint8_t> out_;
};

uint64_t RunBoth(Decoder& full, Decoder& half, const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const size_t chunks[4] = {size + 1, 1000, 188, 7};
  uint8_t sel = size ? data[size - 1] : 0;
  const uint64_t a = full.Run(data, size, MVD_FORMAT_YV12_TEXTURE, chunks[sel & 3]);
  const uint64_t b = half.Run(data, size, (sel & 4) ? MVD_FORMAT_PACKED : MVD_FORMAT_YV12_TEXTURE,
                              chunks[(sel >> 3) & 3]);
  return zeph_fuzz::Digest(a, static_cast<int64_t>(b));
}

uint64_t RunShared(const uint8_t* data, size_t size) {
  static Decoder full(false), half(true);
  return RunBoth(full, half, data, size);
}

}  // namespace

extern "C" uint64_t ZephFuzzOutputDigest(const uint8_t* data, size_t size, int fresh) {
  zeph_fuzz::DigestScope scope;
  if (!fresh) return RunShared(data, size);
  Decoder full(false), half(true);
  return RunBoth(full, half, data, size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunShared(data, size);
  return 0;
}
