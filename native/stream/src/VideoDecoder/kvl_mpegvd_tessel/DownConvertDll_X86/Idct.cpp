// Inverse transforms: the full 8x8 integer transform and the reduced 4x8 and 4x4 transforms
// for down-conversion, with the block placement of every resolution.
#include "mpeg_core.h"
#include "platform/ipp/cpu_features.h"

namespace kvl_mpegvd {

namespace {

// Turns 8x8 coefficient blocks into pixels of the current frame at full width, at half width, or
// at half width with half the lines for B pictures. Setup_IDCT_Functions stores the chosen
// reduction in the decoder state; Reconstruct_Block reads it for each block, works out the address
// and line step, and calls a transform. A transform runs a row pass, then a column pass, and
// overwrites the pixels or adds to the prediction already there. The W constants are 2048 *
// sqrt(2) * cos(k * pi / 16), rounded.
constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// 181 x + 128 with 32-bit wrap-around (defined for every input; exact for any valid stream).
inline int rot181(int x) { return int(uint32_t(x) * 181u + 128u); }

inline uint8_t clip255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
// Leaves the final pixel unchanged, since a residual outside -256..255 saturates the byte anyway;
// the reduced forms therefore do without it.
inline int limit256(int v) { return v < -256 ? -256 : v > 255 ? 255 : v; }

inline void idctrow(int16_t* b) {
  int b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4], b5 = b[5], b6 = b[6], b7 = b[7];
  // With only b0 set the full path would give (2048 * b0 + 128) >> 8, which is exactly 8 * b0, so
  // this shortcut does not alter results.
  if (!(b1 | b2 | b3 | b4 | b5 | b6 | b7)) {
    int16_t v = int16_t(b0 * 8);
    for (int i = 0; i < 8; ++i) b[i] = v;
    return;
  }
  int e0 = 2048 * (b0 + b4) + 128, e1 = 2048 * (b0 - b4) + 128;
  int t = W2 * b2 + W6 * b6, s = W6 * b2 - W2 * b6;
  int o1 = W1 * b1 + W7 * b7, o2 = W7 * b1 - W1 * b7;
  int o3 = W3 * b3 + W5 * b5, o4 = W3 * b5 - W5 * b3;
  int v = rot181(o1 - o3 + o2 - o4) >> 8;
  int w = rot181(o1 - o3 - o2 + o4) >> 8;
  b[0] = int16_t((e0 + t + o1 + o3) >> 8);
  b[1] = int16_t((e1 + s + v) >> 8);
  b[2] = int16_t((e1 - s + w) >> 8);
  b[3] = int16_t((e0 - t + o2 + o4) >> 8);
  b[4] = int16_t((e0 - t - o2 - o4) >> 8);
  b[5] = int16_t((e1 - s - w) >> 8);
  b[6] = int16_t((e1 + s - v) >> 8);
  b[7] = int16_t((e0 + t - o1 - o3) >> 8);
}

// 8-point column pass over column c of a block with 8-value rows; results in y[8].
inline void idctcol(const int16_t* b, int y[8]) {
  int c0 = b[0], c1 = b[8], c2 = b[16], c3 = b[24], c4 = b[32], c5 = b[40], c6 = b[48], c7 = b[56];
  if (!(c1 | c2 | c3 | c4 | c5 | c6 | c7)) {
    // Equals (256 * c0 + 8192) >> 14. A lone first coefficient of 64 leaves the row pass as 512
    // and gives (512 + 32) >> 6 = 8 here.
    int v = (c0 + 32) >> 6;
    for (int i = 0; i < 8; ++i) y[i] = v;
    return;
  }
  int e0 = 256 * (c0 + c4) + 8192, e1 = 256 * (c0 - c4) + 8192;
  // The >> 3 brings the products from 2048 scale down to the 256 scale of e0 and e1, which leaves
  // more headroom in 32 bits.
  int t = (W2 * c2 + W6 * c6 + 4) >> 3, s = (W6 * c2 - W2 * c6 + 4) >> 3;
  int o1 = (W1 * c1 + W7 * c7 + 4) >> 3, o2 = (W7 * c1 - W1 * c7 + 4) >> 3;
  int o3 = (W3 * c3 + W5 * c5 + 4) >> 3, o4 = (W3 * c5 - W5 * c3 + 4) >> 3;
  int v = rot181(o1 - o3 + o2 - o4) >> 8;
  int w = rot181(o1 - o3 - o2 + o4) >> 8;
  y[0] = (e0 + t + o1 + o3) >> 14;
  y[1] = (e1 + s + v) >> 14;
  y[2] = (e1 - s + w) >> 14;
  y[3] = (e0 - t + o2 + o4) >> 14;
  y[4] = (e0 - t - o2 - o4) >> 14;
  y[5] = (e1 - s - w) >> 14;
  y[6] = (e1 + s - v) >> 14;
  y[7] = (e0 + t - o1 - o3) >> 14;
}

// Reduced row pass over the four lowest coefficients of a row.
inline void idctrow4(int16_t* b) {
  int b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
  if (!(b1 | b2 | b3)) {
    int16_t v = int16_t(b0 * 8);
    b[0] = b[1] = b[2] = b[3] = v;
    return;
  }
  int e = 2048 * (b0 + b2), o = 2048 * (b0 - b2);
  int p = W2 * b1 + W6 * b3, q = W6 * b1 - W2 * b3;
  b[0] = int16_t((e + p) >> 8);
  b[1] = int16_t((o + q) >> 8);
  b[2] = int16_t((o - q) >> 8);
  b[3] = int16_t((e - p) >> 8);
}

// For non-intra blocks the prediction must already be in dst, because the residual is added to it
// in place.
inline void put(uint8_t* dst, int y, bool intra) {
  *dst = intra ? clip255(y + 128) : clip255(*dst + y);
}

}  // namespace

// The row pass works in place, so the coefficients in block are destroyed; the vector forms leave
// them untouched.
void idct_8x8_ref(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra) {
  for (int r = 0; r < 8; ++r) idctrow(block + 8 * r);
  for (int c = 0; c < 8; ++c) {
    int y[8];
    idctcol(block + c, y);
    for (int r = 0; r < 8; ++r) put(dst + r * stride + c, limit256(y[r]), intra);
  }
}

void Idct4x8_ref(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra) {
  // All eight rows are needed because the columns keep their full height; only the four lowest
  // horizontal frequencies survive.
  for (int r = 0; r < 8; ++r) idctrow4(block + 8 * r);
  for (int c = 0; c < 4; ++c) {
    int y[8];
    idctcol(block + c, y);
    for (int r = 0; r < 8; ++r) put(dst + r * stride + c, y[r], intra);
  }
}

void Idct4x4_ref(int16_t* block, uint8_t* dst, ptrdiff_t stride, bool intra) {
  for (int r = 0; r < 4; ++r) idctrow4(block + 8 * r);
  for (int c = 0; c < 4; ++c) {
    int c0 = block[c], c1 = block[8 + c], c2 = block[16 + c], c3 = block[24 + c];
    int y[4];
    if (!(c1 | c2 | c3)) {
      y[0] = y[1] = y[2] = y[3] = (c0 + 32) >> 6;
    } else {
      int e = 256 * (c0 + c2) + 8192, o = 256 * (c0 - c2) + 8192;
      // No + 4 before the shift, unlike idctcol, so the two column passes round differently.
      int p = (W2 * c1 + W6 * c3) >> 3, q = (W6 * c1 - W2 * c3) >> 3;
      y[0] = (e + p) >> 14;
      y[1] = (o + q) >> 14;
      y[2] = (o - q) >> 14;
      y[3] = (e - p) >> 14;
    }
    for (int r = 0; r < 4; ++r) put(dst + r * stride + c, y[r], intra);
  }
}

namespace {

using Transform = void (*)(int16_t*, uint8_t*, ptrdiff_t, bool);
// The forms for this processor, chosen once; without vector forms the reference ones.
const Transform kFullForm = [] {
  // The AVX2 form must not run on a processor without AVX2; this check is what prevents it.
  const zeph::ipp::SimdLevel level = zeph::ipp::simdLevel();
  return level >= zeph::ipp::SimdLevel::kAvx2   ? idct_8x8_avx2
         : level >= zeph::ipp::SimdLevel::kSse2 ? idct_8x8_sse2
                                                : idct_8x8_ref;
}();
const Transform kReducedForm =
    zeph::ipp::simdLevel() >= zeph::ipp::SimdLevel::kSse2 ? Idct4x8_sse2 : Idct4x8_ref;

}  // namespace

// Vertical reduction takes effect only together with horizontal: (false, true) leaves both flags
// off.
bool Setup_IDCT_Functions(_MPEGVIDEO* m, bool horizontal, bool vertical) {
  if (!m) return false;
  m->half = horizontal;
  m->half_vert = horizontal && vertical;
  return true;
}

// Places one block of the current macroblock and runs the transform the configuration needs.
void Reconstruct_Block(_MPEGVIDEO* m, int comp, int bx, int by, int dct_type, bool intra) {
  int16_t* blk = m->blocks + 64 * comp;
  const bool half = m->half;
  const bool frame = m->picture_structure == 3;
  const bool b_pic = m->picture_coding_type == 3;
  // Half width and height for B pictures: only the top-field lines are reconstructed.
  enum { kFull, k4x8, k4x4, kNone } kind = half ? k4x8 : kFull;
  bool halfP = false;
  // With field DCT in a frame picture, luma blocks 2 and 3 hold the bottom-field lines and are
  // dropped. With frame DCT, a 4x4 transform writes four lines spaced two apart. Bottom-field
  // pictures (structure 2) are skipped whole.
  if (m->half_vert && b_pic) {
    if (dct_type && frame) {
      if (comp & 2) return;
    } else {
      halfP = true;
      if (frame)
        kind = k4x4;
      else if (m->picture_structure == 2)
        return;
    }
  }
  const int h = half ? 4 : 8;
  const ptrdiff_t w = m->alloc_luma_w, cw = m->alloc_chroma_w;
  uint8_t* dst;
  ptrdiff_t step;
  if (comp < 4) {
    int x = (half ? bx / 2 : bx) + (comp & 1) * h;
    if (frame) {
      if (dct_type) {
        dst = m->current_frame[0] + (by + ((comp & 2) >> 1)) * w + x;
        step = 2 * w;
      } else {
        dst = m->current_frame[0] + (by + 4 * (comp & 2)) * w + x;
        step = halfP ? 2 * w : w;
      }
    } else {
      // Here by counts field lines, hence the doubling. Nothing adds a line for the bottom field,
      // so current_frame must already point at the first line of the field.
      dst = m->current_frame[0] + (by + 4 * (comp & 2)) * 2 * w + x;
      step = 2 * w;
    }
  } else {
    // Chroma has half the luma size both ways: in half mode bx = 32 becomes 16, then 8. dct_type
    // plays no part in its placement.
    int cbx = (half ? bx / 2 : bx) / 2, cby = by / 2;
    uint8_t* origin = m->current_frame[(comp & 1) + 1];
    if (frame) {
      dst = origin + cby * cw + cbx;
      step = halfP ? 2 * cw : cw;
    } else {
      dst = origin + cby * 2 * cw + cbx;
      step = 2 * cw;
    }
  }
  switch (kind) {
    case kFull:
      kFullForm(blk, dst, step, intra);
      break;
    case k4x8:
      kReducedForm(blk, dst, step, intra);
      break;
    case k4x4:
      Idct4x4_ref(blk, dst, step, intra);
      break;
    case kNone:
      break;
  }
}

}  // namespace kvl_mpegvd
