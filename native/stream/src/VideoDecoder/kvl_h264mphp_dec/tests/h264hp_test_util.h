// Helpers for the high-profile decoder tests: a bit writer for hand-made units
// and a small stand-in for the NAL dispatch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/decoder_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/nalucommon.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parset.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/sei.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_NALUSeparator/kvl_h264_NALUSeparator.h"

namespace h264hp_test {

using Bytes = std::vector<uint8_t>;

class BitWriter {
 public:
  void u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(uint64_t v) {
    const uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, x);
  }
  void se(int64_t v) {
    ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : 2 * static_cast<uint64_t>(-v));
  }
  // Zero bits up to the next byte boundary.
  void align() {
    while (bits_ % 8) bit(0);
  }
  // rbsp_trailing_bits
  void trailing() {
    bit(1);
    while (bits_ % 8) bit(0);
  }
  // Raw bytes of a NAL unit: header byte then the payload written so far.
  Bytes nal(uint8_t header) const {
    Bytes out{header};
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
  }
  const Bytes& bytes() const { return bytes_; }
  size_t bits() const { return bits_; }

 private:
  void bit(uint64_t b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  Bytes bytes_;
  size_t bits_ = 0;
};

// Feeds one NAL unit (header byte first) the way the dispatch does for
// parameter sets, SEI and the start of slices. Returns 0, the error code of an
// unwound parse, or for SEI the walk's result.
inline int32_t Dispatch(kvl_h264hp::DecoderContext& ctx, const uint8_t* bytes, uint32_t length) {
  using namespace kvl_h264hp;
  NalUnitRecord nal;
  if (!ConvertRBSPtoNALU(bytes, length, nal)) return -3;
  ProcessPrevPrefix(ctx.prefix, nal);
  try {
    switch (nal.nalUnitType) {
      case 7:
        ProcessSPS(ctx, nal);
        return 0;
      case 8:
        ProcessPPS(ctx, nal);
        return 0;
      case 15:
        ProcessSubSPS(ctx, nal);
        return 0;
      case 6:
        return InterpretSEIMessage(ctx, nal.payload, nal.payloadLength);
      case 1:
      case 5: {
        BitReader r;
        ConvertNALUtoBitstream(nal, r);
        r.errorCode = &ctx.errorCode;
        ctx.slice.idrFlag = nal.nalUnitType == 5;
        ctx.slice.nal_ref_idc = nal.nalRefIdc;
        ctx.slice.nal_unit_type = nal.nalUnitType;
        FirstPartOfSliceHeader(ctx, r);
        if (!UseParameterSet(ctx, static_cast<uint32_t>(ctx.slice.pic_parameter_set_id), nal))
          return 1;
        RestOfSliceHeader(ctx, r);
        return 0;
      }
      default:
        return 0;
    }
  } catch (const DecodeError& e) {
    return e.code;
  }
}

inline int32_t Dispatch(kvl_h264hp::DecoderContext& ctx, const Bytes& unit) {
  return Dispatch(ctx, unit.data(), static_cast<uint32_t>(unit.size()));
}

// Every NAL unit of an Annex B byte stream, in order.
inline std::vector<Bytes> SplitStream(const Bytes& stream) {
  KvlH264NALUSeparatorHandle h = nullptr;
  KvlH264NALUSeparator_CreateHandle(&h);
  uint32_t count = 0;
  KvlH264NALUSeparator_Parse(h, stream.data(), static_cast<uint32_t>(stream.size()), &count);
  KvlH264NALUSeparator_InterruptParse(h, &count);
  std::vector<Bytes> units;
  const uint8_t* p = nullptr;
  uint32_t len = 0;
  int32_t type = 0;
  while (KvlH264NALUSeparator_Lock(h, &p, &len, &type) == 0) {
    units.emplace_back(p, p + len);
    KvlH264NALUSeparator_Unlock(h);
  }
  KvlH264NALUSeparator_DestroyHandle(h);
  return units;
}

inline std::unique_ptr<kvl_h264hp::DecoderContext> NewContext() {
  return std::make_unique<kvl_h264hp::DecoderContext>();
}

}  // namespace h264hp_test
