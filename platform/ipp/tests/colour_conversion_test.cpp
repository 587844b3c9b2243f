// BT.601 conversion values and the packed layouts.
#include "platform/ipp/colour_conversion.h"

#include <gtest/gtest.h>

namespace zeph::ipp {
namespace {

// Exact integer results are pinned, not just close ones: luma 235 with neutral chroma must give
// 254, and 255 must clip to 255. The other rows drive single channels to 0 or 255.
TEST(IppBt601, ReferenceValues) {
  struct Case {
    int y, cb, cr, r, g, b;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},   {235, 128, 128, 254, 254, 254}, {255, 128, 128, 255, 255, 255},
      {16, 128, 240, 179, 0, 0}, {16, 240, 128, 0, 0, 226},      {128, 0, 255, 255, 77, 0},
  };
  for (const Case& c : cases) {
    const Rgb v = YCbCrToRgb601(c.y, c.cb, c.cr);
    EXPECT_EQ(v.r, c.r) << c.y << " " << c.cb << " " << c.cr;
    EXPECT_EQ(v.b, c.b) << c.y << " " << c.cb << " " << c.cr;
    EXPECT_EQ(v.g, c.g) << c.y << " " << c.cb << " " << c.cr;
  }
}

TEST(IppPacked, BgrWordsAndYuvOrder) {
  // 2x2 picture: luma 16, 100, 200, 235; one chroma pair.
  const uint8_t y[4] = {16, 100, 200, 235};
  const uint8_t cb[1] = {90}, cr[1] = {200};
  const uint8_t* p3[3] = {y, cb, cr};
  // Bytes from row to row for each plane: two for luma, one for chroma.
  const int steps[3] = {2, 1, 1};
  uint16_t w565[4], w555[4];
  YCbCr420ToBGR565(p3, steps, reinterpret_cast<uint8_t*>(w565), 4, 2, 2);
  YCbCr420ToBGR555(p3, steps, reinterpret_cast<uint8_t*>(w555), 4, 2, 2);
  for (int i = 0; i < 4; ++i) {
    // The single chroma pair applies to all four pixels. Blue takes the low bits; green keeps six
    // bits in the 565 word and five in the 555 word, whose top bit must stay clear.
    const Rgb c = YCbCrToRgb601(y[i], 90, 200);
    EXPECT_EQ(w565[i], (c.b >> 3) | ((c.g >> 2) << 5) | ((c.r >> 3) << 11));
    EXPECT_EQ(w555[i], (c.b >> 3) | ((c.g >> 3) << 5) | ((c.r >> 3) << 10));
    EXPECT_EQ(w555[i] & 0x8000, 0);
  }
  // These functions take Cr before Cb. The chroma pair is repeated for both output rows, and the
  // unequal values 90 and 200 expose a swap.
  const uint8_t* crcb[3] = {y, cr, cb};
  uint8_t yuy2[8], uyvy[8];
  YCrCb420ToYCbCr422(crcb, steps, yuy2, 4, 2, 2);
  YCrCb420ToCbYCr422(crcb, steps, uyvy, 4, 2, 2);
  EXPECT_EQ((std::vector<uint8_t>(yuy2, yuy2 + 8)),
            (std::vector<uint8_t>{16, 90, 100, 200, 200, 90, 235, 200}));
  EXPECT_EQ((std::vector<uint8_t>(uyvy, uyvy + 8)),
            (std::vector<uint8_t>{90, 16, 200, 100, 90, 200, 200, 235}));
}

}  // namespace
}  // namespace zeph::ipp
