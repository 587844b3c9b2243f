// An immutable picture in the canvas's pixel layout (ARGB32, premultiplied alpha, native byte
// order), cheap to copy (shared). Made from PNG bytes, from pixels, or from a canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zeph::canvas {

// Bounds of a PNG decoded from outside input: larger pictures are refused before any pixel is
// decoded.
struct PngLimits {
  int maxWidth = 1920;
  int maxHeight = 1080;
};

class Image {
 public:
  Image() = default;  // none

  // The decoded PNG (any colour type and depth, palette and transparency chunks applied); none
  // when the bytes are not a whole PNG or the picture is larger than the limits.
  static Image decodePng(const uint8_t* bytes, size_t length, PngLimits limits = {});
  static Image decodePng(const std::vector<uint8_t>& bytes, PngLimits limits = {}) {
    return decodePng(bytes.data(), bytes.size(), limits);
  }
  // A copy of ARGB32 premultiplied pixels (stride in bytes); none for a size of 0.
  static Image fromPixels(const uint8_t* pixels, int width, int height, int stride);
  // From straight-alpha RGBA bytes, four per pixel in that memory order, rows top to bottom.
  static Image fromRgba(const uint8_t* rgba, int width, int height);

  explicit operator bool() const { return data_ != nullptr; }
  int width() const;
  int height() const;
  int stride() const;
  const uint8_t* pixels() const;
  // 0xAARRGGBB premultiplied; 0 outside.
  uint32_t pixel(int x, int y) const;
  std::vector<uint8_t> encodePng() const;

  // The backing store (a cairo image surface); for the canvas.
  struct Data;
  const std::shared_ptr<Data>& data() const { return data_; }
  explicit Image(std::shared_ptr<Data> data) : data_(std::move(data)) {}

 private:
  std::shared_ptr<Data> data_;
};

}  // namespace zeph::canvas
