/*
 * Decodes H.264 syntax elements from a byte buffer, top bit first. GetBits and GetVLCSymbol work
 * on a plain bit position and report failure by return value; the element readers above them
 * advance BitReader::bitOffset and turn a failure into RaiseError. Exp-Golomb elements go through
 * ReadCodeNum, whose code number is then used as it is, mapped to a signed value or looked up in
 * NCBPex. Nothing in the stream separates the elements, so callers must read them in syntax order.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/vlc.h"

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"

namespace kvl_h264hp {

// Table 9-4 of H.264. Rows 0 and 1: ChromaArrayType 0 or 3 (16 code numbers);
// rows 2 and 3: ChromaArrayType 1 or 2.
const uint8_t NCBPex[4][48] = {
    {15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9},
    {0, 1, 2, 4, 8, 3, 5, 10, 12, 15, 7, 11, 13, 14, 6, 9},
    {47, 31, 15, 0,  23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46, 16, 3,  5,  10, 12, 19, 21, 26,
     28, 35, 37, 42, 44, 1,  2,  4,  8, 17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41},
    {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
     14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
     17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41},
};

int32_t GetBits(const uint8_t* data, int32_t bitOffset, uint32_t* result, int32_t byteLength,
                int32_t n) {
  if (n < 0 || n > 32 || bitOffset < 0) return -1;
  // The sum is taken in 64 bits so that an offset near INT32_MAX cannot wrap past the check. On
  // failure *result is left untouched, and n = 0 succeeds with the value 0.
  if (static_cast<int64_t>(bitOffset) + n > static_cast<int64_t>(byteLength) * 8) return -1;
  uint64_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t bit = bitOffset + i;
    v = (v << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1u);
  }
  *result = static_cast<uint32_t>(v);
  return n;
}

// Counts the leading zeros m, skips the 1 bit and reads m info bits, giving a length of 2m + 1.
// For 00101, m is 2, the info bits 01 give 1 and the length is 5.
int32_t GetVLCSymbol(const uint8_t* data, int32_t bitOffset, uint32_t* info, int32_t byteLength) {
  const int64_t totalBits = static_cast<int64_t>(byteLength) * 8;
  if (bitOffset < 0) return -1;
  int64_t pos = bitOffset;
  int32_t zeros = 0;
  for (;;) {
    if (pos >= totalBits) return -1;
    const uint32_t bit = (data[pos >> 3] >> (7 - (pos & 7))) & 1u;
    ++pos;
    if (bit) break;
    // More than 31 zeros would give a code number that does not fit in 32 bits.
    if (++zeros > 31) return -1;
  }
  uint32_t bits = 0;
  if (zeros > 0 && GetBits(data, static_cast<int32_t>(pos), &bits, byteLength, zeros) < 0)
    return -1;
  *info = bits;
  return 2 * zeros + 1;
}

int32_t more_rbsp_data(const uint8_t* data, int32_t bitOffset, int32_t byteLength) {
  if (bitOffset < 0 || static_cast<int64_t>(bitOffset) >= static_cast<int64_t>(byteLength) * 8)
    return -1;
  const int32_t byte = bitOffset >> 3;
  // Only the last byte can hold the stop bit, so an earlier position counts as more data without a
  // look at its bits.
  if (byte < byteLength - 1) return 1;
  const int bit = 7 - (bitOffset & 7);
  const uint8_t last = data[byte];
  // A 0 bit here cannot be the stop bit. A 1 bit is the stop bit only if the bits below it are
  // zero: in a last byte 0x80, offset 0 within the byte gives 0, while 0x88 gives 1.
  if (((last >> bit) & 1u) == 0) return 1;
  const uint8_t below = static_cast<uint8_t>(last & ((1u << bit) - 1));
  return below != 0 ? 1 : 0;
}

namespace {

uint32_t ReadCodeNum(BitReader& r, int32_t* length, uint32_t* infoOut) {
  uint32_t info = 0;
  const int32_t len = GetVLCSymbol(r.data, r.bitOffset, &info, r.byteLength);
  // RaiseError does not return, so after a failure the offset still points at the start of the
  // element.
  if (len < 0) RaiseError(r.errorCode, kErrMalformed);
  r.bitOffset += len;
  *length = len;
  *infoOut = info;
  // 2^m - 1 + info, at most 2^32 - 2 for m = 31.
  return static_cast<uint32_t>((uint64_t{1} << (len / 2)) - 1 + info);
}

// Odd code numbers become positive and even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2.
// The 64-bit step keeps k + 1 from wrapping; the largest k, 2^32 - 2, gives -(2^31 - 1), which
// still fits.
int32_t SignedFromCodeNum(uint32_t k) {
  const int64_t v = (k & 1u) ? (static_cast<int64_t>(k) + 1) / 2 : -static_cast<int64_t>(k / 2);
  return static_cast<int32_t>(v);
}

}  // namespace

uint32_t ue_v(BitReader& r) {
  int32_t len = 0;
  uint32_t info = 0;
  return ReadCodeNum(r, &len, &info);
}

int32_t se_v(BitReader& r) { return SignedFromCodeNum(ue_v(r)); }

uint32_t u_v(int n, BitReader& r) {
  uint32_t v = 0;
  if (GetBits(r.data, r.bitOffset, &v, r.byteLength, n) < 0) RaiseError(r.errorCode, kErrMalformed);
  r.bitOffset += n;
  return v;
}

uint32_t u_1(BitReader& r) { return u_v(1, r); }

void readSyntaxElement_VLC_UE(VlcResult& result, BitReader& r) {
  uint32_t info = 0;
  result.value = static_cast<int32_t>(ReadCodeNum(r, &result.length, &info));
  result.info = static_cast<int32_t>(info);
}

void readSyntaxElement_VLC_SE(VlcResult& result, BitReader& r) {
  uint32_t info = 0;
  result.value = SignedFromCodeNum(ReadCodeNum(r, &result.length, &info));
  result.info = static_cast<int32_t>(info);
}

// result.length is an input here: the caller sets it to the number of bits before the call.
void readSyntaxElement_FLC(VlcResult& result, BitReader& r) {
  const uint32_t v = u_v(result.length, r);
  result.info = static_cast<int32_t>(v);
  result.value = static_cast<int32_t>(v);
}

namespace {

void ReadCbp(VlcResult& result, BitReader& r, int row) {
  uint32_t info = 0;
  const int32_t start = r.bitOffset;
  const uint32_t k = ReadCodeNum(r, &result.length, &info);
  // Checked before the lookup because a row has 48 entries. The offset goes back to the start of
  // the element, since ReadCodeNum has already moved past it.
  if (k >= 48) {
    r.bitOffset = start;
    RaiseError(r.errorCode, kErrMalformed);
  }
  result.info = static_cast<int32_t>(info);
  result.value = NCBPex[row][k];
}

}  // namespace

void readSyntaxElement_VLC_Cbp_Intra_YUV400(VlcResult& result, BitReader& r) {
  ReadCbp(result, r, 0);
}
void readSyntaxElement_VLC_Cbp_Inter_YUV400(VlcResult& result, BitReader& r) {
  ReadCbp(result, r, 1);
}
void readSyntaxElement_VLC_Cbp_Intra_YUV420(VlcResult& result, BitReader& r) {
  ReadCbp(result, r, 2);
}
void readSyntaxElement_VLC_Cbp_Inter_YUV420(VlcResult& result, BitReader& r) {
  ReadCbp(result, r, 3);
}

void readSyntaxElement_Intra4x4PredictionMode(VlcResult& result, BitReader& r) {
  const int32_t start = r.bitOffset;
  // A 1 flag means the predicted mode is used, reported as -1. Otherwise three more bits follow:
  // 0101 gives value 5 and length 4.
  if (u_1(r)) {
    result.value = -1;
    result.length = 1;
    return;
  }
  uint32_t rem = 0;
  if (GetBits(r.data, r.bitOffset, &rem, r.byteLength, 3) < 0) {
    // u_1 has already consumed the flag, so it is given back and the element fails as a whole.
    r.bitOffset = start;
    RaiseError(r.errorCode, kErrMalformed);
  }
  r.bitOffset += 3;
  result.value = static_cast<int32_t>(rem);
  result.length = 4;
}

int32_t uvlc_startcode_follows(BitReader& r) {
  const int32_t more = more_rbsp_data(r.data, r.bitOffset, r.byteLength);
  if (more < 0) RaiseError(r.errorCode, kErrMalformed);
  return more == 0 ? 1 : 0;
}

}  // namespace kvl_h264hp
