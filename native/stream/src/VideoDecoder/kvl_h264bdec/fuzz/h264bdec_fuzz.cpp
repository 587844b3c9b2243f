// Fuzz target: one input is one stretch of stream after a discontinuity, through the decoder's
// handle interface as whole access units or as a stream cut into chunks (the input's length
// chooses), with every picture fetched in a colour space chosen by the first byte. One handle
// serves the whole process and is cleared before each input as the decoding stage clears it
// at a discontinuity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/kvl_h264bdec.h"
#include "tools/testsupport/fuzz_reuse.h"

namespace {

constexpr size_t kBuffer = 1620 * 256 * 4 + 64;

uint8_t* Buffer() {
  static std::unique_ptr<uint8_t[]> mem(new uint8_t[kBuffer + 16]);
  uint8_t* p = mem.get();
  return p + (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
}

class Decoder {
 public:
  Decoder() { KvH264BDec_CreateHandle(&h_); }
  ~Decoder() { KvH264BDec_DestroyHandle(h_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the input; returns a digest of every result and every picture.
  uint64_t Run(const uint8_t* data, size_t size) {
    digest_ = zeph_fuzz::kDigestStart;
    if (!h_ || size < 1) return digest_;
    KvH264BDec_Clear(h_);
    const int mode = static_cast<int>(size & 1);
    KvH264BDec_SetConfiguration(h_, KvH264BDecKeyAnalyzeType, mode == 0 ? 2 : 0);
    KvH264BDec_SetConfiguration(h_, KvH264BDecKeyColorSpace, data[0] % 7);
    KvH264BDec_SetConfiguration(h_, KvH264BDecKeyMaximumSize, static_cast<int32_t>(kBuffer));
    KvH264BDec_SetConfiguration(h_, KvH264BDecKeyDeblocking, data[0] & 0x80 ? 1 : 0);
    KvH264BDecPictureInfo info{};
    if (mode == 0) {
      // One call per part between start codes of access unit delimiters or
      // parameter sets, roughly as whole access units arrive.
      size_t start = 1;
      for (size_t i = 2; i + 4 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
            ((data[i + 3] & 0x1f) == 7 || (data[i + 3] & 0x1f) == 9 ||
             ((data[i + 3] & 0x1f) == 5 && i - start > 64) ||
             ((data[i + 3] & 0x1f) == 1 && i - start > 64))) {
          Drain(KvH264BDec_Decode(h_, data + start, static_cast<uint32_t>(i - start), &info), info);
          start = i;
        }
      }
      Drain(KvH264BDec_Decode(h_, data + start, static_cast<uint32_t>(size - start), &info), info);
    } else {
      const size_t chunk = 1 + data[0] * 7u;
      for (size_t pos = 1; pos < size; pos += chunk) {
        const size_t n = size - pos < chunk ? size - pos : chunk;
        Drain(KvH264BDec_Decode(h_, data + pos, static_cast<uint32_t>(n), &info), info);
      }
      static const uint8_t kEnd[] = {0, 0, 1, 0x0b};
      Drain(KvH264BDec_Decode(h_, kEnd, sizeof(kEnd), &info), info);
      Note(KvH264BDec_SetKvH264BDecPictureInfo(h_, data + 1, static_cast<uint32_t>(size - 1)));
      if (Note(KvH264BDec_GetKvH264BDecPictureInfo(h_, &info)) == 0) {
        for (int32_t v : {info.pictureNumber, info.width, info.height, info.sarWidth,
                          info.sarHeight, info.outputBytes})
          Note(v);
      }
    }
    return digest_;
  }

 private:
  int64_t Note(int64_t v) {
    digest_ = zeph_fuzz::Digest(digest_, v);
    return v;
  }

  // Takes out the pictures ready after a call that gave rc; info holds the call's picture size.
  void Drain(int rc, KvH264BDecPictureInfo info) {
    Note(rc);
    for (int i = 0; (rc == 1 || rc == 2) && i < 64; ++i) {
      int32_t number = 0;
      const int got = KvH264BDec_GetOutputBufferWithSize(h_, Buffer(), kBuffer, 0, &number);
      Note(got);
      if (got <= 0) {
        if (got < 0) std::abort();  // the buffer always fits a picture of this decoder
        break;
      }
      Note(number);
      if (info.outputBytes > 0 && static_cast<size_t>(info.outputBytes) <= kBuffer)
        digest_ = zeph_fuzz::Digest(digest_, Buffer(), static_cast<size_t>(info.outputBytes));
      info = KvH264BDecPictureInfo{};
      rc = static_cast<int>(Note(KvH264BDec_Decode(h_, Buffer(), 0, &info)));
    }
  }

  KvlH264BDecHandler h_ = nullptr;
  uint64_t digest_ = 0;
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
