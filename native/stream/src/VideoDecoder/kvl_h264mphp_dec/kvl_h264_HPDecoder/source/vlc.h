// Bit reading of NAL unit payloads: Exp-Golomb and fixed-length elements.
#pragma once

#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"

namespace kvl_h264hp {

// A read position in one payload (emulation prevention bytes already removed).
struct BitReader {
  int32_t bitOffset = 0;  // bits consumed; bit 0 is the top bit of byte 0
  int32_t byteLength = 0;
  const uint8_t* data = nullptr;
  int32_t* errorCode = nullptr;  // receives -3 before a failed read unwinds
};

struct VlcResult {
  int32_t value = 0;
  int32_t value2 = 0;
  int32_t length = 0;  // bits consumed; for fixed-length reads the bits to read
  int32_t info = 0;
};

// me(v) code number to coded_block_pattern: intra/inter without chroma, then with.
extern const uint8_t NCBPex[4][48];

// n bits at bitOffset into *result: n, or -1 when n > 32 or past the end.
int32_t GetBits(const uint8_t* data, int32_t bitOffset, uint32_t* result, int32_t byteLength,
                int32_t n);
// Length of the Exp-Golomb code word at bitOffset with its info bits, or -1.
int32_t GetVLCSymbol(const uint8_t* data, int32_t bitOffset, uint32_t* info, int32_t byteLength);
// -1 at or past the end; 0 when only the rbsp stop bit and alignment remain; else 1.
int32_t more_rbsp_data(const uint8_t* data, int32_t bitOffset, int32_t byteLength);

// Element readers; a failed read stores -3 and unwinds (DecodeError).
uint32_t ue_v(BitReader& r);  // 0 .. 2^32 - 2
int32_t se_v(BitReader& r);
uint32_t u_v(int n, BitReader& r);
uint32_t u_1(BitReader& r);

// An unsigned element; values above max are malformed.
inline int32_t UeMax(BitReader& r, uint32_t max) {
  const uint32_t v = ue_v(r);
  if (v > max) RaiseError(r.errorCode, kErrMalformed);
  return static_cast<int32_t>(v);
}

// A signed element; values outside min .. max are malformed.
inline int32_t SeRange(BitReader& r, int32_t min, int32_t max) {
  const int32_t v = se_v(r);
  if (v < min || v > max) RaiseError(r.errorCode, kErrMalformed);
  return v;
}

void readSyntaxElement_VLC_UE(VlcResult& result, BitReader& r);
void readSyntaxElement_VLC_SE(VlcResult& result, BitReader& r);
void readSyntaxElement_FLC(VlcResult& result, BitReader& r);
void readSyntaxElement_VLC_Cbp_Intra_YUV420(VlcResult& result, BitReader& r);
void readSyntaxElement_VLC_Cbp_Intra_YUV400(VlcResult& result, BitReader& r);
void readSyntaxElement_VLC_Cbp_Inter_YUV420(VlcResult& result, BitReader& r);
void readSyntaxElement_VLC_Cbp_Inter_YUV400(VlcResult& result, BitReader& r);
void readSyntaxElement_Intra4x4PredictionMode(VlcResult& result, BitReader& r);

// 1 when the reader's slice data has ended (only trailing bits remain), 0 when
// more follows; a reader at the end fails with -3.
int32_t uvlc_startcode_follows(BitReader& r);

}  // namespace kvl_h264hp
