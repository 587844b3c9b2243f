#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "native/stream/src/OpenGLManager/OpenGLManager.h"
#include "native/stream/src/OpenGLManager/VideoLayer.h"
#include "native/stream/src/VideoRenderer/VideoRenderer.h"
#include "tools/testsupport/zeph_test.h"

namespace {

using namespace video_renderer_result;
namespace fs = std::filesystem;

// A picture in the decoding stages' texture layout: luma rows of stride bytes, then per chroma
// row Cb in the first width / 2 bytes and Cr from byte width / 2.
struct Picture {
  std::vector<uint8_t> bytes;
  IMediaSample* sample = nullptr;

  Picture(const std::vector<uint8_t>& i420, uint32_t w, uint32_t h, uint32_t stride,
          uint32_t original_height, int aspect = -1, size_t length = 0) {
    bytes.assign(size_t(stride) * h * 3 / 2, 0);
    const uint8_t* u = i420.data() + size_t(w) * h;
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(&bytes[size_t(y) * stride], &i420[size_t(y) * w], w);
    for (uint32_t y = 0; y < h / 2; ++y) {
      std::memcpy(&bytes[size_t(h + y) * stride], u + size_t(y) * (w / 2), w / 2);
      std::memcpy(&bytes[size_t(h + y) * stride + w / 2], v + size_t(y) * (w / 2), w / 2);
    }
    if (length) bytes.resize(length);
    IMediaBuffer* buffer = nullptr;
    CreateMediaBuffer(&buffer, bytes.data(), bytes.size(), nullptr);
    buffer->SetCurrentLength(bytes.size());
    CreateMediaSample(&sample, buffer);
    buffer->Release();
    sample->SetUint32(kKvlWidth, w);
    sample->SetUint32(kKvlHeight, h);
    sample->SetUint32(kKvlOriginalWidth, w);
    sample->SetUint32(kKvlOriginalHeight, original_height);
    sample->SetUint32(kKvlTextureStride, stride);
    if (aspect >= 0) sample->SetUint32(kKvlAspectRatio, uint32_t(aspect));
  }
  ~Picture() { sample->Release(); }
};

std::vector<uint8_t> uniform(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> p(size_t(w) * h * 3 / 2, y);
  std::fill(p.begin() + long(size_t(w) * h), p.begin() + long(size_t(w) * h * 5 / 4), u);
  std::fill(p.begin() + long(size_t(w) * h * 5 / 4), p.end(), v);
  return p;
}

struct RendererTest : ::testing::Test {
  std::unique_ptr<VideoLayer> layer;
  VideoRendererX* renderer = new VideoRendererX();

  void SetUp() override {
    layer = std::make_unique<VideoLayer>(zeph::gl::Context::createRoot(), 1280, 720);
    ASSERT_EQ(layer->setupGL(), 0);
    Position(2, false);
  }
  void TearDown() override {
    VideoRenderer::DestroyInstance(renderer);
    layer->cleanupGL();
  }
  void Position(uintptr_t surface, bool zoom) {
    const KvRect none, view{0, 0, 1280, 720}, doubled{0, 0, 2560, 1440};
    renderer->SetVideoOutputPosition(reinterpret_cast<void*>(surface), none, none, view, view,
                                     zoom ? doubled : view, 0);
  }
  // The layer's picture, RGBA, top row first.
  std::vector<uint8_t> Shown() {
    EXPECT_TRUE(layer->presenter().tick());
    return layer->presenter().readPixels();
  }
  static const uint8_t* At(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
  }
};

TEST_F(RendererTest, LimitedRangeColourBarsComeOutAsFfmpegsRgb) {
  struct Case {
    uint32_t w, h;
    const char* matrix;  // ffmpeg's name of the one the picture's size calls for
  };
  const Case cases[] = {{320, 240, "bt601"}, {1280, 720, "bt709"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matrix);
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const fs::path yuv = zeph::test::cached("bars-" + size + ".yuv", [&](const fs::path& out) {
      const auto r = zeph::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "smptehdbars=size=" + size, "-frames:v", "1", "-pix_fmt",
                                      "yuv420p", "-f", "rawvideo", out.string()});
      ASSERT_EQ(r.status, 0) << r.err;
    });
    const fs::path rgb =
        zeph::test::cached("bars-" + size + "-" + c.matrix + ".rgb", [&](const fs::path& out) {
          const auto r =
              zeph::test::run({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                               "yuv420p", "-s", size, "-i", yuv.string(), "-vf",
                               std::string("scale=in_color_matrix=") + c.matrix +
                                   ":in_range=tv:out_range=pc:flags=neighbor+accurate_rnd+full_"
                                   "chroma_int,format=rgb24",
                               "-f", "rawvideo", out.string()});
          ASSERT_EQ(r.status, 0) << r.err;
        });
    const auto source = zeph::test::read_file(yuv);
    const auto expected = zeph::test::read_file(rgb);
    ASSERT_EQ(expected.size(), size_t(c.w) * c.h * 3);
    Picture picture(source, c.w, c.h, 2048, c.h);
    ASSERT_EQ(renderer->Present(picture.sample), kOk);
    int w = 0, h = 0;
    const auto got = renderer->ReadOffscreen(&w, &h);
    ASSERT_EQ(w, int(c.w));
    ASSERT_EQ(h, int(c.h));
    // Only where ffmpeg's picture is uniform around the pixel (away from bar edges).
    size_t compared = 0, worst = 0;
    for (uint32_t y = 2; y + 2 < c.h; ++y)
      for (uint32_t x = 2; x + 2 < c.w; ++x) {
        const uint8_t* e = &expected[(size_t(y) * c.w + x) * 3];
        bool flat = true;
        for (int dy = -2; dy <= 2 && flat; ++dy)
          for (int dx = -2; dx <= 2 && flat; ++dx)
            flat = std::memcmp(e, &expected[(size_t(y + dy) * c.w + x + dx) * 3], 3) == 0;
        if (!flat) continue;
        ++compared;
        for (int k = 0; k < 3; ++k)
          worst = std::max<size_t>(
              worst, size_t(std::abs(int(got[(size_t(y) * c.w + x) * 4 + k]) - int(e[k]))));
      }
    EXPECT_GT(compared, size_t(c.w) * c.h / 2);
    EXPECT_LE(worst, 3u);
  }
}

TEST_F(RendererTest, AspectAndZoomPlaceThePictureInTheOutput) {
  struct Case {
    uint32_t aspect;
    float w, h;
    bool zoom;
    float sx, sy;
  };
  const Case cases[] = {
      {0, 1280, 720, false, 0.75f * 1.02f, 1.02f},    // 4:3 in 16:9: bars at the sides
      {0, 1280, 720, true, 1.02f, 4.0f / 3 * 1.02f},  // zoomed: fills
      {1, 1280, 720, false, 1.02f, 1.02f},            // 16:9 in 16:9
      {1, 640, 480, false, 1.02f, 0.75f * 1.02f},     // 16:9 in 4:3: bars above and below
      {1, 640, 480, true, 4.0f / 3 * 1.02f, 1.02f},
  };
  for (const Case& c : cases) {
    float sx = 0, sy = 0;
    VideoRendererX::ModelviewScale(c.aspect, c.w, c.h, c.zoom, &sx, &sy);
    EXPECT_NEAR(sx, c.sx, 1e-5);
    EXPECT_NEAR(sy, c.sy, 1e-5);
  }
  // White 4:3 picture: bars of the frame buffer's near black at the sides, none when zoomed.
  Picture white(uniform(64, 48, 235, 128, 128), 64, 48, 512, 48, 0);
  ASSERT_EQ(renderer->Present(white.sample), kOk);
  auto rgba = Shown();
  const int edge = int(1280 * (1 - 0.765) / 2);  // 150
  EXPECT_LE(At(rgba, 1280, edge - 8, 360)[0], 4);
  EXPECT_GE(At(rgba, 1280, edge + 8, 360)[0], 250);
  EXPECT_GE(At(rgba, 1280, 640, 2)[0], 250);
  Position(2, true);
  ASSERT_EQ(renderer->Present(white.sample), kOk);
  rgba = Shown();
  EXPECT_GE(At(rgba, 1280, 2, 360)[0], 250);
}

TEST_F(RendererTest, StrideChangeRecreatesTheTexturesBeforeUploading) {
  Picture narrow(uniform(64, 32, 81, 90, 240), 64, 32, 512, 32);  // BT.601 red
  ASSERT_EQ(renderer->Present(narrow.sample), kOk);
  const uint32_t made = renderer->TextureRecreations();
  EXPECT_EQ(renderer->TextureStride(), 512u);
  Picture wide(uniform(64, 32, 145, 54, 34), 64, 32, 1024, 32);  // BT.601 green
  ASSERT_EQ(renderer->Present(wide.sample), kOk);
  EXPECT_EQ(renderer->TextureStride(), 1024u);
  EXPECT_EQ(renderer->TextureRecreations(), made + 1);
  int w = 0, h = 0;
  const auto got = renderer->ReadOffscreen(&w, &h);
  const uint8_t* p = At(got, w, 10, 10);
  EXPECT_LE(p[0], 4);
  EXPECT_GE(p[1], 250);
  EXPECT_LE(p[2], 4);
}

TEST_F(RendererTest, PicturesThatMustNotBeDrawnLeaveTheOutputAlone) {
  const auto red = uniform(64, 32, 81, 90, 240);
  struct Case {
    const char* name;
    uintptr_t surface;
    uint32_t stride;
    size_t length;  // 0: whole
    uint32_t expected;
  };
  const Case cases[] = {
      {"surface handle other than 2", 1, 512, 0, kDisabled},
      {"stride below the width", 2, 32, 0, kOk},
      {"buffer shorter than stride x 1.5 x height", 2, 512, 512 * 47, kOk},
      {"rows beyond the texture", 2, 32, 0, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Position(c.surface, false);
    Picture p(red, c.stride < 64 ? 32 : 64, 32, c.stride, 32, -1, c.length);
    if (c.stride < 64) p.sample->SetUint32(kKvlWidth, 64);  // claims more than its stride
    EXPECT_EQ(renderer->Present(p.sample), c.expected);
    const auto rgba = Shown();
    EXPECT_LE(At(rgba, 1280, 640, 360)[0], 4);  // still the clear colour
  }
  EXPECT_EQ(renderer->Present(nullptr), kBadArgument);
}

// Interlaced pictures of horizontal stripes: the second field follows half the picture interval
// after the start of Present, and the lines of the field not shown are rebuilt only where the
// picture moved (the first interlaced picture after progressive ones is its own previous one).
TEST_F(RendererTest, InterlacedPicturesShowTheirSecondFieldHalfAnIntervalLaterAndRebuildMotion) {
  constexpr uint32_t kW = 64, kH = 32;
  auto stripes = [](bool even_bright) {
    std::vector<uint8_t> p = uniform(kW, kH, 16, 128, 128);
    for (uint32_t y = 0; y < kH; ++y)
      if ((y % 2 == 0) == even_bright) std::fill_n(p.begin() + long(y * kW), kW, uint8_t(235));
    return p;
  };
  // Lines shown after the second field, from the top: "s" still stripes, "b" all bright, "d"
  // all dark.
  struct Step {
    const char* name;
    std::vector<uint8_t> picture;
    uint32_t interlace;  // 0 progressive, 1 top field first, 3 bottom field first
    int64_t after_us;    // since the previous picture
    int64_t delay_us;    // of the second field
    char shown;
  };
  const Step steps[] = {
      {"progressive grey", uniform(kW, kH, 128, 128, 128), 0, 0, 0, 'g'},
      {"first interlaced: no motion", stripes(true), 1, 33367, 16683, 's'},
      {"inverted, 33,367 us on", stripes(false), 1, 33367, 16683, 'b'},
      {"inverted again, 20,000 us on", stripes(true), 1, 20000, 10000, 'd'},
      {"bottom first, 40,000 us on", stripes(false), 3, 40000, 16683, 'd'},
  };
  long long time = 27000000;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    time += step.after_us * 27;
    Picture p(step.picture, kW, kH, 512, kH);
    if (step.interlace) p.sample->SetUint32(kKvlInterlaceInfo, step.interlace);
    p.sample->SetSampleTime(time);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(renderer->Present(p.sample), kOk);
    const auto took = std::chrono::steady_clock::now() - start;
    if (step.interlace) {
      EXPECT_EQ(renderer->SecondFieldDelayUs(), step.delay_us);
      EXPECT_GE(took, std::chrono::microseconds(step.delay_us));  // never sooner
    }
    int w = 0, h = 0;
    const auto got = renderer->ReadOffscreen(&w, &h);
    ASSERT_EQ(w, int(kW));
    for (int y = 1; y + 1 < int(kH); ++y) {
      const int red = At(got, w, 20, y)[0];
      const bool even_bright = step.picture[0] == 235;
      const bool bright_line = (y % 2 == 0) == even_bright;
      switch (step.shown) {
        case 's':
          EXPECT_NEAR(red, bright_line ? 255 : 0, 4) << y;
          break;
        case 'b':
          EXPECT_GE(red, 251) << y;
          break;
        case 'd':
          EXPECT_LE(red, 4) << y;
          break;
        default:
          EXPECT_NEAR(red, 130, 4) << y;  // limited 128 in full range
      }
    }
  }
}

TEST(Renderer, WithoutTheLayerPicturesAreSkipped) {
  VideoRendererX* renderer = new VideoRendererX();
  const KvRect none, view{0, 0, 1280, 720};
  renderer->SetVideoOutputPosition(reinterpret_cast<void*>(2), none, none, view, view, view, 0);
  Picture p(uniform(64, 32, 16, 128, 128), 64, 32, 512, 32);
  EXPECT_EQ(renderer->Present(p.sample), kOk);
  EXPECT_EQ(renderer->StopRendering(), kOk);
  VideoRenderer::DestroyInstance(renderer);
}

}  // namespace
