/*
 * Resizes a plane of 8-bit samples by blending the four nearest source samples in fixed point.
 * Column positions and weights are computed once and reused for each output row, while the row
 * position is found as the rows are written.
 */
#include "scale.h"

#include <algorithm>
#include <vector>

namespace zeph::ipp {

void ResizePlaneBilinear(const uint8_t* src, int src_stride, int src_width, int src_height,
                         uint8_t* dst, int dst_stride, int dst_width, int dst_height) {
  // Source positions in 1/256 sample steps, per output column.
  std::vector<int> x0(dst_width), fx(dst_width);
  for (int x = 0; x < dst_width; ++x) {
    // Halving a width of 4 gives positions 128 and 640, so the outputs lie midway between samples
    // 0 and 1, and 2 and 3. Enlarging can give a negative position at the left edge, which the
    // clamp moves to sample 0.
    const int64_t pos = ((2 * int64_t(x) + 1) * src_width * 256) / (2 * dst_width) - 128;
    const int64_t p = std::clamp<int64_t>(pos, 0, int64_t(src_width - 1) * 256);
    x0[x] = int(p >> 8);
    fx[x] = int(p & 255);
  }
  for (int y = 0; y < dst_height; ++y) {
    const int64_t pos = ((2 * int64_t(y) + 1) * src_height * 256) / (2 * dst_height) - 128;
    const int64_t p = std::clamp<int64_t>(pos, 0, int64_t(src_height - 1) * 256);
    const int y0 = int(p >> 8), fy = int(p & 255);
    const uint8_t* r0 = src + int64_t(y0) * src_stride;
    const uint8_t* r1 = src + int64_t(std::min(y0 + 1, src_height - 1)) * src_stride;
    uint8_t* out = dst + int64_t(y) * dst_stride;
    for (int x = 0; x < dst_width; ++x) {
      const int a = x0[x], b = std::min(a + 1, src_width - 1), f = fx[x];
      const int top = r0[a] * (256 - f) + r0[b] * f;
      const int bottom = r1[a] * (256 - f) + r1[b] * f;
      // The two weightings multiply to 65536, so 32768 rounds to nearest before the shift by 16.
      out[x] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
    }
  }
}

}  // namespace zeph::ipp
