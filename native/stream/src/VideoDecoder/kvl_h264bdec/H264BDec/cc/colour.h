// Output of a decoded picture, cropped, in one of the seven colour spaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/picture/picture.h"

namespace zeph::h264b {

enum ColourSpace {
  kI420 = 0,
  kBgra = 1,
  kYv12 = 2,
  kBgr565 = 3,
  kBgr555 = 4,
  kYuy2 = 5,
  kUyvy = 6,
};

// Bytes per pixel of a row at tight stride (luma rows for the planar spaces).
int ColourSpaceStride(int colour_space, int width);
// Bytes of one picture of width x height at the given stride (0: tight).
size_t OutputSize(int colour_space, int width, int height, int stride);

// Planar 4:2:0 (Y, Cb, Cr) to 32-bit BGRA with this decoder's fixed-point
// BT.601 arithmetic; the fourth byte of each pixel is left as it is.
void ConvertYCbCr420ToBGRA(const uint8_t* const src[3], const int src_step[2], uint8_t* dst,
                           int dst_step, int width, int height);

// Writes the cropped picture; stride 0 means the tight stride.
void WritePicture(const Picture& pic, int colour_space, uint8_t* dst, int stride);

}  // namespace zeph::h264b
