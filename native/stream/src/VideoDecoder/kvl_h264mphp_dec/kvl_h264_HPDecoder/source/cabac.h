// CABAC arithmetic decoding engine and context variables of the high-profile
// decoder. Range and offset are kept scaled by the bits read ahead, so that
// renormalisation shifts in whole bytes; each context is one byte holding the
// initialisation code (1 to 63: MPS 0, state 63 - s; 64 to 126: MPS 1, state
// s - 64).
#pragma once

#include <cstdint>

namespace kvl_h264hp {

// Context variables up to the last one of 4:2:0 pictures (8x8 field blocks).
constexpr int32_t kCabacContexts = 460;

// (m, n) of every context: I slices, and P and B slices per cabac_init_idc.
extern const int8_t kCabacInitI[kCabacContexts][2];
extern const int8_t kCabacInitPB[3][kCabacContexts][2];

// The context code of one (m, n) pair at a slice QP.
inline uint8_t CabacInitContext(int32_t m, int32_t n, int32_t qp) {
  int32_t s = ((m * (qp < 0 ? 0 : qp)) >> 4) + n;
  if (s < 1) s = 1;
  if (s > 126) s = 126;
  return static_cast<uint8_t>(s);
}

// Every context of a slice: sliceType 2 uses the I values, others the P and B
// values of cabacInitIdc.
void InitCabacContexts(uint8_t* contexts, int32_t sliceType, int32_t cabacInitIdc, int32_t qp);

struct CabacEngine {
  uint32_t range = 0;
  uint32_t offset = 0;
  const uint8_t* bytePtr = nullptr;
  const uint8_t* endPtr = nullptr;
  int32_t* errorCode = nullptr;
  uint32_t terminateLookahead = 0;  // bits read ahead at the last terminating bin

  // Starts at the first byte boundary at or after bitPos of the payload;
  // raises -3 when fewer than two bytes remain.
  void Start(const uint8_t* payload, int32_t length, int32_t bitPos);
  int DecodeDecision(uint8_t& context);
  int DecodeBypass();
  int DecodeTerminate();
  // Byte position of the bits not yet used (after a terminating bin of 1).
  const uint8_t* UnusedBytes() const;

 private:
  void ShiftInByte();
};

}  // namespace kvl_h264hp
