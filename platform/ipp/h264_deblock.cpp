// The in-loop deblocking filter: sample filtering of luma and chroma edges.
#include <cstdlib>
#include <cstring>

#include "platform/ipp/cpu_features.h"
#include "platform/ipp/h264_deblock_simd.h"
#include "platform/ipp/h264_primitives.h"
#include "platform/ipp/sample_clip.h"

namespace zeph::ipp {
namespace {

inline int Clip3(int lo, int hi, int x) { return x < lo ? lo : (x > hi ? hi : x); }

// Both tables are 0 below index 16. A threshold of 0 fails the "less than" tests of the line
// filters, so such edges stay unchanged.
constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// tC0' for bS 1, 2, 3 from indexA 17 upwards (all zero below).
constexpr uint8_t kTc0[35][3] = {
    {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 1, 1},    {0, 1, 1},    {1, 1, 1},
    {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},    {1, 1, 2},    {1, 1, 2},
    {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},    {2, 3, 4},    {3, 3, 5},
    {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},   {4, 6, 9},    {5, 7, 10},   {6, 8, 11},
    {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

// Filters one line of samples across an edge. q is the first sample after the edge and s the step
// across it, so the p samples lie at negative offsets. All inputs are read before any write, since
// the formulas need the unfiltered values. Strengths below 4 read three samples a side and change
// at most two; strength 4 reads four and changes at most three.
inline void FilterLumaLine(uint8_t* q, int s, int bs, int alpha, int beta, int tc0) {
  const int p0 = q[-s], p1 = q[-2 * s], p2 = q[-3 * s];
  const int q0 = q[0], q1 = q[s], q2 = q[2 * s];
  // A step as large as the thresholds is taken for picture detail and kept.
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (bs < 4) {
    // Each side that is smooth up to its third sample allows the edge samples one more step of
    // change.
    const int tc = tc0 + (ap < beta) + (aq < beta);
    // With p samples all 60, q samples all 68 and tc0 = 1, both sides are smooth, so tc = 3 and
    // delta = (32 - 8 + 4) >> 3 = 3: p0 becomes 63 and q0 65. Below, p1 would move by 2 but is
    // held to tc0, giving 61, and q1 likewise gives 67.
    const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    q[-s] = Clip1(p0 + delta);
    q[0] = Clip1(q0 - delta);
    // Bounded by tc0, not by the widened tc. The result lies between p1 and an average of samples,
    // so it needs no clip to 0..255.
    if (ap < beta)
      q[-2 * s] =
          static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
    if (aq < beta)
      q[s] =
          static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
    return;
  }
  const int p3 = q[-4 * s], q3 = q[3 * s];
  // With alpha = 40 the step must be below 12 for the long filter. Each side then also needs its
  // own smoothness, so one side may get the long filter and the other the short one.
  const bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
  if (ap < beta && strong) {
    // The weights of each formula add up to its divisor, so the averages stay within 0..255.
    q[-s] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    q[-2 * s] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    q[-3 * s] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    q[-s] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (aq < beta && strong) {
    q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    q[s] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    q[2 * s] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// Chroma changes just the one sample on either side of the edge, so tc is tc0 + 1 without a
// smoothness test, and two samples a side are enough input.
inline void FilterChromaLine(uint8_t* q, int s, int bs, int alpha, int beta, int tc0) {
  const int p0 = q[-s], p1 = q[-2 * s];
  const int q0 = q[0], q1 = q[s];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  if (bs < 4) {
    const int tc = tc0 + 1;
    const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    q[-s] = Clip1(p0 + delta);
    q[0] = Clip1(q0 - delta);
  } else {
    q[-s] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

}  // namespace

int DeblockAlpha(int index_a) { return kAlpha[Clip3(0, 51, index_a)]; }
int DeblockBeta(int index_b) { return kBeta[Clip3(0, 51, index_b)]; }
// Strength 4 gets the column of strength 3, though the line filters ignore tc0 at that strength.
// Index 28 with bs 3 reads row 11, {1, 1, 2}, and returns 2.
int DeblockTc0(int index_a, int bs) {
  index_a = Clip3(0, 51, index_a);
  if (bs < 1 || index_a < 17) return 0;
  return kTc0[index_a - 17][bs > 3 ? 2 : bs - 1];
}

// across steps over the edge and along runs beside it: 1 and the stride for a vertical edge, the
// reverse for a horizontal one. Each strength and its tc0 cover four of the 16 lines.
void FilterLumaEdgePlain(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                         int beta, const int8_t tc0[4]) {
  for (int i = 0; i < 16; ++i) {
    const int b = bs[i >> 2];
    if (b) FilterLumaLine(q0 + i * along, across, b, alpha, beta, tc0[i >> 2]);
  }
}

// The eight chroma lines share the four strengths, two lines to each.
void FilterChromaEdgePlain(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha,
                           int beta, const int8_t tc0[4]) {
  for (int i = 0; i < 8; ++i) {
    const int b = bs[i >> 1];
    if (b) FilterChromaLine(q0 + i * along, across, b, alpha, beta, tc0[i >> 1]);
  }
}

namespace {

using EdgeFilter = void (*)(uint8_t*, int, int, const uint8_t*, int, int, const int8_t*);

// The widest form both built in and supported by the processor wins, so AVX2 must be tested first.
EdgeFilter chooseLumaEdge() {
#ifdef ZEPH_IPP_DEBLOCK_AVX2
  if (simdLevel() >= SimdLevel::kAvx2) return FilterLumaEdgeAvx2;
#endif
#ifdef ZEPH_IPP_DEBLOCK_SSE2
  if (simdLevel() >= SimdLevel::kSse2) return FilterLumaEdgeSse2;
#endif
  return FilterLumaEdgePlain;
}

// There is no AVX2 choice for a single plane; an AVX2 processor takes the SSE2 form here when it
// is built in.
EdgeFilter chooseChromaEdge() {
#ifdef ZEPH_IPP_DEBLOCK_SSE2
  if (simdLevel() >= SimdLevel::kSse2) return FilterChromaEdgeSse2;
#endif
  return FilterChromaEdgePlain;
}

// Chosen during static initialisation, so that filtering costs only an indirect call. The edge
// functions must not be called from another file's static initialiser, which may run before these
// pointers are set.
const EdgeFilter kLumaEdge = chooseLumaEdge();
const EdgeFilter kChromaEdge = chooseChromaEdge();

// Edges whose four strengths are all 0 are left alone without a call.
inline bool AnyStrength(const uint8_t bs[4]) {
  uint32_t w;
  // Copying the four bytes into a word tests them at once without requiring bs to be aligned.
  std::memcpy(&w, bs, 4);
  return w != 0;
}

}  // namespace

void FilterLumaEdge(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha, int beta,
                    const int8_t tc0[4]) {
  kLumaEdge(q0, across, along, bs, alpha, beta, tc0);
}

void FilterChromaEdge(uint8_t* q0, int across, int along, const uint8_t bs[4], int alpha, int beta,
                      const int8_t tc0[4]) {
  kChromaEdge(q0, across, along, bs, alpha, beta, tc0);
}

namespace {

using PairFilter = void (*)(uint8_t*, uint8_t*, int, int, const uint8_t*, const int*, const int*,
                            const int8_t (*)[4]);

// Cb and Cr share the strengths, but each has its own thresholds and tc0, as their quantisers may
// differ.
void FilterChromaEdgePairEach(uint8_t* cb, uint8_t* cr, int across, int along, const uint8_t bs[4],
                              const int alpha[2], const int beta[2], const int8_t tc0[2][4]) {
  kChromaEdge(cb, across, along, bs, alpha[0], beta[0], tc0[0]);
  kChromaEdge(cr, across, along, bs, alpha[1], beta[1], tc0[1]);
}

PairFilter chooseChromaEdgePair() {
#ifdef ZEPH_IPP_DEBLOCK_AVX2
  if (simdLevel() >= SimdLevel::kAvx2) return FilterChromaEdgePairAvx2;
#endif
  return FilterChromaEdgePairEach;
}

const PairFilter kChromaEdgePair = chooseChromaEdgePair();

}  // namespace

void FilterChromaEdgePair(uint8_t* cb, uint8_t* cr, int across, int along, const uint8_t bs[4],
                          const int alpha[2], const int beta[2], const int8_t tc0[2][4]) {
  kChromaEdgePair(cb, cr, across, along, bs, alpha, beta, tc0);
}

// Covers eight lines with two per strength, half the height of the usual edge, and calls the line
// filter directly instead of a dispatched form.
void FilterLumaVerEdgeMbaff(uint8_t* q0, int along, const uint8_t bs[4], int alpha, int beta,
                            const int8_t tc0[4]) {
  for (int i = 0; i < 8; ++i) {
    const int b = bs[i >> 1];
    if (b) FilterLumaLine(q0 + i * along, 1, b, alpha, beta, tc0[i >> 1]);
  }
}

// Four lines, one for each strength.
void FilterChromaVerEdgeMbaff(uint8_t* q0, int along, const uint8_t bs[4], int alpha, int beta,
                              const int8_t tc0[4]) {
  for (int i = 0; i < 4; ++i) {
    if (bs[i]) FilterChromaLine(q0 + i * along, 1, bs[i], alpha, beta, tc0[i]);
  }
}

// Filters the vertical edges at columns 0, 4, 8 and 12. Entry 0 of alpha and beta serves the
// block's outer edge, entry 1 the three inner ones. Left to right order matters: the edge at
// column 4 reads columns 0 to 3, which the first edge may have changed. The first edge also reads
// and changes samples left of src.
void FilterDeblockingLumaVerEdge(uint8_t* src, int stride, const uint8_t alpha[2],
                                 const uint8_t beta[2], const int8_t tc0[16],
                                 const uint8_t bs[16]) {
  for (int e = 0; e < 4; ++e)
    if (AnyStrength(bs + 4 * e))
      kLumaEdge(src + 4 * e, 1, stride, bs + 4 * e, alpha[e ? 1 : 0], beta[e ? 1 : 0], tc0 + 4 * e);
}

// The same for rows 0, 4, 8 and 12: across is now the stride, and the samples above src must be
// present.
void FilterDeblockingLumaHorEdge(uint8_t* src, int stride, const uint8_t alpha[2],
                                 const uint8_t beta[2], const int8_t tc0[16],
                                 const uint8_t bs[16]) {
  for (int e = 0; e < 4; ++e)
    if (AnyStrength(bs + 4 * e))
      kLumaEdge(src + 4 * e * stride, stride, 1, bs + 4 * e, alpha[e ? 1 : 0], beta[e ? 1 : 0],
                tc0 + 4 * e);
}

// Chroma has edges at columns 0 and 4 only, which take the strengths of luma edges 0 and 2. bs
// keeps the luma layout while tc0 is packed, so the second edge uses bs[8..11] but tc0[4..7].
void FilterDeblockingChromaVerEdge(uint8_t* src, int stride, const uint8_t alpha[2],
                                   const uint8_t beta[2], const int8_t tc0[8],
                                   const uint8_t bs[16]) {
  for (int e = 0; e < 2; ++e)
    if (AnyStrength(bs + 8 * e))
      kChromaEdge(src + 4 * e, 1, stride, bs + 8 * e, alpha[e], beta[e], tc0 + 4 * e);
}

// Uses the same bs and tc0 layout for the edges at rows 0 and 4, top edge first.
void FilterDeblockingChromaHorEdge(uint8_t* src, int stride, const uint8_t alpha[2],
                                   const uint8_t beta[2], const int8_t tc0[8],
                                   const uint8_t bs[16]) {
  for (int e = 0; e < 2; ++e)
    if (AnyStrength(bs + 8 * e))
      kChromaEdge(src + 4 * e * stride, stride, 1, bs + 8 * e, alpha[e], beta[e], tc0 + 4 * e);
}

}  // namespace zeph::ipp
