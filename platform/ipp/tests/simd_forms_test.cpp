// Every vector form of a pixel operation gives exactly what its plain form gives,
// on random pictures and on the extremes (0 and 255 samples, largest thresholds).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/ipp/cpu_features.h"
#include "platform/ipp/h264_deblock_simd.h"

namespace zeph::ipp {
namespace {

#ifdef ZEPH_IPP_DEBLOCK_SSE2

using EdgeFilter = void (*)(uint8_t*, int, int, const uint8_t*, int, int, const int8_t*);

// A picture of 48 x 48 samples whose values stay near a level, so that the
// thresholds pass often, with spikes and flat runs of the extremes.
std::vector<uint8_t> RandomPicture(std::mt19937& rng, int spread) {
  std::vector<uint8_t> pic(48 * 48);
  const int level = static_cast<int>(rng() % 256);
  for (auto& v : pic) {
    int x = level + static_cast<int>(rng() % (2 * spread + 1)) - spread;
    if (rng() % 64 == 0) x = rng() % 2 ? 0 : 255;
    v = static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
  }
  return pic;
}

struct EdgeCase {
  const char* name;
  EdgeFilter plain, vector;
  SimdLevel needs = SimdLevel::kSse2;  // forms the processor may lack are left out
};

// Runs both forms on copies of one picture for each geometry and compares the
// whole picture (nothing outside the edge may change either).
void CompareForms(const EdgeCase& ec, const std::vector<uint8_t>& pic, const uint8_t bs[4],
                  int alpha, int beta, const int8_t tc0[4]) {
  constexpr int kStride = 48;
  struct Geometry {
    int offset, across, along;
  } const geometries[] = {
      {16 * kStride + 16, 1, kStride},     // vertical edge, lines are rows
      {16 * kStride + 16, kStride, 1},     // horizontal edge, lines are columns
      {12 * kStride + 8, 2 * kStride, 1},  // horizontal edge of a field
      {8 * kStride + 16, 1, 2 * kStride},  // vertical edge of a field
      {16 * kStride + 16, kStride, 2},     // neither: the plain form's path
  };
  for (const Geometry& g : geometries) {
    std::vector<uint8_t> a = pic, b = pic;
    ec.plain(a.data() + g.offset, g.across, g.along, bs, alpha, beta, tc0);
    ec.vector(b.data() + g.offset, g.across, g.along, bs, alpha, beta, tc0);
    ASSERT_EQ(a, b) << ec.name << " across " << g.across << " along " << g.along << " bs "
                    << int(bs[0]) << int(bs[1]) << int(bs[2]) << int(bs[3]) << " alpha " << alpha
                    << " beta " << beta << " tc0 " << int(tc0[0]);
  }
}

const EdgeCase kEdges[] = {
    {"luma", FilterLumaEdgePlain, FilterLumaEdgeSse2},
    {"chroma", FilterChromaEdgePlain, FilterChromaEdgeSse2},
#ifdef ZEPH_IPP_DEBLOCK_AVX2
    {"luma avx2", FilterLumaEdgePlain, FilterLumaEdgeAvx2, SimdLevel::kAvx2},
#endif
};

TEST(IppSimdForms, DeblockingEdgesEqualThePlainFormsOnRandomPictures) {
  std::mt19937 rng(34);
  for (const EdgeCase& ec : kEdges) {
    if (simdLevel() < ec.needs) continue;
    for (int trial = 0; trial < 3000; ++trial) {
      const auto pic = RandomPicture(rng, 1 + static_cast<int>(rng() % 24));
      uint8_t bs[4];
      int8_t tc0[4];
      for (int i = 0; i < 4; ++i) {
        bs[i] = static_cast<uint8_t>(rng() % 5);
        tc0[i] = static_cast<int8_t>(rng() % 26);
      }
      const int alpha = static_cast<int>(rng() % 256), beta = static_cast<int>(rng() % 19);
      CompareForms(ec, pic, bs, alpha, beta, tc0);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(IppSimdForms, DeblockingEdgesEqualThePlainFormsAtTheExtremes) {
  std::mt19937 rng(7);
  // Pictures of only 0 and 255, a hard step of 0 | 255, flat ones at each end.
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> pic(48 * 48);
  for (auto& v : pic) v = rng() % 2 ? 255 : 0;
  pictures.push_back(pic);
  for (int i = 0; i < 48 * 48; ++i) pic[size_t(i)] = (i % 48) < 16 || (i / 48) < 16 ? 0 : 255;
  pictures.push_back(pic);
  for (int level : {0, 1, 254, 255}) pictures.emplace_back(48 * 48, static_cast<uint8_t>(level));
  for (int i = 0; i < 48 * 48; ++i) pic[size_t(i)] = static_cast<uint8_t>(250 + (i * 7) % 6);
  pictures.push_back(pic);
  for (const EdgeCase& ec : kEdges) {
    if (simdLevel() < ec.needs) continue;
    for (const auto& p : pictures) {
      for (int strength : {1, 2, 3, 4}) {
        const uint8_t bs[4] = {static_cast<uint8_t>(strength), 0, static_cast<uint8_t>(strength),
                               static_cast<uint8_t>(strength)};
        const int8_t tc0[4] = {25, 0, 13, 1};
        for (int alpha : {0, 1, 255}) {
          for (int beta : {0, 18, 255}) {
            CompareForms(ec, p, bs, alpha, beta, tc0);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

#endif

#ifdef ZEPH_IPP_DEBLOCK_AVX2
// The two-plane chroma form against the plain form on each plane, with the
// planes' own thresholds and clipping values.
TEST(IppSimdForms, ChromaEdgePairEqualsThePlainFormOnEachPlane) {
  if (simdLevel() < SimdLevel::kAvx2) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(51);
  constexpr int kStride = 48;
  struct Geometry {
    int offset, across, along;
  } const geometries[] = {
      {16 * kStride + 16, 1, kStride},    {16 * kStride + 16, kStride, 1},
      {12 * kStride + 8, 2 * kStride, 1}, {8 * kStride + 16, 1, 2 * kStride},
      {16 * kStride + 16, kStride, 2},
  };
  for (int trial = 0; trial < 3000; ++trial) {
    const auto cb = RandomPicture(rng, 1 + static_cast<int>(rng() % 24));
    const auto cr = trial % 50 == 0 ? std::vector<uint8_t>(48 * 48, trial % 100 ? 255 : 0)
                                    : RandomPicture(rng, 1 + static_cast<int>(rng() % 24));
    uint8_t bs[4];
    int8_t tc0[2][4];
    for (int i = 0; i < 4; ++i) {
      bs[i] = static_cast<uint8_t>(rng() % 5);
      tc0[0][i] = static_cast<int8_t>(rng() % 26);
      tc0[1][i] = static_cast<int8_t>(rng() % 26);
    }
    const int alpha[2] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
    const int beta[2] = {static_cast<int>(rng() % 19), static_cast<int>(rng() % 256)};
    for (const Geometry& g : geometries) {
      std::vector<uint8_t> a0 = cb, a1 = cr, b0 = cb, b1 = cr;
      FilterChromaEdgePlain(a0.data() + g.offset, g.across, g.along, bs, alpha[0], beta[0], tc0[0]);
      FilterChromaEdgePlain(a1.data() + g.offset, g.across, g.along, bs, alpha[1], beta[1], tc0[1]);
      FilterChromaEdgePairAvx2(b0.data() + g.offset, b1.data() + g.offset, g.across, g.along, bs,
                               alpha, beta, tc0);
      ASSERT_EQ(a0, b0) << "Cb across " << g.across << " along " << g.along;
      ASSERT_EQ(a1, b1) << "Cr across " << g.across << " along " << g.along;
    }
  }
}
#endif

TEST(IppSimdForms, LevelIsFixedForTheProcess) {
  const SimdLevel level = simdLevel();
  EXPECT_EQ(simdLevel(), level);
#ifndef ZEPH_IPP_SIMD
  EXPECT_EQ(level, SimdLevel::kNone);
#endif
}

}  // namespace
}  // namespace zeph::ipp
