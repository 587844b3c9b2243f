// CABAC arithmetic decoding engine and context variables of the high-profile
// decoder. The offset is kept in the top bits of a 64-bit window with the bits
// read ahead below it, refilled several bytes at a time; each context is one
// byte holding the initialisation code (1 to 63: MPS 0, state 63 - s; 64 to
// 126: MPS 1, state s - 64).
#pragma once

#include <array>
#include <cstddef>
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

// The engine's tables in the context-byte code: LPS ranges per code and
// qCodIRangeIdx, and the next code after an MPS (index 2s) or an LPS (2s + 1).
struct CabacCodeTables {
  std::array<std::array<uint8_t, 4>, 128> lps{};
  // The four LPS ranges of a code in one word, byte q for qCodIRangeIdx q, so
  // that the load does not wait for the range.
  std::array<uint32_t, 128> lpsPacked{};
  std::array<uint8_t, 256> next{};
};
extern const CabacCodeTables kCabacCodes;

struct CabacEngine {
  // The offset sits in bits 62..54 of value (one bit of headroom for a
  // bypass bin), the `avail` bits read ahead of the standard's decoder below
  // it. range is the standard's 9-bit codIRange.
  static constexpr int kOffsetShift = 54;

  uint32_t range = 0;
  uint64_t value = 0;
  int32_t avail = 0;
  const uint8_t* bytePtr = nullptr;  // after the last byte read into value
  const uint8_t* endPtr = nullptr;
  int32_t* errorCode = nullptr;
  uint32_t terminateLookahead =
      0;  // bits of the last byte not yet used, at the last terminating bin

  // Starts at the first byte boundary at or after bitPos of the payload;
  // raises -3 when fewer than two bytes remain.
  void Start(const uint8_t* payload, int32_t length, int32_t bitPos);

  // Inline everywhere: the parser's loops keep the engine in registers.
  [[gnu::always_inline]] int DecodeDecision(uint8_t& context) {
    const uint32_t s = context;
    uint32_t r = range;
    uint64_t v = value;
    const uint32_t lps = (kCabacCodes.lpsPacked[s] >> ((r >> 3) & 24)) & 0xFF;
    const uint32_t mps = r - lps;
    const uint64_t scaled = uint64_t(mps) << kOffsetShift;
    // Without branches on the bin.
    const uint32_t isLps = v >= scaled ? 1u : 0u;
    v = isLps ? v - scaled : v;
    r = isLps ? lps : mps;
    const int n = __builtin_clz(r) - 23;  // 0 when range holds 9 bits
    range = r << n;
    value = v << n;
    avail -= n;
    // The context last: a byte store may alias the engine's fields.
    context = kCabacCodes.next[2 * s + isLps];
    if (avail < 0) [[unlikely]]
      Refill();
    return static_cast<int>(isLps ^ (s >> 6));
  }

  [[gnu::always_inline]] int DecodeBypass() {
    value <<= 1;
    if (--avail < 0) [[unlikely]]
      Refill();
    // Without a branch on the bin: signs and suffixes are unpredictable.
    const uint64_t scaled = uint64_t(range) << kOffsetShift;
    const uint64_t bin = value >= scaled ? 1 : 0;
    value -= scaled & (0 - bin);
    return static_cast<int>(bin);
  }

  int DecodeTerminate() {
    range -= 2;
    terminateLookahead = static_cast<uint32_t>(avail & 7);
    if (value >= uint64_t(range) << kOffsetShift) return 1;
    if (range < 256) {
      range <<= 1;
      value <<= 1;
      if (--avail < 0) Refill();
    }
    return 0;
  }

  // The decoding position of a copy that went on from this engine, field by
  // field: a copy of the whole record through memory stalls on its parts.
  void TakePosition(const CabacEngine& o) {
    range = o.range;
    value = o.value;
    avail = o.avail;
    bytePtr = o.bytePtr;
  }

  // Byte position of the bits not yet used (after a terminating bin of 1).
  const uint8_t* UnusedBytes() const { return bytePtr - (avail >> 3); }

  // Reads the bits owed (avail below 0) and as many more as fit; raises -3
  // when the owed bits lie beyond the payload. Out of line and on values, with
  // the new offset and read position in two registers, so that a copy of the
  // engine in a hot loop stays in registers: avail follows from the bytes read.
  struct Refilled {
    uint64_t value;
    const uint8_t* bytePtr;
  };
  [[gnu::noinline]] static Refilled Refill(uint64_t value, int32_t avail, const uint8_t* bytePtr,
                                           const uint8_t* end, int32_t* errorCode);
  void Refill() {
    const Refilled r = Refill(value, avail, bytePtr, endPtr, errorCode);
    avail += static_cast<int32_t>(r.bytePtr - bytePtr) * 8;
    value = r.value;
    bytePtr = r.bytePtr;
  }
};

}  // namespace kvl_h264hp
