// Caption fields built by hand for the drawing tests, and what they need: the bundle's caption
// font loaded, a one-segment source when asked, golden pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/common/Font/AFLoader.h"
#include "app/common/Model/CaptionOut/SubtitleView.h"
#include "platform/foundation/resources.h"
#include "zeph_test.h"

namespace caption_fields {

// UTF-16 big-endian bytes of one code point (a surrogate pair above the BMP).
inline std::vector<uint8_t> Utf16(char32_t cp) {
  if (cp < 0x10000) return {static_cast<uint8_t>(cp >> 8), static_cast<uint8_t>(cp)};
  const char32_t v = cp - 0x10000;
  const char32_t hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
  return {static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi), static_cast<uint8_t>(lo >> 8),
          static_cast<uint8_t>(lo)};
}

// A field of a display area on a 960 x 540 plane, with the caret on the first row.
class Field {
 public:
  Field(int width, int height, bool vertical = false, int x = 0, int y = 0) {
    f.SetPlaneSize({960, 540}, vertical, false);
    f.SetSize({width, height});
    f.SetDisplayPosition({x, y});
    f.ClearAttribute();
    f.ClearAction();
  }
  SubtitleAttribute& a() { return f.attribute; }
  Field& text(const std::u32string& s) {
    for (char32_t cp : s) {
      const std::vector<uint8_t> b = Utf16(cp);
      f.AddCharacter(b.data(), static_cast<uint32_t>(b.size()), false);
    }
    return *this;
  }
  Field& bytes(const std::vector<uint8_t>& b) {
    f.AddCharacter(b.data(), static_cast<uint32_t>(b.size()), false);
    return *this;
  }
  Field& drcs(const std::vector<uint8_t>& pattern, int width, int height, int depth) {
    f.AddDRCS(pattern.data(), static_cast<uint32_t>(pattern.size()), width, height, depth);
    return *this;
  }
  Field& at(int x, int y) {
    f.SetCaretPosition({x, y}, true);
    return *this;
  }
  Field& newLine() {
    f.NewLine();
    return *this;
  }
  SubtitleField f;
};

// A source state of a fixed type, installed while it lives.
class Source : public zeph::app::CaptionSourceState {
 public:
  Source(int type, bool oneSegmentShown) : type_(type), shown_(oneSegmentShown) {}
  int streamSourceType() const override { return type_; }
  bool isOneSegmentShown() const override { return shown_; }

 private:
  int type_;
  bool shown_;
};

class ScopedSource {
 public:
  ScopedSource(int type, bool oneSegmentShown) {
    zeph::app::setCaptionSourceState(std::make_shared<Source>(type, oneSegmentShown));
  }
  ~ScopedSource() { zeph::app::setCaptionSourceState(nullptr); }
};

// The bundle of the build with the caption font loaded.
class CaptionFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeph::foundation::Bundle::setMainFolder(zeph::test::binary_dir() / "share/zeph-mobile");
    if (!AFLoader::sharedLoader().load() && !AFLoader::sharedLoader().isLoaded()) {
      if (zeph::test::in_ci()) FAIL() << "CaptionFont.ttf missing from the bundle";
      GTEST_SKIP() << "CaptionFont.ttf missing from the bundle";
    }
  }
  void TearDown() override {
    AFLoader::sharedLoader().unload();
    zeph::foundation::Bundle::setMainFolder({});
  }
};

// Compares a picture with tests/golden/NAME.png: every channel within 2 on 99.5 % of the pixels.
// ZEPH_UPDATE_GOLDENS=1 writes the picture as the golden instead.
inline void ExpectGolden(const std::string& name, const zeph::canvas::Image& image) {
  ASSERT_TRUE(image) << name;
  const auto path =
      zeph::test::source_dir() / "app/common/Model/CaptionOut/tests/golden" / (name + ".png");
  if (std::getenv("ZEPH_UPDATE_GOLDENS")) {
    zeph::test::write_file(path, image.encodePng());
    return;
  }
  const zeph::canvas::Image golden =
      zeph::canvas::Image::decodePng(zeph::test::read_file(path), {4096, 4096});
  ASSERT_TRUE(golden) << "no golden " << path;
  ASSERT_EQ(golden.width(), image.width()) << name;
  ASSERT_EQ(golden.height(), image.height()) << name;
  size_t off = 0;
  const size_t total = static_cast<size_t>(image.width()) * image.height();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const uint32_t a = image.pixel(x, y), b = golden.pixel(x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > 2 || d < -2) {
          ++off;
          break;
        }
      }
    }
  }
  EXPECT_LE(off, total / 200) << name << ": " << off << " of " << total << " pixels differ";
}

}  // namespace caption_fields
