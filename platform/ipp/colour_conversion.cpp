// Planar 4:2:0 to packed 16-bit BGR and packed 4:2:2.
#include "platform/ipp/colour_conversion.h"

namespace zeph::ipp {
namespace {

inline uint8_t Clip(int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

// Converts pixel by pixel and leaves the bit layout to pack. Each 16-bit word is stored low byte
// first, whatever the byte order of the host, so a row takes 2 * width bytes.
template <typename Pack>
void To16(const uint8_t* const src[3], const int step[3], uint8_t* dst, int dst_step, int width,
          int height, Pack pack) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* ly = src[0] + y * step[0];
    const uint8_t* lb = src[1] + (y >> 1) * step[1];
    const uint8_t* lr = src[2] + (y >> 1) * step[2];
    uint8_t* d = dst + y * dst_step;
    for (int x = 0; x < width; ++x) {
      const uint16_t w = pack(YCbCrToRgb601(ly[x], lb[x >> 1], lr[x >> 1]));
      d[2 * x] = static_cast<uint8_t>(w & 0xff);
      d[2 * x + 1] = static_cast<uint8_t>(w >> 8);
    }
  }
}

void To422(const uint8_t* const src[3], const int step[3], uint8_t* dst, int dst_step, int width,
           int height, bool uyvy) {
  // src[1] is Cr, src[2] is Cb.
  for (int y = 0; y < height; ++y) {
    const uint8_t* ly = src[0] + y * step[0];
    const uint8_t* lr = src[1] + (y >> 1) * step[1];
    const uint8_t* lb = src[2] + (y >> 1) * step[2];
    uint8_t* d = dst + y * dst_step;
    for (int x = 0; x < width; x += 2) {
      const uint8_t y0 = ly[x];
      const uint8_t cb = lb[x >> 1], cr = lr[x >> 1];
      // x is even, so this is the start of a four-byte group holding two pixels: x = 2 writes
      // bytes 4 to 7.
      uint8_t* o = d + 2 * x;
      // Only two bytes are written and Cr is left out, so the row still ends at 2 * width bytes.
      if (x + 1 == width) {  // odd width: the last pixel takes half a pair
        if (uyvy) {
          o[0] = cb, o[1] = y0;
        } else {
          o[0] = y0, o[1] = cb;
        }
        break;
      }
      const uint8_t y1 = ly[x + 1];
      if (uyvy) {
        o[0] = cb, o[1] = y0, o[2] = cr, o[3] = y1;
      } else {
        o[0] = y0, o[1] = cb, o[2] = y1, o[3] = cr;
      }
    }
  }
}

}  // namespace

// The constants fold in the offsets: 2384 is 149 * 16, and the chroma ones are the factors times
// 128 less 4096, which rounds the shift by 13 to nearest. Chroma of 128 therefore adds 0: Y = 16
// gives 0 in all three channels and Y = 235 gives 32631 >> 7 = 254. Y = 255 gives 278, which Clip
// brings to 255.
Rgb YCbCrToRgb601(int y, int cb, int cr) {
  const int yy = (149 * y - 2384) >> 7;
  Rgb out;
  out.r = Clip(yy + ((13075 * cr - 1669504) >> 13));
  out.g = Clip(yy - ((3209 * cb + 6660 * cr - 1259136) >> 13));
  out.b = Clip(yy + ((16525 * cb - 2111104) >> 13));
  return out;
}

void YCbCr420ToBGR565(const uint8_t* const src[3], const int src_step[3], uint8_t* dst,
                      int dst_step, int width, int height) {
  To16(src, src_step, dst, dst_step, width, height, [](Rgb c) {
    // Blue sits in the low five bits, green in the next six and red on top: pure red is 31 << 11 =
    // 0xF800.
    return static_cast<uint16_t>((c.b >> 3) | ((c.g >> 2) << 5) | ((c.r >> 3) << 11));
  });
}

void YCbCr420ToBGR555(const uint8_t* const src[3], const int src_step[3], uint8_t* dst,
                      int dst_step, int width, int height) {
  To16(src, src_step, dst, dst_step, width, height, [](Rgb c) {
    // Green has five bits here, so red starts at bit 10 and bit 15 stays clear: pure red is
    // 0x7C00.
    return static_cast<uint16_t>((c.b >> 3) | ((c.g >> 3) << 5) | ((c.r >> 3) << 10));
  });
}

void YCrCb420ToYCbCr422(const uint8_t* const src[3], const int src_step[3], uint8_t* dst,
                        int dst_step, int width, int height) {
  To422(src, src_step, dst, dst_step, width, height, false);
}

void YCrCb420ToCbYCr422(const uint8_t* const src[3], const int src_step[3], uint8_t* dst,
                        int dst_step, int width, int height) {
  To422(src, src_step, dst, dst_step, width, height, true);
}

}  // namespace zeph::ipp
