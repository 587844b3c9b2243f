// The handle interface: settings, result codes, output buffers and colour
// spaces.
#include <gtest/gtest.h>

#include "native/stream/src/VideoDecoder/kvl_h264bdec/tests/decode_util.h"
#include "platform/ipp/colour_conversion.h"
#include "zeph_test.h"

namespace zeph::h264b::test {
namespace {

std::vector<uint8_t> Stream(const char* name) {
  return zeph::test::read_file(zeph::test::testdata_dir() / "h264" / name);
}

TEST(H264BInterface, NullHandleAndArguments) {
  KvH264BDecPictureInfo info{};
  int32_t n = 7;
  EXPECT_EQ(KvH264BDec_CreateHandle(nullptr), -2);
  EXPECT_EQ(KvH264BDec_DestroyHandle(nullptr), -2);
  EXPECT_EQ(KvH264BDec_Decode(nullptr, nullptr, 0, &info), -2);
  EXPECT_EQ(KvH264BDec_GetOutputBuffer(nullptr, nullptr, &n), -2);
  EXPECT_EQ(KvH264BDec_SetConfiguration(nullptr, 0, 0), -2);
  EXPECT_EQ(KvH264BDec_Clear(nullptr), -2);
  EXPECT_EQ(KvH264BDec_GetVersion(), 0x06000101);
  Handle h;
  const uint8_t one = 0;
  // Five bytes without a pointer are an error, whereas a valid pointer with no bytes is a query,
  // answered with 0 while no picture waits.
  EXPECT_EQ(KvH264BDec_Decode(h.h, nullptr, 5, &info), -2);
  EXPECT_EQ(KvH264BDec_Decode(h.h, &one, 0, &info), 0);
  // 7 and -1 lie just outside the colour spaces 0 to 6 that the tests below decode to.
  EXPECT_EQ(KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyColorSpace, 7), -2);
  EXPECT_EQ(KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyColorSpace, -1), -2);
  EXPECT_EQ(KvH264BDec_SetConfiguration(h.h, 5, 99), 0);
}

TEST(H264BInterface, PictureIsDescribedKeptAndWrittenOnce) {
  const auto aus = AccessUnits(Stream("BA_MW_D.264"));
  ASSERT_GT(aus.size(), 3u);
  Handle h;
  // The limit equals the I420 size of one picture, 38016 bytes, so this also shows that a picture
  // of exactly the limit is accepted.
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyMaximumSize, 176 * 144 * 3 / 2);
  KvH264BDecPictureInfo info{};
  ASSERT_EQ(KvH264BDec_Decode(h.h, aus[0].data(), static_cast<uint32_t>(aus[0].size()), &info), 1);
  EXPECT_EQ(info.width, 176);
  EXPECT_EQ(info.height, 144);
  EXPECT_EQ(info.outputBytes, 176 * 144 * 3 / 2);
  EXPECT_EQ(info.isIdr, 1);
  EXPECT_EQ(info.pictureNumber, 0);
  // Asking again with no bytes describes the same picture.
  KvH264BDecPictureInfo again{};
  const uint8_t dummy = 0;
  EXPECT_EQ(KvH264BDec_Decode(h.h, &dummy, 0, &again), 1);
  EXPECT_EQ(again.pictureNumber, 0);
  // The 32 spare bytes leave room for the deliberately shifted pointer below.
  AlignedBuffer buf(info.outputBytes + 32);
  int32_t number = -1;
  // A null or unaligned buffer is refused and the picture stays.
  EXPECT_EQ(KvH264BDec_GetOutputBuffer(h.h, nullptr, &number), -2);
  // data is aligned to 16 bytes, so one byte further on is certain to be unaligned.
  EXPECT_EQ(KvH264BDec_GetOutputBuffer(h.h, buf.data + 1, &number), -2);
  // Too small for the picture.
  EXPECT_EQ(KvH264BDec_GetOutputBufferWithSize(h.h, buf.data, 1000, 0, &number), -3);
  // Succeeds only because the three refused calls above did not use up the picture. The result 0
  // also says that no other picture is waiting.
  EXPECT_EQ(KvH264BDec_GetOutputBuffer(h.h, buf.data, &number), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(KvH264BDec_GetOutputBuffer(h.h, buf.data, &number), 0);
  EXPECT_EQ(number, 0);
  ASSERT_EQ(KvH264BDec_Decode(h.h, aus[1].data(), static_cast<uint32_t>(aus[1].size()), &info), 1);
  EXPECT_EQ(info.pictureNumber, 1);
  EXPECT_EQ(info.isIdr, 0);
}

TEST(H264BInterface, OversizedPictureIsDropped) {
  const auto aus = AccessUnits(Stream("BA_MW_D.264"));
  Handle h;
  // 38016 bytes would hold the picture as I420, but BGRA needs 176 * 144 * 4 = 101376, so the
  // limit applies to the output format and not to the coded picture.
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyMaximumSize, 176 * 144 * 3 / 2);
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyColorSpace, 1);  // BGRA: 4 bytes a pixel
  KvH264BDecPictureInfo info{};
  EXPECT_EQ(KvH264BDec_Decode(h.h, aus[0].data(), static_cast<uint32_t>(aus[0].size()), &info), 0);
  AlignedBuffer buf(176 * 144 * 4);
  int32_t number = -1;
  // Fetching with no picture waiting is not an error, and number is still written: it goes from -1
  // to 0.
  EXPECT_EQ(KvH264BDec_GetOutputBuffer(h.h, buf.data, &number), 0);
  EXPECT_EQ(number, 0);
}

TEST(H264BInterface, ClearKeepsSettingsAndForgetsParameterSets) {
  const auto aus = AccessUnits(Stream("BA_MW_D.264"));
  Handle h;
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyColorSpace, 5);
  // Colour space 5 takes two bytes a pixel, 50688 in all, which fits into 60000.
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyMaximumSize, 60000);
  KvH264BDecPictureInfo info{};
  ASSERT_EQ(KvH264BDec_Decode(h.h, aus[0].data(), static_cast<uint32_t>(aus[0].size()), &info), 1);
  EXPECT_EQ(info.outputBytes, 176 * 2 * 144);
  // The first picture has not been fetched yet, so the 0 from the next Decode also shows that it
  // is no longer waiting.
  EXPECT_EQ(KvH264BDec_Clear(h.h), 0);
  // The next picture needs parameter sets again.
  EXPECT_EQ(KvH264BDec_Decode(h.h, aus[1].data(), static_cast<uint32_t>(aus[1].size()), &info), 0);
  ASSERT_EQ(KvH264BDec_Decode(h.h, aus[0].data(), static_cast<uint32_t>(aus[0].size()), &info), 1);
  EXPECT_EQ(info.outputBytes, 176 * 2 * 144);  // colour space 5 kept
  // Set before Clear on purpose: unit 0 brings its own parameter sets, so only a limit that
  // survived Clear can make its picture of 50688 bytes disappear.
  KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyMaximumSize, 1000);
  EXPECT_EQ(KvH264BDec_Clear(h.h), 0);
  EXPECT_EQ(KvH264BDec_Decode(h.h, aus[0].data(), static_cast<uint32_t>(aus[0].size()), &info),
            0);  // maximum size kept: dropped
}

TEST(H264BInterface, AnalysisFeedsParameterSetsOnly) {
  const auto units = Units(Stream("SarVui.264"));
  Handle h;
  KvH264BDecPictureInfo info{};
  EXPECT_EQ(KvH264BDec_GetKvH264BDecPictureInfo(h.h, &info), 0);
  // Hands over the complete stream, slices included, so that the last check can tell that analysis
  // left them undecoded.
  std::vector<uint8_t> all;
  for (auto& u : units) all.insert(all.end(), u.begin(), u.end());
  EXPECT_EQ(KvH264BDec_SetKvH264BDecPictureInfo(h.h, all.data(), static_cast<uint32_t>(all.size())),
            3);
  EXPECT_EQ(KvH264BDec_GetKvH264BDecPictureInfo(h.h, &info), 3);
  EXPECT_EQ(info.width, 176);
  EXPECT_EQ(info.height, 144);
  EXPECT_EQ(info.hasVui, 1);
  EXPECT_EQ(info.pictureNumber, 0);
  // No picture was decoded in analysis.
  const uint8_t dummy = 0;
  // A zero-length query would return 1 if a picture had been decoded above.
  EXPECT_EQ(KvH264BDec_Decode(h.h, &dummy, 0, &info), 0);
}

// Units 1 and 2 rely on the parameter sets and references that came with unit 0. A result of 1
// therefore means that the state survived the setting, and 0 that it was discarded.
TEST(H264BInterface, AnalyzeTypeSwitchDiscardsStateOnlyOnChange) {
  const auto aus = AccessUnits(Stream("BA_MW_D.264"));
  Handle h;
  KvH264BDecPictureInfo info{};
  ASSERT_EQ(KvH264BDec_Decode(h.h, aus[0].data(), static_cast<uint32_t>(aus[0].size()), &info), 1);
  AlignedBuffer buf(1 << 20);
  int32_t n;
  KvH264BDec_GetOutputBuffer(h.h, buf.data, &n);
  // On a new handle this value changes nothing, so decoding goes on; the switch to 0 further down
  // is a real change.
  EXPECT_EQ(KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyAnalyzeType, 2), 0);
  EXPECT_EQ(KvH264BDec_Decode(h.h, aus[1].data(), static_cast<uint32_t>(aus[1].size()), &info), 1);
  KvH264BDec_GetOutputBuffer(h.h, buf.data, &n);
  EXPECT_EQ(KvH264BDec_SetConfiguration(h.h, KvH264BDecKeyAnalyzeType, 0), 0);
  EXPECT_EQ(KvH264BDec_Decode(h.h, aus[2].data(), static_cast<uint32_t>(aus[2].size()), &info), 0);
}

// Colour spaces: every packed form derived from the planar picture.
TEST(H264BColourSpaces, PackedFormsFollowFromThePlanarPicture) {
  const auto stream = Stream("CI_MW_D.264");
  const Decoded planar = DecodeStream(stream, 0);
  ASSERT_GT(planar.pictures, 0);
  const int w = planar.width, h = planar.height;
  const size_t frame = size_t(w) * h * 3 / 2;
  // Reads one sample of the I420 output, with chroma at half resolution both ways. In a 176x144
  // picture, plane 2 at x = 5, y = 3 is byte 25344 + 6336 + 88 + 2 = 31770.
  auto at = [&](int pic, int plane, int x, int y) {
    const uint8_t* f = planar.bytes.data() + size_t(pic) * frame;
    if (plane == 0) return f[y * w + x];
    return f[w * h + (plane - 1) * (w / 2) * (h / 2) + (y / 2) * (w / 2) + x / 2];
  };
  const Decoded yv12 = DecodeStream(stream, 2);
  const Decoded bgra = DecodeStream(stream, 1);
  const Decoded b565 = DecodeStream(stream, 3);
  const Decoded b555 = DecodeStream(stream, 4);
  const Decoded yuy2 = DecodeStream(stream, 5);
  const Decoded uyvy = DecodeStream(stream, 6);
  // The loops below index all outputs by the planar picture count, so a shorter one must stop the
  // test here.
  for (const Decoded* d : {&yv12, &bgra, &b565, &b555, &yuy2, &uyvy})
    ASSERT_EQ(d->pictures, planar.pictures);
  int bad = 0;
  // Checks every seventh picture to limit the work, and starts no further picture after five bad
  // pixels.
  for (int pic = 0; pic < planar.pictures && bad < 5; pic += 7) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int Y = at(pic, 0, x, y), cb = at(pic, 1, x, y), cr = at(pic, 2, x, y);
        // BT.601 studio range in the decoder's fixed point.
        const int yy = (149 * Y - 2384) >> 7;
        auto clip = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
        // The constants fold in the chroma offset of 128 and half a unit for rounding: 13075 * 128
        // - 4096 = 1669504. Neutral chroma leaves 4096 >> 13 = 0. Negative sums rely on the shift
        // rounding down, so a division would give other values.
        const int r = clip(yy + ((13075 * cr - 1669504) >> 13));
        const int g = clip(yy - ((3209 * cb + 6660 * cr - 1259136) >> 13));
        const int b = clip(yy + ((16525 * cb - 2111104) >> 13));
        const uint8_t* px = bgra.bytes.data() + (size_t(pic) * h + y) * w * 4 + x * 4;
        const size_t o16 = ((size_t(pic) * h + y) * w + x) * 2;
        // The 16-bit pixels are stored low byte first.
        const int v565 = b565.bytes[o16] | (b565.bytes[o16 + 1] << 8);
        const int v555 = b555.bytes[o16] | (b555.bytes[o16 + 1] << 8);
        // Two pixels share four bytes, so x is rounded down to its pair: x = 5 starts at byte 8 of
        // the row.
        const uint8_t* p2 = yuy2.bytes.data() + (size_t(pic) * h + y) * w * 2 + (x & ~1) * 2;
        const uint8_t* p3 = uyvy.bytes.data() + (size_t(pic) * h + y) * w * 2 + (x & ~1) * 2;
        // The 16-bit forms drop low bits without rounding, with blue lowest and red highest. Whole
        // words are compared, so the unused top bit of the 555 form must be 0. YUY2 has luma at
        // bytes 0 and 2 of a pair, UYVY at 1 and 3.
        const bool ok = px[0] == b && px[1] == g && px[2] == r &&
                        v565 == ((b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11)) &&
                        v555 == ((b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10)) &&
                        p2[(x & 1) * 2] == Y && p2[1] == cb && p2[3] == cr &&
                        p3[(x & 1) * 2 + 1] == Y && p3[0] == cb && p3[2] == cr;
        // Logs the first four bad pixels only, so a wrong conversion does not flood the output.
        if (!ok && ++bad < 5) ADD_FAILURE() << "picture " << pic << " at " << x << "," << y;
      }
    }
  }
  // Planar with Cr first.
  for (int pic = 0; pic < planar.pictures; ++pic) {
    const uint8_t* a = planar.bytes.data() + pic * frame;
    const uint8_t* b = yv12.bytes.data() + pic * frame;
    // Each chroma plane is a quarter of the luma size; the last two comparisons cross over because
    // the planes swap places.
    const size_t luma = size_t(w) * h, quarter = luma / 4;
    ASSERT_EQ(0, memcmp(a, b, luma));
    ASSERT_EQ(0, memcmp(a + luma, b + luma + quarter, quarter));
    ASSERT_EQ(0, memcmp(a + luma + quarter, b + luma, quarter));
  }
}

TEST(H264BColourSpaces, StrideLeavesPaddingUntouched) {
  const auto aus = AccessUnits(Stream("BA_MW_D.264"));
  Handle h;
  KvH264BDecPictureInfo info{};
  ASSERT_EQ(KvH264BDec_Decode(h.h, aus[0].data(), static_cast<uint32_t>(aus[0].size()), &info), 1);
  const int stride = 192;
  // 192 * 144 * 3 / 2 = 41472 bytes, since the chroma rows are padded as well.
  AlignedBuffer buf(stride * 144 * 3 / 2);
  // The fill value marks untouched bytes: columns 176 to 191 of each luma row must still hold it
  // after the copy.
  memset(buf.data, 0xee, buf.size);
  int32_t n;
  ASSERT_EQ(KvH264BDec_GetOutputBufferWithStride(h.h, buf.data, stride, &n), 0);
  for (int y = 0; y < 144; ++y)
    for (int x = 176; x < stride; ++x) ASSERT_EQ(buf.data[y * stride + x], 0xee);
  // Chroma rows at half the stride, Cr right after Cb.
  const uint8_t* cb = buf.data + stride * 144;
  for (int y = 0; y < 72; ++y)
    for (int x = 88; x < stride / 2; ++x) ASSERT_EQ(cb[y * stride / 2 + x], 0xee);
  // A stride below the picture's width is refused.
  ASSERT_EQ(KvH264BDec_Decode(h.h, aus[1].data(), static_cast<uint32_t>(aus[1].size()), &info), 1);
  EXPECT_EQ(KvH264BDec_GetOutputBufferWithStride(h.h, buf.data, 100, &n), -2);
}

}  // namespace
}  // namespace zeph::h264b::test
