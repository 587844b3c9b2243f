// The vector form of the deblocking strengths gives what the plain form gives:
// random macroblocks of every kind, motion around the threshold of 4 and at
// the 16-bit extremes, shared and distinct references, with and without the
// neighbour's edge.
#include <gtest/gtest.h>

#include <random>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/deblocking_strength.h"

namespace zeph::h264b {
namespace {

#ifdef ZEPH_H264B_STRENGTH_SSE2

MbState RandomMb(std::mt19937& rng, int16_t base) {
  MbState m;
  const uint8_t kinds[] = {kMbI4x4, kMbI16x16, kMbIPCM, kMbInter, kMbSkip, kMbConcealed};
  m.kind = rng() % 3 ? uint8_t{rng() % 2 ? kMbInter : kMbSkip} : kinds[rng() % 6];
  const bool sparse = rng() % 2;
  for (int i = 0; i < 16; ++i) {
    m.nz[i] = static_cast<uint8_t>(sparse ? (rng() % 8 == 0 ? rng() % 16 : 0) : rng() % 3);
    for (int c = 0; c < 2; ++c) {
      const int kind = static_cast<int>(rng() % 8);
      int v = base + static_cast<int>(rng() % 11) - 5;  // around the threshold
      if (kind == 0) v = rng() % 2 ? 32767 : -32768;
      if (kind == 1) v = static_cast<int16_t>(rng());
      m.mv[i][c] = static_cast<int16_t>(v);
    }
    m.refpic[i] = static_cast<uint32_t>(rng() % 3);
  }
  return m;
}

TEST(H264bStrengthForms, VectorFormEqualsThePlainForm) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 200000; ++trial) {
    const int16_t base = static_cast<int16_t>(static_cast<int>(rng() % 64) - 32);
    const MbState q = RandomMb(rng, base), p = RandomMb(rng, base);
    const bool filterEdge = rng() % 4 != 0;
    const MbState* pp = filterEdge || rng() % 2 ? &p : nullptr;
    for (int dir = 0; dir < 2; ++dir) {
      uint8_t a[16], b[16];
      EdgeStrengthsPlain(q, pp, filterEdge, dir, a);
      EdgeStrengthsSse2(q, pp, filterEdge, dir, b);
      for (int i = 0; i < 16; ++i)
        ASSERT_EQ(a[i], b[i]) << "trial " << trial << " dir " << dir << " bs " << i;
    }
  }
}

#endif

}  // namespace
}  // namespace zeph::h264b
