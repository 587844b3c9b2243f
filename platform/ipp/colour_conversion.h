// Conversions of planar YCbCr 4:2:0 pictures (ITU-R BT.601 studio range) to
// packed 16-bit BGR and to packed 4:2:2. Chroma row k serves luma rows 2k and
// 2k + 1; chroma column j serves luma columns 2j and 2j + 1.
#pragma once

#include <cstdint>

namespace zeph::ipp {

struct Rgb {
  uint8_t r, g, b;
};

// BT.601 studio-range YCbCr to R'G'B' in the fixed point used by every
// converter here (factors in units of 1/8192, luma 1.164 in units of 1/128).
Rgb YCbCrToRgb601(int y, int cb, int cr);

// Planes in the order the name gives (Y, Cb, Cr or Y, Cr, Cb), one line
// step per plane. Width and height in pixels; an odd last column or row is
// converted with the chroma of its pair.
void YCbCr420ToBGR565(const uint8_t* const src[3], const int src_step[3], uint8_t* dst,
                      int dst_step, int width, int height);
void YCbCr420ToBGR555(const uint8_t* const src[3], const int src_step[3], uint8_t* dst,
                      int dst_step, int width, int height);
// Y0 Cb Y1 Cr (YUY2) from planes Y, Cr, Cb.
void YCrCb420ToYCbCr422(const uint8_t* const src[3], const int src_step[3], uint8_t* dst,
                        int dst_step, int width, int height);
// Cb Y0 Cr Y1 (UYVY) from planes Y, Cr, Cb.
void YCrCb420ToCbYCr422(const uint8_t* const src[3], const int src_step[3], uint8_t* dst,
                        int dst_step, int width, int height);

}  // namespace zeph::ipp
