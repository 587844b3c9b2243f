// Fractional sample interpolation: six-tap luma, bilinear chroma.
#include <cstring>
#include <type_traits>

#include "platform/ipp/cpu_features.h"
#include "platform/ipp/h264_inter_simd.h"
#include "platform/ipp/h264_primitives.h"
#include "platform/ipp/kernel_attributes.h"
#include "platform/ipp/sample_clip.h"

namespace zeph::ipp {
namespace {

// Predicts blocks at fractional positions and combines predictions by averaging or weighting. Luma
// builds half samples with a six-tap filter whose weights add up to 32 and gets quarter samples as
// rounded means of two neighbours; chroma blends four neighbours by distance. The clamped variants
// first copy the needed rows into a small buffer, repeating the top or bottom row outside the
// picture, and then call the ordinary functions on it. Each public operation picks its plain, SSE2
// or AVX2 form on its first call and keeps it for the process.
inline int Tap(const uint8_t* p, int step) {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// Halves are rounded up: 10 and 13 give 12.
inline uint8_t Avg(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Horizontal half samples b at (x + 1/2, y) for a w x h block.
ZEPH_DSP_KERNEL void HalfH(const uint8_t* src, int ss, uint8_t* out, int os, int w, int h) {
  // Reads from two samples left of the block to three right of it. The weights sum to 32, so
  // adding 16 and shifting by 5 rounds to the nearest sample; the negative taps can overshoot,
  // hence the clip.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[y * os + x] = Clip1((Tap(src + y * ss + x, 1) + 16) >> 5);
}

// Vertical half samples h at (x, y + 1/2).
ZEPH_DSP_KERNEL void HalfV(const uint8_t* src, int ss, uint8_t* out, int os, int w, int h) {
  // The same filter with the row stride as its step, so two rows above and three below the block
  // are read.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[y * os + x] = Clip1((Tap(src + y * ss + x, ss) + 16) >> 5);
}

// Centre half samples j at (x + 1/2, y + 1/2) from unclipped horizontal sums.
ZEPH_DSP_KERNEL void HalfC(const uint8_t* src, int ss, uint8_t* out, int os, int w, int h) {
  // Room for 16 + 5 rows of 16 sums, so w and h may be at most 16.
  int tmp[21 * 16];
  // Row -2 is stored at index 0, which is why the second pass starts at y + 2.
  for (int y = -2; y < h + 3; ++y)
    for (int x = 0; x < w; ++x) tmp[(y + 2) * 16 + x] = Tap(src + y * ss + x, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int* t = tmp + (y + 2) * 16 + x;
      // Offsets of 16 are one row of tmp, so this is the six-tap filter again, run down the
      // unrounded sums.
      const int j1 = t[-32] - 5 * t[-16] + 20 * t[0] + 20 * t[16] - 5 * t[32] + t[48];
      // Rounding happens once, after both passes, with a total gain of 32 * 32 = 1024. A flat 100
      // gives 102400, and (102400 + 512) >> 10 is 100 again.
      out[y * os + x] = Clip1((j1 + 512) >> 10);
    }
  }
}

}  // namespace

void InterpolateLumaPlain(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy, int w,
                          int h) {
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + y * ds, src + y * ss, w);
    return;
  }
  // Intermediate planes of 17x17 so that the neighbouring half samples of
  // the quarter positions can be read.
  uint8_t a[17 * 17], b[17 * 17];
  constexpr int kS = 17;
  // Writes the block from a per-sample function; the cases below differ only in what they pass.
  auto out = [&](auto f) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) dst[y * ds + x] = f(x, y);
  };
  auto G = [&](int x, int y) { return static_cast<int>(src[y * ss + x]); };
  if (dy == 0) {  // a, b, c
    HalfH(src, ss, a, kS, w, h);
    if (dx == 2) return out([&](int x, int y) { return a[y * kS + x]; });
    // A quarter position is the mean of the half sample and the nearer whole sample: the left one
    // for dx 1, the right one for dx 3.
    const int off = dx == 1 ? 0 : 1;
    return out([&](int x, int y) { return Avg(G(x + off, y), a[y * kS + x]); });
  }
  if (dx == 0) {  // d, h, n
    HalfV(src, ss, a, kS, w, h);
    if (dy == 2) return out([&](int x, int y) { return a[y * kS + x]; });
    const int off = dy == 1 ? 0 : 1;
    return out([&](int x, int y) { return Avg(G(x, y + off), a[y * kS + x]); });
  }
  if (dx == 2) {  // f, j, q
    HalfC(src, ss, a, kS, w, h);
    if (dy == 2) return out([&](int x, int y) { return a[y * kS + x]; });
    // Quarter rows at dx 2 average the centre sample with the horizontal half sample of the row
    // above (dy 1) or below (dy 3).
    const int off = dy == 1 ? 0 : 1;
    HalfH(src + off * ss, ss, b, kS, w, h);
    return out([&](int x, int y) { return Avg(b[y * kS + x], a[y * kS + x]); });
  }
  if (dy == 2) {  // i, k
    HalfC(src, ss, a, kS, w, h);
    // Here the partner is the vertical half sample in the column to the left (dx 1) or right (dx
    // 3).
    const int off = dx == 1 ? 0 : 1;
    HalfV(src + off, ss, b, kS, w, h);
    return out([&](int x, int y) { return Avg(b[y * kS + x], a[y * kS + x]); });
  }
  // e, g, p, r: mean of a horizontal and a vertical half sample.
  HalfH(src + (dy == 1 ? 0 : ss), ss, a, kS, w, h);
  // Only dx and dy both odd get here. With dx 3 and dy 1, the horizontal half sample of row y is
  // averaged with the vertical one of column x + 1.
  HalfV(src + (dx == 1 ? 0 : 1), ss, b, kS, w, h);
  out([&](int x, int y) { return Avg(a[y * kS + x], b[y * kS + x]); });
}

void InterpolateChromaPlain(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy, int w,
                            int h) {
  // The weights always add up to 64. For dx 2 and dy 3 they are 30, 10, 18 and 6, which the + 32
  // and >> 6 below round back to a sample.
  const int wa = (8 - dx) * (8 - dy), wb = dx * (8 - dy), wc = (8 - dx) * dy, wd = dx * dy;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + y * ss;
    uint8_t* d = dst + y * ds;
    // All three are zero only when dx and dy are both 0, and then nothing outside the block is
    // read. Any other position reads one extra column and row, even where their weight is 0.
    if (wd == 0 && wb == 0 && wc == 0) {
      std::memcpy(d, s, w);
      continue;
    }
    for (int x = 0; x < w; ++x)
      d[x] = static_cast<uint8_t>(
          (wa * s[x] + wb * s[x + 1] + wc * s[x + ss] + wd * s[x + ss + 1] + 32) >> 6);
  }
}

void InterpolateChromaPairPlain(const uint8_t* cb, const uint8_t* cr, int ss, uint8_t* dcb,
                                uint8_t* dcr, int ds, int dx, int dy, int w, int h) {
  InterpolateChromaPlain(cb, ss, dcb, ds, dx, dy, w, h);
  InterpolateChromaPlain(cr, ss, dcr, ds, dx, dy, w, h);
}

}  // namespace zeph::ipp

namespace zeph::ipp {
namespace {

// Needs rows to be at least 1; with 0 the result would be -1.
inline int ClampRow(int y, int rows) { return y < 0 ? 0 : (y >= rows ? rows - 1 : y); }

}  // namespace

void InterpolateLumaClamped(const uint8_t* row0, int ss, int rows, int y, uint8_t* dst, int ds,
                            int dx, int dy, int w, int h) {
  // The rows the six-tap filters read (two above, three below the block),
  // gathered with clamping; 16 + 5 columns each.
  constexpr int kT = 24;
  // Holds up to 21 rows of 21 samples at a pitch of 24, so blocks are limited to 16x16.
  uint8_t tmp[(16 + 5) * kT];
  // With y -1 and h 4, rows -3 to 5 are wanted and the first three all become row 0. Only rows are
  // clamped: two samples left of the block and three right of it must be readable.
  for (int r = 0; r < h + 5; ++r)
    std::memcpy(tmp + r * kT, row0 + ClampRow(y - 2 + r, rows) * ss - 2, size_t(w) + 5);
  // Skips the two extra rows and columns, so the filter finds its margins inside tmp.
  InterpolateLuma(tmp + 2 * kT + 2, kT, dst, ds, dx, dy, w, h);
}

void InterpolateChromaClamped(const uint8_t* row0, int ss, int rows, int y, uint8_t* dst, int ds,
                              int dx, int dy, int w, int h) {
  constexpr int kT = 16;
  // Eight rows and columns plus the one extra that the bilinear blend reads, so blocks are at most
  // 8x8.
  uint8_t tmp[(8 + 1) * kT];
  for (int r = 0; r < h + 1; ++r)
    std::memcpy(tmp + r * kT, row0 + ClampRow(y + r, rows) * ss, size_t(w) + 1);
  InterpolateChroma(tmp, kT, dst, ds, dx, dy, w, h);
}

void UniDirWeightBlockPlain(uint8_t* block, int stride, int log2_denom, int weight, int offset,
                            int w, int h) {
  // A denominator of 0 needs its own case, as the shift count would be -1. With log2_denom 5,
  // weight 40, offset 3, a sample of 100 gives (4000 + 16) >> 5 = 125, then 128.
  const int round = log2_denom > 0 ? 1 << (log2_denom - 1) : 0;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = block + y * stride;
    for (int x = 0; x < w; ++x) p[x] = Clip1(((p[x] * weight + round) >> log2_denom) + offset);
  }
}

void BiDirWeightBlockPlain(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int sp, int dp,
                           int log2_denom, int w0, int o0, int w1, int o1, int w, int h) {
  // The divisor is 2 << log2_denom, so round is half of it, and the two offsets are averaged
  // upward. At log2_denom 5 with both weights 32 and offsets 1 and 2, samples 100 and 103 give
  // 6528 >> 6 = 102, plus 2 is 104.
  const int round = 1 << log2_denom, offset = (o0 + o1 + 1) >> 1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = src0 + y * sp;
    const uint8_t* b = src1 + y * sp;
    uint8_t* d = dst + y * dp;
    for (int x = 0; x < w; ++x)
      d[x] = Clip1(((a[x] * w0 + b[x] * w1 + round) >> (log2_denom + 1)) + offset);
  }
}

void AverageBlockPlain(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int w, int h, int p0,
                       int p1, int dp) {
  // p0 and p1 are the row strides of the two sources here, not samples.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * dp + x] = Avg(src0[y * p0 + x], src1[y * p1 + x]);
}

}  // namespace zeph::ipp

namespace zeph::ipp {
namespace {

// Each operation's form, chosen once for the process.
template <typename F>
F Choose(F plain, [[maybe_unused]] F sse2,
         [[maybe_unused]] std::type_identity_t<F> avx2 = nullptr) {
#ifdef ZEPH_IPP_INTER_SSE2
  // The widest form is tried first. A null avx2 means the operation has none in this build, and
  // the choice falls through to SSE2.
  if (avx2 && simdLevel() >= SimdLevel::kAvx2) return avx2;
  if (simdLevel() >= SimdLevel::kSse2) return sse2;
#endif
  return plain;
}

#ifdef ZEPH_IPP_INTER_AVX2
#define ZEPH_IPP_AVX2_FORM(name) name##Avx2
#else
#define ZEPH_IPP_AVX2_FORM(name) nullptr
#endif

// Both planes through the SSE2 form of one.
[[maybe_unused]] void InterpolateChromaPairSse2(const uint8_t* cb, const uint8_t* cr, int ss,
                                                uint8_t* dcb, uint8_t* dcr, int ds, int dx, int dy,
                                                int w, int h) {
#ifdef ZEPH_IPP_INTER_SSE2
  InterpolateChromaSse2(cb, ss, dcb, ds, dx, dy, w, h);
  InterpolateChromaSse2(cr, ss, dcr, ds, dx, dy, w, h);
#else
  InterpolateChromaPairPlain(cb, cr, ss, dcb, dcr, ds, dx, dy, w, h);
#endif
}

#ifdef ZEPH_IPP_INTER_SSE2
#define ZEPH_IPP_SSE2_FORM(name) name##Sse2
#else
// Without SSE2 the name resolves to the plain form, so Choose still gets a valid function of the
// same type.
#define ZEPH_IPP_SSE2_FORM(name) name##Plain
#endif

}  // namespace

void InterpolateLuma(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy, int w,
                     int h) {
  // A function-local static is initialised once, on the first call and safely across threads;
  // later calls go straight through the pointer.
  static const auto form = Choose(InterpolateLumaPlain, ZEPH_IPP_SSE2_FORM(InterpolateLuma),
                                  ZEPH_IPP_AVX2_FORM(InterpolateLuma));
  form(src, ss, dst, ds, dx, dy, w, h);
}

void InterpolateChroma(const uint8_t* src, int ss, uint8_t* dst, int ds, int dx, int dy, int w,
                       int h) {
  // No third argument is passed, so avx2 defaults to null and processors with AVX2 use the SSE2
  // form too.
  static const auto form = Choose(InterpolateChromaPlain, ZEPH_IPP_SSE2_FORM(InterpolateChroma));
  form(src, ss, dst, ds, dx, dy, w, h);
}

void InterpolateChromaPair(const uint8_t* cb, const uint8_t* cr, int ss, uint8_t* dcb, uint8_t* dcr,
                           int ds, int dx, int dy, int w, int h) {
  static const auto form = Choose(InterpolateChromaPairPlain, InterpolateChromaPairSse2,
                                  ZEPH_IPP_AVX2_FORM(InterpolateChromaPair));
  form(cb, cr, ss, dcb, dcr, ds, dx, dy, w, h);
}

void UniDirWeightBlock(uint8_t* block, int stride, int log2_denom, int weight, int offset, int w,
                       int h) {
  static const auto form = Choose(UniDirWeightBlockPlain, ZEPH_IPP_SSE2_FORM(UniDirWeightBlock));
  form(block, stride, log2_denom, weight, offset, w, h);
}

void BiDirWeightBlock(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int sp, int dp,
                      int log2_denom, int w0, int o0, int w1, int o1, int w, int h) {
  static const auto form = Choose(BiDirWeightBlockPlain, ZEPH_IPP_SSE2_FORM(BiDirWeightBlock));
  form(src0, src1, dst, sp, dp, log2_denom, w0, o0, w1, o1, w, h);
}

void AverageBlock(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int w, int h, int p0,
                  int p1, int dp) {
  static const auto form = Choose(AverageBlockPlain, ZEPH_IPP_SSE2_FORM(AverageBlock));
  form(src0, src1, dst, w, h, p0, p1, dp);
}

}  // namespace zeph::ipp

#undef ZEPH_IPP_SSE2_FORM
#undef ZEPH_IPP_AVX2_FORM
