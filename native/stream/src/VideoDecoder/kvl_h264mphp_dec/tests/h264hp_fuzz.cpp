// Fuzz target: one input is one stretch of Annex B stream after a stream change, through the
// NAL unit separator (in two calls, split at a third) and the decoder's handle interface
// (parameter sets, SEI, slice headers, pictures, reference lists, DPB, output list, end of
// stream, macroblocks, motion, reconstruction), with one worker, a skip level and a
// deblocking behaviour taken from the input, every ready picture locked, read and unlocked,
// and every other input drained at the end. One handle and one separator serve the whole
// process; the handle is cleared before and after each input as at a stream change. Pictures are
// decoded on a worker, so how many are ready after a unit, and which call reports a worker's error,
// depend on timing: the digest holds the pictures' records of a fully drained input and the results
// of Clear and Lock only.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/kvl_h264_HPDecoder.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_NALUSeparator/kvl_h264_NALUSeparator.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_processor_info/kvl_processor_info.h"
#include "tools/testsupport/fuzz_reuse.h"

namespace {

class Decoder {
 public:
  Decoder() {
    zeph::kvl::setProcessorCountOverride(1);
    KvlH264HPDec_CreateHandle(&h_);
    KvlH264NALUSeparator_CreateHandle(&sep_);
  }
  ~Decoder() {
    KvlH264NALUSeparator_DestroyHandle(sep_);
    KvlH264HPDec_DestroyHandle(h_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the input; returns a digest of the picture records (every input drained when
  // `digest` is set).
  uint64_t Run(const uint8_t* data, size_t size, bool digest) {
    digest_ = zeph_fuzz::kDigestStart;
    if (!h_ || !sep_ || size == 0) return digest_;
    KvlH264NALUSeparator_Reset(sep_);
    // The deblocking behaviour takes effect at the clear.
    KvlH264HPDec_SetBehaviors(h_, {size > 2 ? data[2] % 3 : 0, 0});
    if (Note(KvlH264HPDec_Clear(h_)) != KVL_H264HPDEC_OK) return digest_;
    const int32_t skip = size > 1 ? data[1] % 6 : 0;
    uint32_t count = 0;
    const size_t split = size / 3;
    KvlH264NALUSeparator_Parse(sep_, data, static_cast<uint32_t>(split), &count);
    KvlH264NALUSeparator_Parse(sep_, data + split, static_cast<uint32_t>(size - split), &count);
    KvlH264NALUSeparator_InterruptParse(sep_, &count);
    const uint8_t* p = nullptr;
    uint32_t len = 0;
    int32_t type = 0;
    bool dead = false;
    while (!dead && KvlH264NALUSeparator_Lock(sep_, &p, &len, &type) == 0) {
      int32_t ready = 0;
      const KvlH264HPDecStat rc =
          KvlH264HPDec_Decode(h_, p, static_cast<int32_t>(len), &ready, skip);
      dead = rc == KVL_H264HPDEC_E_DEAD;
      KvlH264NALUSeparator_Unlock(sep_);
      Take(ready);
    }
    // Every other input ends with a drain.
    for (int32_t ready = 1; !dead && (digest || (size > 3 && (data[3] & 1))) && ready > 0;) {
      const KvlH264HPDecStat rc = KvlH264HPDec_FinishDecode(h_, 0, &ready);
      dead = rc == KVL_H264HPDEC_E_DEAD;
      Take(ready);
    }
    // Cleared again, which waits for the pictures still on the worker: no decoding runs
    // between inputs, when libFuzzer looks for leaks, nor when the process exits.
    if (!dead) Note(KvlH264HPDec_Clear(h_));
    return digest_;
  }

 private:
  int64_t Note(int64_t v) {
    digest_ = zeph_fuzz::Digest(digest_, v);
    return v;
  }

  // Reads the first and last sample of a plane, so that ASan checks the record's bounds. The
  // samples stay out of the digest: two fresh handles give different samples for some streams,
  // so a reused handle cannot be held to them.
  static void Plane(const uint8_t* plane, int32_t width, int32_t height, int32_t stride) {
    if (!plane || width <= 0 || height <= 0) return;
    volatile uint8_t sink = plane[0];
    sink = plane[ptrdiff_t(height - 1) * stride + width - 1];
    (void)sink;
  }

  void Take(int32_t ready) {
    for (int32_t i = 0; i < ready; ++i) {
      KvlH264HPDecPictureInfo info;
      if (Note(KvlH264HPDec_Lock(h_, &info)) != 0) return;
      for (int64_t v : {info.y_width, info.y_height, info.u_width, info.u_height, info.frame_poc,
                        info.frame_structure, info.is_broken, info.is_skipped,
                        info.output_tick_delta, info.idr_flag})
        Note(v);
      Plane(info.y_plane, info.y_width, info.y_height, info.y_stride);
      Plane(info.u_plane, info.u_width, info.u_height, info.u_stride);
      Plane(info.v_plane, info.v_width, info.v_height, info.v_stride);
      KvlH264HPDec_Unlock(h_);
    }
  }

  KvlH264HPDecHandle* h_ = nullptr;
  KvlH264NALUSeparatorHandle sep_ = nullptr;
  uint64_t digest_ = 0;
};

Decoder& Shared() {
  static Decoder decoder;
  return decoder;
}

}  // namespace

extern "C" uint64_t ZephFuzzOutputDigest(const uint8_t* data, size_t size, int fresh) {
  zeph_fuzz::DigestScope scope;
  if (!fresh) return Shared().Run(data, size, true);
  Decoder decoder;
  return decoder.Run(data, size, true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shared().Run(data, size, false);
  return 0;
}
