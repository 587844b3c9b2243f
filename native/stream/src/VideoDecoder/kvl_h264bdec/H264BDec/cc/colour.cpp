/*
 * Turns a decoded 4:2:0 picture into the caller's pixel layout. WritePicture works out the cropped
 * size and the plane pointers, then copies the planes row by row, runs the fixed-point BGRA
 * conversion here, or hands over to the ipp converters. The size helpers follow the same planar
 * layout, so OutputSize for the cropped size and the same stride covers what the planar copies
 * write.
 */
#include "native/stream/src/VideoDecoder/kvl_h264bdec/H264BDec/cc/colour.h"

#include <cstring>

#include "platform/ipp/colour_conversion.h"

namespace zeph::h264b {
namespace {

inline uint8_t Clip(int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

}  // namespace

int ColourSpaceStride(int colour_space, int width) {
  if (colour_space == kBgra) return width * 4;
  // Relies on the enum order: 3 to 6 are the 16-bit packed spaces, while planar 0 and 2 fall
  // through to one byte per luma pixel.
  if (colour_space >= kBgr565 && colour_space <= kUyvy) return width * 2;
  return width;
}

size_t OutputSize(int colour_space, int width, int height, int stride) {
  const size_t s = stride > 0 ? size_t(stride) : size_t(ColourSpaceStride(colour_space, width));
  if (colour_space == kI420 || colour_space == kYv12) return s * size_t(height) * 3 / 2;
  return s * size_t(height);
}

void ConvertYCbCr420ToBGRA(const uint8_t* const src[3], const int src_step[2], uint8_t* dst,
                           int dst_step, int width, int height) {
  // Line pairs share one chroma line, pixel pairs one chroma sample.
  for (int y = 0; y < height; ++y) {
    const uint8_t* ly = src[0] + y * src_step[0];
    const uint8_t* lb = src[1] + (y >> 1) * src_step[1];
    const uint8_t* lr = src[2] + (y >> 1) * src_step[1];
    uint8_t* d = dst + y * dst_step;
    for (int x = 0; x + 1 < width; x += 2) {
      const int cb = lb[x >> 1], cr = lr[x >> 1];
      // Each constant folds in the chroma bias of 128 and half a unit for rounding: 13075 * 128 -
      // 4096 = 1669504, so cr 128 gives 4096 >> 13 = 0.
      const int rd = (13075 * cr - 1669504) >> 13;
      const int gd = (3209 * cb + 6660 * cr - 1259136) >> 13;
      const int bd = (16525 * cb - 2111104) >> 13;
      for (int k = 0; k < 2; ++k) {
        // Luma 16 maps to 0, since 149 * 16 = 2384, and 235 maps to 32631 >> 7 = 254.
        const int yy = (149 * ly[x + k] - 2384) >> 7;
        uint8_t* o = d + 4 * (x + k);
        o[0] = Clip(yy + bd);
        o[1] = Clip(yy - gd);
        o[2] = Clip(yy + rd);
      }
    }
  }
}

void WritePicture(const Picture& pic, int colour_space, uint8_t* dst, int stride) {
  const int w = pic.width - pic.crop_left - pic.crop_right;
  const int h = pic.height - pic.crop_top - pic.crop_bottom;
  if (stride <= 0) stride = ColourSpaceStride(colour_space, w);
  const uint8_t* y = pic.y + pic.crop_top * pic.stride + pic.crop_left;
  const int cs = pic.CStride();
  // Chroma has half the resolution both ways, so crop offsets are halved: crop_left 6 skips 3
  // samples.
  const uint8_t* cb = pic.cb + (pic.crop_top / 2) * cs + pic.crop_left / 2;
  const uint8_t* cr = pic.cr + (pic.crop_top / 2) * cs + pic.crop_left / 2;
  switch (colour_space) {
    case kI420:
    case kYv12: {
      for (int r = 0; r < h; ++r) std::memcpy(dst + size_t(r) * stride, y + r * pic.stride, w);
      // The chroma planes follow the luma at half its stride: for 1920x1080 at tight stride they
      // start at bytes 2073600 and 2592000.
      uint8_t* first = dst + size_t(stride) * h;
      uint8_t* second = first + size_t(stride / 2) * (h / 2);
      const uint8_t* a = colour_space == kI420 ? cb : cr;
      const uint8_t* b = colour_space == kI420 ? cr : cb;
      for (int r = 0; r < h / 2; ++r) {
        std::memcpy(first + size_t(r) * (stride / 2), a + r * cs, w / 2);
        std::memcpy(second + size_t(r) * (stride / 2), b + r * cs, w / 2);
      }
      break;
    }
    case kBgra: {
      const uint8_t* src[3] = {y, cb, cr};
      const int steps[2] = {pic.stride, cs};
      ConvertYCbCr420ToBGRA(src, steps, dst, stride, w, h);
      break;
    }
    case kBgr565:
    case kBgr555: {
      const uint8_t* src[3] = {y, cb, cr};
      const int steps[3] = {pic.stride, cs, cs};
      if (colour_space == kBgr565)
        ipp::YCbCr420ToBGR565(src, steps, dst, stride, w, h);
      else
        ipp::YCbCr420ToBGR555(src, steps, dst, stride, w, h);
      break;
    }
    case kYuy2:
    case kUyvy: {
      // Cr goes in before Cb here, the reverse of the BGR cases, to match the YCrCb420 converters.
      const uint8_t* src[3] = {y, cr, cb};
      const int steps[3] = {pic.stride, cs, cs};
      if (colour_space == kYuy2)
        ipp::YCrCb420ToYCbCr422(src, steps, dst, stride, w, h);
      else
        ipp::YCrCb420ToCbYCr422(src, steps, dst, stride, w, h);
      break;
    }
    default:
      break;
  }
}

}  // namespace zeph::h264b
