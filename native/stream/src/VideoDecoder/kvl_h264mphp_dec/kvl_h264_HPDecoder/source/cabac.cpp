/*
 * Supplies the out-of-line parts of the CABAC engine. The standard's range and transition tables
 * are recoded at compile time into tables indexed by the context byte, which the inline bin
 * decoding in the header reads. A slice first fills its contexts with InitCabacContexts and places
 * the engine with Start; after that Refill tops up the 64-bit window whenever decoding has used
 * more bits than were read ahead.
 */
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/cabac.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"

namespace kvl_h264hp {

namespace {

// rangeTabLPS per pStateIdx and qCodIRangeIdx.
constexpr uint8_t kRangeTabLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};

// transIdxLPS per pStateIdx.
constexpr uint8_t kTransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

// A code s joins the MPS and the state: 64 is MPS 1 in state 0, 63 is MPS 0 in state 0, and the
// state grows away from this middle in both directions.
constexpr CabacCodeTables MakeCodeTables() {
  CabacCodeTables t;
  for (int s = 0; s < 128; ++s) {
    const int mps = s >= 64 ? 1 : 0;
    const int state = mps ? s - 64 : 63 - s;
    for (int q = 0; q < 4; ++q) {
      t.lps[size_t(s)][size_t(q)] = kRangeTabLps[state][q];
      // Byte q sits at bit 8 * q, the shift DecodeDecision forms as (range >> 3) & 24: a range of
      // 510 gives 24, so q = 3.
      t.lpsPacked[size_t(s)] |= uint32_t(kRangeTabLps[state][q]) << (8 * q);
    }
    // State 62 is the highest reached by adaptation; 63 maps to itself.
    const int up = state < 62 ? state + 1 : state;
    t.next[size_t(2 * s)] = static_cast<uint8_t>(mps ? 64 + up : 63 - up);
    int down = kTransIdxLps[state];
    int newMps = mps;
    // An LPS in the least certain state swaps the MPS: code 64 goes to 63, and 63 to 64.
    if (state == 0) newMps = 1 - mps;
    t.next[size_t(2 * s + 1)] = static_cast<uint8_t>(newMps ? 64 + down : 63 - down);
  }
  return t;
}

}  // namespace

// constinit guarantees that the table is ready before any dynamic initialisation runs.
constinit const CabacCodeTables kCabacCodes = MakeCodeTables();

void InitCabacContexts(uint8_t* contexts, int32_t sliceType, int32_t cabacInitIdc, int32_t qp) {
  const int8_t(*t)[2] = sliceType == 2 ? kCabacInitI : kCabacInitPB[cabacInitIdc];
  for (int32_t i = 0; i < kCabacContexts; ++i) contexts[i] = CabacInitContext(t[i][0], t[i][1], qp);
}

void CabacEngine::Start(const uint8_t* payload, int32_t length, int32_t bitPos) {
  // Rounds up to a whole byte: bit 13 starts at byte 2, bit 16 as well.
  const uint8_t* p = payload + (bitPos + 7) / 8;
  endPtr = payload + length;
  if (p + 1 >= endPtr) RaiseError(errorCode, kErrMalformed);
  range = 510;
  value = 0;
  avail = -9;  // the nine bits of the offset are owed
  bytePtr = p;
  // Reads the nine owed bits at once, so decoding can begin without a special case.
  Refill();
}

CabacEngine::Refilled CabacEngine::Refill(uint64_t value, int32_t avail, const uint8_t* bytePtr,
                                          const uint8_t* end, int32_t* errorCode) {
  if (end - bytePtr >= 8) {
    // Whole bytes that fit below the bits held: 6 or 7 (avail is -9 .. -1).
    const int n = (kOffsetShift - avail) >> 3;
    uint64_t be;
    std::memcpy(&be, bytePtr, sizeof(be));
    // The swap puts the first byte on top, and the shift keeps only the n bytes taken.
    be = __builtin_bswap64(be) >> (64 - 8 * n);
    // The new bytes go right below the bits held: with avail -9, n is 7 and the shift 7, which
    // fills bits 62 to 7.
    return {value | be << (kOffsetShift - avail - 8 * n), bytePtr + n};
  }
  // Near the end of the payload bytes are taken singly, so nothing beyond end is read.
  while (avail <= kOffsetShift - 8 && bytePtr < end) {
    value |= uint64_t(*bytePtr++) << (kOffsetShift - 8 - avail);
    avail += 8;
  }
  // Running out of bytes is an error only while bits are still owed; less read-ahead than usual is
  // fine.
  if (avail < 0) RaiseError(errorCode, kErrMalformed);
  return {value, bytePtr};
}

}  // namespace kvl_h264hp
