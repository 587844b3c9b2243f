// Logos as PNG: an index picture without palette, written by a script as broadcasters send
// it, passed through the converter and decoded by libpng and ffmpeg to the common fixed
// colours and alphas of its indices.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "native/control/tessel/lib/base/AribCommonColors.h"
#include "native/control/tessel/lib/base/TesselResult.h"
#include "native/control/tessel/lib/download/CDownloadData.h"
#include "zeph_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace tessel = zeph::tessel;

// 16 by 16 pixels give each of the 256 possible indices exactly one pixel, so a single picture
// checks the whole palette.
constexpr int kWidth = 16;
constexpr int kHeight = 16;  // indices 0 to 255: row y, column x is index 16y + x

// An 8-bit index PNG with IHDR and IDAT only (no PLTE, no tRNS).
Bytes IndexPngWithoutPalette(const zeph::test::fs::path& dir) {
  // With -c, Python's argv[0] is "-c", so the path and the two sizes arrive as argv[1] to argv[3].
  // The zero byte before each row is the PNG filter type "none", which leaves the indices as they
  // are.
  const char* script = R"(
import struct, sys, zlib
w, h = int(sys.argv[2]), int(sys.argv[3])
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
rows = b"".join(b"\0" + bytes((16 * y + x) % 256 for x in range(w)) for y in range(h))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 3, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
)";
  const auto path = dir / "index.png";
  auto r = zeph::test::run(
      {"python3", "-c", script, path.string(), std::to_string(kWidth), std::to_string(kHeight)});
  // An ASSERT cannot be used in a function that returns a value; the caller's check of the logo's
  // size stops the test instead.
  EXPECT_EQ(r.status, 0) << r.err;
  return zeph::test::read_file(path);
}

// The module the core download component hands out for one service.
Bytes CdtModule(const Bytes& logo) {
  // One service: the count and three 16-bit ids, 7 bytes in all.
  Bytes m = {1, 0x7F, 0xE0, 0x7F, 0xE0, 0x04, 0x00};
  const size_t length = 7 + logo.size();
  m.push_back(static_cast<uint8_t>(length >> 8));
  m.push_back(static_cast<uint8_t>(length));
  // Seven bytes of logo fields. The reserved upper bits are set, so 0xFE01 and 0xF001 both stand
  // for 1, and the data size is split into two bytes.
  const uint8_t head[] = {0,
                          0xFE,
                          0x01,
                          0xF0,
                          0x01,
                          static_cast<uint8_t>(logo.size() >> 8),
                          static_cast<uint8_t>(logo.size())};
  m.insert(m.end(), std::begin(head), std::end(head));
  m.insert(m.end(), logo.begin(), logo.end());
  return m;
}

// Uses libpng's simplified interface, which needs a zeroed structure with the version set before
// the first call. Any decoding error gives an empty result, which the test also uses to show that
// a picture was refused.
Bytes DecodeWithLibpng(const Bytes& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Asking for RGBA makes libpng apply palette and transparency itself, so the result can be
  // compared pixel by pixel.
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

void ExpectCommonColours(const Bytes& rgba, const char* decoder) {
  SCOPED_TRACE(decoder);
  ASSERT_EQ(rgba.size(), size_t{kWidth} * kHeight * 4);
  for (int i = 0; i < kWidth * kHeight; ++i) {
    // Indices past the end of the common table are expected to be fully transparent.
    const tessel::AribColor want = i < tessel::kAribCommonColorCount
                                       ? tessel::aribCommonColor(i)
                                       : tessel::AribColor{0, 0, 0, 0};
    // Pixels are 4 bytes each in row order, so index 17 (row 1, column 1) starts at byte 68.
    const uint8_t* got = &rgba[4 * static_cast<size_t>(i)];
    EXPECT_EQ(got[3], want.alpha) << "index " << i;
    if (want.alpha == 0) continue;  // the colour of a transparent pixel is the decoder's choice
    EXPECT_EQ(got[0], want.red) << "index " << i;
    EXPECT_EQ(got[1], want.green) << "index " << i;
    EXPECT_EQ(got[2], want.blue) << "index " << i;
  }
}

TEST(LogoPng, DecodesToTheCommonFixedColours) {
  zeph::test::TempDir tmp;
  const Bytes logo = IndexPngWithoutPalette(tmp.path());
  // 33 bytes are the 8-byte PNG signature and the 25-byte IHDR chunk (length, type, 13 data bytes,
  // checksum). The comparisons below split the logo there and need it to be longer.
  ASSERT_GT(logo.size(), 33u);
  ASSERT_TRUE(DecodeWithLibpng(logo).empty()) << "an index picture without palette is no PNG";

  const Bytes bytes = CdtModule(logo);
  CLogoDataModuleT module(0);
  ASSERT_EQ(module.initialize(static_cast<uint32_t>(bytes.size())), 0u);
  ASSERT_EQ(module.copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0), 0u);
  uint32_t size = 0;
  ASSERT_EQ(module.convertLogoDataToPng(nullptr, &size), 0u);
  // The converter adds a constant 1048 bytes, which is what a PLTE chunk of 256 colours (12 + 768)
  // and a tRNS chunk of 256 alphas (12 + 256) take together.
  ASSERT_EQ(size, logo.size() + 1048);
  Bytes png(size);
  // A copy is passed to the refused call, so that size still holds the full length for the next
  // one.
  uint32_t small = size - 1;
  EXPECT_EQ(module.convertLogoDataToPng(png.data(), &small), tessel::kErrorBufferTooSmall);
  ASSERT_EQ(module.convertLogoDataToPng(png.data(), &size), 0u);
  ASSERT_EQ(size, png.size());
  // The logo's own bytes must come through unchanged: the first 33 in place, the rest moved back
  // by 1048, with the inserted bytes between them.
  EXPECT_TRUE(std::equal(logo.begin(), logo.begin() + 33, png.begin()));
  EXPECT_TRUE(std::equal(logo.begin() + 33, logo.end(), png.begin() + 33 + 1048));

  ExpectCommonColours(DecodeWithLibpng(png), "libpng");

  // Asked for only after the libpng comparison, which needs no outside program.
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const auto path = tmp / "logo.png";
  zeph::test::write_file(path, png);
  // The final "-" sends the raw pixels to standard output, 16 * 16 * 4 = 1024 bytes without any
  // header.
  auto r = zeph::test::run(
      {"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectCommonColours(Bytes(r.out.begin(), r.out.end()), "ffmpeg");
}

TEST(LogoPng, SizesAndRefusals) {
  uint32_t size = 0;
  // These bytes are no PNG at all. The size query still succeeds, so it judges by the length
  // alone.
  const Bytes data(400, 0x55);
  EXPECT_EQ(tessel::convertLogoDataToPng(data.data(), 400, nullptr, &size), 0u);
  EXPECT_EQ(size, 1448u);
  EXPECT_EQ(tessel::convertLogoDataToPng(data.data(), 32, nullptr, &size), tessel::kErrorRefused)
      << "shorter than signature and header";
  // 33 is the shortest length accepted, one more than the refused call above.
  EXPECT_EQ(tessel::convertLogoDataToPng(data.data(), 33, nullptr, &size), 0u);
  EXPECT_EQ(size, 33u + 1048);
  EXPECT_EQ(tessel::convertLogoDataToPng(data.data(), 400, nullptr, nullptr),
            tessel::kErrorNullArgument);

  // Logo data that leaves the module cannot be converted.
  Bytes bytes = CdtModule(data);
  bytes.resize(bytes.size() - 1);
  // The logo's size field still says 400 while 399 bytes are left, so the module gives out no logo
  // and the conversion is refused.
  CLogoDataModuleT cut(0);
  ASSERT_EQ(cut.initialize(static_cast<uint32_t>(bytes.size())), 0u);
  ASSERT_EQ(cut.copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0), 0u);
  EXPECT_EQ(cut.convertLogoDataToPng(nullptr, &size), tessel::kErrorRefused);
  // This module was never initialized, so it has no entry 0 to convert.
  CLogoDataModuleS empty(11);
  EXPECT_EQ(empty.convertLogoDataToPng(0, nullptr, &size), tessel::kErrorRefused);
}

}  // namespace
