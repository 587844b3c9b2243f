/*
 * Feeds hand-made 4:2:0 pictures to the renderer and checks the pixels, the timing and the
 * counters that come out. Picture lays planes out as one media sample, the fixture sets up a layer
 * and an output position, and Present then draws, after which a test reads the converted picture
 * with ReadOffscreen or the displayed frame through the layer. Expected pixels come from
 * worked-out colours, from ffmpeg, or from ReferenceDrawing, a second and simpler GL drawing that
 * must agree byte for byte. The layer's GL has to be set up before Present for anything to be
 * drawn, and the renderer keeps state between pictures, so the order of steps within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "native/stream/src/OpenGLManager/OpenGLManager.h"
#include "native/stream/src/OpenGLManager/VideoLayer.h"
#include "native/stream/src/VideoRenderer/VideoRenderer.h"
#include "platform/gl/gl.h"
#include "tools/testsupport/zeph_test.h"

namespace {

using namespace video_renderer_result;
namespace fs = std::filesystem;

// A picture in the decoding stages' texture layout: luma rows of stride bytes, then per chroma
// row Cb in the first width / 2 bytes and Cr from byte width / 2.
struct Picture {
  // Kept beside the sample because ReferenceDrawing uploads straight from here, which gives both
  // drawings identical input.
  std::vector<uint8_t> bytes;
  IMediaSample* sample = nullptr;

  // Expects tightly packed planes and a stride of at least w, since w bytes are copied into each
  // luma row. An aspect of -1 leaves the attribute off the sample, as 0 already means 4:3. A
  // length other than 0 cuts the finished buffer to that many bytes.
  Picture(const std::vector<uint8_t>& i420, uint32_t w, uint32_t h, uint32_t stride,
          uint32_t original_height, int aspect = -1, size_t length = 0) {
    // Luma rows plus half as many chroma rows: 64 x 32 with stride 512 gives 48 rows, 24,576
    // bytes. An odd height of 241 gives room for 361.5 rows, of which 241 + 120 are filled. Bytes
    // right of the picture stay 0.
    bytes.assign(size_t(stride) * h * 3 / 2, 0);
    const uint8_t* u = i420.data() + size_t(w) * h;
    // Both halves round down, so a 721 x 241 picture has chroma planes of 360 x 120. The source
    // has to be laid out with the same rounding, as Scene does.
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(&bytes[size_t(y) * stride], &i420[size_t(y) * w], w);
    // For 64 x 32 with stride 512 the chroma rows are 32 to 47, with Cb in bytes 0 to 31 and Cr in
    // bytes 32 to 63.
    for (uint32_t y = 0; y < h / 2; ++y) {
      std::memcpy(&bytes[size_t(h + y) * stride], u + size_t(y) * (w / 2), w / 2);
      std::memcpy(&bytes[size_t(h + y) * stride + w / 2], v + size_t(y) * (w / 2), w / 2);
    }
    // Done after the copies, which need the full size.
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

// Packed I420 of one colour. For 64 x 32 luma ends at byte 2048, Cb at 2560 and Cr at 3072. The
// 5/4 split is exact only when w * h divides by 4, so use even sizes.
std::vector<uint8_t> uniform(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> p(size_t(w) * h * 3 / 2, y);
  std::fill(p.begin() + long(size_t(w) * h), p.begin() + long(size_t(w) * h * 5 / 4), u);
  std::fill(p.begin() + long(size_t(w) * h * 5 / 4), p.end(), v);
  return p;
}

struct RendererTest : ::testing::Test {
  std::unique_ptr<VideoLayer> layer;
  // A plain pointer, because TearDown ends it through DestroyInstance. GoogleTest builds a new
  // fixture for each test, so counters and textures start afresh.
  VideoRendererX* renderer = new VideoRendererX();

  void SetUp() override {
    // The same size as the shared frame buffer, so the tests can compare the layer's pixels with
    // that frame one to one.
    layer = std::make_unique<VideoLayer>(zeph::gl::Context::createRoot(), 1280, 720);
    ASSERT_EQ(layer->setupGL(), 0);
    // Surface handle 2 turns drawing on; with handle 1 Present answers kDisabled.
    Position(2, false);
  }
  void TearDown() override {
    // The renderer goes first, while the GL set-up that its objects were made under still stands.
    VideoRenderer::DestroyInstance(renderer);
    layer->cleanupGL();
  }
  // Zoom is asked for through the rectangles: an out rectangle of 2560 x 1440 against a dst of
  // 1280 x 720 zooms, equal ones do not.
  void Position(uintptr_t surface, bool zoom) {
    const KvRect none, view{0, 0, 1280, 720}, doubled{0, 0, 2560, 1440};
    renderer->SetVideoOutputPosition(reinterpret_cast<void*>(surface), none, none, view, view,
                                     zoom ? doubled : view, 0);
  }
  // The layer's picture, RGBA, top row first.
  std::vector<uint8_t> Shown() {
    // The tick has to succeed, but it does not draw an offscreen layer by itself; the reading
    // does.
    EXPECT_TRUE(layer->presenter().tick());
    return layer->presenter().readPixels();
  }
  // Four bytes per pixel: x 640, y 360 in a row of 1280 lies at byte 1,845,760. The pointer is
  // good only as long as the vector passed in lives, so keep the pixels in a variable.
  static const uint8_t* At(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
  }
};

TEST_F(RendererTest, LimitedRangeColourBarsComeOutAsFfmpegsRgb) {
  struct Case {
    uint32_t w, h;
    const char* matrix;  // ffmpeg's name of the one the picture's size calls for
  };
  // One size on each side of the matrix choice. The height is also passed as the original height,
  // and 720 or more selects BT.709.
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
    // The matrix is part of the cached name, so a file made with one matrix is not taken for the
    // other. The filter expands limited range to full range, as the renderer does, and takes the
    // nearest chroma sample instead of blending neighbours.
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
    // Guards the indexing below: three bytes per pixel, 230,400 for 320 x 240.
    ASSERT_EQ(expected.size(), size_t(c.w) * c.h * 3);
    // The stride is wider than either picture, so a conversion that took the picture width for the
    // row length would come out skewed.
    Picture picture(source, c.w, c.h, 2048, c.h);
    ASSERT_EQ(renderer->Present(picture.sample), kOk);
    int w = 0, h = 0;
    const auto got = renderer->ReadOffscreen(&w, &h);
    ASSERT_EQ(w, int(c.w));
    ASSERT_EQ(h, int(c.h));
    // Only where ffmpeg's picture is uniform around the pixel (away from bar edges).
    size_t compared = 0, worst = 0;
    // The margin of two keeps the 5 x 5 neighbourhood inside the picture. It also skips pixels
    // near a bar edge, where a half-resolution chroma sample can belong to the neighbouring bar
    // and the two converters may fairly differ.
    for (uint32_t y = 2; y + 2 < c.h; ++y)
      for (uint32_t x = 2; x + 2 < c.w; ++x) {
        const uint8_t* e = &expected[(size_t(y) * c.w + x) * 3];
        bool flat = true;
        for (int dy = -2; dy <= 2 && flat; ++dy)
          for (int dx = -2; dx <= 2 && flat; ++dx)
            flat = std::memcmp(e, &expected[(size_t(y + dy) * c.w + x + dx) * 3], 3) == 0;
        if (!flat) continue;
        ++compared;
        // Colour only: the renderer's pixels have a fourth byte for alpha, ffmpeg's have three
        // bytes.
        for (int k = 0; k < 3; ++k)
          worst = std::max<size_t>(
              worst, size_t(std::abs(int(got[(size_t(y) * c.w + x) * 4 + k]) - int(e[k]))));
      }
    // Without this the test would pass if hardly a pixel counted as flat. For 320 x 240 more than
    // 38,400 have to be compared.
    EXPECT_GT(compared, size_t(c.w) * c.h / 2);
    // Leaves room for the different rounding of ffmpeg's integer arithmetic and the shader's
    // floats.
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
  // The 0.75 is 4:3 divided by 16:9. The 1.02 makes a full side slightly larger than the output,
  // 1305.6 pixels instead of 1280, so its border falls outside. Zoom multiplies both scales by
  // 4/3: 0.765 becomes 1.02 and 1.02 becomes 1.36, which fills the narrow side and crops the
  // other.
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
  // The width scale is 0.75 x 1.02 = 0.765, so each bar takes 1280 x 0.235 / 2 = 150.4 pixels. The
  // checks stand 8 pixels to either side, clear of the filtered border.
  const int edge = int(1280 * (1 - 0.765) / 2);  // 150
  // The bars have the clear colour, 0.01 of 255, which is about 3 and not 0.
  EXPECT_LE(At(rgba, 1280, edge - 8, 360)[0], 4);
  EXPECT_GE(At(rgba, 1280, edge + 8, 360)[0], 250);
  // Near the top edge the picture has to reach the border, since the height scale is 1.02.
  EXPECT_GE(At(rgba, 1280, 640, 2)[0], 250);
  // The same sample is presented again, so the change at the edge comes from the output position
  // alone.
  Position(2, true);
  ASSERT_EQ(renderer->Present(white.sample), kOk);
  rgba = Shown();
  EXPECT_GE(At(rgba, 1280, 2, 360)[0], 250);
}

TEST_F(RendererTest, StrideChangeRecreatesTheTexturesBeforeUploading) {
  Picture narrow(uniform(64, 32, 81, 90, 240), 64, 32, 512, 32);  // BT.601 red
  ASSERT_EQ(renderer->Present(narrow.sample), kOk);
  // Taken after the first picture, so that making the textures for the first time does not count
  // as a recreation.
  const uint32_t made = renderer->TextureRecreations();
  EXPECT_EQ(renderer->TextureStride(), 512u);
  Picture wide(uniform(64, 32, 145, 54, 34), 64, 32, 1024, 32);  // BT.601 green
  // New textures hold nothing of an earlier upload. Had the picture gone up before the textures
  // were replaced, the green checked below would be lost.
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
  // Only the surface handle gives an error code. The other pictures are skipped with kOk, so the
  // return value cannot tell a skipped picture from a drawn one, and the output is read as well.
  // The short buffer has 47 of the 48 rows that 32 lines with their chroma need.
  const Case cases[] = {
      {"surface handle other than 2", 1, 512, 0, kDisabled},
      {"stride below the width", 2, 32, 0, kOk},
      {"buffer shorter than stride x 1.5 x height", 2, 512, 512 * 47, kOk},
      {"rows beyond the texture", 2, 32, 0, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Position(c.surface, false);
    // The constructor copies w bytes into rows of stride bytes, so for stride 32 the picture is
    // built 32 wide and the false width is set on the sample afterwards.
    Picture p(red, c.stride < 64 ? 32 : 64, 32, c.stride, 32, -1, c.length);
    if (c.stride < 64) p.sample->SetUint32(kKvlWidth, 64);  // claims more than its stride
    EXPECT_EQ(renderer->Present(p.sample), c.expected);
    const auto rgba = Shown();
    EXPECT_LE(At(rgba, 1280, 640, 360)[0], 4);  // still the clear colour
  }
  // The last case left surface handle 2 in place, so this error comes from the null sample and not
  // from disabled drawing.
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
  // The delay is half the interval: 33,367 gives 16,683 and 20,000 gives 10,000, while 40,000
  // gives 16,683 again and not 20,000. With the top field first, the second field is the bottom
  // one, so moved even lines are rebuilt from their odd neighbours: bright in the third step, dark
  // in the fourth. With the bottom field first, odd lines are rebuilt from the dark even ones.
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
    // Sample times run at 27 ticks per microsecond, so 33,367 us is 900,909 ticks.
    time += step.after_us * 27;
    Picture p(step.picture, kW, kH, 512, kH);
    if (step.interlace) p.sample->SetUint32(kKvlInterlaceInfo, step.interlace);
    p.sample->SetSampleTime(time);
    // Present blocks until the second field has been shown, so the whole call must last at least
    // the delay. No upper limit is tested, as a busy machine may take longer.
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
    // The first and last lines are left out: one of their neighbours lies outside the picture, so
    // a rebuilt value there says nothing about the stripes.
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
          // (128 - 16) x 255 / 219 is 130.4.
          EXPECT_NEAR(red, 130, 4) << y;  // limited 128 in full range
      }
    }
  }
}

// The straightforward drawing the renderer must match pixel for pixel: each picture's whole
// buffer uploaded into one of two luminance textures, every field converted to RGB from it by
// one program that fetches Y, Cb and Cr and takes the colour matrix as a uniform, and the
// converted picture scaled into a 1280 x 720 frame, in a context of its own.
class ReferenceDrawing {
 public:
  // One shown field, copied out of GL before the next one overwrites both targets.
  struct Field {
    std::vector<uint8_t> frame;    // the 1280 x 720 frame shown, bottom row first
    std::vector<uint8_t> picture;  // the converted picture, top row first
  };

  // Makes what does not depend on the picture. The luminance textures and the offscreen texture
  // wait for Present, which knows their sizes.
  ReferenceDrawing() : context_(zeph::gl::Context::create(zeph::gl::PixelFormat::standard())) {
    zeph::gl::ScopedCurrent current(*context_);
    // Index 0 draws to the output, 1 converts a progressive picture and 2 an interlaced one;
    // Present picks by these numbers.
    for (int pass = 0; pass < 3; ++pass) programs_[pass] = Build(kDefines[pass]);
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // A strip of four corners with 8 floats each, 32 bytes: position in the first three, texture
    // coordinate in the last two, from byte 24.
    const float vertices[32] = {-1, -1, 0, 0, 0, 0, 0, 1, -1, 1, 0, 0, 0, 0, 0, 0,
                                1,  -1, 0, 0, 0, 0, 1, 1, 1,  1, 0, 0, 0, 0, 1, 0};
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
    glBindVertexArray(0);
    glGenFramebuffers(1, &offscreen_fbo_);
    output_texture_ = Texture(1280, 720, GL_RGBA, GL_BGRA, GL_LINEAR);
    glGenFramebuffers(1, &output_fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, output_fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_texture_, 0);
    // Present clears only when bars will show, so the frame needs this first clear to start from a
    // known colour.
    glViewport(0, 0, 1280, 720);
    glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // The fields of one picture, as Present shows them (one when progressive).
  std::vector<Field> Present(const Picture& p, uint32_t w, uint32_t h, uint32_t stride,
                             uint32_t original_height, uint32_t aspect, uint32_t interlace,
                             float out_w, float out_h, bool zoom) {
    zeph::gl::ScopedCurrent current(*context_);
    const bool interlaced = interlace != 0;
    // Changing between progressive and interlaced forgets the previous picture, so the next
    // interlaced one is compared with itself. The initial layout of 0 matches neither kind, so the
    // first picture takes this path too.
    if ((interlaced ? 2 : 1) != layout_) {
      layout_ = interlaced ? 2 : 1;
      field_counter_ = 0;
      first_after_reset_ = true;
    }
    // Both textures are replaced, so the previous picture is lost. The tests change the stride
    // together with the layout or with a progressive picture, so an interlaced picture is not
    // compared with an empty texture.
    if (stride != stride_) {
      for (GLuint* t : {&texture_[0], &texture_[1]}) {
        if (*t) glDeleteTextures(1, t);
        *t = Texture(int(stride), int(stride), GL_LUMINANCE, GL_LUMINANCE, GL_NEAREST);
      }
      stride_ = stride;
    }
    if (int(w) != width_ || int(h) != height_) {
      if (offscreen_texture_) glDeleteTextures(1, &offscreen_texture_);
      offscreen_texture_ = Texture(int(w), int(h), GL_RGBA, GL_BGRA, GL_LINEAR);
      glBindFramebuffer(GL_FRAMEBUFFER, offscreen_fbo_);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                             offscreen_texture_, 0);
      width_ = int(w);
      height_ = int(h);
    }
    // Interlaced pictures alternate between the textures, 0, 1, 0 and so on, which leaves the
    // previous one in the other. Progressive ones use texture 0 and do not advance the counter.
    const bool b = interlaced && (field_counter_++ % 2) == 1;
    // Luma and chroma rows together: 720 for a height of 480. For 241 it is 361, which still
    // covers the 120 chroma rows after the luma.
    const GLsizei rows = GLsizei(uint64_t(h) * 3 / 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture_[b]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(stride), rows, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    p.bytes.data());
    // With the same picture in both textures no line counts as moved, so nothing is rebuilt. The
    // flag stays set through progressive pictures, which do not look at a previous one.
    if (first_after_reset_ && interlaced) {
      glBindTexture(GL_TEXTURE_2D, texture_[!b]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(stride), rows, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                      p.bytes.data());
      first_after_reset_ = false;
    }
    // Bit 1 marks the bottom field as first: 1 gives top first, 3 gives bottom first.
    const bool top_first = (interlace & 2) == 0;
    std::vector<Field> fields;
    for (int f = 0; f < (interlaced ? 2 : 1); ++f) {
      const GLuint convert = programs_[interlaced ? 2 : 1];
      glUseProgram(convert);
      glBindFramebuffer(GL_FRAMEBUFFER, offscreen_fbo_);
      glViewport(0, 0, GLsizei(w), GLsizei(h));
      // Top first gives 1 then 0 over the two fields; bottom first gives 0 then 1.
      glUniform1i(glGetUniformLocation(convert, "useTopField"), (f == 0) == top_first ? 1 : 0);
      const float ys = 255.0f / 219.0f, cs = 255.0f / 224.0f;
      // The original height decides, not the coded one: a 1440 x 540 picture with an original
      // height of 1080 uses BT.709.
      const bool bt709 = original_height >= 720;
      const float rv = bt709 ? 1.5748f : 1.402f, gu = bt709 ? 0.187324f : 0.344136f,
                  gv = bt709 ? 0.468124f : 0.714136f, bu = bt709 ? 1.8556f : 1.772f;
      // GL takes the matrix by columns, so each group of three is what Y, Cb or Cr adds to red,
      // green and blue. The factors stretch luma's 219 steps and chroma's 224 to 255. Y 81, Cb 90,
      // Cr 240 in BT.601 gives red 1.164 x 65 + 1.596 x 112, about 254.
      const float matrix[9] = {ys, ys, ys, 0, -gu * cs, bu * cs, rv * cs, -gv * cs, 0};
      glUniformMatrix3fv(glGetUniformLocation(convert, "colourMatrix"), 1, GL_FALSE, matrix);
      glUniform3f(glGetUniformLocation(convert, "colourOffset"), 16.0f / 255, 128.0f / 255,
                  128.0f / 255);
      glUniform1f(glGetUniformLocation(convert, "textureStride"), float(stride));
      // Texture 0 stays on unit 0 and texture 1 on unit 1; the sampler uniforms swap the roles of
      // current and previous picture instead.
      glUniform1i(glGetUniformLocation(convert, "currTexture"), b ? 1 : 0);
      glUniform1i(glGetUniformLocation(convert, "prevTexture"), b ? 0 : 1);
      glUniform2f(glGetUniformLocation(convert, "validRange"), float(w), float(h));
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, texture_[0]);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, texture_[1]);
      glBindVertexArray(vao_);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

      Field field;
      std::vector<uint8_t> bottom_up(size_t(w) * h * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      // Reads the offscreen frame buffer, so it has to come before the output pass binds the other
      // one. The rows arrive bottom first and are turned over to match ReadOffscreen.
      glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
      field.picture.resize(bottom_up.size());
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&field.picture[size_t(y) * w * 4], &bottom_up[size_t(h - 1 - y) * w * 4],
                    size_t(w) * 4);

      const GLuint output = programs_[0];
      glUseProgram(output);
      glBindFramebuffer(GL_FRAMEBUFFER, output_fbo_);
      glViewport(0, 0, 1280, 720);
      float sx = 1, sy = 1;
      VideoRendererX::ModelviewScale(aspect, out_w, out_h, zoom, &sx, &sy);
      // A scale below 1 leaves bars, which would keep parts of an earlier picture without a clear.
      // Otherwise the quad covers the whole frame.
      if (sx < 1 || sy < 1) {
        glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
      const float modelview[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      glUniformMatrix4fv(glGetUniformLocation(output, "Projection"), 1, GL_FALSE, projection);
      glUniformMatrix4fv(glGetUniformLocation(output, "Modelview"), 1, GL_FALSE, modelview);
      glUniform1i(glGetUniformLocation(output, "deinterlacedTexture"), 2);
      glActiveTexture(GL_TEXTURE2);
      glBindTexture(GL_TEXTURE_2D, offscreen_texture_);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      // The next field is drawn into this texture, so it is not left bound for reading.
      glBindTexture(GL_TEXTURE_2D, 0);
      glActiveTexture(GL_TEXTURE0);
      glBindVertexArray(0);
      field.frame.resize(size_t(1280) * 720 * 4);
      // Left bottom row first, the order in which the test's observer reads the renderer's frame.
      glReadPixels(0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE, field.frame.data());
      fields.push_back(std::move(field));
    }
    return fields;
  }

 private:
  static constexpr const char* kDefines[3] = {
      "#define IS_OFFSCREEN false\n#define DEINTERLACE false\n",
      "#define IS_OFFSCREEN true\n#define DEINTERLACE false\n",
      "#define IS_OFFSCREEN true\n#define DEINTERLACE true\n",
  };
  // The offscreen passes compute coordinates in texels and divide by the stride, the side of the
  // square texture. For 720 x 480 Cb spans x 0 to 360 and Cr 360 to 720, both over rows 480 to
  // 720. The top corners get texture row 0, so the picture stands upright. yPosition_x10 carries
  // ten times the luma line for the parity test.
  static constexpr const char* kVertex = R"(
attribute vec4 Position; attribute vec2 TexCoord; uniform vec2 validRange;
uniform float textureStride; varying vec2 texPosY; varying vec2 texPosU; varying vec2 texPosV;
uniform mat4 Projection; uniform mat4 Modelview; const bool isOffscreen = IS_OFFSCREEN;
varying float yPosition_x10;
void main(void) {
  if (!isOffscreen) {
    gl_Position = Projection * Modelview * Position;
    texPosY = vec2((Position.x + 1.0) / 2.0, (Position.y + 1.0) / 2.0);
  } else {
    gl_Position = Position;
    if (gl_Position.x == -1.0) { texPosY.x = 0.0; texPosU.x = 0.0; texPosV.x = validRange.x / 2.0; }
    if (gl_Position.x == 1.0) { texPosY.x = validRange.x; texPosU.x = validRange.x / 2.0; texPosV.x = validRange.x; }
    if (gl_Position.y == 1.0) { yPosition_x10 = 0.0; texPosY.y = 0.0; texPosU.y = validRange.y; texPosV.y = validRange.y; }
    if (gl_Position.y == -1.0) { yPosition_x10 = validRange.y * 10.0; texPosY.y = validRange.y; texPosU.y = 1.5 * validRange.y; texPosV.y = 1.5 * validRange.y; }
    texPosY /= textureStride; texPosU /= textureStride; texPosV /= textureStride;
  }
}
)";
  // A line is rebuilt as the mean of its neighbours when three things hold: it belongs to the
  // field not shown, it or a neighbour changed by more than 16/256 since the previous picture, and
  // it differs from a neighbour by more than about 0.044. The first condition keeps the shown
  // field's lines as they are, the second keeps still pictures at full detail, and the third
  // leaves smooth areas alone. A line centre at 3.5 floors to 3, an odd line of the bottom field.
  static constexpr const char* kFragment = R"(
uniform sampler2D prevTexture; uniform sampler2D currTexture; uniform sampler2D deinterlacedTexture;
uniform float textureStride; varying vec2 texPosY; varying vec2 texPosU; varying vec2 texPosV;
const float temporalThreshold = (16.0 / 256.0);
const float spatialThreshold = (8.0 * 1.41421356 / 256.0);
const bool isOffscreen = IS_OFFSCREEN; const bool deinterlaceEnabled = DEINTERLACE;
uniform bool useTopField;
uniform mat3 colourMatrix; uniform vec3 colourOffset;
varying float yPosition_x10;
void main(void) {
  if (!isOffscreen) {
    gl_FragColor = texture2D(deinterlacedTexture, texPosY);
    return;
  }
  float y;
  if (!deinterlaceEnabled) {
    y = texture2D(currTexture, texPosY).r;
  } else {
    bool is_top = mod(floor(yPosition_x10 / 10.0), 2.0) == 0.0;
    vec2 line = vec2(0.0, 1.0 / textureStride);
    vec2 y0pos = texPosY - line;
    vec2 y1pos = texPosY;
    vec2 y2pos = texPosY + line;
    vec3 curr_y = vec3(texture2D(currTexture, y0pos).r, texture2D(currTexture, y1pos).r,
                       texture2D(currTexture, y2pos).r);
    vec3 prev_y = vec3(texture2D(prevTexture, y0pos).r, texture2D(prevTexture, y1pos).r,
                       texture2D(prevTexture, y2pos).r);
    vec3 cp_diff = curr_y - prev_y;
    vec2 curr_diff = vec2(curr_y.x - curr_y.y, curr_y.y - curr_y.z);
    bool mask1 = abs(cp_diff.x) > temporalThreshold || abs(cp_diff.y) > temporalThreshold ||
                 abs(cp_diff.z) > temporalThreshold;
    bool mask2 = abs(curr_diff.x) > spatialThreshold || abs(curr_diff.y) > spatialThreshold;
    bool rebuild = is_top != useTopField && mask1 && mask2;
    y = rebuild ? (curr_y.x + curr_y.z) / 2.0 : curr_y.y;
  }
  float u = texture2D(currTexture, texPosU).r;
  float v = texture2D(currTexture, texPosV).r;
  gl_FragColor = vec4(colourMatrix * (vec3(y, u, v) - colourOffset), 1.0);
}
)";

  // Allocates storage without contents. The filters must be set, since GL's default minifying
  // filter expects mipmaps and the texture would be incomplete without them. The function ends
  // with nothing bound on the active unit, so callers bind again.
  static GLuint Texture(int w, int h, GLenum internal, GLenum format, GLenum filter) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }
  static GLuint Build(const char* defines) {
    GLuint program = glCreateProgram();
    for (auto [type, source] :
         {std::pair{GL_VERTEX_SHADER, kVertex}, {GL_FRAGMENT_SHADER, kFragment}}) {
      const GLuint shader = glCreateShader(type);
      // The version line has to stand first in a shader, so the defines go between it and the body
      // as a separate string.
      const char* parts[] = {"#version 120\n", defines, source};
      glShaderSource(shader, 3, parts, nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      // The shader lives on while it is attached, so deleting it here leaves its lifetime to the
      // program.
      glDeleteShader(shader);
    }
    // Locations take effect at linking, so they are bound before it. They match attributes 0 and 1
    // set up in the constructor.
    glBindAttribLocation(program, 0, "Position");
    glBindAttribLocation(program, 1, "TexCoord");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // A shader that did not compile makes the link fail too, so this one check covers both.
    EXPECT_TRUE(ok);
    return program;
  }

  std::shared_ptr<zeph::gl::Context> context_;
  GLuint programs_[3] = {};
  GLuint vao_ = 0, vbo_ = 0, offscreen_fbo_ = 0, output_fbo_ = 0;
  GLuint texture_[2] = {};
  GLuint offscreen_texture_ = 0, output_texture_ = 0;
  // Zero matches no real stride, so the first picture makes the textures.
  uint32_t stride_ = 0;
  int width_ = 0, height_ = 0, layout_ = 0;
  uint32_t field_counter_ = 0;
  bool first_after_reset_ = true;
};

// A picture of every kind of content: a ramp, noise, a box that moves and lines that alternate
// from picture to picture (motion across edges), over the whole byte range.
std::vector<uint8_t> Scene(uint32_t w, uint32_t h, int t) {
  // Chroma halves round down, as Picture expects: 721 x 241 takes 173,761 luma bytes and 2 x
  // 43,200 chroma bytes.
  std::vector<uint8_t> p(size_t(w) * h + 2 * size_t(w / 2) * (h / 2));
  uint32_t seed = 12345u + uint32_t(t) * 7919u;
  // Unsigned arithmetic wraps, and the seed depends on t alone, so each scene is the same in every
  // run. The top byte is taken because the low bits of such a generator repeat quickly.
  auto noise = [&seed] { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t v = uint8_t(x * 255 / w);
      if (y > h / 3 && y < h / 2) v = noise();
      // The stripes swap places with each t, so between successive pictures these lines both move
      // and differ from their neighbours, which is what makes the deinterlacer rebuild them.
      if (y >= h / 2 && y < h * 3 / 4) v = ((y + uint32_t(t)) % 2) ? 235 : 16;
      // The box is an eighth of the width and moves 9 pixels with each t.
      if (x >= uint32_t(t) * 9 % w && x < uint32_t(t) * 9 % w + w / 8 && y > h * 3 / 4) v = 240;
      p[size_t(y) * w + x] = v;
    }
  uint8_t* chroma = p.data() + size_t(w) * h;
  for (size_t i = 0; i < 2 * size_t(w / 2) * (h / 2); ++i)
    chroma[i] = i % 7 == 0 ? noise() : uint8_t(i * 3 + uint32_t(t));
  return p;
}

// The renderer shows exactly what the straightforward drawing shows, field by field, converting
// each picture once and drawing each field once.
TEST_F(RendererTest, ShownFieldsEqualTheStraightforwardDrawingAndEachPictureIsConvertedOnce) {
  ReferenceDrawing reference;
  std::vector<std::vector<uint8_t>> shown;
  // Runs inside Present with the shared frame buffer bound, so the pixels read are the field just
  // drawn. It writes to a local by reference, so no picture may be presented once the test body
  // has ended.
  renderer->SetShownObserver([&shown] {
    std::vector<uint8_t> frame(size_t(1280) * 720 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    shown.push_back(std::move(frame));
  });
  struct Step {
    const char* name;
    uint32_t w, h, stride, original_height;
    int aspect;          // -1: absent
    uint32_t interlace;  // 0 progressive, 1 top first, 3 bottom first
    bool zoom;
  };
  // Order matters, as each step starts from the textures, layout and field counter the one before
  // left in both drawings. That is how motion against a previous picture, changes of layout and
  // changes of stride get tested.
  const Step steps[] = {
      {"progressive 1440x540 BT.709", 1440, 540, 2048, 1080, -1, 0, false},
      {"progressive again", 1440, 540, 2048, 1080, -1, 0, false},
      {"interlaced 720x480 BT.601, its own previous", 720, 480, 1024, 480, -1, 1, false},
      {"interlaced, motion", 720, 480, 1024, 480, -1, 1, false},
      {"interlaced, motion again", 720, 480, 1024, 480, -1, 1, false},
      {"bottom field first", 720, 480, 1024, 480, -1, 3, false},
      {"4:3 with bars", 720, 480, 1024, 480, 0, 3, false},
      {"4:3 zoomed", 720, 480, 1024, 480, 0, 1, true},
      {"progressive after interlaced", 720, 480, 1024, 480, -1, 0, false},
      {"interlaced after progressive", 720, 480, 1024, 480, -1, 1, false},
      {"odd size", 721, 241, 1024, 241, -1, 1, false},
      {"odd size progressive", 721, 241, 1024, 241, 0, 0, false},
      {"wider stride", 1280, 720, 2048, 720, -1, 1, false},
      {"wider stride, motion", 1280, 720, 2048, 720, -1, 1, false},
  };
  long long time = 27000000;
  int t = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Position(2, step.zoom);
    Picture p(Scene(step.w, step.h, t++), step.w, step.h, step.stride, step.original_height,
              step.aspect);
    if (step.interlace) p.sample->SetUint32(kKvlInterlaceInfo, step.interlace);
    p.sample->SetSampleTime(time += 33367 * 27);
    shown.clear();
    // The counters run over the renderer's whole life, so each step compares differences.
    const uint64_t conversions = renderer->Conversions(), outputs = renderer->OutputDraws();
    ASSERT_EQ(renderer->Present(p.sample), kOk);
    // An absent aspect is drawn like 1, 16:9, so that is what the reference is told.
    const auto expected = reference.Present(p, step.w, step.h, step.stride, step.original_height,
                                            step.aspect < 0 ? 1 : uint32_t(step.aspect),
                                            step.interlace, 1280, 720, step.zoom);
    const size_t fields = step.interlace ? 2 : 1;
    // One conversion even for an interlaced picture, whose two fields come out of a single pass.
    EXPECT_EQ(renderer->Conversions() - conversions, 1u);
    EXPECT_EQ(renderer->OutputDraws() - outputs, fields);
    ASSERT_EQ(shown.size(), fields);
    ASSERT_EQ(expected.size(), fields);
    for (size_t f = 0; f < fields; ++f) {
      SCOPED_TRACE(f == 0 ? "first field" : "second field");
      // Compared with == inside EXPECT_TRUE, so a failure does not print two frames of 3,686,400
      // bytes.
      EXPECT_TRUE(shown[f] == expected[f].frame);
    }
    int w = 0, h = 0;
    EXPECT_TRUE(renderer->ReadOffscreen(&w, &h) == expected.back().picture);
    // The layer draws the frame once, when it is read (offscreen), the last field's.
    const uint64_t draws = layer->presenter().draws();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(layer->presenter().tick());
    EXPECT_EQ(layer->presenter().draws(), draws);
    const auto read = layer->presenter().readPixels();
    EXPECT_EQ(layer->presenter().draws(), draws + 1);
    ASSERT_EQ(read.size(), expected.back().frame.size());
    const size_t row = size_t(1280) * 4;
    // The layer's pixels start at the top and the reference frame at the bottom, so row y is held
    // against row 719 - y.
    for (size_t y = 0; y < 720; ++y)
      ASSERT_EQ(std::memcmp(&read[y * row], &expected.back().frame[(719 - y) * row], row), 0) << y;
  }
}

// Every Y, Cb, Cr triple converts to the same RGB as the straightforward drawing, with either
// colour matrix, progressive and interlaced: each Cb, Cr pair lies under 64 blocks of 2 x 2
// luma samples that hold the 256 Y values.
TEST_F(RendererTest, EveryColourConvertsAsTheStraightforwardDrawing) {
  ReferenceDrawing reference;
  // The largest even height that fits: 2730 luma rows and 1365 chroma rows make 4095, within a
  // texture of 4096.
  constexpr uint32_t kW = 4096, kH = 2730, kStride = 4096;
  constexpr size_t kBlocks = size_t(kW / 2) * (kH / 2);
  // 65,536 chroma pairs with 64 blocks of four Y values each are 4,194,304 blocks. A picture holds
  // 2,795,520, so each case takes two pictures.
  constexpr size_t kNeeded = size_t(65536) * 64;
  // Block b of a picture is block first + b of the whole; 64 divides a row of blocks, so every
  // row of luma has the same Y values: 4k and 4k + 1 on even rows, 4k + 2 and 4k + 3 on odd.
  uint8_t rows[2][kW];
  // Column 5 lies in block 2 of its row: 2 x 4 + 1 = 9 on even rows and 11 on odd ones.
  for (uint32_t x = 0; x < kW; ++x)
    for (int odd = 0; odd < 2; ++odd) rows[odd][x] = uint8_t(x / 2 % 64 * 4 + odd * 2 + x % 2);
  struct Case {
    uint32_t original_height;
    uint32_t interlace;
  };
  // Covers both matrices on the progressive path, then the interlaced one. There the luma is the
  // same in each picture and neighbouring lines differ by 2 levels, too little for a rebuild, so
  // the Y values reach the conversion unchanged.
  for (const Case c : {Case{1080, 0}, Case{480, 0}, Case{1080, 1}}) {
    SCOPED_TRACE(c.original_height);
    SCOPED_TRACE(c.interlace);
    for (size_t first = 0; first < kNeeded; first += kBlocks) {
      std::vector<uint8_t> i420(size_t(kW) * kH + 2 * kBlocks);
      for (uint32_t y = 0; y < kH; ++y) std::memcpy(&i420[size_t(y) * kW], rows[y % 2], kW);
      uint8_t* u = i420.data() + size_t(kW) * kH;
      uint8_t* v = u + kBlocks;
      for (size_t b = 0; b < kBlocks; ++b) {
        // Each pair stays for 64 blocks in a row. The second picture runs past the end and wraps
        // to the first pairs, which fills it. It starts at pair 43,680 exactly, since 2,795,520
        // divides by 64, so luma and chroma stay in step.
        const size_t pair = (first + b) % kNeeded / 64;
        // The high byte of the pair number is Cb and the low byte Cr, which runs through the
        // 65,536 combinations.
        u[b] = uint8_t(pair >> 8);
        v[b] = uint8_t(pair);
      }
      Picture p(i420, kW, kH, kStride, c.original_height);
      if (c.interlace) p.sample->SetUint32(kKvlInterlaceInfo, c.interlace);
      ASSERT_EQ(renderer->Present(p.sample), kOk);
      const auto expected = reference.Present(p, kW, kH, kStride, c.original_height, 1, c.interlace,
                                              1280, 720, false);
      int w = 0, h = 0;
      const auto got = renderer->ReadOffscreen(&w, &h);
      ASSERT_EQ(got.size(), expected.back().picture.size());
      // The quick comparison comes first; the bytes are counted one by one only to describe a
      // failure.
      if (got == expected.back().picture) continue;
      size_t differ = 0;
      for (size_t i = 0; i < got.size(); ++i) differ += got[i] != expected.back().picture[i];
      ADD_FAILURE() << differ << " bytes differ";
    }
  }
}

// Uses no fixture, so no layer has been set up and there is no context to draw in. Handle 2 still
// enables drawing, which shows that the missing layer alone makes Present skip the picture, and it
// does so with kOk instead of an error.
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
