// Drawing into 32-bit pixel memory: fills, clears, scaled images, text (filled, stroked or
// both) with a font of the registry and, per code point the font lacks, the fontconfig face that
// has it. Pixels are ARGB32 with premultiplied alpha in native byte order (the layout QImage
// calls ARGB32_Premultiplied), rows top to bottom; the canvas owns them or draws into memory of
// the caller's, so a window can show them without a copy. Coordinates are in pixels with the
// origin at the top-left corner and y growing downwards. cairo with FreeType does the drawing;
// antialiasing (grey) and hinting (none) are fixed, so pictures do not change with the user's
// font settings. A canvas is used by one thread at a time; images and fonts may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/font.h"
#include "platform/canvas/geometry.h"
#include "platform/canvas/image.h"

namespace zeph::canvas {

enum class TextMode { Fill, Stroke, FillStroke };

// How an image is sampled when it is drawn scaled: the nearest pixel, the four nearest, or (Good)
// the four nearest when enlarging and every pixel covered when reducing.
enum class Filter { Nearest, Bilinear, Good };

class Canvas {
 public:
  // Biggest width or height a canvas takes.
  static constexpr int kMaxSide = 16384;

  // A canvas of its own memory, cleared to transparent; !ok() for a size of 0 or above kMaxSide.
  Canvas(int width, int height);
  // A canvas over the caller's memory (stride in bytes, a multiple of 4 and at least 4 x
  // width), which must outlive it; the pixels are kept as they are.
  Canvas(uint8_t* pixels, int width, int height, int stride);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool ok() const { return impl_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  uint8_t* pixels();
  const uint8_t* pixels() const;
  // One pixel as 0xAARRGGBB (premultiplied); 0 outside the canvas.
  uint32_t pixel(int x, int y) const;
  // A copy of the pixels as an image.
  Image snapshot() const;
  // The pixels as an image without a copy when the canvas owns its memory (else a copy); the
  // canvas is spent (!ok()) afterwards.
  Image takeImage();

  // The graphics state (transform, colours, line width, text mode, clip) kept and restored.
  void save();
  void restore();

  void translate(double dx, double dy);
  void scale(double sx, double sy);
  void concat(const Matrix& m);
  void setTransform(const Matrix& m);
  Matrix transform() const;
  void clip(const Rect& r);

  void setFillColor(const Color& c);
  void setStrokeColor(const Color& c);
  Color fillColor() const;
  Color strokeColor() const;
  void setLineWidth(double width);
  void setTextMode(TextMode mode);

  // Fills with the fill colour, or the colour given (source over).
  void fillRect(const Rect& r);
  void fillRect(const Rect& r, const Color& c);
  // Sets the rectangle to transparent.
  void clearRect(const Rect& r);
  void clear();
  // Draws the whole image scaled into r (source over).
  void drawImage(const Image& image, const Rect& r, Filter filter = Filter::Good);

  // Draws UTF-8 text with its baseline starting at origin, in the text mode: the fill colour
  // fills the glyphs, the stroke colour strokes their outlines at the line width. Code points
  // that the font lacks are drawn with a face that has them (FontRegistry::faceFor), else as the
  // font's missing-glyph box. Answers the advance width.
  double drawText(std::string_view utf8, const Font& font, Point origin);
  // The advance width the text would take.
  double measureText(std::string_view utf8, const Font& font) const;

  // PNG of the pixels (straight alpha, RGBA); empty on failure.
  std::vector<uint8_t> encodePng() const;
  bool writePng(const std::string& path) const;

  struct Impl;

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zeph::canvas
