// Images as cairo image surfaces; PNG through cairo's reader (libpng) after the header's size
// has been checked against the limits.
#include <cstring>

#include "platform/canvas/canvas_internal.h"

namespace zeph::canvas {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// PNG stores integers big-endian, so the bytes are combined one by one whatever the host's order:
// 00 00 07 80 gives 1920. The casts come before the shifts because a byte of 0x80 or more shifted
// by 24 would not fit a signed int.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Borrows the caller's bytes for the length of one decode. position never passes length, which
// keeps the subtraction in readBytes from wrapping.
struct Reader {
  const uint8_t* bytes;
  size_t length;
  size_t position = 0;
};

// All or nothing: a request for more than remains copies no bytes and fails, so a PNG cut short
// ends as an error surface in decodePng.
cairo_status_t readBytes(void* closure, unsigned char* out, unsigned int count) {
  auto* r = static_cast<Reader*>(closure);
  if (count > r->length - r->position) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->bytes + r->position, count);
  r->position += count;
  return CAIRO_STATUS_SUCCESS;
}

// cairo hands over the encoded PNG in pieces, in order; each is appended to the vector passed as
// closure.
cairo_status_t appendImageBytes(void* closure, const unsigned char* data, unsigned int count) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + count);
  return CAIRO_STATUS_SUCCESS;
}

// An ARGB32 surface of the size, or null.
cairo_surface_t* newSurface(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // cairo reports failure through an error surface, not a null pointer, so the status decides.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// Takes over the caller's surface; null becomes the empty image, so newSurface's failure can be
// passed straight in. Marking it dirty tells cairo that the pixels may have been written behind
// its back.
Image wrap(cairo_surface_t* s) {
  if (!s) return Image();
  cairo_surface_mark_dirty(s);
  return Image(std::make_shared<Image::Data>(s));
}

}  // namespace

Image Image::decodePng(const uint8_t* bytes, size_t length, PngLimits limits) {
  // Signature, then IHDR first: length 13, the width and height.
  if (!bytes || length < 8 + 8 + 13 + 4 || std::memcmp(bytes, kSignature, 8) != 0) return Image();
  if (be32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return Image();
  // The width sits at 16: 8 signature bytes, 4 of chunk length, 4 of chunk type.
  const uint32_t width = be32(bytes + 16), height = be32(bytes + 20);
  if (width == 0 || height == 0 || width > static_cast<uint32_t>(limits.maxWidth) ||
      height > static_cast<uint32_t>(limits.maxHeight))
    return Image();
  Reader reader{bytes, length};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(readBytes, &reader);
  // The size is compared again so that the picture cairo decoded is the one whose header passed
  // the limits.
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_width(png) != static_cast<int>(width) ||
      cairo_image_surface_get_height(png) != static_cast<int>(height)) {
    cairo_surface_destroy(png);
    return Image();
  }
  if (cairo_image_surface_get_format(png) == CAIRO_FORMAT_ARGB32)
    return Image(std::make_shared<Image::Data>(png));
  // Opaque pictures come as RGB24: painted into ARGB32 so every image has one layout.
  cairo_surface_t* s = newSurface(static_cast<int>(width), static_cast<int>(height));
  if (s) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_surface(cr, png, 0, 0);
    // SOURCE copies colour and alpha instead of blending; an RGB24 source counts as opaque, so its
    // pixels get alpha 0xFF.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
  }
  cairo_surface_destroy(png);
  return wrap(s);
}

Image Image::fromPixels(const uint8_t* pixels, int width, int height, int stride) {
  if (!pixels || stride < width * 4) return Image();
  cairo_surface_t* s = newSurface(width, height);
  if (!s) return Image();
  // cairo requires a flush before its pixels are accessed directly; wrap's mark_dirty is the other
  // half of the pair.
  cairo_surface_flush(s);
  uint8_t* dst = cairo_image_surface_get_data(s);
  const int dstStride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    // Copied row by row because the two strides may differ; padding after the source's pixels is
    // not read.
    std::memcpy(dst + static_cast<size_t>(y) * dstStride, pixels + static_cast<size_t>(y) * stride,
                static_cast<size_t>(width) * 4);
  }
  return wrap(s);
}

Image Image::fromRgba(const uint8_t* rgba, int width, int height) {
  if (!rgba) return Image();
  cairo_surface_t* s = newSurface(width, height);
  if (!s) return Image();
  cairo_surface_flush(s);
  uint8_t* dst = cairo_image_surface_get_data(s);
  const int dstStride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
      const uint32_t a = p[3];
      // Premultiplies, rounding to nearest: white at alpha 128 gives (255 * 128 + 127) / 255 =
      // 128. A component never exceeds its alpha, as premultiplied pixels require.
      const auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
    }
  }
  return wrap(s);
}

int Image::width() const { return data_ ? cairo_image_surface_get_width(data_->surface) : 0; }
int Image::height() const { return data_ ? cairo_image_surface_get_height(data_->surface) : 0; }
int Image::stride() const { return data_ ? cairo_image_surface_get_stride(data_->surface) : 0; }
const uint8_t* Image::pixels() const {
  return data_ ? cairo_image_surface_get_data(data_->surface) : nullptr;
}

uint32_t Image::pixel(int x, int y) const {
  if (!data_ || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  const uint8_t* row = pixels() + static_cast<size_t>(y) * stride();
  return reinterpret_cast<const uint32_t*>(row)[x];
}

std::vector<uint8_t> Image::encodePng() const {
  std::vector<uint8_t> out;
  // A failed write may leave part of a PNG in the vector; clearing it means callers get a complete
  // file or nothing.
  if (!data_ || cairo_surface_write_to_png_stream(data_->surface, appendImageBytes, &out) !=
                    CAIRO_STATUS_SUCCESS)
    out.clear();
  return out;
}

}  // namespace zeph::canvas
