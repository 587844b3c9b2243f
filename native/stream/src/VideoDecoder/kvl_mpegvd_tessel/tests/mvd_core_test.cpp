// Arithmetic of the decoder core: code tables, dequantisation, transforms, prediction, writers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>

#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/DownConvertDll_X86/Getvlc.h"
#include "native/stream/src/VideoDecoder/kvl_mpegvd_tessel/DownConvertDll_X86/mpeg_core.h"

namespace {

using namespace kvl_mpegvd;

// Characters other than 0 and 1 are dropped, so bit strings can be written with spaces between
// fields, as in "100 000001 000000".
std::string bits_of(const char* c) {
  std::string s;
  for (; *c; ++c)
    if (*c == '0' || *c == '1') s += *c;
  return s;
}

// Sum of 2^-len over a code list, and whether no code is a prefix of another.
template <typename Code>
double kraft(const Code* codes, int n, int extra_bits, bool& prefix_free) {
  // By the Kraft equality, a prefix-free code that uses every bit pattern sums to exactly 1, and
  // each unused pattern of n bits lowers the sum by 2^-n. The terms are powers of two, so the
  // double sum is exact and can be compared for equality.
  double sum = 0;
  prefix_free = true;
  for (int i = 0; i < n; ++i) {
    std::string a = bits_of(codes[i].code);
    int len = int(a.size());
    sum += std::ldexp(1.0, -(len + extra_bits));
    for (int j = 0; j < n; ++j) {
      std::string b = bits_of(codes[j].code);
      // Equal lengths are compared as well, so two entries with the same code also clear the flag.
      if (i != j && b.size() >= a.size() && b.compare(0, a.size(), a) == 0) prefix_free = false;
    }
  }
  return sum;
}

TEST(MvdTables, CodeTablesArePrefixFreeAndCompleteWhereTheStandardIs) {
  bool pf;
  // B-14 (a sign bit follows each run/level code): the only unused codes start with twelve
  // zeros.
  double s14 = kraft(kB14, kB14Count, 0, pf);
  EXPECT_TRUE(pf);
  EXPECT_DOUBLE_EQ(s14, 1.0 - std::ldexp(1.0, -12));

  // Nine-bit patterns weigh 2^-9 each, so this sum leaves room for exactly one of them. kraft()
  // overwrites pf on entry, so the flag has to be read before the next call.
  EXPECT_DOUBLE_EQ(kraft(kB9, kB9Count, 0, pf), 1.0 - std::ldexp(1.0, -9));
  EXPECT_TRUE(pf);
  // B-10 leaves 0000 000 and 0000 0010 unused.
  EXPECT_DOUBLE_EQ(kraft(kB10, kB10Count, 0, pf), 1.0 - 3.0 / 256);
  EXPECT_TRUE(pf);
  // For this table and B-15 the sum is discarded and only prefix freedom is checked.
  kraft(kB1, kB1Count, 0, pf);
  EXPECT_TRUE(pf);
  kraft(kB15, kB15Count, 0, pf);
  EXPECT_TRUE(pf);
}

TEST(MvdTables, DctTablesHoldEveryRunLevelPairOnce) {
  // Both tables code the same 111 run/level pairs (plus end of block and escape).
  const VlcTables& t = Vlc();
  for (const DctTable* tab : {&t.b14, &t.b15}) {
    std::set<std::pair<int, int>> pairs;
    // A lookup table may repeat one code in several slots, so the pairs go into a set. Slots with
    // zero length, or with a run of 64 or more, are not counted as run/level pairs.
    auto add = [&](const DctEntry& e) {
      if (e.len && e.run < 64) pairs.insert({e.run, e.level});
    };
    for (const auto& e : tab->a) add(e);
    for (const auto& e : tab->b) add(e);
    EXPECT_EQ(pairs.size(), 111u);
  }
}

// Owns one decoder whose bit reader is fed from memory. The decoder keeps a pointer to ctrl, and
// ctrl points into data, so both must stay alive and in place while blocks are decoded; a copied
// Core would share the decoder and dispose of it twice.
struct Core {
  _MPEGVIDEO* m = nullptr;
  _VideoCtrl ctrl;
  std::vector<uint8_t> data;
  Core() {
    EXPECT_EQ(DCD_InitVideoDecoder(&m), 0);
    m->ld.ctrl = &ctrl;
  }
  ~Core() { DCD_DisposeVideoDecoder(&m); }
  // Replaces the input and restarts the bit reader. The old read pointers may dangle once data is
  // refilled, so both are set again before the buffer is initialised.
  void bits(const std::string& s) {
    data.clear();
    std::string b = bits_of(s.c_str());
    while (b.size() % 8) b += '0';
    for (size_t i = 0; i < b.size(); i += 8)
      data.push_back(uint8_t(std::stoi(b.substr(i, 8), nullptr, 2)));
    // A sequence end code follows the zero-padded bits, so a reader that fetches ahead of the last
    // code still finds bytes in the buffer.
    data.insert(data.end(), {0, 0, 1, 0xB7});
    ctrl.readPtr = data.data();
    ctrl.endPtr = data.data() + data.size();
    DCD_Initialize_Buffer(m, &ctrl);
  }
};

// Writes the low n bits, highest first. Negative levels come out in two's complement: -2047 masked
// to 12 bits gives 100000000001.
std::string bin(int v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}

TEST(MvdBlocks, Mpeg2IntraSaturatesAndAppliesMismatchControl) {
  Core c;
  _MPEGVIDEO* m = c.m;
  m->mpeg2 = 1;
  m->q_scale_type = 1;
  // The scale fields are set by hand here instead of being parsed, so the weights have to be
  // rebuilt afterwards and before any block is decoded.
  m->quantiser_scale_code = 31;  // quantiser_scale 112
  DCD_Rebuild_Weights(m);
  struct Case {
    int level, expect_coef, expect_63;
  } cases[] = {
      {2047, 2047, 0},    // (2047 x 16 x 112) >> 4 saturates to 2047: odd sum, no toggle
      {2, 224, 1},        // even sum: the last coefficient toggles
      {-2047, -2048, 0},  // saturation at the negative end: even sum toggles... see below
  };
  for (const auto& k : cases) {
    // DC size 0 ("100"), escape, run 0, 12-bit level, end of block.
    c.bits("100 000001 000000 " + bin(k.level & 0xfff, 12) + " 10");
    int dc[3] = {0, 0, 0};
    std::memset(m->blocks, 0, 128);
    ASSERT_EQ(m->decode_intra_block(m, 0, dc), 0);
    EXPECT_EQ(m->blocks[1], k.expect_coef) << k.level;
    // The DC term is 0 in these blocks, so blocks[1] alone decides the parity of the sum. 224 and
    // -2048 are even and set blocks[63] to 1; 2047 is odd and leaves it at 0.
    int sum = m->blocks[1];
    EXPECT_EQ(m->blocks[63], (sum & 1) ? 0 : 1) << k.level;
  }
}

TEST(MvdBlocks, ForbiddenEscapeAndOverrunAreErrors) {
  Core c;
  _MPEGVIDEO* m = c.m;
  m->mpeg2 = 1;
  int dc[3] = {0, 0, 0};
  c.bits("100 000001 000000 000000000000 10");  // level 0
  EXPECT_EQ(m->decode_intra_block(m, 0, dc), 1);
  c.bits("100 000001 000000 100000000000 10");  // level -2048
  EXPECT_EQ(m->decode_intra_block(m, 0, dc), 1);
  // DC occupies index 0, so the first escape starts at index 1: a run of 63 lands on 64, past the
  // block, while a run of 62 lands on 63, the last coefficient.
  c.bits("100 000001 111111 000000000001 10");  // run 63 from index 1
  EXPECT_EQ(m->decode_intra_block(m, 0, dc), 1);
  c.bits("100 000001 111110 000000000001 10");  // index 63: valid
  EXPECT_EQ(m->decode_intra_block(m, 0, dc), 0);
}

TEST(MvdBlocks, Mpeg1NonIntraIsMadeOddTowardsZero) {
  Core c;
  _MPEGVIDEO* m = c.m;
  m->mpeg2 = 0;
  // The scale is set directly, without a scale code. In the strings below, the leading 1 is the
  // short form of run 0, level 1 that is valid only for the first coefficient; the next bit is its
  // sign and 10 ends the block.
  m->quantiser_scale = 2;
  // level 1: (2 + 1) x 2 x 16 = 96, >> 4 = 6, made odd = 5; level -1 gives -5.
  c.bits("1 0 10");
  std::memset(m->blocks, 0, 128);
  ASSERT_EQ(m->decode_non_intra_block(m, 0), 0);
  EXPECT_EQ(m->blocks[0], 5);
  c.bits("1 1 10");
  std::memset(m->blocks, 0, 128);
  ASSERT_EQ(m->decode_non_intra_block(m, 0), 0);
  EXPECT_EQ(m->blocks[0], -5);
}

// Double-precision inverse DCT for the accuracy check.
void idct_double(const int16_t* in, double out[64]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Direct evaluation of the definition: v and u are the vertical and horizontal frequencies,
      // and a zero frequency is weighted by the square root of one half.
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
          s += cu * cv * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
        }
      out[y * 8 + x] = s / 4;
    }
}

TEST(MvdIdct, FullTransformIsWithinOneOfTheExactTransform) {
  std::mt19937 rng(7);
  int worst = 0;
  for (int n = 0; n < 300; ++n) {
    int16_t blk[64] = {}, copy[64];
    // Values start in -256..255 and are divided by 1 to 9 depending on position, which mixes large
    // and small coefficients. The fixed seed makes a failure repeatable.
    for (int i = 0; i < 64; ++i) blk[i] = int16_t(int(rng() % 512) - 256) / (1 + (i % 9));
    std::memcpy(copy, blk, sizeof blk);
    double ref[64];
    idct_double(copy, ref);
    uint8_t out[64];
    std::memset(out, 128, 64);
    idct_8x8_ref(blk, out, 8, false);
    for (int i = 0; i < 64; ++i) {
      // The expectation follows the same order as the decoder output: round, limit the residual to
      // -256..255, add the background of 128, then limit to 0..255.
      double expect = std::min(
          255.0, std::max(0.0, 128 + std::max(-256.0, std::min(255.0, std::round(ref[i])))));
      worst = std::max(worst, int(std::abs(out[i] - expect)));
    }
  }
  EXPECT_LE(worst, 1);
}

TEST(MvdIdct, DcOnlyLevelsAndIgnoredCoefficients) {
  using Fn = void (*)(int16_t*, uint8_t*, ptrdiff_t, bool);
  struct T {
    Fn fn;
    int w, h;
  } transforms[] = {{idct_8x8_ref, 8, 8}, {Idct4x8_ref, 4, 8}, {Idct4x4_ref, 4, 4}};
  for (const auto& t : transforms) {
    for (int d : {-1000, -9, -1, 0, 3, 4, 100, 1016}) {
      int16_t blk[64] = {};
      blk[0] = int16_t(d);
      uint8_t out[8 * 8];
      std::memset(out, 100, sizeof out);
      t.fn(blk, out, 8, false);
      // The shift rounds down, also below zero: d = 3 adds 0, d = 4 adds 1, and d = -9 gives -5 >>
      // 3 = -1. With d = -1000 the sum is 100 - 125, which is limited to 0.
      int level = std::min(255, std::max(0, 100 + ((d + 4) >> 3)));
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          EXPECT_EQ(out[y * 8 + x], (x < t.w && y < t.h) ? level : 100) << t.w << "x" << t.h;
    }
    // All-zero intra block: 128 everywhere it writes.
    int16_t zero[64] = {};
    uint8_t out[64] = {};
    t.fn(zero, out, 8, true);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[(t.h - 1) * 8 + t.w - 1], 128);
  }
  // Reduced transforms read only the low-frequency corner.
  std::mt19937 rng(3);
  int16_t a[64], b[64];
  for (int i = 0; i < 64; ++i) a[i] = int16_t(int(rng() % 200) - 100);
  std::memcpy(b, a, sizeof a);
  for (int r = 0; r < 8; ++r)
    for (int c = 4; c < 8; ++c) b[r * 8 + c] = 777;
  uint8_t oa[64] = {}, ob[64] = {};
  Idct4x8_ref(a, oa, 8, true);
  Idct4x8_ref(b, ob, 8, true);
  EXPECT_EQ(0, std::memcmp(oa, ob, 64));
  // Both blocks are refilled with equal values, which removes the 777 marks. Only the coefficients
  // outside the top-left 4x4 corner are then changed in b.
  for (int i = 0; i < 64; ++i) a[i] = b[i] = int16_t(int(rng() % 200) - 100);
  for (int i = 32; i < 64; ++i) b[i] = -555;
  for (int r = 0; r < 4; ++r)
    for (int c = 4; c < 8; ++c) b[r * 8 + c] = 321;
  std::memset(oa, 0, 64);
  std::memset(ob, 0, 64);
  Idct4x4_ref(a, oa, 8, true);
  Idct4x4_ref(b, ob, 8, true);
  EXPECT_EQ(0, std::memcmp(oa, ob, 64));
  // Extremes stay within the sample range.
  int16_t big[64];
  for (int i = 0; i < 64; ++i) big[i] = (i & 1) ? 32767 : -32768;
  uint8_t o[64];
  idct_8x8_ref(big, o, 8, false);
}

// A 64x32 reference plane set and a target, for single prediction requests.
struct Planes {
  int W = 64, H = 32;
  bool half;
  std::vector<uint8_t> ref_y, ref_c, tgt_y, tgt_c;
  uint8_t* ref[3];
  uint8_t* tgt[3];
  explicit Planes(bool h) : half(h) {
    // Half mode halves the width only; the planes keep the full height. The two chroma planes lie
    // one after the other in a single buffer, each cw x H/2 samples.
    int lw = half ? W / 2 : W, cw = lw / 2;
    ref_y.assign(size_t(lw) * H + 16, 0);
    tgt_y.assign(size_t(lw) * H + 16, 0);
    ref_c.assign(size_t(cw) * H + 16, 0);
    tgt_c.assign(size_t(cw) * H + 16, 0);
    ref[0] = ref_y.data();
    ref[1] = ref_c.data();
    ref[2] = ref_c.data() + size_t(cw) * H / 2;
    tgt[0] = tgt_y.data();
    tgt[1] = tgt_c.data();
    tgt[2] = tgt_c.data() + size_t(cw) * H / 2;
  }
  // The request points at this object's arrays, so the Planes must outlive it. Position and line
  // width stay in full-width units even in half mode, where x = 16 means luma column 8.
  stPrediction req(int mvx, int mvy, int avg = 0) {
    stPrediction p{};
    p.reference = ref;
    p.target = tgt;
    p.line_width = W;
    p.row_step = W;
    p.block_width = 16;
    p.block_height = 16;
    p.x = 16;
    p.y = 0;
    p.mv_x = mvx;
    p.mv_y = mvy;
    p.average = avg;
    return p;
  }
};

TEST(MvdPrediction, HalfWidthQuarterPositions) {
  Planes pl(true);
  const int lw = pl.W / 2;
  // A = 0 at the block origin (half-width column 8), B = 255 on both sides of it; mv_x -1
  // starts one column to the left at quarter position 3.
  for (int y = 0; y < pl.H; ++y) {
    pl.ref_y[size_t(y) * lw + 8] = 0;
    pl.ref_y[size_t(y) * lw + 9] = 255;
    pl.ref_y[size_t(y) * lw + 7] = 255;
  }
  struct {
    int mvx, expect;
  } cases[] = {{1, 64}, {2, 128}, {3, 192}, {4, 255}, {0, 0}, {-1, 64}};
  // The expected values fit averages rounded up twice, not one weighted sum: for mv_x 3, (0 + 255
  // + 1) >> 1 = 128, then (128 + 255 + 1) >> 1 = 192, whereas (3 x 255 + 2) >> 2 would be 191.
  for (const auto& k : cases) {
    form_prediction_half_C(pl.req(k.mvx, 0), 1, nullptr);
    EXPECT_EQ(pl.tgt_y[8], k.expect) << "mv_x " << k.mvx;
  }
}

TEST(MvdPrediction, FullResolutionInterpolationAndAveraging) {
  Planes pl(false);
  const int W = pl.W;
  pl.ref_y[16] = 10;
  pl.ref_y[17] = 200;
  pl.ref_y[W + 16] = 200;
  pl.ref_y[W + 17] = 20;
  form_prediction_C(pl.req(1, 1), 1, nullptr);
  EXPECT_EQ(pl.tgt_y[16], 108);  // (A + B + C + D + 2) >> 2
  form_prediction_C(pl.req(1, 0), 1, nullptr);
  EXPECT_EQ(pl.tgt_y[16], 105);
  // Bidirectional: forward 100, backward 101 gives 101.
  std::fill(pl.ref_y.begin(), pl.ref_y.end(), 101);
  std::fill(pl.tgt_y.begin(), pl.tgt_y.end(), 100);
  form_prediction_C(pl.req(0, 0, 1), 1, nullptr);
  EXPECT_EQ(pl.tgt_y[16], 101);
  // Chroma of a luma vector -3 is -1: the mean of the chroma samples at -1 and 0.
  std::fill(pl.ref_c.begin(), pl.ref_c.end(), 0);
  // Halving -3 truncates towards zero. Rounding down would give -2, a whole-sample step that
  // returns 50 instead of the mean 75.
  pl.ref_c[7] = 50;
  pl.ref_c[8] = 100;
  form_prediction_C(pl.req(-3, 0), 1, nullptr);
  EXPECT_EQ(pl.tgt_c[8], 75);
}

TEST(MvdPrediction, VectorsReadingOutsideThePictureBecomeZero) {
  Core c;
  _MPEGVIDEO* m = c.m;
  m->mpeg2 = 1;
  // The picture size must be known before the sequence is initialised, because the frame stores
  // used below are taken from the result.
  m->horizontal_size = 64;
  m->vertical_size = 32;
  m->progressive_sequence = 1;
  ASSERT_EQ(DCD_Initialize_Sequence(m), 0);
  m->picture_structure = 3;
  m->picture_coding_type = 2;
  for (int i = 0; i < 3; ++i) {
    m->forward_ref[i] = i == 0 ? m->store[1].luma : m->store[1].chroma + (i - 1) * 32 * 16;
    m->current_frame[i] = i == 0 ? m->store[0].luma : m->store[0].chroma + (i - 1) * 32 * 16;
  }
  struct {
    int bx, mvx;
    bool kept;
  } cases[] = {{32, 2 * 64 - 32 - 64, true}, {32, 2 * 64 - 31 - 64, false}, {0, -1, false}};
  // Vectors count half samples. At bx 32 a vector of 32 moves 16 samples, and the 16-wide block
  // ends exactly at column 64; 33 also needs the sample beyond that edge. The vector is zeroed in
  // PMV itself, which is why the array is inspected after the call.
  for (const auto& k : cases) {
    int PMV[2][2][2] = {{{k.mvx, 0}, {0, 0}}, {{0, 0}, {0, 0}}};
    int mvfs[2][2] = {};
    int dmv[2] = {};
    DCD_form_predictions(m, k.bx, 0, 8, 2, PMV, mvfs, dmv, 0);
    EXPECT_EQ(PMV[0][0][0], k.kept ? k.mvx : 0) << k.bx << " " << k.mvx;
  }
}

TEST(MvdDualPrime, DerivedVectors) {
  Core c;
  _MPEGVIDEO* m = c.m;
  int DMV[2][2];
  int dmv[2] = {1, -1};
  m->picture_structure = 3;
  m->top_field_first = 1;
  DCD_Dual_Prime_Arithmetic(m, DMV, dmv, 5, -3);
  // h(5) = 3, h(-3) = -2, t(5) = 8, t(-3) = -5
  EXPECT_EQ(DMV[0][0], 4);
  // The vertical component also carries a correction for the line offset between fields of
  // opposite parity: -2 - 1 - 1 = -4 here, and -5 - 1 + 1 = -5 for the other field.
  EXPECT_EQ(DMV[0][1], -4);
  EXPECT_EQ(DMV[1][0], 9);
  EXPECT_EQ(DMV[1][1], -5);
  // For a bottom field picture the correction is +1, so the same input gives -2 - 1 + 1 = -2.
  m->picture_structure = 2;
  DCD_Dual_Prime_Arithmetic(m, DMV, dmv, 5, -3);
  EXPECT_EQ(DMV[0][0], 4);
  EXPECT_EQ(DMV[0][1], -2);
}

}  // namespace

namespace {

TEST(MvdIdct, VectorFormsEqualTheReferenceArithmetic) {
  std::mt19937 rng(5);
  using Fn = void (*)(int16_t*, uint8_t*, ptrdiff_t, bool);
  // A null vec marks a form this processor cannot run; the loop condition then skips the pair.
  struct {
    Fn ref, vec;
  } pairs[] = {{idct_8x8_ref, idct_8x8_sse2},
               {Idct4x8_ref, Idct4x8_sse2},
               {idct_8x8_ref, __builtin_cpu_supports("avx2") ? idct_8x8_avx2 : nullptr}};
  for (const auto& p : pairs)
    for (int n = 0; p.vec && n < 3000; ++n) {
      alignas(16) int16_t a[64] = {}, b[64];
      // Every third block spans -2048..2047 and the others -150..149. At most 20 coefficients are
      // set, so sparse blocks, where shortcuts for zero coefficients would matter, are well
      // covered.
      int count = 1 + int(rng() % 20), range = (n % 3 == 0) ? 4096 : 300;
      for (int k = 0; k < count; ++k) a[rng() % 64] = int16_t(int(rng() % range) - range / 2);
      std::memcpy(b, a, sizeof a);
      bool intra = n & 1;
      uint8_t oa[8 * 16], ob[8 * 16];
      // Both outputs start from the same random bytes. With a stride of 16, columns 8 to 15 of
      // each row act as guard bytes, so comparing the whole buffer also catches writes beside the
      // block.
      for (int i = 0; i < 128; ++i) oa[i] = ob[i] = uint8_t(rng());
      p.ref(a, oa, 16, intra);
      p.vec(b, ob, 16, intra);
      ASSERT_EQ(0, std::memcmp(oa, ob, sizeof oa)) << n;
    }
}

}  // namespace
