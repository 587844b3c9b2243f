// Intra prediction of luma 4x4, luma 16x16 and 4:2:0 chroma blocks.
#include <cstring>
#include <type_traits>

#include "platform/ipp/h264_primitives.h"
#include "platform/ipp/sample_clip.h"

namespace zeph::ipp {
namespace {}  // namespace

// Builds a block purely from samples already in the picture, the row above dst and the column to
// its left, and writes the result over the block. The mode and the avail bits are checked before
// anything is written, so a false return leaves dst as it was. DC modes need no neighbour: they
// average the sides that exist and use 128 when there are none. The 4x4 predictor copies its
// neighbours into local arrays first, while the larger ones read them in place, which works
// because that row and column lie outside the block. PredictIntraChroma8x8 forwards to the Halves
// form with one left flag for both halves.
bool PredictIntra4x4(uint8_t* dst, int stride, int mode, unsigned avail) {
  const bool up = avail & kAvailUp;
  const bool left = avail & kAvailLeft;
  const bool upleft = avail & kAvailUpLeft;
  const bool upright = avail & kAvailUpRight;
  // t[0] = p[-1,-1], t[1 + x] = p[x,-1]; l[0] = p[-1,-1], l[1 + y] = p[-1,y].
  // One element before each, never read by a valid mode, so that no index the compiler
  // cannot rule out leaves the arrays.
  int tb[10] = {0}, lb[6] = {0};
  int* const t = tb + 1;
  int* const l = lb + 1;
  // This switch only validates. Modes 3 and 7 also use samples above and to the right, but a
  // missing upper-right does not reject them because it is substituted below.
  switch (mode) {
    case 0:
    case 3:
    case 7:
      if (!up) return false;
      break;
    case 1:
    case 8:
      if (!left) return false;
      break;
    case 2:
      break;
    case 4:
    case 5:
    case 6:
      if (!up || !left || !upleft) return false;
      break;
    default:
      return false;
  }
  if (up) {
    const uint8_t* a = dst - stride;
    for (int x = 0; x < 4; ++x) t[1 + x] = a[x];
    for (int x = 4; x < 8; ++x) t[1 + x] = upright ? a[x] : a[3];
  }
  if (left) {
    for (int y = 0; y < 4; ++y) l[1 + y] = dst[y * stride - 1];
  }
  // The corner goes into both arrays, so a diagonal can run from either edge through index 0
  // without a special case.
  if (upleft) t[0] = l[0] = dst[-stride - 1];
  auto P = [&](int x, int y) { return y < 0 ? t[1 + x] : l[1 + y]; };  // x == -1 or y == -1
  uint8_t out[4][4];
  // The loops run once per mode with the mode a constant, so each keeps only its own case.
  auto fill = [&](auto modeTag) {
    constexpr int kMode = decltype(modeTag)::value;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        int v = 0;
        switch (kMode) {
          case 0:
            v = t[1 + x];
            break;
          case 1:
            v = l[1 + y];
            break;
          case 2:
            // The rounding term is half the number of samples averaged: 8 samples give + 4 and >>
            // 3, 4 samples give + 2 and >> 2. A missing side must not enter the sum, since its
            // array still holds zeros.
            if (up && left)
              v = (t[1] + t[2] + t[3] + t[4] + l[1] + l[2] + l[3] + l[4] + 4) >> 3;
            else if (left)
              v = (l[1] + l[2] + l[3] + l[4] + 2) >> 2;
            else if (up)
              v = (t[1] + t[2] + t[3] + t[4] + 2) >> 2;
            else
              v = 128;
            break;
          case 3:
            // The last sample counts three times in this corner because the general formula would
            // need t[9], one past the eight upper samples. At x = 2, y = 3 it still fits, ending
            // at t[8].
            if (x == 3 && y == 3)
              v = (t[1 + 6] + 3 * t[1 + 7] + 2) >> 2;
            else
              v = (t[1 + x + y] + 2 * t[1 + x + y + 1] + t[1 + x + y + 2] + 2) >> 2;
            break;
          case 4:
            // The value depends only on x - y, so it is constant along each down-right diagonal.
            // For x = 3, y = 1 the taps are upper samples 0, 1 and 2; for x - y = 1 the first tap
            // is the corner.
            if (x > y)
              v = (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
            else if (x < y)
              v = (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
            else
              v = (t[1] + 2 * t[0] + l[1] + 2) >> 2;
            break;
          case 5: {
            // z selects the filter: even values from 0 up average two upper samples, odd ones use
            // three taps, and -1 is centred on the corner. Lower values occur only at x = 0 with y
            // = 2 or 3, which is why the last formula has no x. For y = 3 it takes left samples 2,
            // 1 and 0.
            const int z = 2 * x - y;
            if (z >= 0 && (z & 1) == 0)
              v = (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
            else if (z >= 0)
              v = (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) +
                   2) >>
                  2;
            else if (z == -1)
              v = (l[1] + 2 * t[0] + t[1] + 2) >> 2;
            else
              v = (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
            break;
          }
          case 6: {
            // Case 5 with the roles of row and column exchanged. The last formula is reached only
            // at y = 0 with x = 2 or 3; x = 3 takes upper samples 2, 1 and 0.
            const int z = 2 * y - x;
            if (z >= 0 && (z & 1) == 0)
              v = (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
            else if (z >= 0)
              v = (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) +
                   2) >>
                  2;
            else if (z == -1)
              v = (l[1] + 2 * t[0] + t[1] + 2) >> 2;
            else
              v = (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
            break;
          }
          case 7:
            // Even rows average two samples and odd rows use three taps, and each pair of rows
            // starts one sample further right. The furthest read is t[7], at x = 3, y = 3.
            if ((y & 1) == 0)
              v = (t[1 + x + (y >> 1)] + t[1 + x + (y >> 1) + 1] + 1) >> 1;
            else
              v = (t[1 + x + (y >> 1)] + 2 * t[1 + x + (y >> 1) + 1] + t[1 + x + (y >> 1) + 2] +
                   2) >>
                  2;
            break;
          case 8: {
            // z counts half-sample steps down the left column, which ends at l[4]. At z = 5, for
            // example x = 1, y = 2, a third tap would be l[5], so l[4] is weighted three times
            // instead; beyond that the last sample is repeated.
            const int z = x + 2 * y;
            if (z > 5)
              v = l[4];
            else if (z == 5)
              v = (l[3] + 3 * l[4] + 2) >> 2;
            else if ((z & 1) == 0)
              v = (l[1 + y + (x >> 1)] + l[1 + y + (x >> 1) + 1] + 1) >> 1;
            else
              v = (l[1 + y + (x >> 1)] + 2 * l[1 + y + (x >> 1) + 1] + l[1 + y + (x >> 1) + 2] +
                   2) >>
                  2;
            break;
          }
        }
        out[y][x] = static_cast<uint8_t>(v);
      }
    }
  };
  switch (mode) {
    case 0:
      fill(std::integral_constant<int, 0>{});
      break;
    case 1:
      fill(std::integral_constant<int, 1>{});
      break;
    case 2:
      fill(std::integral_constant<int, 2>{});
      break;
    case 3:
      fill(std::integral_constant<int, 3>{});
      break;
    case 4:
      fill(std::integral_constant<int, 4>{});
      break;
    case 5:
      fill(std::integral_constant<int, 5>{});
      break;
    case 6:
      fill(std::integral_constant<int, 6>{});
      break;
    case 7:
      fill(std::integral_constant<int, 7>{});
      break;
    // Only mode 8 can arrive here, as the first switch has already returned for values outside
    // 0..8.
    default:
      fill(std::integral_constant<int, 8>{});
      break;
  }
  for (int y = 0; y < 4; ++y) std::memcpy(dst + y * stride, out[y], 4);
  return true;
}

bool PredictIntra16x16(uint8_t* dst, int stride, int mode, unsigned avail) {
  const bool up = avail & kAvailUp;
  const bool left = avail & kAvailLeft;
  const bool upleft = avail & kAvailUpLeft;
  const uint8_t* top = dst - stride;
  switch (mode) {
    case 0:
      if (!up) return false;
      for (int y = 0; y < 16; ++y) std::memcpy(dst + y * stride, top, 16);
      return true;
    case 1:
      if (!left) return false;
      for (int y = 0; y < 16; ++y) std::memset(dst + y * stride, dst[y * stride - 1], 16);
      return true;
    case 2: {
      int st = 0, sl = 0, v = 128;
      if (up)
        for (int x = 0; x < 16; ++x) st += top[x];
      if (left)
        for (int y = 0; y < 16; ++y) sl += dst[y * stride - 1];
      // With both sides there are 32 samples, with one side 16, and the shift follows. An upper
      // row of 100 and a left column of 50 give (1600 + 800 + 16) >> 5 = 75.
      if (up && left)
        v = (st + sl + 16) >> 5;
      else if (left)
        v = (sl + 8) >> 4;
      else if (up)
        v = (st + 8) >> 4;
      for (int y = 0; y < 16; ++y) std::memset(dst + y * stride, v, 16);
      return true;
    }
    case 3: {
      if (!up || !left || !upleft) return false;
      auto L = [&](int y) { return static_cast<int>(dst[y * stride - 1]); };  // y = -1 is p[-1,-1]
      int h = 0, v = 0;
      for (int i = 0; i < 8; ++i) {
        // Sums differences between samples mirrored around top[7], weighted 1 to 8 by distance. At
        // i = 7 the left partner is top[-1], the corner, which is why upleft is required.
        h += (i + 1) * (top[8 + i] - (6 - i >= 0 ? top[6 - i] : top[-1]));
        v += (i + 1) * (L(8 + i) - L(6 - i));
      }
      const int a = 16 * (L(15) + top[15]);
      // b and c are the slopes per sample scaled by 32, matching the final >> 5. An upper row of
      // 10 + 2x with corner 8 gives h = 816 and b = (4080 + 32) >> 6 = 64, a rise of 2 per column.
      const int b = (5 * h + 32) >> 6;
      const int c = (5 * v + 32) >> 6;
      // The plane is extrapolated from the edges, so it can leave 0..255 and has to be clipped. On
      // flat neighbours of 100, b and c are 0, a is 3200 and the samples are 3216 >> 5 = 100.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          dst[y * stride + x] = Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
      return true;
    }
    default:
      return false;
  }
}

bool PredictIntraChroma8x8(uint8_t* dst, int stride, int mode, unsigned avail) {
  const bool left = avail & kAvailLeft;
  return PredictIntraChroma8x8Halves(dst, stride, mode, avail, left, left);
}

bool PredictIntraChroma8x8Halves(uint8_t* dst, int stride, int mode, unsigned avail,
                                 bool left_upper, bool left_lower) {
  const bool up = avail & kAvailUp;
  const bool left = left_upper && left_lower;
  const bool upleft = avail & kAvailUpLeft;
  const uint8_t* top = dst - stride;
  // The numbering differs from the 16x16 luma modes: DC is 0 here and 2 there, and vertical is 2
  // here and 0 there.
  switch (mode) {
    case 0:
      for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
          // Each row of 4x4 blocks tests its own half of the left column, so one half can be used
          // while the other is missing.
          const bool half = by ? left_lower : left_upper;
          int st = 0, sl = 0;
          if (up)
            for (int x = 0; x < 4; ++x) st += top[bx * 4 + x];
          if (half)
            for (int y = 0; y < 4; ++y) sl += dst[(by * 4 + y) * stride - 1];
          int v = 128;
          // The two blocks on the main diagonal average both sides. With st = 400 and sl = 200 for
          // the lower-right block, v is 604 >> 3 = 75. If neither side exists, v stays 128.
          if ((bx == 0 && by == 0) || (bx > 0 && by > 0)) {
            if (up && half)
              v = (st + sl + 4) >> 3;
            else if (half)
              v = (sl + 2) >> 2;
            else if (up)
              v = (st + 2) >> 2;
          } else if (bx > 0) {  // upper-right block prefers the upper samples
            if (up)
              v = (st + 2) >> 2;
            else if (half)
              v = (sl + 2) >> 2;
          } else {  // lower-left block prefers the left samples
            if (half)
              v = (sl + 2) >> 2;
            else if (up)
              v = (st + 2) >> 2;
          }
          for (int y = 0; y < 4; ++y) std::memset(dst + (by * 4 + y) * stride + bx * 4, v, 4);
        }
      }
      return true;
    case 1:
      if (!left) return false;
      for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, dst[y * stride - 1], 8);
      return true;
    case 2:
      if (!up) return false;
      for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, top, 8);
      return true;
    case 3: {
      if (!up || !left || !upleft) return false;
      auto L = [&](int y) { return static_cast<int>(dst[y * stride - 1]); };
      int h = 0, v = 0;
      for (int i = 0; i < 4; ++i) {
        // The same gradient as for 16x16, mirrored around top[3] with weights 1 to 4; at i = 3 the
        // partner is the corner.
        h += (i + 1) * (top[4 + i] - (2 - i >= 0 ? top[2 - i] : top[-1]));
        v += (i + 1) * (L(4 + i) - L(2 - i));
      }
      const int a = 16 * (L(7) + top[7]);
      // The factor 34 suits the shorter sum and keeps the scale of 32 per sample step: an upper
      // row of 10 + 2x with corner 8 gives h = 120 and b = (4080 + 32) >> 6 = 64.
      const int b = (34 * h + 32) >> 6;
      const int c = (34 * v + 32) >> 6;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          dst[y * stride + x] = Clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zeph::ipp
