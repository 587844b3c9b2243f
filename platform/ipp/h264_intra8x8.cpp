// Intra_8x8 prediction with the filtering of its reference samples.
#include "platform/ipp/h264_primitives.h"

namespace zeph::ipp {

// Gathers the neighbours of an 8x8 block into t, l and c, smooths them with a 1-2-1 filter into
// ft, fl and fc, and fills the block from those filtered copies by one formula per mode. The mode
// and neighbour checks come first, so a false return writes nothing. Because the neighbours are
// copied before fill runs, its writes to dst cannot disturb its inputs. T and L let the diagonal
// modes step to index -1, the corner, from either edge.
bool PredictIntra8x8(uint8_t* dst, int stride, int mode, unsigned avail) {
  const bool up = avail & kAvailUp;
  const bool left = avail & kAvailLeft;
  const bool upleft = avail & kAvailUpLeft;
  const bool upright = avail & kAvailUpRight;
  // The final switch treats whatever is left over as mode 8, so out-of-range modes must be stopped
  // here.
  if (mode < 0 || mode > 8) return false;
  if ((mode == 0 || mode == 3 || mode == 7) && !up) return false;
  if ((mode == 1 || mode == 8) && !left) return false;
  if ((mode == 4 || mode == 5 || mode == 6) && (!up || !left || !upleft)) return false;

  // Unfiltered p[x,-1] (x 0..15), p[-1,y] (y 0..7), p[-1,-1].
  int t[16] = {}, l[8] = {}, c = 0;
  if (up) {
    for (int x = 0; x < 8; ++x) t[x] = dst[x - stride];
    // Relies on t[7] having been read by the loop above.
    for (int x = 8; x < 16; ++x) t[x] = upright ? dst[x - stride] : t[7];
  }
  if (left) {
    for (int y = 0; y < 8; ++y) l[y] = dst[y * stride - 1];
  }
  if (upleft) c = dst[-stride - 1];
  // Filtered p'.
  int ft[16] = {}, fl[8] = {}, fc = 0;
  if (up) {
    // Without a corner the first sample takes its weight: t[0] = 100 and t[1] = 60 give 362 >> 2 =
    // 90, while a corner of 20 gives 282 >> 2 = 70.
    ft[0] = upleft ? (c + 2 * t[0] + t[1] + 2) >> 2 : (3 * t[0] + t[1] + 2) >> 2;
    // Reads t and writes ft, since filtering in place would feed already smoothed samples into the
    // next result.
    for (int x = 1; x < 15; ++x) ft[x] = (t[x - 1] + 2 * t[x] + t[x + 1] + 2) >> 2;
    ft[15] = (t[14] + 3 * t[15] + 2) >> 2;
  }
  if (left) {
    fl[0] = upleft ? (c + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
    for (int y = 1; y < 7; ++y) fl[y] = (l[y - 1] + 2 * l[y] + l[y + 1] + 2) >> 2;
    fl[7] = (l[6] + 3 * l[7] + 2) >> 2;
  }
  if (upleft) {
    if (up && left) {
      fc = (t[0] + 2 * c + l[0] + 2) >> 2;
    } else if (up) {
      fc = (3 * c + t[0] + 2) >> 2;
    } else if (left) {
      fc = (3 * c + l[0] + 2) >> 2;
    } else {
      fc = c;
    }
  }
  // p'[x,-1] for x -1..15 and p'[-1,y] for y -1..7.
  auto T = [&](int x) { return x < 0 ? fc : ft[x]; };
  auto L = [&](int y) { return y < 0 ? fc : fl[y]; };

  // Each mode fills the block by its own loop (the mode is fixed for the block).
  auto fill = [&](auto value) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) dst[y * stride + x] = static_cast<uint8_t>(value(x, y));
  };
  switch (mode) {
    case 0:
      fill([&](int x, int) { return ft[x]; });
      break;
    case 1:
      fill([&](int, int y) { return fl[y]; });
      break;
    case 2: {
      int st = 0, sl = 0;
      // A missing side adds only zeros here, and the branches below then leave its sum out.
      for (int i = 0; i < 8; ++i) st += ft[i], sl += fl[i];
      int v = 128;
      if (up && left) {
        v = (st + sl + 8) >> 4;
      } else if (left) {
        v = (sl + 4) >> 3;
      } else if (up) {
        v = (st + 4) >> 3;
      }
      fill([v](int, int) { return v; });
      break;
    }
    case 3:
      fill([&](int x, int y) {
        // The general formula would read ft[16] at this corner, one past the end, so ft[15] is
        // weighted three times.
        return (x == 7 && y == 7) ? (ft[14] + 3 * ft[15] + 2) >> 2
                                  : (ft[x + y] + 2 * ft[x + y + 1] + ft[x + y + 2] + 2) >> 2;
      });
      break;
    case 4:
      fill([&](int x, int y) {
        if (x > y) return (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
        if (x < y) return (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
        return (T(0) + 2 * fc + L(0) + 2) >> 2;
      });
      break;
    case 5:
      fill([&](int x, int y) {
        // Unlike the 4x4 case, z below -1 occurs in several columns, so the last formula follows y
        // - 2x. For x = 1, y = 7 it takes L(4), L(3) and L(2).
        const int z = 2 * x - y;
        if (z >= 0 && !(z & 1)) return (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
        if (z >= 0)
          return (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
        if (z == -1) return (L(0) + 2 * fc + T(0) + 2) >> 2;
        return (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
      });
      break;
    case 6:
      fill([&](int x, int y) {
        // Mode 5 with the axes exchanged: x = 7, y = 1 takes T(4), T(3) and T(2).
        const int z = 2 * y - x;
        if (z >= 0 && !(z & 1)) return (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
        if (z >= 0)
          return (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
        if (z == -1) return (L(0) + 2 * fc + T(0) + 2) >> 2;
        return (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
      });
      break;
    case 7:
      fill([&](int x, int y) {
        return (y & 1)
                   ? (ft[x + (y >> 1)] + 2 * ft[x + (y >> 1) + 1] + ft[x + (y >> 1) + 2] + 2) >> 2
                   : (ft[x + (y >> 1)] + ft[x + (y >> 1) + 1] + 1) >> 1;
      });
      break;
    default:  // 8
      fill([&](int x, int y) {
        // The left column ends at fl[7]. At z = 13 the third tap would be fl[8], so fl[7] is
        // weighted three times, and beyond that it is repeated.
        const int z = x + 2 * y;
        if (z > 13) return fl[7];
        if (z == 13) return (fl[6] + 3 * fl[7] + 2) >> 2;
        if (z & 1)
          return (fl[y + (x >> 1)] + 2 * fl[y + (x >> 1) + 1] + fl[y + (x >> 1) + 2] + 2) >> 2;
        return (fl[y + (x >> 1)] + fl[y + (x >> 1) + 1] + 1) >> 1;
      });
      break;
  }
  return true;
}

}  // namespace zeph::ipp
