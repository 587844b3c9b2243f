// Drawing caption fields: where cells, glyphs, lines, DRCS patterns and bitmaps land in the
// picture, the one-segment background, the bounds on sizes from the broadcast, the ARIB symbols'
// Unicode code points against libaribb24, and golden pictures of each kind of field.
#include <gtest/gtest.h>

#include "app/common/Model/CaptionOut/AribAdditionalSymbols.h"
#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "caption_fields.h"
#include "native/control/tessel/lib/arib8/EightUnitCodeConverter.h"
#include "platform/foundation/executor.h"
#include "platform/sync/clock.h"

#ifdef ZEPH_HAVE_ARIBB24
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#endif

namespace {

using caption_fields::CaptionFontTest;
using caption_fields::ExpectGolden;
using caption_fields::Field;
using caption_fields::ScopedSource;
using zeph::canvas::Canvas;
using zeph::canvas::Image;
using zeph::canvas::Rect;

constexpr uint32_t kWhite = 0xFFFFFFFF;

// The engine's box in the picture of the field.
Rect inImage(const SubtitleRect& r, const SubtitleField& f) {
  return {static_cast<double>(r.x), static_cast<double>(f.display_size.height - r.y - r.height),
          static_cast<double>(r.width), static_cast<double>(r.height)};
}

// Which edges of the rectangle are drawn all in the colour: 1 bottom, 2 right, 4 top, 8 left.
unsigned edges(const Image& image, const Rect& r, uint32_t colour) {
  const int x0 = static_cast<int>(r.x), y0 = static_cast<int>(r.y);
  const int x1 = static_cast<int>(r.maxX()) - 1, y1 = static_cast<int>(r.maxY()) - 1;
  auto row = [&](int y) {
    for (int x = x0; x <= x1; ++x)
      if (image.pixel(x, y) != colour) return false;
    return true;
  };
  auto column = [&](int x) {
    for (int y = y0; y <= y1; ++y)
      if (image.pixel(x, y) != colour) return false;
    return true;
  };
  return (row(y1) ? 1u : 0u) | (column(x1) ? 2u : 0u) | (row(y0) ? 4u : 0u) |
         (column(x0) ? 8u : 0u);
}

size_t ink(const Image& image, const Rect& r) {
  size_t n = 0;
  for (int y = static_cast<int>(r.y); y < static_cast<int>(r.maxY()); ++y)
    for (int x = static_cast<int>(r.x); x < static_cast<int>(r.maxX()); ++x)
      n += image.pixel(x, y) != 0;
  return n;
}

bool samePixels(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

using CaptionDraw = CaptionFontTest;

TEST_F(CaptionDraw, CellsAndGlyphsLandUprightFromTheTop) {
  Field f(200, 120);
  f.a().background = SubtitleColor(0, 0, 255, 255);
  f.text(U"字");
  const SubtitleCharacter& c = *f.f.first;
  // The first row: the engine's y is the cell's lower edge, 60 dots above the bottom.
  EXPECT_EQ(c.y, 60);
  const Rect cell = inImage(c.DisplayRect(), f.f);
  EXPECT_EQ(cell, (Rect{0, 0, 40, 60}));
  const Rect glyph = inImage(c.CharacterRect(), f.f);
  EXPECT_EQ(glyph, (Rect{2, 12, 36, 36}));
  const Image image = SubtitleView::drawAll(f.f);
  ASSERT_TRUE(image);
  EXPECT_EQ(image.width(), 200);
  EXPECT_EQ(image.height(), 120);
  EXPECT_EQ(image.pixel(1, 1), 0xFF0000FFu);  // the cell's background
  EXPECT_EQ(image.pixel(39, 59), 0xFF0000FFu);
  EXPECT_EQ(image.pixel(40, 0), 0u);  // beyond the cell: the raster (transparent)
  EXPECT_EQ(image.pixel(0, 60), 0u);
  // The glyph's ink lies inside its box, the upper half holding the radical at the top.
  const size_t inside = ink(image, glyph), cellInk = ink(image, cell);
  EXPECT_GT(inside, 0u);
  size_t white = 0, whiteTop = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (image.pixel(x, y) != kWhite) continue;
      ++white;
      EXPECT_TRUE(x >= glyph.x && x < glyph.maxX() && y >= glyph.y && y < glyph.maxY())
          << x << "," << y;
      whiteTop += y < 18;
    }
  }
  EXPECT_GT(white, 50u);
  EXPECT_GT(whiteTop, 0u);  // 字's dot at the top of the box: the glyph stands upright
  EXPECT_EQ(cellInk, 40u * 60u);
}

// A statement written again in place without a screen clear (each statement starts at the
// line's start) looks as it did the first time: glyph edges on a transparent background do not
// build up, layer on layer.
TEST_F(CaptionDraw, TextWrittenAgainInPlaceLooksAsTheFirstTime) {
  Field f(400, 120);
  f.text(U"字幕の文");
  const Image once = SubtitleView::drawAll(f.f);
  ASSERT_TRUE(once);
  EXPECT_GT(ink(once, {0, 0, 160, 60}), 0u);
  for (int i = 0; i < 4; ++i) {
    f.f.ClearAction();
    f.text(U"字幕の文");
  }
  const Image fifth = SubtitleView::drawAll(f.f);
  EXPECT_TRUE(samePixels(once, fifth));
}

// A statement of another size written over the last one without a screen clear: within the new
// cells nothing of the old text shows (each cell is drawn on a cleared region, also with a
// transparent background), beside them the old text stays as it was.
TEST_F(CaptionDraw, TextOfAnotherSizeWrittenOverLeavesNoOldInkInItsCells) {
  Field over(400, 120);
  over.text(U"字幕の文");
  const Image old = SubtitleView::drawAll(over.f);
  over.f.ClearAction();
  over.a().size = EightUnitCodeFontSize_Middle;  // half-width cells: the old ones stay listed
  over.text(U"あいうえ");
  Field alone(400, 120);
  alone.a().size = EightUnitCodeFontSize_Middle;
  alone.text(U"あいうえ");
  const Image drawn = SubtitleView::drawAll(over.f), fresh = SubtitleView::drawAll(alone.f);
  ASSERT_TRUE(drawn && fresh && old);
  const Rect first = inImage(alone.f.first->DisplayRect(), alone.f);
  const Rect last = inImage(alone.f.last->DisplayRect(), alone.f);
  const Rect newCells{first.x, first.y, last.maxX() - first.x, first.height};
  ASSERT_GT(ink(old, newCells), 0u);
  size_t differ = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const bool inNew =
          x >= newCells.x && x < newCells.maxX() && y >= newCells.y && y < newCells.maxY();
      differ += drawn.pixel(x, y) != (inNew ? fresh : old).pixel(x, y);
    }
  EXPECT_EQ(differ, 0u);
}

TEST_F(CaptionDraw, EnclosuresAndUnderlineOnTheSidesTheyName) {
  struct Case {
    const char* name;
    bool vertical;
    uint8_t surrounding;
    bool underline;
    int wordInterval;  // -1: as the plane sets it
    unsigned expected;
  };
  const Case cases[] = {
      {"bottom", false, 1, false, -1, 1},
      {"right", false, 2, false, -1, 2},
      {"top", false, 4, false, -1, 4},
      {"left", false, 8, false, -1, 8},
      {"all four", false, 15, false, -1, 15},
      {"underline", false, 0, true, -1, 1},
      {"right without word interval", false, 2, false, 0, 0},
      {"vertical bit 0: left", true, 1, false, -1, 8},
      {"vertical bit 1: bottom", true, 2, false, -1, 1},
      {"vertical bit 2: right", true, 4, false, -1, 2},
      {"vertical bit 3: top", true, 8, false, -1, 4},
      {"vertical underline: right", true, 0, true, -1, 2},
  };
  for (const Case& c : cases) {
    Field f(200, 200, c.vertical);
    f.a().highlight = c.surrounding;
    f.a().underline = c.underline;
    if (c.wordInterval >= 0) f.a().horizontal_spacing = c.wordInterval;
    f.text(U"\u3000");  // no ink: only the lines
    const Image image = SubtitleView::drawAll(f.f);
    const Rect cell = inImage(f.f.first->DisplayRect(), f.f);
    EXPECT_EQ(edges(image, cell, kWhite), c.expected) << c.name;
  }
}

TEST_F(CaptionDraw, DrcsRowZeroOnTopAndItsColours) {
  // 8 x 4, 2 bits: row 0 of entry 3 (foreground), row 1 entry 2, row 2 entry 1, row 3 entry 0.
  const std::vector<uint8_t> pattern = {0xFF, 0xFF, 0xAA, 0xAA, 0x55, 0x55, 0x00, 0x00};
  Field f(200, 120);
  f.a().foreground = SubtitleColor(255, 0, 0, 255);
  f.a().foreground_medium = SubtitleColor(0, 255, 0, 255);
  f.a().background_medium = SubtitleColor(0, 0, 255, 255);
  f.a().background = SubtitleColor(0, 0, 0, 255);
  f.drcs(pattern, 8, 4, 2);
  const auto& c = dynamic_cast<const SubtitleCharacterDRCS&>(*f.f.first);
  const Image normal = SubtitleView::drcsImage(c, false);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(normal.pixel(7, 1), 0xFF00FF00u);
  EXPECT_EQ(normal.pixel(3, 2), 0xFF0000FFu);
  EXPECT_EQ(normal.pixel(5, 3), 0xFF000000u);
  const Image oneseg = SubtitleView::drcsImage(c, true);
  EXPECT_EQ(oneseg.pixel(5, 3), 0x80000000u);  // black, alpha 0x80
  EXPECT_EQ(oneseg.pixel(0, 0), 0xFFFF0000u);
  // In the field the pattern fills the glyph box, row 0 at its top.
  const Image image = SubtitleView::drawAll(f.f);
  const Rect glyph = inImage(c.CharacterRect(), f.f);
  EXPECT_EQ(image.pixel(static_cast<int>(glyph.x) + 18, static_cast<int>(glyph.y) + 2),
            0xFFFF0000u);
  EXPECT_EQ(image.pixel(static_cast<int>(glyph.x) + 18, static_cast<int>(glyph.maxY()) - 2),
            0xFF000000u);
  // One bit per pixel, most significant first; depth 3 is not drawn; a short pattern's missing
  // pixels are background.
  Field one(200, 120);
  one.drcs({0x80, 0x01}, 8, 2, 1);
  const Image bits =
      SubtitleView::drcsImage(dynamic_cast<const SubtitleCharacterDRCS&>(*one.f.first), false);
  EXPECT_EQ(bits.pixel(0, 0), kWhite);
  EXPECT_EQ(bits.pixel(1, 0), 0u);
  EXPECT_EQ(bits.pixel(7, 1), kWhite);
  Field odd(200, 120);
  odd.drcs({0xFF}, 8, 2, 3);
  EXPECT_FALSE(
      SubtitleView::drcsImage(dynamic_cast<const SubtitleCharacterDRCS&>(*odd.f.first), false));
  Field shortPattern(200, 120);
  shortPattern.drcs({0xFF}, 8, 8, 1);
  const Image cut = SubtitleView::drcsImage(
      dynamic_cast<const SubtitleCharacterDRCS&>(*shortPattern.f.first), false);
  EXPECT_EQ(cut.pixel(7, 0), kWhite);
  EXPECT_EQ(cut.pixel(0, 7), 0u);
}

TEST_F(CaptionDraw, OneSegmentBackgroundBySourceType) {
  struct Case {
    int type;
    bool oneSegmentShown;
    bool black;
  };
  const Case cases[] = {{259, true, true},   {259, false, false}, {260, false, true},
                        {4097, false, true}, {4099, false, true}, {4098, false, false},
                        {258, true, false},  {0, false, false}};
  for (const Case& c : cases) {
    ScopedSource source(c.type, c.oneSegmentShown);
    Field f(100, 60);
    f.a().background = SubtitleColor(0, 0, 255, 255);
    f.text(U"\u3000");
    EXPECT_EQ(SubtitleView::drawAll(f.f).pixel(5, 5), c.black ? 0x80000000u : 0xFF0000FFu)
        << c.type << " " << c.oneSegmentShown;
  }
}

// Sizes from the broadcast are bounded: no picture beyond 1920 x 1080, glyphs drawn at most 256
// dots large (scaled beyond), bitmaps beyond 1920 x 1080 skipped.
TEST_F(CaptionDraw, SizesFromTheBroadcastAreBounded) {
  Field huge(4000, 3000);
  huge.text(U"字");
  EXPECT_FALSE(SubtitleView::drawAll(huge.f));
  EXPECT_FALSE(SubtitleView::newContextWithSize(1921, 10));
  EXPECT_TRUE(SubtitleView::newContextWithSize(1920, 1080));
  Field big(1920, 1080);
  big.a().dot_width = big.a().dot_height = 100000;
  big.text(U"字");
  EXPECT_TRUE(SubtitleView::drawAll(big.f));
  Canvas wide(4000, 10);
  wide.fillRect({0, 0, 4000, 10}, {1, 0, 0, 1});
  Field bitmap(200, 100);
  const std::vector<uint8_t> png = wide.encodePng();
  bitmap.f.AddBitmap(png.data(), static_cast<uint32_t>(png.size()));
  if (bitmap.f.BitmapCount() > 0) {
    EXPECT_FALSE(Bitmap::initWithBitmap(*bitmap.f.GetBitmap(0)));
    EXPECT_EQ(ink(SubtitleView::drawAll(bitmap.f), {0, 0, 200, 100}), 0u);
  }
}

// A field of bitmaps alone shows them, upright with their location as top-left corner.
TEST_F(CaptionDraw, BitmapOnlyFieldShowsItsBitmap) {
  Canvas picture(20, 10);
  picture.fillRect({0, 0, 20, 5}, {1, 0, 0, 1});
  picture.fillRect({0, 5, 20, 5}, {0, 1, 0, 1});
  const std::vector<uint8_t> png = picture.encodePng();
  SubtitleBitmap b;
  b.x = 30;
  b.y = 40;
  b.normal = png;
  Field f(200, 100);
  f.f.bitmaps.push_back(b);
  const Image image = SubtitleView::drawAll(f.f);
  EXPECT_EQ(image.pixel(30, 40), 0xFFFF0000u);
  EXPECT_EQ(image.pixel(49, 44), 0xFFFF0000u);
  EXPECT_EQ(image.pixel(30, 45), 0xFF00FF00u);
  EXPECT_EQ(image.pixel(29, 40), 0u);
  EXPECT_EQ(image.pixel(30, 50), 0u);
  ExpectGolden("bitmap_only", image);
  SubtitleBitmap broken = b;
  broken.normal.resize(20);
  EXPECT_FALSE(Bitmap::initWithBitmap(broken));
}

TEST_F(CaptionDraw, TextFromUtf16WithSurrogatePairsAndAribSymbols) {
  auto drawn = [](const std::vector<uint8_t>& bytes) {
    Field f(120, 60);
    f.bytes(bytes);
    return SubtitleView::drawAll(f.f);
  };
  auto drawnText = [](char32_t cp) {
    Field f(120, 60);
    f.text(std::u32string(1, cp));
    return SubtitleView::drawAll(f.f);
  };
  const Rect cell{0, 0, 40, 60};
  // A pair read whole; lone halves draw nothing.
  EXPECT_GT(ink(drawn({0xD8, 0x42, 0xDF, 0xB7}), cell), 20u);
  EXPECT_EQ(ink(drawn({0xD8, 0x42}), cell), 0u);
  EXPECT_EQ(ink(drawn({0xDF, 0xB7, 0xD8, 0x42}), cell), 0u);
  // Private use of an ARIB symbol: row 92 cell 16 (E285) is U+1F100, drawn by a face that has it.
  EXPECT_EQ(captionUnicode(0xE285), 0x1F100u);
  EXPECT_TRUE(samePixels(drawn({0xE2, 0x85}), drawnText(0x1F100)));
  // No Unicode for row 90 cell 7: its private-use code point is drawn as the missing-glyph box.
  uint8_t out[4];
  uint8_t length = 4;
  ASSERT_EQ(
      Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(90, 7, out, &length),
      0);
  const char32_t pua = static_cast<char32_t>(out[0] << 8 | out[1]);
  EXPECT_EQ(captionUnicode(pua), pua);
  EXPECT_TRUE(samePixels(drawn({out[0], out[1]}), drawnText(0x10FFFD)));
  EXPECT_GT(ink(drawnText(0x10FFFD), cell), 20u);
}

#ifdef ZEPH_HAVE_ARIBB24
// The table of the additional symbols against libaribb24 both ways: each position it decodes to
// one code point is in the table with that code point, the table holds no other position, and
// every private-use code point of the caption converter reads as the decoder's code point.
TEST(AribAdditionalSymbols, EqualLibaribb24BothWays) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  size_t mapped = 0, kept = 0;
  for (int row : {85, 86, 90, 91, 92, 93, 94}) {
    for (int cell = 1; cell <= 94; ++cell) {
      const uint8_t in[] = {0x1B, 0x24, 0x3B, static_cast<uint8_t>(row + 0x20),
                            static_cast<uint8_t>(cell + 0x20)};
      char text[32] = {};
      arib_initialize_decoder(decoder);
      const size_t n = arib_decode_buffer(decoder, in, sizeof in, text, sizeof text);
      arib_finalize_decoder(decoder);
      const std::u32string theirs = [&] {
        std::u32string s;
        for (size_t i = 0; i < n;) {
          const auto b = static_cast<uint8_t>(text[i]);
          const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
          char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
          for (int k = 1; k < len && i + k < n; ++k) cp = cp << 6 | (text[i + k] & 0x3F);
          s += cp;
          i += len;
        }
        return s;
      }();
      const char32_t expected = theirs.size() == 1 ? theirs[0] : 0;
      EXPECT_EQ(aribAdditionalSymbolUnicode(row, cell), expected) << row << "-" << cell;
      uint8_t out[4];
      uint8_t length = 4;
      if (Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(
              static_cast<uint8_t>(row), static_cast<uint8_t>(cell), out, &length) != 0 ||
          length != 2)
        continue;
      const char32_t ours = static_cast<char32_t>(out[0] << 8 | out[1]);
      if (ours < 0xE000 || ours > 0xF8FF) continue;
      if (expected) {
        EXPECT_EQ(captionUnicode(ours), expected) << row << "-" << cell;
        ++mapped;
      } else {
        EXPECT_EQ(captionUnicode(ours), ours) << row << "-" << cell;
        ++kept;
      }
    }
  }
  arib_instance_destroy(instance);
  EXPECT_GT(mapped, 100u);
  EXPECT_GT(kept, 100u);
  EXPECT_EQ(aribAdditionalSymbolUnicode(1, 1), 0u);
  EXPECT_EQ(captionUnicode(U'字'), U'字');
}
#endif

// ---- golden pictures ----

SubtitleAttribute& coloured(SubtitleAttribute& a) {
  a.foreground = SubtitleColor(255, 255, 255, 255);
  a.background = SubtitleColor(0, 0, 160, 180);
  a.foreground_medium = SubtitleColor(255, 160, 0, 255);
  a.background_medium = SubtitleColor(0, 128, 64, 255);
  return a;
}

// 16 x 16 patterns: a ring with a cross (1 bit), four quadrants of the four levels (2 bits).
std::vector<uint8_t> ring1() {
  std::vector<uint8_t> p(32, 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int dx = 2 * x - 15, dy = 2 * y - 15, r = dx * dx + dy * dy;
      if ((r > 120 && r < 200) || x == y) p[y * 2 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return p;
}

std::vector<uint8_t> quadrants2() {
  std::vector<uint8_t> p(64, 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int level = (y < 8 ? 0 : 2) + (x < 8 ? 0 : 1);
      const int bit = (y * 16 + x) * 2;
      p[bit / 8] |= static_cast<uint8_t>(level << (6 - bit % 8));
    }
  }
  return p;
}

TEST_F(CaptionDraw, GoldenFields) {
  {
    Field f(320, 120);
    coloured(f.a());
    f.text(U"字幕ですAg");
    ExpectGolden("dot36", SubtitleView::drawAll(f.f));
  }
  {
    Field f(320, 120);
    coloured(f.a()).size = 1;
    f.text(U"（半角）ab");
    ExpectGolden("half_width", SubtitleView::drawAll(f.f));
  }
  {
    Field f(320, 180);
    coloured(f.a()).size = 3;
    f.at(0, 0).text(U"高さ");  // the lower edge of a double-height row at the bottom
    ExpectGolden("double_height", SubtitleView::drawAll(f.f));
  }
  {
    Field f(320, 120);
    coloured(f.a());
    f.a().dot_width = f.a().dot_height = 16;
    f.text(U"小さな字幕");
    ExpectGolden("dot16", SubtitleView::drawAll(f.f));
  }
  {
    Field f(320, 120);
    coloured(f.a()).background = SubtitleColor(0, 0, 0, 0);
    f.a().ornament = 1;
    f.a().decoration = SubtitleColor(255, 0, 0, 255);
    f.text(U"縁取り");
    ExpectGolden("hemming", SubtitleView::drawAll(f.f));
  }
  {
    ScopedSource source(4097, false);
    Field f(320, 120);
    coloured(f.a());
    f.text(U"ワンセグ");
    ExpectGolden("oneseg_background", SubtitleView::drawAll(f.f));
  }
  for (bool oneseg : {false, true}) {
    ScopedSource source(oneseg ? 4097 : 4098, false);
    Field f(320, 120);
    coloured(f.a());
    f.drcs(ring1(), 16, 16, 1).drcs(quadrants2(), 16, 16, 2);
    ExpectGolden(oneseg ? "drcs_oneseg" : "drcs", SubtitleView::drawAll(f.f));
  }
  for (bool vertical : {false, true}) {
    Field f(vertical ? 200 : 400, vertical ? 300 : 120, vertical);
    coloured(f.a());
    for (uint8_t s : {1, 2, 4, 8, 15}) {
      f.a().highlight = s;
      f.text(U"囲");
    }
    f.a().highlight = 0;
    f.a().underline = true;
    f.text(U"下線");
    ExpectGolden(vertical ? "lines_vertical" : "lines_horizontal", SubtitleView::drawAll(f.f));
  }
  {
    Canvas picture(40, 20);
    picture.fillRect({0, 0, 40, 20}, {0.2, 0.8, 0.2, 1});
    picture.fillRect({10, 5, 20, 10}, {1, 1, 0, 0.5});
    SubtitleBitmap b;
    b.x = 200;
    b.y = 10;
    b.normal = picture.encodePng();
    Field f(320, 120);
    coloured(f.a());
    f.text(U"絵");
    f.f.bitmaps.push_back(b);
    ExpectGolden("bitmap", SubtitleView::drawAll(f.f));
  }
}

// The view's picture at 1280 x 720 and after a resize to 640 x 360: the display area scaled
// from the plane, the rest untouched.
TEST_F(CaptionDraw, GoldenViewScaledAndResized) {
  zeph::sync::TestClock clock;
  zeph::foundation::ManualExecutor main(clock);
  zeph::foundation::ScopedMainExecutor scoped(main);
  Field f(620, 480, false, 170, 30);
  coloured(f.a()).background = SubtitleColor(0, 0, 0, 128);
  f.at(20, 60).text(U"字幕の表示").newLine().text(U"二行目です");
  SubtitleView view;
  SubtitleTiming now;
  view.update(&f.f, &now);
  main.runPending();
  ASSERT_TRUE(view.hasImage());
  for (auto [w, h, name] :
       {std::tuple{1280, 720, "view_1280x720"}, std::tuple{640, 360, "view_640x360"}}) {
    view.setFrameSize({static_cast<double>(w), static_cast<double>(h)});
    Canvas c(w, h);
    c.fillRect({0, 0, static_cast<double>(w), static_cast<double>(h)}, {0.3, 0.3, 0.3, 1});
    view.drawRect({0, 0, static_cast<double>(w), static_cast<double>(h)}, c);
    ExpectGolden(name, c.snapshot());
  }
}

}  // namespace
