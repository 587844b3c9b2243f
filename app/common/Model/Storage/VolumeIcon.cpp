/*
 * Draws a drive picture into an RGBA buffer and wraps such a buffer in an uncompressed TIFF. The
 * picture is a list of rounded rectangles in coordinates from 0 to 1, so the same list serves
 * different sizes, and 16 samples per pixel smooth the edges. Both halves agree on rows from the
 * top, four bytes per pixel and colours not multiplied by alpha.
 */
#include "VolumeIcon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zeph::app {

namespace {

struct Rgba {
  double r, g, b, a;
};

// A rounded rectangle in units of the icon's side.
struct Shape {
  double x0, y0, x1, y1, radius;
  Rgba color;
  bool inside(double x, double y) const {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    // The nearest point of the rectangle shrunk by the radius. Only near a corner do both axes
    // differ from it, which rounds the corner. The radius may be at most half the shorter side, as
    // clamp needs ordered bounds.
    const double cx = std::clamp(x, x0 + radius, x1 - radius);
    const double cy = std::clamp(y, y0 + radius, y1 - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  }
};

// Source-over of straight colours.
Rgba over(const Rgba& top, const Rgba& below) {
  const double a = top.a + below.a * (1 - top.a);
  // Both colours are fully clear; mix would divide by zero.
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double b) { return (t * top.a + b * below.a * (1 - top.a)) / a; };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

std::vector<Shape> shapes(DriveIconKind kind) {
  const bool internal = kind == DriveIconKind::Internal;
  const Rgba body = internal ? Rgba{0.72, 0.74, 0.77, 1} : Rgba{0.93, 0.55, 0.16, 1};
  const Rgba front = internal ? Rgba{0.45, 0.47, 0.50, 1} : Rgba{0.62, 0.33, 0.07, 1};
  // Painted first to last, so the order matters: the shadow lies 0.04 lower than the body, which
  // then covers all but its lower edge.
  std::vector<Shape> list = {
      {0.06, 0.30, 0.94, 0.74, 0.08, {0, 0, 0, 0.25}},  // shadow
      {0.06, 0.26, 0.94, 0.70, 0.08, body},
      {0.06, 0.56, 0.94, 0.70, 0.06, front},
      {0.76, 0.61, 0.84, 0.65, 0.02, {0.30, 0.85, 0.35, 1}},  // light
  };
  if (!internal) list.push_back({0.42, 0.12, 0.58, 0.26, 0.02, {0.35, 0.35, 0.38, 1}});  // plug
  return list;
}

// Low byte first, to match the "II" byte-order mark of the file.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> drawDriveIcon(DriveIconKind kind, uint32_t size) {
  std::vector<uint8_t> pixels(size_t{size} * size * 4, 0);
  const auto list = shapes(kind);
  constexpr int kSamples = 4;  // per axis
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 by 4 grid: at size 16 the first is at 0.125 / 16 =
          // 0.0078125.
          const double u = (x + (sx + 0.5) / kSamples) / size;
          const double v = (y + (sy + 0.5) / kSamples) / size;
          Rgba c{0, 0, 0, 0};
          for (const auto& s : list)
            if (s.inside(u, v)) c = over(s.color, c);
          // Premultiplied while averaging, so edges do not darken.
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      uint8_t* p = &pixels[(size_t{y} * size + x) * 4];
      if (a > 0) {
        // Dividing by the summed alpha undoes the premultiplication.
        p[0] = static_cast<uint8_t>(std::lround(r / a * 255));
        p[1] = static_cast<uint8_t>(std::lround(g / a * 255));
        p[2] = static_cast<uint8_t>(std::lround(b / a * 255));
      }
      // Alpha is averaged over all 16 samples, clear ones included: 8 opaque samples give 127.5,
      // rounded to 128.
      p[3] = static_cast<uint8_t>(std::lround(a / (kSamples * kSamples) * 255));
    }
  }
  return pixels;
}

std::vector<uint8_t> encodeTiffRgba(const std::vector<uint8_t>& rgba, uint32_t width,
                                    uint32_t height) {
  // The product has to fit in 32 bits; a side of 128 gives 65536.
  const uint32_t bytes = width * height * 4;
  if (rgba.size() < bytes) return {};
  // Must equal the number of entry() calls below, since the offsets are computed from it.
  constexpr uint16_t kEntries = 13;
  // Header, the directory, then its values that do not fit in an entry, then the pixels.
  constexpr uint32_t kIfd = 8;
  // 8 + 2 + 156 + 4 = 170, so the values start at 170, 178 and 186 and the pixels at 194.
  constexpr uint32_t kExtra = kIfd + 2 + kEntries * 12 + 4;
  const uint32_t bitsAt = kExtra, xResAt = kExtra + 8, yResAt = kExtra + 16;
  const uint32_t pixelsAt = kExtra + 24;
  std::vector<uint8_t> out;
  out.reserve(pixelsAt + bytes);
  out.insert(out.end(), {'I', 'I', 42, 0});
  put32(out, kIfd);
  put16(out, kEntries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    // A single short fills the first half of the four-byte field. Four shorts need 8 bytes, so
    // their field holds an offset instead.
    if (type == 3 && count == 1) {
      put16(out, value);
      put16(out, 0);
    } else {
      put32(out, value);
    }
  };
  constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;
  // TIFF wants the entries in ascending tag order.
  entry(256, kLong, 1, width);       // ImageWidth
  entry(257, kLong, 1, height);      // ImageLength
  entry(258, kShort, 4, bitsAt);     // BitsPerSample 8,8,8,8
  entry(259, kShort, 1, 1);          // Compression: none
  entry(262, kShort, 1, 2);          // PhotometricInterpretation: RGB
  entry(273, kLong, 1, pixelsAt);    // StripOffsets
  entry(277, kShort, 1, 4);          // SamplesPerPixel
  entry(278, kLong, 1, height);      // RowsPerStrip
  entry(279, kLong, 1, bytes);       // StripByteCounts
  entry(282, kRational, 1, xResAt);  // XResolution
  entry(283, kRational, 1, yResAt);  // YResolution
  entry(296, kShort, 1, 2);          // ResolutionUnit: inch
  entry(338, kShort, 1, 2);          // ExtraSamples: unassociated alpha
  put32(out, 0);                     // no further directory
  // Written in the order of the offsets above: 8 bytes of sample sizes, then two resolutions of 8
  // bytes each, 24 in all.
  for (int i = 0; i < 4; ++i) put16(out, 8);
  for (int i = 0; i < 2; ++i) {
    put32(out, 72);
    put32(out, 1);
  }
  out.insert(out.end(), rgba.begin(), rgba.begin() + bytes);
  return out;
}

}  // namespace zeph::app
