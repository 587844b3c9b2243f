// Thumbnails: size choice, colour conversion checked through ffmpeg's own
// RGB to YUV conversion and JPEG decoder, once-per-recording, and hostile
// frame geometry.
#include <gtest/gtest.h>

#include <filesystem>

#include "native/control/NativeTransportInterface/ThumbnailManager/ThumbnailManager.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using zeph::test::read_file;
using zeph::test::TempDir;

// Synthetic picture in the decoder's layout: h luma rows, then h / 2 chroma rows holding Cb in the
// left half and Cr in the right. Chroma defaults to the neutral 128, which gives grey.
struct Frame {
  int width, height, stride;
  std::vector<uint8_t> bytes;
  Frame(int w, int h, int s, uint8_t y = 128, uint8_t cb = 128, uint8_t cr = 128)
      : width(w), height(h), stride(s), bytes(static_cast<size_t>(s) * (h + h / 2)) {
    std::fill(bytes.begin(), bytes.begin() + static_cast<size_t>(s) * h, y);
    for (int k = 0; k < h / 2; ++k) {
      uint8_t* row = &bytes[static_cast<size_t>(s) * (h + k)];
      std::fill(row, row + w / 2, cb);
      // Cr runs on to the end of the stride, so the padding of a chroma row holds the Cr value
      // too.
      std::fill(row + w / 2, row + s, cr);
    }
  }
  // Goes through the C entry point, so the shared manager and its registered path decide whether a
  // file results.
  void send() const {
    YUVDataFrom_vantor_lt_kv_stream(bytes.data(), static_cast<unsigned>(bytes.size()), width,
                                    height, stride);
  }
};

void registerPath(const fs::path& p) {
  ThumbnailManager::sharedInstance().setRecInfo(p.c_str(), p.string().size());
}

// Returns {0, 0} when ffprobe prints nothing usable, which then fails the caller's size
// comparison.
std::pair<int, int> jpegSize(const fs::path& file) {
  auto r = zeph::test::run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                            "csv=p=0", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  std::sscanf(r.out.c_str(), "%d,%d", &w, &h);
  return {w, h};
}

TEST(Thumbnail, SizeFollowsTheFrame) {
  ZEPH_REQUIRE_TOOL("ffprobe");
  struct Case {
    int w, h, tw, th;
  };
  // The cases sit on the edges of the size choice: 960x539 misses the large size by one row,
  // 959x540 by one column, and 416x234 is exactly the small size, which is still accepted.
  for (const Case& c :
       {Case{1440, 1080, 960, 540}, Case{1920, 1080, 960, 540}, Case{720, 480, 416, 234},
        Case{960, 539, 416, 234}, Case{959, 540, 416, 234}, Case{416, 234, 416, 234}}) {
    // A fresh directory for each case, because an existing file would keep its old size.
    TempDir dir;
    registerPath(dir / "rec1.dat");
    // The stride is 32 bytes wider than the picture, so code that confused stride with width would
    // read the wrong places.
    Frame(c.w, c.h, c.w + 32).send();
    ASSERT_TRUE(fs::exists(dir / "rec1.dat")) << c.w << "x" << c.h;
    EXPECT_EQ(jpegSize(dir / "rec1.dat"), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
    // The temporary name must be gone once the thumbnail is in place.
    EXPECT_FALSE(fs::exists(dir / "rec1.dat.tmp"));
  }
}

// Bars of 75 % colours over the top two thirds, white and black below, made
// as RGB, turned into BT.709 limited-range 4:2:0 by ffmpeg, thumbnailed, and
// decoded again by ffmpeg: the colours must come back.
TEST(Thumbnail, ColourBarsComeBackUpright) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const int W = 1440, H = 1080;
  const uint8_t bars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                              {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
  TempDir dir;
  std::string ppm = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      uint8_t* px = &rgb[(static_cast<size_t>(y) * W + x) * 3];
      // Rows 0 to 719 hold the bars. The different lower third makes a vertical flip detectable.
      if (y < H * 2 / 3) {
        // Each bar is 1440 / 8 = 180 pixels wide: x = 179 picks bar 0 and x = 180 picks bar 1.
        std::copy(bars[x * 8 / W], bars[x * 8 / W] + 3, px);
      } else {
        std::fill(px, px + 3, x < W / 2 ? 255 : 0);
      }
    }
  }
  ppm.append(rgb.begin(), rgb.end());
  zeph::test::write_file(dir / "bars.ppm", ppm.data(), ppm.size());
  auto r = zeph::test::run({"ffmpeg", "-v", "error", "-i", (dir / "bars.ppm").string(), "-vf",
                            "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-f",
                            "rawvideo", (dir / "bars.yuv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> yuv = read_file(dir / "bars.yuv");
  // One luma byte per pixel plus two quarter-size chroma planes: 1440 * 1080 * 3 / 2 = 2,332,800.
  ASSERT_EQ(yuv.size(), static_cast<size_t>(W) * H * 3 / 2);

  // Into the decoder's layout: Cb and Cr halves side by side in each chroma
  // row, rows padded to a wider stride.
  const int stride = W + 64;
  Frame frame(W, H, stride);
  for (int y = 0; y < H; ++y)
    std::copy_n(&yuv[static_cast<size_t>(y) * W], W, &frame.bytes[static_cast<size_t>(y) * stride]);
  // ffmpeg's yuv420p output is planar: all of Cb follows the luma, then all of Cr, each 720 x 540
  // = 388,800 bytes.
  const uint8_t* cb = &yuv[static_cast<size_t>(W) * H];
  const uint8_t* cr = cb + static_cast<size_t>(W / 2) * (H / 2);
  for (int k = 0; k < H / 2; ++k) {
    uint8_t* row = &frame.bytes[static_cast<size_t>(stride) * (H + k)];
    std::copy_n(cb + static_cast<size_t>(k) * (W / 2), W / 2, row);
    // Cr starts at half the picture width, not half the stride, which is where the converter looks
    // for it.
    std::copy_n(cr + static_cast<size_t>(k) * (W / 2), W / 2, row + W / 2);
  }
  registerPath(dir / "rec2.dat");
  frame.send();
  ASSERT_TRUE(fs::exists(dir / "rec2.dat"));

  // Decoding the stored JPEG to raw RGB lets the check cover conversion and encoding together.
  r = zeph::test::run({"ffmpeg", "-v", "error", "-i", (dir / "rec2.dat").string(), "-f", "rawvideo",
                       "-pix_fmt", "rgb24", (dir / "thumb.rgb").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> thumb = read_file(dir / "thumb.rgb");
  const int tw = 960, th = 540;
  ASSERT_EQ(thumb.size(), static_cast<size_t>(tw) * th * 3);
  // Averages a 5 x 5 block around the point, 25 samples per channel. The tolerance of 4 leaves
  // room for rounding in both colour conversions and for JPEG loss.
  auto expectColour = [&](int cx, int cy, const uint8_t* want, const char* what) {
    for (int c = 0; c < 3; ++c) {
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          sum += thumb[(static_cast<size_t>(cy + dy) * tw + cx + dx) * 3 + c];
        }
      }
      EXPECT_NEAR(sum / 25.0, want[c], 4.0) << what << " channel " << c;
    }
  };
  for (int b = 0; b < 8; ++b) {
    // Samples the middle of each bar, which is 120 pixels wide in the thumbnail: bar 0 at x = 60,
    // bar 7 at x = 900. Row 180 is the middle of the bar area, rows 0 to 359.
    expectColour(tw * (2 * b + 1) / 16, th / 3, bars[b], ("bar " + std::to_string(b)).c_str());
  }
  const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
  // Row 450 is the middle of the lower third. In an upside-down thumbnail this row would show bars
  // instead.
  expectColour(tw / 4, th * 5 / 6, white, "white below");
  expectColour(tw * 3 / 4, th * 5 / 6, black, "black below");
}

TEST(Thumbnail, ConversionOfKnownSamples) {
  // Columns of luma 16, 235, 255 and 128 with neutral chroma; the converter
  // takes the frame bottom row first and writes its rows top-down.
  Frame frame(8, 4, 8);
  const uint8_t lumas[4] = {16, 235, 255, 128};
  for (int y = 0; y < 4; ++y) {
    // Two columns share each luma value, matching the horizontal sharing of chroma samples.
    for (int x = 0; x < 8; ++x) frame.bytes[y * 8 + x] = lumas[x / 2];
  }
  frame.bytes[0] = 200;  // bottom row of the picture, left column
  std::vector<uint8_t> rgb(8 * 4 * 3);
  ASSERT_TRUE(ConvertYuv420ToReducedBitmap(frame.bytes.data(), frame.bytes.size(), 8, 4, 8, 8, 4,
                                           rgb.data()));
  // Worked from the luma formula: 235 gives (149 * 235 - 2384) >> 7 = 254, 255 gives 278 clamped
  // to 255, and 128 gives 130.
  const uint8_t want[4] = {0, 254, 255, 130};
  for (int y = 0; y < 4; ++y) {
    // Starts at column 1 because column 0 differs in the bottom row; it is checked separately
    // below.
    for (int x = 1; x < 8; ++x) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[(y * 8 + x) * 3 + c], want[x / 2]) << x << "," << y;
    }
  }
  // The first stored row must come out last, as output row 3: (29800 - 2384) >> 7 = 214.
  EXPECT_EQ(rgb[(3 * 8) * 3], (149 * 200 - 2384) >> 7);  // bottom output row
  // The top left pixel still has luma 16, so the changed sample did not land there.
  EXPECT_EQ(rgb[0], 0);
  // A frame whose bytes do not cover its geometry is refused.
  EXPECT_FALSE(ConvertYuv420ToReducedBitmap(frame.bytes.data(), frame.bytes.size() - 1, 8, 4, 8, 8,
                                            4, rgb.data()));
  // A stride of 4 is less than the width of 8.
  EXPECT_FALSE(ConvertYuv420ToReducedBitmap(frame.bytes.data(), frame.bytes.size(), 8, 4, 4, 4, 4,
                                            rgb.data()));
  // Nine output columns from eight source columns would be an enlargement.
  EXPECT_FALSE(ConvertYuv420ToReducedBitmap(frame.bytes.data(), frame.bytes.size(), 8, 4, 8, 9, 4,
                                            rgb.data()));

  std::vector<uint8_t> jpeg;
  // Starts at a nonzero value to show that a refused conversion resets it to 0.
  size_t length = 7;
  const ThumbnailBuilder builder(416, 234);
  // 400 x 300 is tall enough for 234 rows but narrower than 416, so only the full-width request
  // fails.
  Frame small(400, 300, 400);
  EXPECT_EQ(builder.ConvertImage(small.bytes.data(), small.bytes.size(), 400, 300, 400, true, &jpeg,
                                 &length),
            -1);
  EXPECT_EQ(length, 0u);
  // Without the full-width flag the thumbnail is 240 pixels wide.
  ASSERT_EQ(builder.ConvertImage(small.bytes.data(), small.bytes.size(), 400, 300, 400, false,
                                 &jpeg, &length),
            0);
  EXPECT_EQ(length, jpeg.size());
  // FF D8 is the marker that starts a JPEG stream.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
}

// The manager is shared by the whole process, so a path from an earlier test may still be
// registered; the empty registration clears it before the first frame is sent.
TEST(Thumbnail, OnlyTheFirstUsableFrameOfARecording) {
  TempDir dir;
  // Nothing is made before a recording registers its path.
  ThumbnailManager::sharedInstance().setRecInfo("", 0);
  Frame(720, 480, 720).send();
  EXPECT_TRUE(fs::is_empty(dir.path()));

  registerPath(dir / "rec3.dat");
  EXPECT_EQ(ThumbnailManager::sharedInstance().registeredPath(), (dir / "rec3.dat").string());
  // Too small, or shorter than its geometry: nothing written, not even an
  // empty file, so a later frame still makes the thumbnail.
  Frame(320, 240, 320).send();
  // The buffer is real, but the calls misstate it: 1,000 bytes where 720 * 720 = 518,400 are
  // needed, then a stride of 100 for a width of 720.
  Frame lying(720, 480, 720);
  YUVDataFrom_vantor_lt_kv_stream(lying.bytes.data(), 1000, 720, 480, 720);
  YUVDataFrom_vantor_lt_kv_stream(lying.bytes.data(), static_cast<unsigned>(lying.bytes.size()),
                                  720, 480, 100);
  YUVDataFrom_vantor_lt_kv_stream(nullptr, 0, 720, 480, 720);
  EXPECT_FALSE(fs::exists(dir / "rec3.dat"));

  Frame(720, 480, 720, 200).send();
  const std::vector<uint8_t> first = read_file(dir / "rec3.dat");
  ASSERT_GT(first.size(), 100u);
  // Differs in size and brightness, so if it replaced the first thumbnail the bytes would change.
  Frame(1440, 1080, 1440, 30).send();
  EXPECT_EQ(read_file(dir / "rec3.dat"), first);

  EXPECT_EQ(ThumbnailManager::getThumbnailOfRecording(dir.path().c_str(), 3), first);
  EXPECT_TRUE(ThumbnailManager::getThumbnailOfRecording(dir.path().c_str(), 4).empty());
  EXPECT_TRUE(ThumbnailManager::getThumbnailOfRecording(nullptr, 3).empty());
  // Longer than the 4,096-byte limit, so the built path would be cut and is refused.
  const std::string longFolder(5000, 'a');
  EXPECT_TRUE(ThumbnailManager::getThumbnailOfRecording(longFolder.c_str(), 3).empty());
  EXPECT_FALSE(ThumbnailManager::getThumbnail((dir / "none.dat").c_str()).has_value());
  zeph::test::write_file(dir / "empty.dat", "", 0);
  // An empty file is a successful read with no bytes, unlike the missing file above, which gives
  // no value.
  auto empty = ThumbnailManager::getThumbnail((dir / "empty.dat").c_str());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // saveThumbnail replaces the file; an over-long path forgets the old one.
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(ThumbnailManager::sharedInstance().saveThumbnail(bytes, 3), 0);
  EXPECT_EQ(read_file(dir / "rec3.dat"), std::vector<uint8_t>(bytes, bytes + 3));
  // One byte over the limit, the shortest path that is refused.
  const std::string tooLong(ThumbnailManager::kMaxPathLength + 1, 'x');
  ThumbnailManager::sharedInstance().setRecInfo(tooLong.c_str(), tooLong.size());
  EXPECT_EQ(ThumbnailManager::sharedInstance().registeredPath(), "");
  // With the path forgotten there is nowhere to write, and the earlier file is not touched.
  EXPECT_EQ(ThumbnailManager::sharedInstance().saveThumbnail(bytes, 3), -1);
  // A null path returns before the stored path is touched, so it stays empty whatever the length
  // says.
  ThumbnailManager::sharedInstance().setRecInfo(nullptr, 10);
  EXPECT_EQ(ThumbnailManager::sharedInstance().registeredPath(), "");
}

}  // namespace
