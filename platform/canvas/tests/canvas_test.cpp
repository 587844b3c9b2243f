// The canvas against expectations that follow from the pixel layout, and its text and PNG
// decoding against Pillow (python3-pil) drawing and encoding the same things.
#include "platform/canvas/canvas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "zeph_test.h"

namespace zeph::canvas {
namespace {

const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::shared_ptr<const FontFace> ipaGothic() {
  static std::shared_ptr<const FontFace> face = FontFace::fromFile(kIpaGothic);
  return face;
}

#define REQUIRE_IPA_GOTHIC()                                       \
  do {                                                             \
    if (!ipaGothic()) {                                            \
      if (test::in_ci()) FAIL() << "fonts-ipafont-gothic missing"; \
      GTEST_SKIP() << "fonts-ipafont-gothic missing";              \
    }                                                              \
  } while (0)

uint32_t alphaOf(uint32_t argb) { return argb >> 24; }

TEST(Canvas, RefusesSizesAndStridesItCannotDraw) {
  struct Case {
    const char* name;
    int width, height, stride;
    bool sizeRefused;
  };
  const Case cases[] = {
      {"zero width", 0, 10, 0, true},
      {"negative height", 4, -1, 16, true},
      {"too wide", Canvas::kMaxSide + 1, 1, (Canvas::kMaxSide + 1) * 4, true},
      {"stride below the row", 4, 4, 12, false},
      {"stride not a multiple of 4", 4, 4, 18, false},
  };
  std::vector<uint8_t> memory(1 << 20);
  for (const Case& c : cases) {
    Canvas own(c.width, c.height);
    EXPECT_EQ(own.ok(), !c.sizeRefused) << c.name;
    Canvas caller(memory.data(), c.width, c.height, c.stride);
    EXPECT_FALSE(caller.ok()) << c.name;
    caller.fillRect({0, 0, 4, 4}, {1, 0, 0, 1});  // a canvas that is not ok draws nothing
  }
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint8_t b) { return b == 0; }));
  Canvas ok(3, 2);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.stride(), 12);
  EXPECT_EQ(ok.pixel(2, 1), 0u);  // cleared to transparent
}

TEST(Canvas, DrawsIntoTheCallersMemoryInPremultipliedArgb) {
  const int w = 6, h = 3, stride = 32;  // rows padded beyond 6 x 4 bytes
  std::vector<uint8_t> memory(static_cast<size_t>(stride) * h, 0xEE);
  {
    Canvas c(memory.data(), w, h, stride);
    ASSERT_TRUE(c.ok());
    c.clear();
    c.fillRect({1, 0, 2, 3}, {1, 0, 0, 1});
    c.setFillColor({0, 0, 1, 0.5});
    c.fillRect({4, 1, 2, 1});
  }
  auto at = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, memory.data() + y * stride + x * 4, 4);
    return v;
  };
  EXPECT_EQ(at(0, 0), 0u);
  EXPECT_EQ(at(1, 2), 0xFFFF0000u);
  EXPECT_EQ(at(2, 0), 0xFFFF0000u);
  EXPECT_EQ(at(3, 1), 0u);
  // Half-transparent blue, premultiplied: 0x80 alpha, 0x80 blue (cairo rounds 127.5 up).
  EXPECT_EQ(at(4, 1), 0x80000080u);
  EXPECT_EQ(at(5, 1), 0x80000080u);
  EXPECT_EQ(at(4, 0), 0u);
  // The padding bytes beyond each row are left as they were.
  EXPECT_EQ(memory[24], 0xEE);
  EXPECT_EQ(memory[stride * 2 + 31], 0xEE);
}

TEST(Canvas, SourceOverClearAndStateSavedWithTransform) {
  Canvas c(10, 10);
  c.fillRect({0, 0, 10, 10}, {0, 1, 0, 1});
  c.fillRect({0, 0, 10, 10}, {1, 0, 0, 0.5});  // over green
  const uint32_t mixed = c.pixel(5, 5);
  EXPECT_EQ(alphaOf(mixed), 0xFFu);
  EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>((mixed >> 8) & 0xFF), 127, 1);

  c.save();
  c.translate(5, 5);
  c.scale(2, 2);
  c.setFillColor({0, 0, 1, 1});
  c.clearRect({0, 0, 1, 1});  // device (5,5)-(7,7)
  EXPECT_EQ(c.pixel(6, 6), 0u);
  EXPECT_EQ(c.pixel(7, 7), mixed);
  c.restore();
  EXPECT_EQ(c.fillColor(), (Color{0, 0, 0, 1}));
  EXPECT_EQ(c.transform(), Matrix{});
  c.fillRect({0, 0, 1, 1});
  EXPECT_EQ(c.pixel(0, 0), 0xFF000000u);
  c.restore();  // unbalanced: ignored
  c.clear();
  EXPECT_EQ(c.pixel(0, 0), 0u);
}

TEST(Canvas, DrawsImagesScaledIntoTheRectangle) {
  // 2 x 2: red, green / blue, half-transparent white.
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  Image image = Image::fromRgba(rgba, 2, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image.pixel(1, 1), 0x80808080u);
  Canvas c(8, 8);
  c.drawImage(image, {2, 2, 4, 4}, Filter::Nearest);
  EXPECT_EQ(c.pixel(1, 1), 0u);
  EXPECT_EQ(c.pixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(c.pixel(3, 3), 0xFFFF0000u);
  EXPECT_EQ(c.pixel(4, 3), 0xFF00FF00u);
  EXPECT_EQ(c.pixel(3, 5), 0xFF0000FFu);
  EXPECT_EQ(c.pixel(5, 5), 0x80808080u);
  EXPECT_EQ(c.pixel(6, 6), 0u);
  // Bilinear keeps the edge pixels' colours at the rectangle's border.
  Canvas b(8, 8);
  b.drawImage(image, {0, 0, 8, 8});
  EXPECT_EQ(b.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(b.pixel(7, 0), 0xFF00FF00u);
  EXPECT_EQ(b.snapshot().pixel(0, 7), 0xFF0000FFu);
}

// A canvas taken as an image keeps every pixel, from its own memory and from a caller's, and is
// spent afterwards; the image stays as it was whatever the caller's memory does next.
TEST(Canvas, TakenAsAnImageKeepsItsPixelsAndIsSpent) {
  for (const bool callers : {false, true}) {
    SCOPED_TRACE(callers ? "caller's memory" : "own memory");
    std::vector<uint8_t> memory(12 * 4 * 7, 0);
    auto c = callers ? std::make_unique<Canvas>(memory.data(), 11, 7, 12 * 4)
                     : std::make_unique<Canvas>(11, 7);
    ASSERT_TRUE(c->ok());
    EXPECT_EQ(c->pixel(10, 6), 0u);  // cleared, or the caller's zeros
    c->fillRect({0, 0, 11, 7}, {0, 0, 1, 1});
    c->fillRect({3, 2, 1, 1}, {1, 0, 0, 1});
    const Image before = c->snapshot();
    const Image taken = c->takeImage();
    EXPECT_FALSE(c->ok());
    EXPECT_EQ(c->width(), 0);
    EXPECT_FALSE(c->takeImage());
    std::fill(memory.begin(), memory.end(), uint8_t{0x55});
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken.width(), 11);
    ASSERT_EQ(taken.height(), 7);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 11; ++x) {
        EXPECT_EQ(taken.pixel(x, y), before.pixel(x, y)) << x << "," << y;
        EXPECT_EQ(taken.pixel(x, y), x == 3 && y == 2 ? 0xFFFF0000u : 0xFF0000FFu);
      }
    }
  }
}

// PNGs of every colour type, written by Pillow, decode to the pixels Pillow reads from them.
TEST(Image, DecodesPngLikePillow) {
  ZEPH_REQUIRE_TOOL("python3");
  test::TempDir dir;
  const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
pal = Image.new('P', (5, 3)); pal.putpalette([0,0,0, 255,0,0, 0,128,255, 250,250,0] * 64)
for x in range(5):
    for y in range(3): pal.putpixel((x, y), (x * 3 + y) % 4)
pal.save(d + '/palette.png', transparency=bytes([0, 255, 128, 255]))
rgba = Image.new('RGBA', (5, 3))
for x in range(5):
    for y in range(3): rgba.putpixel((x, y), (x * 50, y * 80, 200, 40 + x * 50))
rgba.save(d + '/rgba.png')
g = Image.new('L', (5, 3))
for x in range(5):
    for y in range(3): g.putpixel((x, y), x * 60)
g.save(d + '/gray.png')
rgb = Image.new('RGB', (5, 3), (9, 99, 199)); rgb.save(d + '/rgb.png')
for n in ('palette', 'rgba', 'gray', 'rgb'):
    im = Image.open(d + '/' + n + '.png').convert('RGBA')
    open(d + '/' + n + '.rgba', 'wb').write(im.tobytes())
)";
  auto r = test::run({python(), "-c", script, dir.path().string()});
  if (r.status != 0 && !test::in_ci()) GTEST_SKIP() << "python3-pil missing: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"palette", "rgba", "gray", "rgb"}) {
    Image image = Image::decodePng(test::read_file(dir / (std::string(name) + ".png")));
    ASSERT_TRUE(image) << name;
    ASSERT_EQ(image.width(), 5);
    ASSERT_EQ(image.height(), 3);
    const std::vector<uint8_t> rgba = test::read_file(dir / (std::string(name) + ".rgba"));
    ASSERT_EQ(rgba.size(), 5u * 3 * 4);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        const uint8_t* p = rgba.data() + (y * 5 + x) * 4;
        const uint32_t v = image.pixel(x, y);
        const uint32_t a = v >> 24;
        EXPECT_EQ(a, p[3]) << name << " " << x << "," << y;
        for (int k = 0; k < 3; ++k) {
          const int premultiplied = static_cast<int>((v >> (16 - 8 * k)) & 0xFF);
          EXPECT_NEAR(premultiplied, p[k] * static_cast<int>(a) / 255.0, 1.0)
              << name << " " << x << "," << y << " channel " << k;
        }
      }
    }
  }
}

TEST(Image, RefusesPngBeyondItsLimitsOrCutShort) {
  Canvas c(40, 20);
  c.fillRect({0, 0, 40, 20}, {0.2, 0.4, 0.6, 1});
  const std::vector<uint8_t> png = c.encodePng();
  ASSERT_FALSE(png.empty());
  Image back = Image::decodePng(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.pixel(39, 19), c.pixel(39, 19));
  EXPECT_FALSE(Image::decodePng(png, {39, 20}));
  EXPECT_FALSE(Image::decodePng(png, {40, 19}));
  EXPECT_TRUE(Image::decodePng(png, {40, 20}));
  // A header claiming a picture far beyond the limit is refused before anything is decoded.
  std::vector<uint8_t> huge = png;
  huge[16] = 0x7F;
  EXPECT_FALSE(Image::decodePng(huge));
  for (size_t cut : {size_t{0}, size_t{8}, size_t{33}, png.size() / 2, png.size() - 1}) {
    EXPECT_FALSE(Image::decodePng(png.data(), cut)) << cut;
  }
  std::vector<uint8_t> bad = png;
  bad[40] ^= 0x55;  // inside the image data: its CRC no longer holds
  EXPECT_FALSE(Image::decodePng(bad));
}

// Ink of one glyph run drawn by the canvas against Pillow drawing the same text with the same
// face at the same baseline.
TEST(Canvas, TextInkMatchesPillow) {
  REQUIRE_IPA_GOTHIC();
  ZEPH_REQUIRE_TOOL("python3");
  const std::string text = "あ亜Ag字";
  const int w = 240, h = 60, size = 36;
  const double baseline = 44;
  Canvas c(w, h);
  c.setFillColor({1, 1, 1, 1});
  const double advance = c.drawText(text, Font(ipaGothic(), size), {4, baseline});
  EXPECT_NEAR(advance, 36 * 3 + 18 * 2, 1.0);  // three full-width glyphs, two half-width
  test::TempDir dir;
  const std::string script = R"(
import sys
from PIL import Image, ImageDraw, ImageFont
w, h, size, base = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
f = ImageFont.truetype(sys.argv[6], size)
im = Image.new('L', (w, h), 0)
ImageDraw.Draw(im).text((4, base), sys.argv[7], font=f, fill=255, anchor='ls')
open(sys.argv[1], 'wb').write(im.tobytes())
)";
  auto r = test::run({python(), "-c", script, (dir / "ink").string(), std::to_string(w),
                      std::to_string(h), std::to_string(size), std::to_string(baseline), kIpaGothic,
                      text});
  if (r.status != 0 && !test::in_ci()) GTEST_SKIP() << "python3-pil missing: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> theirs = test::read_file(dir / "ink");
  ASSERT_EQ(theirs.size(), static_cast<size_t>(w * h));
  int both = 0, either = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool a = alphaOf(c.pixel(x, y)) > 127, b = theirs[y * w + x] > 127;
      both += a && b;
      either += a || b;
    }
  }
  ASSERT_GT(either, 500);
  EXPECT_GE(static_cast<double>(both) / either, 0.85) << both << " of " << either;
}

TEST(Canvas, TextModesFillStrokeAndBoth) {
  REQUIRE_IPA_GOTHIC();
  const Font font(ipaGothic(), 48);
  auto ink = [&](TextMode mode, Color fill, Color stroke) {
    Canvas c(64, 64);
    c.setTextMode(mode);
    c.setFillColor(fill);
    c.setStrokeColor(stroke);
    c.setLineWidth(2);
    c.drawText("口", font, {8, 8 + font.ascent()});
    std::vector<uint32_t> px;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) px.push_back(c.pixel(x, y));
    return px;
  };
  const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  auto filled = ink(TextMode::Fill, red, blue);
  auto stroked = ink(TextMode::Stroke, red, blue);
  auto both = ink(TextMode::FillStroke, red, blue);
  int redOnly = 0, blueOnly = 0, blueInBoth = 0, inkFilled = 0, inkBoth = 0;
  for (size_t i = 0; i < filled.size(); ++i) {
    redOnly += (filled[i] & 0xFF) != 0;          // fill mode draws no blue
    blueOnly += (stroked[i] & 0x00FF0000) != 0;  // stroke mode draws no red
    blueInBoth += (both[i] & 0xFF) > 0x80;
    inkFilled += alphaOf(filled[i]) > 127;
    inkBoth += alphaOf(both[i]) > 127;
  }
  EXPECT_EQ(redOnly, 0);
  EXPECT_EQ(blueOnly, 0);
  EXPECT_GT(blueInBoth, 100);
  EXPECT_GT(inkBoth, inkFilled);  // the stroke widens the glyph
}

// A code point the face lacks is drawn with fontconfig's face for it; one that no face has is
// the face's missing-glyph box.
TEST(Canvas, CodePointsTheFaceLacksComeFromFontconfig) {
  REQUIRE_IPA_GOTHIC();
  const Font font(ipaGothic(), 36);
  const char32_t lacking = 0x2B05;  // leftwards black arrow: in Noto, not in IPAGothic
  ASSERT_FALSE(ipaGothic()->hasGlyph(lacking));
  std::shared_ptr<const FontFace> other = FontRegistry::shared().faceFor(lacking);
  if (!other) {
    if (test::in_ci()) FAIL() << "fonts-noto-core missing";
    GTEST_SKIP() << "no installed face has U+2B05";
  }
  EXPECT_TRUE(other->hasGlyph(lacking));
  EXPECT_EQ(FontRegistry::shared().faceFor(lacking), other);  // kept

  auto drawn = [&](const std::string& text, const Font& f) {
    Canvas c(60, 60);
    c.setFillColor({1, 1, 1, 1});
    c.drawText(text, f, {4, 46});
    std::vector<uint32_t> px;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) px.push_back(c.pixel(x, y));
    return px;
  };
  EXPECT_EQ(drawn("\u2B05", font), drawn("\u2B05", Font(other, 36)));
  const std::string none = test::Utf8(0x10FFFD);  // private use of plane 16: in no face
  EXPECT_FALSE(FontRegistry::shared().faceFor(0x10FFFD));
  const auto box = drawn(none, font);
  EXPECT_NE(box, drawn("", font));
  // Malformed UTF-8 is drawn as replacement characters, never read past its end.
  Canvas c(100, 60);
  EXPECT_GT(c.drawText(std::string("\xE3\x81", 2), font, {0, 40}), 0);
  EXPECT_GT(c.measureText("\xFF", font), 0);
}

TEST(FontRegistry, RegistersByDeclaredFamilyAndFallsBack) {
  REQUIRE_IPA_GOTHIC();
  FontRegistry& registry = FontRegistry::shared();
  const std::vector<uint8_t> bytes = test::read_file(kIpaGothic);
  ASSERT_EQ(registry.registerFace(bytes), std::optional<std::string>("IPAGothic"));
  EXPECT_EQ(registry.registerFace(bytes), std::nullopt);  // the family is taken
  EXPECT_TRUE(registry.isRegistered("IPAGothic"));
  Font f = registry.font("IPAGothic", 20);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.face(), registry.registeredFace("IPAGothic"));
  EXPECT_NEAR(f.ascent() + f.descent(), 20, 1.0);
  EXPECT_TRUE(registry.unregisterFamily("IPAGothic"));
  EXPECT_FALSE(registry.unregisterFamily("IPAGothic"));
  EXPECT_FALSE(registry.registerFace({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}));
  EXPECT_FALSE(registry.registerFace({}));
  // Files: no file, an empty one and one that is no font give no face; a font file its family.
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "/empty.ttf").close();
  std::ofstream(dir + "/text.ttf") << "not a font";
  for (const std::string name : {"/missing.ttf", "/empty.ttf", "/text.ttf"})
    EXPECT_EQ(FontFace::fromFile(dir + name), nullptr) << name;
  ASSERT_TRUE(FontFace::fromFile(kIpaGothic));
  EXPECT_EQ(FontFace::fromFile(kIpaGothic)->family(), "IPAGothic");

  // Without the registration the family's font is fontconfig's "sans-serif:lang=ja".
  Font fallback = registry.font("IPAGothic", 20);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback.face(), registry.fallbackFace());
  auto r = test::run({"fc-match", "-f", "%{family[0]}", "sans-serif:lang=ja"});
  if (r.status == 0) {
    EXPECT_EQ(fallback.face()->family(), r.out);
  }
  EXPECT_TRUE(fallback.face()->hasGlyph(U'あ'));
}

}  // namespace
}  // namespace zeph::canvas

#undef REQUIRE_IPA_GOTHIC
