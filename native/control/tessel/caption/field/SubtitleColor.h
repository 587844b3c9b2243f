// Caption colours: the 128-colour common fixed colour table of ARIB STD-B24.
#pragma once

#include <cstdint>

struct SubtitleSize {
  int32_t width = 0;   // or x
  int32_t height = 0;  // or y
};

struct SubtitleColor {
  uint8_t red = 255;
  uint8_t green = 255;
  uint8_t blue = 255;
  uint8_t alpha = 255;

  SubtitleColor() = default;  // table entry 7 (white)
  SubtitleColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : red(r), green(g), blue(b), alpha(a) {}
  // Entry palette x 16 + index, palette clamped to 7 and index to 15.
  static SubtitleColor FromTable(int palette, int index);
  // Packed byte: palette in the high four bits (7 when bit 7 is set), index in the low four.
  static SubtitleColor FromPacked(uint8_t packed);
  void SetColor(uint8_t packed) { *this = FromPacked(packed); }
  bool operator==(const SubtitleColor& o) const {
    return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
  }
};

// The table, entries 0 to 127.
const SubtitleColor& SubtitleColorTable(int entry);
