// Caption bitmaps: indexed PNGs completed with the caption palette, read back with libpng.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "caption_test_util.h"
#include "native/control/tessel/caption/field/SubtitleField.h"

#ifdef ZEPH_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

using caption_test::Bytes;

void Be32(Bytes* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(Bytes* out, const char* type, const Bytes& data) {
  Be32(out, static_cast<uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out->insert(out->end(), typed.begin(), typed.end());
  Be32(out, make_crc(typed.data(), static_cast<uint32_t>(typed.size())));
}

// A PNG of width x 1 pixels with the given colour type and depth, pixel bytes as given (one
// row), stored in an uncompressed deflate block; an optional PLTE of two colours.
Bytes MakePng(uint32_t width, uint8_t depth, uint8_t color_type, const Bytes& row, bool plte) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  Be32(&ihdr, width);
  Be32(&ihdr, 1);
  ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, 0});
  Chunk(&png, "IHDR", ihdr);
  if (plte) Chunk(&png, "PLTE", {1, 2, 3, 4, 5, 6});
  Bytes raw = {0};  // filter type none
  raw.insert(raw.end(), row.begin(), row.end());
  uint32_t a = 1, b = 0;
  for (uint8_t x : raw) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  Bytes z = {0x78,
             0x01,
             0x01,
             static_cast<uint8_t>(raw.size()),
             static_cast<uint8_t>(raw.size() >> 8),
             static_cast<uint8_t>(~raw.size()),
             static_cast<uint8_t>(~raw.size() >> 8)};
  z.insert(z.end(), raw.begin(), raw.end());
  Be32(&z, b << 16 | a);
  Chunk(&png, "IDAT", z);
  Chunk(&png, "IEND", {});
  return png;
}

#ifdef ZEPH_HAVE_LIBPNG
// Decodes with libpng to RGBA pixels; empty on failure.
std::vector<SubtitleColor> Decode(const std::vector<uint8_t>& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  std::vector<SubtitleColor> out;
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    out.emplace_back(pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]);
  }
  return out;
}

TEST(SubtitleBitmap, EightBitPaletteAndAlphaThroughLibpng) {
  // Pixels: entries 1, 8 (transparent), 64 and 100 (half transparent).
  Bytes png = MakePng(4, 8, 3, {1, 8, 64, 100}, false);
  std::vector<uint8_t> out;
  ASSERT_EQ(createPNG(png.data(), static_cast<uint32_t>(png.size()), 0, 0, nullptr, nullptr, &out),
            0);
  EXPECT_EQ(out.size(), png.size() + 384 + 152);
  EXPECT_EQ(std::memcmp(out.data() + 37, "PLTE", 4), 0);  // right behind IHDR
  std::vector<SubtitleColor> pixels = Decode(out);
  ASSERT_EQ(pixels.size(), 4u);
  EXPECT_EQ(pixels[0], SubtitleColorTable(1));
  EXPECT_EQ(pixels[1].alpha, 0);
  EXPECT_EQ(pixels[2], SubtitleColorTable(64));
  EXPECT_EQ(pixels[3], SubtitleColorTable(100));
}

// A 4-bit image takes its 16 colours and their alphas from the attribute's palette; the
// transparency chunk has one entry per palette entry (it used to carry 128, which is invalid).
TEST(SubtitleBitmap, FourBitPaletteTakesThatPalettesAlphas) {
  Bytes png = MakePng(4, 4, 3, {0x01, 0x8F}, false);  // indexes 0, 1, 8, 15
  std::vector<uint8_t> out;
  ASSERT_EQ(createPNG(png.data(), static_cast<uint32_t>(png.size()), 4, 0, nullptr, nullptr, &out),
            0);
  EXPECT_EQ(out.size(), png.size() + (12 + 48) + (12 + 16));
  std::vector<SubtitleColor> pixels = Decode(out);
  ASSERT_EQ(pixels.size(), 4u);
  EXPECT_EQ(pixels[0], SubtitleColorTable(64));  // opaque
  EXPECT_EQ(pixels[1], SubtitleColorTable(65));  // alpha 128
  EXPECT_EQ(pixels[2], SubtitleColorTable(72));
  EXPECT_EQ(pixels[3], SubtitleColorTable(79));
}

TEST(SubtitleBitmap, FlashingColourTurnsIntoRasterColour) {
  Bytes png = MakePng(2, 4, 3, {0x31}, false);  // indexes 3 and 1
  Bytes body = {0x00, 0x10, 0x00, 0x20, 1, 3};
  body.insert(body.end(), png.begin(), png.end());
  SubtitleField f;
  f.attribute.palette = 0;
  f.attribute.raster = SubtitleColorTable(4);  // blue
  f.AddBitmap(body.data(), static_cast<uint32_t>(body.size()));
  ASSERT_EQ(f.BitmapCount(), 1u);
  EXPECT_TRUE(f.IsNeedsBitmapFlashing());
  const SubtitleBitmap* b = f.GetBitmap(0);
  EXPECT_EQ(b->x, 16);
  EXPECT_EQ(b->y, 32);
  std::vector<SubtitleColor> normal =
      Decode(std::vector<uint8_t>(b->GetBuffer(), b->GetBuffer() + b->GetLength()));
  ASSERT_EQ(normal.size(), 2u);
  EXPECT_EQ(normal[0], SubtitleColorTable(3));
  f.UpdateFlashing();
  std::vector<SubtitleColor> flashing =
      Decode(std::vector<uint8_t>(b->GetBuffer(), b->GetBuffer() + b->GetLength()));
  ASSERT_EQ(flashing.size(), 2u);
  EXPECT_EQ(flashing[0], SubtitleColorTable(4));
  EXPECT_EQ(flashing[1], SubtitleColorTable(1));  // not flashing
}
#endif

TEST(SubtitleBitmap, ImagesLeftAsTheyAre) {
  std::vector<uint8_t> out;
  Bytes with_plte = MakePng(2, 8, 3, {0, 1}, true);
  ASSERT_EQ(createPNG(with_plte.data(), static_cast<uint32_t>(with_plte.size()), 0, 0, nullptr,
                      nullptr, &out),
            0);
  EXPECT_EQ(out, with_plte);
  Bytes truecolour = MakePng(1, 8, 2, {1, 2, 3}, false);
  ASSERT_EQ(createPNG(truecolour.data(), static_cast<uint32_t>(truecolour.size()), 0, 0, nullptr,
                      nullptr, &out),
            0);
  EXPECT_EQ(out, truecolour);
  Bytes bad_depth = MakePng(1, 16, 3, {0, 0}, false);
  EXPECT_EQ(createPNG(bad_depth.data(), static_cast<uint32_t>(bad_depth.size()), 0, 0, nullptr,
                      nullptr, &out),
            1);
  EXPECT_EQ(createPNG(bad_depth.data(), 32, 0, 0, nullptr, nullptr, &out), 1);
  SubtitleBitmap b;
  const uint8_t four[4] = {0, 1, 0, 2};
  EXPECT_EQ(b.LoadData(four, 4, 0, SubtitleColor()), -1);
  const uint8_t short_list[6] = {0, 1, 0, 2, 3, 9};  // three flashing colours announced
  EXPECT_EQ(b.LoadData(short_list, 6, 0, SubtitleColor()), -1);
}

}  // namespace
