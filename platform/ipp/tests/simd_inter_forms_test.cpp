// The vector forms of inter prediction give exactly what the plain forms give,
// on random pictures and on the extremes (0 and 255 samples, the largest
// weights and offsets), write nothing outside their block and read nothing
// the plain forms do not read (each source lies at the end of a buffer of
// exactly the samples a block reads, which the address-checked build holds to).
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "platform/ipp/cpu_features.h"
#include "platform/ipp/h264_inter_simd.h"

namespace zeph::ipp {
namespace {

#ifdef ZEPH_IPP_INTER_SSE2

// Sample patterns: random, random extremes, flat, and the tap-maximising
// pattern 255 0 255 255 0 255 along rows and columns.
uint8_t Sample(std::mt19937& rng, int pattern, int x, int y) {
  switch (pattern) {
    case 0:
      return static_cast<uint8_t>(rng());
    case 1:
      return rng() % 2 ? 255 : 0;
    case 2:
      return 255;
    case 3:
      return 0;
    default: {
      static constexpr uint8_t kCycle[6] = {255, 0, 255, 255, 0, 255};
      return kCycle[(x + 2 * y) % 6];
    }
  }
}

// A source of exactly rows x cols samples (stride cols) at the end of its
// allocation, so that a read past its last sample leaves the buffer.
struct Source {
  std::vector<uint8_t> data;
  int cols;
  Source(std::mt19937& rng, int pattern, int rows, int c) : data(size_t(rows * c)), cols(c) {
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < c; ++x) data[size_t(y * c + x)] = Sample(rng, pattern, x, y);
  }
};

constexpr int kDstStride = 24;
constexpr uint8_t kGuard = 0xA5;

struct Size {
  int w, h;
};

using LumaForm = void (*)(const uint8_t*, int, uint8_t*, int, int, int, int, int);

// The vector forms of luma interpolation this processor runs.
std::vector<std::pair<const char*, LumaForm>> LumaForms() {
  std::vector<std::pair<const char*, LumaForm>> forms = {{"sse2", InterpolateLumaSse2}};
#ifdef ZEPH_IPP_INTER_AVX2
  if (simdLevel() >= SimdLevel::kAvx2) forms.emplace_back("avx2", InterpolateLumaAvx2);
#endif
  return forms;
}

TEST(IppSimdForms, LumaInterpolationEqualsThePlainForm) {
  std::mt19937 rng(11);
  const Size sizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  for (const auto& [name, form] : LumaForms()) {
    for (int pattern = 0; pattern < 5; ++pattern) {
      for (const Size& s : sizes) {
        for (int trial = 0; trial < (pattern == 0 ? 20 : 2); ++trial) {
          // The block reads two rows and columns before it and three after.
          const Source src(rng, pattern, s.h + 5, s.w + 5);
          const uint8_t* at = src.data.data() + 2 * src.cols + 2;
          for (int dy = 0; dy < 4; ++dy) {
            for (int dx = 0; dx < 4; ++dx) {
              std::vector<uint8_t> a(kDstStride * 18, kGuard), b = a;
              InterpolateLumaPlain(at, src.cols, a.data() + kDstStride + 1, kDstStride, dx, dy, s.w,
                                   s.h);
              form(at, src.cols, b.data() + kDstStride + 1, kDstStride, dx, dy, s.w, s.h);
              ASSERT_EQ(a, b) << name << " " << s.w << "x" << s.h << " dx " << dx << " dy " << dy
                              << " pattern " << pattern;
            }
          }
        }
      }
    }
  }
}

TEST(IppSimdForms, ChromaInterpolationEqualsThePlainForm) {
  std::mt19937 rng(12);
  const Size sizes[] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}};
  for (int pattern = 0; pattern < 5; ++pattern) {
    for (const Size& s : sizes) {
      for (int trial = 0; trial < (pattern == 0 ? 10 : 1); ++trial) {
        const Source src(rng, pattern, s.h + 1, s.w + 1);  // one column and row beyond
        for (int dy = 0; dy < 8; ++dy) {
          for (int dx = 0; dx < 8; ++dx) {
            std::vector<uint8_t> a(kDstStride * 10, kGuard), b = a;
            InterpolateChromaPlain(src.data.data(), src.cols, a.data() + kDstStride + 1, kDstStride,
                                   dx, dy, s.w, s.h);
            InterpolateChromaSse2(src.data.data(), src.cols, b.data() + kDstStride + 1, kDstStride,
                                  dx, dy, s.w, s.h);
            ASSERT_EQ(a, b) << s.w << "x" << s.h << " dx " << dx << " dy " << dy << " pattern "
                            << pattern;
          }
        }
      }
    }
  }
}

// Both chroma planes at once: each plane exactly as the plain form of one
// makes it; each plane's source is a buffer of its own of exactly the samples
// a block reads, both of the same stride.
TEST(IppSimdForms, ChromaPairInterpolationEqualsThePlainForm) {
  using PairForm =
      void (*)(const uint8_t*, const uint8_t*, int, uint8_t*, uint8_t*, int, int, int, int, int);
  std::vector<std::pair<const char*, PairForm>> forms;
#ifdef ZEPH_IPP_INTER_AVX2
  if (simdLevel() >= SimdLevel::kAvx2) forms.emplace_back("avx2", InterpolateChromaPairAvx2);
#endif
  std::mt19937 rng(14);
  const Size sizes[] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}};
  for (const auto& [name, form] : forms) {
    for (int pattern = 0; pattern < 5; ++pattern) {
      for (const Size& s : sizes) {
        for (int trial = 0; trial < (pattern == 0 ? 10 : 1); ++trial) {
          const Source cb(rng, pattern, s.h + 1, s.w + 1),
              cr(rng, (pattern + 2) % 5, s.h + 1, s.w + 1);
          for (int dy = 0; dy < 8; ++dy) {
            for (int dx = 0; dx < 8; ++dx) {
              std::vector<uint8_t> a(kDstStride * 20, kGuard), b = a;
              uint8_t* const ab = a.data() + kDstStride + 1;
              uint8_t* const ar = a.data() + 10 * kDstStride + 1;
              InterpolateChromaPlain(cb.data.data(), cb.cols, ab, kDstStride, dx, dy, s.w, s.h);
              InterpolateChromaPlain(cr.data.data(), cr.cols, ar, kDstStride, dx, dy, s.w, s.h);
              form(cb.data.data(), cr.data.data(), cb.cols, b.data() + kDstStride + 1,
                   b.data() + 10 * kDstStride + 1, kDstStride, dx, dy, s.w, s.h);
              ASSERT_EQ(a, b) << name << " " << s.w << "x" << s.h << " dx " << dx << " dy " << dy
                              << " pattern " << pattern;
            }
          }
        }
      }
    }
  }
}

TEST(IppSimdForms, WeightingAndAveragingEqualThePlainForms) {
  std::mt19937 rng(13);
  const Size sizes[] = {{16, 16}, {16, 8}, {8, 8}, {8, 4}, {4, 4}, {4, 2}, {2, 2}};
  // Weights and offsets of explicit prediction (8 bits), of implicit
  // prediction (-64 .. 128), and beyond both (the plain form's path).
  const int extremes[] = {-128, -64, -1, 0, 1, 64, 127, 128, 300, -300};
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % unsigned(hi - lo + 1)); };
  for (int trial = 0; trial < 4000; ++trial) {
    const Size& s = sizes[trial % 7];
    const int pattern = trial % 5;
    const Source p0(rng, pattern, s.h, s.w), p1(rng, (pattern + 1) % 5, s.h, s.w);
    const bool extreme = trial % 3 == 0;
    const int denom = pick(0, 7);
    const int w0 = extreme ? extremes[rng() % 10] : pick(-128, 127);
    const int w1 = extreme ? extremes[rng() % 10] : pick(-128, 127);
    const int o0 = extreme ? extremes[rng() % 10] : pick(-128, 127);
    const int o1 = extreme ? extremes[rng() % 10] : pick(-128, 127);
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " denom " << denom << " w " << w0 << ","
                                    << w1 << " o " << o0 << "," << o1);

    std::vector<uint8_t> a(kDstStride * 18, kGuard), b = a;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        a[size_t((y + 1) * kDstStride + x + 1)] = p0.data[size_t(y * s.w + x)];
    b = a;
    UniDirWeightBlockPlain(a.data() + kDstStride + 1, kDstStride, denom, w0, o0, s.w, s.h);
    UniDirWeightBlockSse2(b.data() + kDstStride + 1, kDstStride, denom, w0, o0, s.w, s.h);
    ASSERT_EQ(a, b) << "uni";

    std::fill(a.begin(), a.end(), kGuard);
    b = a;
    BiDirWeightBlockPlain(p0.data.data(), p1.data.data(), a.data() + kDstStride + 1, s.w,
                          kDstStride, denom, w0, o0, w1, o1, s.w, s.h);
    BiDirWeightBlockSse2(p0.data.data(), p1.data.data(), b.data() + kDstStride + 1, s.w, kDstStride,
                         denom, w0, o0, w1, o1, s.w, s.h);
    ASSERT_EQ(a, b) << "bi";

    std::fill(a.begin(), a.end(), kGuard);
    b = a;
    AverageBlockPlain(p0.data.data(), p1.data.data(), a.data() + kDstStride + 1, s.w, s.h, s.w, s.w,
                      kDstStride);
    AverageBlockSse2(p0.data.data(), p1.data.data(), b.data() + kDstStride + 1, s.w, s.h, s.w, s.w,
                     kDstStride);
    ASSERT_EQ(a, b) << "average";
  }
}

#endif

}  // namespace
}  // namespace zeph::ipp
