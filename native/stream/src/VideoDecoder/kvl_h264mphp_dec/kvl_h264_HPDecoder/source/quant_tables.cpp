// Dequantisation tables: weight lists of the parameter sets with their
// fall-back rules, and the level-scale tables built from them.
#include <algorithm>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/macroblock.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/parsetcommon.h"

namespace kvl_h264hp {

const uint8_t kScan4x4[2][16] = {{0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15},
                                 {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}};

const uint8_t kScan8x8[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 1,  9,  24, 32, 17, 2, 25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
     4,  19, 34, 42, 50, 58, 27, 12, 5, 20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
     29, 14, 22, 37, 45, 53, 61, 30, 7, 15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63}};

namespace {

// Default weight lists in zig-zag order.
constexpr int32_t kDefault4x4[2][16] = {
    {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42},
    {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34}};
constexpr int32_t kDefault8x8[2][64] = {
    {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
     25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
     31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42},
    {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
     22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
     27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35}};

constexpr int32_t kNorm4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                    {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr int32_t kNorm8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                    {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                    {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

int32_t Norm4x4(int m, int pos) {
  const int i = pos >> 2, j = pos & 3;
  if (!(i & 1) && !(j & 1)) return kNorm4x4[m][0];
  if ((i & 1) && (j & 1)) return kNorm4x4[m][1];
  return kNorm4x4[m][2];
}

int32_t Norm8x8(int m, int pos) {
  const int i = pos >> 3, j = pos & 7;
  if (i % 4 == 0 && j % 4 == 0) return kNorm8x8[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kNorm8x8[m][1];
  if (i % 4 == 2 && j % 4 == 2) return kNorm8x8[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return kNorm8x8[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return kNorm8x8[m][4];
  return kNorm8x8[m][5];
}

// Weight lists in raster order (as the parameter sets keep them): 6 of 16,
// then 2 of 64.
struct WeightLists {
  int32_t w4[6][16];
  int32_t w8[2][64];
};

// The default lists in raster order.
struct RasterDefaults {
  int32_t w4[2][16];
  int32_t w8[2][64];
  RasterDefaults() {
    for (int l = 0; l < 2; ++l) {
      for (int k = 0; k < 16; ++k) w4[l][kScan4x4[0][k]] = kDefault4x4[l][k];
      for (int k = 0; k < 64; ++k) w8[l][kScan8x8[0][k]] = kDefault8x8[l][k];
    }
  }
};

const RasterDefaults& Defaults() {
  static const RasterDefaults d;
  return d;
}

// Lists of one parameter set. A list not sent falls back to the previous list
// of its kind, or for the first of each kind to `first` (the default lists for
// an SPS, the SPS's lists for a PPS); a list sent as "use default" is the default.
void Resolve(const int32_t* present, const int32_t (*l4)[16], const int32_t (*l8)[64],
             const int32_t* def4, const int32_t* def8, const WeightLists& first, WeightLists& out) {
  for (int i = 0; i < 6; ++i) {
    const int32_t* src;
    if (!present[i]) {
      src = (i == 0 || i == 3) ? first.w4[i] : out.w4[i - 1];
    } else if (def4[i]) {
      src = Defaults().w4[i < 3 ? 0 : 1];
    } else {
      src = l4[i];
    }
    std::copy(src, src + 16, out.w4[i]);
  }
  for (int i = 0; i < 2; ++i) {
    const int32_t* src;
    if (!present[6 + i]) {
      src = first.w8[i];
    } else if (def8[i]) {
      src = Defaults().w8[i];
    } else {
      src = l8[i];
    }
    std::copy(src, src + 64, out.w8[i]);
  }
}

}  // namespace

int32_t ChromaQp(int32_t qpi) {
  static constexpr uint8_t kHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                        36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
  qpi = std::clamp(qpi, 0, 51);
  return qpi < 30 ? qpi : kHigh[qpi - 30];
}

void AssignQuantParam(const SpsRecord& sps, const PpsRecord& pps, LevelScaleTables& out) {
  WeightLists flat, defaults, seq, pic;
  std::fill(&flat.w4[0][0], &flat.w4[0][0] + 6 * 16, 16);
  std::fill(&flat.w8[0][0], &flat.w8[0][0] + 2 * 64, 16);
  for (int i = 0; i < 6; ++i) {
    const int32_t* d = Defaults().w4[i < 3 ? 0 : 1];
    std::copy(d, d + 16, defaults.w4[i]);
  }
  for (int i = 0; i < 2; ++i) std::copy(Defaults().w8[i], Defaults().w8[i] + 64, defaults.w8[i]);
  if (sps.seq_scaling_matrix_present_flag) {
    Resolve(sps.seq_scaling_list_present_flag, sps.ScalingList4x4, sps.ScalingList8x8,
            sps.UseDefaultScalingMatrix4x4Flag, sps.UseDefaultScalingMatrix8x8Flag, defaults, seq);
  } else {
    seq = flat;
  }
  if (pps.pic_scaling_matrix_present_flag) {
    // Without SPS lists the fall-back of the first lists is the default, not flat.
    const WeightLists& first = sps.seq_scaling_matrix_present_flag ? seq : defaults;
    Resolve(pps.pic_scaling_list_present_flag, pps.ScalingList4x4, pps.ScalingList8x8,
            pps.UseDefaultScalingMatrix4x4Flag, pps.UseDefaultScalingMatrix8x8Flag, first, pic);
  } else {
    pic = seq;
  }
  for (int m = 0; m < 6; ++m) {
    for (int l = 0; l < 6; ++l) {
      for (int pos = 0; pos < 16; ++pos) out.scale4x4[l][m][pos] = pic.w4[l][pos] * Norm4x4(m, pos);
    }
    for (int l = 0; l < 2; ++l) {
      for (int pos = 0; pos < 64; ++pos) out.scale8x8[l][m][pos] = pic.w8[l][pos] * Norm8x8(m, pos);
    }
  }
}

}  // namespace kvl_h264hp
