// The OpenGL video view on an X server of the program's own (xcb, EGL, Mesa's software
// renderer), as the application runs it: the engine's root sharing Qt's context, pictures from
// the renderer's thread painted once each, and what the window shows against ffmpeg's scaling.
// Built a second time with ZEPH_GL_VIEW_RATE for the long test at a broadcast's rate only.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/gl/gl.h"
// After the prototypes above.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScreen>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>

#include "AVPlayerView.h"
#include "native/stream/src/AVPlayer/AVPlayer.h"
#include "native/stream/src/MediaSample/MediaSampleInterfaces.h"
#include "native/stream/src/OpenGLManager/OpenGLManager.h"
#include "native/stream/src/OpenGLManager/VideoLayer.h"
#include "native/stream/src/VideoRenderer/VideoRenderer.h"
#include "platform/audio/audio_output.h"
#include "platform/gl/gl_context.h"
#include "tools/testsupport/ts_pes.h"
#include "tools/testsupport/zeph_test.h"
#include "xcb_application.h"

namespace zeph::ui {
namespace {

namespace fs = std::filesystem;
using namespace opengl_manager_result;

#define REQUIRE_XCB()                               \
  do {                                              \
    ZEPH_REQUIRE_TOOL("Xvfb");                      \
    std::string why;                                \
    ASSERT_TRUE(test::xcbApplication(&why)) << why; \
  } while (0)

// Runs Qt's events until done() holds or the watchdog ends; false then.
bool processUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void processFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A texture of one colour (RGBA) of the current context.
[[maybe_unused]] GLuint makeTexture(uint32_t rgba) {
  std::vector<uint32_t> pixels(16 * 16, rgba);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// The texture's pixels read in the current context through a frame buffer of that context.
[[maybe_unused]] std::vector<uint32_t> readTexture(GLuint texture) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  std::vector<uint32_t> pixels(16 * 16, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  return pixels;
}

#ifndef ZEPH_GL_VIEW_RATE
TEST(QtSharedRoot, ATextureCrossesBothWaysBetweenQtsContextAndTheRoot) {
  REQUIRE_XCB();
  QOpenGLContext* share = QOpenGLContext::globalShareContext();
  ASSERT_TRUE(share);
  auto* egl = share->nativeInterface<QNativeInterface::QEGLContext>();
  ASSERT_TRUE(egl) << "Qt's contexts are not EGL's";
  auto format = gl::PixelFormat::foreign(egl->display(), egl->config());
  ASSERT_TRUE(format);
  EXPECT_FALSE(format->showsWindows());
  auto root = gl::Context::createSharing(format, egl->nativeContext());
  ASSERT_TRUE(root);

  // A context of Qt's own in the share group, as a widget's is.
  QOpenGLContext qt;
  qt.setShareContext(share);
  ASSERT_TRUE(qt.create());
  QOffscreenSurface surface;
  surface.setFormat(qt.format());
  surface.create();

  constexpr uint32_t kFromQt = 0xff2040c0, kFromRoot = 0xff80ff10;
  ASSERT_TRUE(qt.makeCurrent(&surface));
  const GLuint qtTexture = makeTexture(kFromQt);
  GLsync made = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  qt.doneCurrent();

  GLuint rootTexture = 0;
  {
    gl::ScopedCurrent current(*root);
    ASSERT_TRUE(current.current());
    glWaitSync(made, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(made);
    for (uint32_t p : readTexture(qtTexture)) ASSERT_EQ(p, kFromQt);
    rootTexture = makeTexture(kFromRoot);
    made = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
  }
  EXPECT_FALSE(root->isCurrent());

  ASSERT_TRUE(qt.makeCurrent(&surface));
  glWaitSync(made, 0, GL_TIMEOUT_IGNORED);
  glDeleteSync(made);
  for (uint32_t p : readTexture(rootTexture)) ASSERT_EQ(p, kFromRoot);
  glDeleteTextures(1, &rootTexture);
  glDeleteTextures(1, &qtTexture);
  qt.doneCurrent();
}

// Leaves the bridge as a fresh process has it.
#endif

struct ViewTest : ::testing::Test {
  std::unique_ptr<AVPlayerView> view;

  void open(int w, int h) {
    view = std::make_unique<AVPlayerView>();
    view->resize(w, h);
    view->show();
    ASSERT_TRUE(
        processUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
    ASSERT_TRUE(processUntil([&] { return view->showsVideo(); })) << "no video layer";
  }
  void TearDown() override {
    view.reset();
    OpenGLManager::sharedinstance().destroyAll();
  }
};

// Draws one colour into the frame buffer as the renderer does, in sixteen bands each sent on
// its own, so that a reader in between would see two colours.
[[maybe_unused]] void publishColour(float r, float g, float b) {
  const int lock = OpenGLManagerLockNSetCurrentContext(0);
  ASSERT_TRUE(lock == kSlotExisted || lock == kSlotCreated) << lock;
  ASSERT_EQ(OpenGLManagerSetDrawable(), kOk);
  glViewport(0, 0, 1280, 720);
  glEnable(GL_SCISSOR_TEST);
  for (int band = 0; band < 16; ++band) {
    glScissor(0, band * 45, 1280, 45);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
  }
  glDisable(GL_SCISSOR_TEST);
  EXPECT_EQ(OpenGLManagerDrawView(0), kOk);
  EXPECT_EQ(OpenGLManagerUnlock(0), kOk);
}

// Whether every pixel of the picture is the first one's; its colour in *rgb.
[[maybe_unused]] bool wholeColour(const QImage& image, QRgb* rgb) {
  const QImage picture = image.convertToFormat(QImage::Format_RGB32);
  if (picture.isNull()) return false;
  *rgb = picture.pixel(0, 0);
  for (int y = 0; y < picture.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    for (int x = 0; x < picture.width(); ++x)
      if (row[x] != *rgb) return false;
  }
  return true;
}

#ifndef ZEPH_GL_VIEW_RATE
TEST_F(ViewTest, AThousandAlternatingColoursFromAThreadEachGrabOneWholeColour) {
  REQUIRE_XCB();
  open(320, 180);
  constexpr int kPictures = 1000;
  std::atomic<int> published{0};
  std::atomic<bool> stop{false};
  std::thread renderer([&] {
    for (int i = 0; i < kPictures && !stop; ++i) {
      if (i % 2)
        publishColour(0, 0, 1);
      else
        publishColour(1, 0, 0);
      published.fetch_add(1);
      // Eight times the field rate of a broadcast.
      std::this_thread::sleep_for(std::chrono::microseconds(2000));
    }
  });
  const bool started = processUntil([&] { return published.load() > 0; });
  int grabs = 0, red = 0, blue = 0;
  std::string fault;
  while (started && fault.empty() && published.load() < kPictures) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QRgb rgb = 0;
    const QImage image = view->grabFramebuffer();
    ++grabs;
    if (!wholeColour(image, &rgb) || (rgb != qRgb(255, 0, 0) && rgb != qRgb(0, 0, 255)))
      fault = "grab " + std::to_string(grabs) + " after picture " +
              std::to_string(published.load()) + " is not one whole colour";
    red += rgb == qRgb(255, 0, 0);
    blue += rgb == qRgb(0, 0, 255);
  }
  stop = true;
  renderer.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(fault.empty()) << fault;
  ASSERT_TRUE(processUntil([&] {
    QRgb rgb = 0;
    return wholeColour(view->grabFramebuffer(), &rgb) && rgb == qRgb(0, 0, 255);
  })) << "the last picture is not shown";
  EXPECT_GT(red, 0);
  EXPECT_GT(blue, 0);
  // Set-up's blank and size count as published too.
  EXPECT_LE(view->paints(), view->publishedPictures());
  EXPECT_GE(view->publishedPictures(), uint64_t(kPictures));
  std::printf("grabs %d (red %d, blue %d), paints %llu of %llu published\n", grabs, red, blue,
              static_cast<unsigned long long>(view->paints()),
              static_cast<unsigned long long>(view->publishedPictures()));
}

TEST_F(ViewTest, PicturesPublishedBeforeAPaintMakeOnePaintOfTheLast) {
  REQUIRE_XCB();
  open(320, 180);
  publishColour(1, 0, 0);
  ASSERT_TRUE(processUntil([&] { return view->paints() >= 1; }));
  processFor(200);
  const uint64_t paints = view->paints(), published = view->publishedPictures();
  // Five pictures from the renderer's thread while the GUI thread is busy elsewhere.
  std::thread renderer([] {
    for (int i = 0; i < 5; ++i) publishColour(0, 0, i / 4.0f);
  });
  renderer.join();
  EXPECT_EQ(view->publishedPictures(), published + 5);
  processFor(300);
  EXPECT_EQ(view->paints(), paints + 1);
  QRgb rgb = 0;
  EXPECT_TRUE(wholeColour(view->grabFramebuffer(), &rgb));
  EXPECT_EQ(rgb, qRgb(0, 0, 255));
}

// Read from the X server only, so that no grab of the widget paints it.
TEST_F(ViewTest, PicturesPublishedWhileHiddenAreShownWhenShownAgainAndLaterOnesToo) {
  REQUIRE_XCB();
  open(320, 180);
  publishColour(1, 0, 0);
  ASSERT_TRUE(processUntil([&] { return view->paints() >= 1; }));
  view->hide();
  processFor(100);
  const uint64_t hidden = view->paints();
  publishColour(0, 1, 0);
  processFor(200);
  EXPECT_EQ(view->paints(), hidden);
  view->show();
  ASSERT_TRUE(processUntil([&] { return view->paints() > hidden; }));
  auto shownPixel = [&] {
    const QImage image = view->screen()->grabWindow(view->winId()).toImage();
    return image.isNull() ? 0u : image.pixel(160, 90) & 0xffffff;
  };
  EXPECT_TRUE(processUntil([&] { return shownPixel() == 0x00ff00u; }));
  // The next picture asks for its paint again.
  const uint64_t paints = view->paints();
  publishColour(0, 0, 1);
  EXPECT_TRUE(processUntil([&] { return view->paints() > paints; }));
  EXPECT_TRUE(processUntil([&] { return shownPixel() == 0x0000ffu; }));
}

TEST_F(ViewTest, WithoutNewPicturesOnlyAResizePaintsAndOnlyOnce) {
  REQUIRE_XCB();
  open(320, 180);
  publishColour(0, 1, 0);
  ASSERT_TRUE(processUntil([&] { return view->paints() >= 1; }));
  processFor(200);
  // An overlay above the video changing ten times a second (an on-screen display fading).
  QWidget overlay(view.get());
  overlay.setAttribute(Qt::WA_TranslucentBackground);
  overlay.setGeometry(10, 10, 100, 40);
  overlay.show();
  const uint64_t before = view->paints();
  for (int i = 0; i < 5; ++i) {
    overlay.setWindowOpacity(0.1 * i);
    overlay.update();
    processFor(100);
  }
  EXPECT_EQ(view->paints(), before);
  // The window still shows the picture beside the overlay.
  const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixel(200, 120) & 0xffffff, 0x00ff00u);
  for (int i = 0; i < 3; ++i) {
    view->resize(320 + 16 * (i + 1), 180 + 9 * (i + 1));
    ASSERT_TRUE(processUntil([&] { return view->paints() >= before + i + 1; })) << i;
    processFor(200);
    EXPECT_EQ(view->paints(), before + i + 1) << i;
  }
  QRgb rgb = 0;
  EXPECT_TRUE(wholeColour(view->grabFramebuffer(), &rgb));
  EXPECT_EQ(rgb, qRgb(0, 255, 0));
}

#endif

// A decoded picture in the decoding stages' layout (luma rows of stride bytes, then per chroma
// row Cb in the first width / 2 bytes and Cr after it) as the renderer is given it.
struct Picture {
  std::vector<uint8_t> bytes;
  IMediaSample* sample = nullptr;

  Picture(const std::vector<uint8_t>& i420, uint32_t w, uint32_t h, bool interlaced) {
    const uint32_t stride = 2048;
    bytes.assign(size_t(stride) * h * 3 / 2, 0);
    const uint8_t* u = i420.data() + size_t(w) * h;
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(&bytes[size_t(y) * stride], &i420[size_t(y) * w], w);
    for (uint32_t y = 0; y < h / 2; ++y) {
      std::memcpy(&bytes[size_t(h + y) * stride], u + size_t(y) * (w / 2), w / 2);
      std::memcpy(&bytes[size_t(h + y) * stride + w / 2], v + size_t(y) * (w / 2), w / 2);
    }
    IMediaBuffer* buffer = nullptr;
    CreateMediaBuffer(&buffer, bytes.data(), bytes.size(), nullptr);
    buffer->SetCurrentLength(bytes.size());
    CreateMediaSample(&sample, buffer);
    buffer->Release();
    sample->SetUint32(kKvlWidth, w);
    sample->SetUint32(kKvlHeight, h);
    sample->SetUint32(kKvlOriginalWidth, w);
    sample->SetUint32(kKvlOriginalHeight, h);
    sample->SetUint32(kKvlTextureStride, stride);
    sample->SetUint32(kKvlAspectRatio, 3);  // 16:9
    sample->SetUint32(kKvlInterlaceInfo, interlaced ? 1 : 0);
  }
  ~Picture() { sample->Release(); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

// A 1440 x 1080 still of a broadcast's size from ffmpeg (planar 4:2:0, limited range).
std::vector<uint8_t> still(int index) {
  const std::string name = "glview-still-" + std::to_string(index) + ".yuv";
  const fs::path path = zeph::test::cached(name, [&](const fs::path& out) {
    const auto r = zeph::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=1440x1080:rate=30000/1001", "-vf",
                                    "select=eq(n\\," + std::to_string(index * 7) + ")", "-frames:v",
                                    "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  return zeph::test::read_file(path);
}

// ffmpeg's RGB of a 1440 x 1080 picture (planar 4:2:0 file) at the view's size, as a 16:9
// picture fills a 16:9 view.
std::vector<uint8_t> ffmpegScaled(const fs::path& yuv, int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const fs::path path = zeph::test::cached(
      yuv.stem().string() + "-" + size + "-overscan-bilinear.rgb", [&](const fs::path& out) {
        const auto r = zeph::test::run(
            {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
             "1440x1080", "-i", yuv.string(), "-vf",
             // The renderer shows the middle 1 / 1.02 of the picture (overscan).
             "crop=1412:1058:14:11:exact=1,scale=" + std::to_string(w) + ":" + std::to_string(h) +
                 ":in_color_matrix=bt709:in_range=tv:out_range=pc:out_color_matrix=bt709:"
                 // Filtered as OpenGL does: bilinear, chroma at full resolution.
                 "flags=bilinear+full_chroma_int+full_chroma_inp+accurate_rnd,"
                 "format=rgb24",
             "-f", "rawvideo", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
      });
  return zeph::test::read_file(path);
}

[[maybe_unused]] std::vector<uint8_t> ffmpegScaled(int index, int w, int h) {
  still(index);
  return ffmpegScaled(zeph::test::cache_dir() / ("glview-still-" + std::to_string(index) + ".yuv"),
                      w, h);
}

[[maybe_unused]] double psnr(const QImage& shown, const std::vector<uint8_t>& rgb) {
  const QImage image = shown.convertToFormat(QImage::Format_RGB888);
  if (image.isNull() || rgb.size() != size_t(image.width()) * image.height() * 3) return 0;
  double squares = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.constScanLine(y);
    const uint8_t* expected = &rgb[size_t(y) * image.width() * 3];
    for (int i = 0; i < image.width() * 3; ++i) {
      const double d = double(row[i]) - expected[i];
      squares += d * d;
    }
  }
  const double mse = squares / (double(image.width()) * image.height() * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The engine's renderer drawing into the view's layer, each picture on a thread of its own as
// the player's renderer thread does.
struct RendererViewTest : ViewTest {
  VideoRendererX* renderer = nullptr;

  void start(int w, int h) {
    open(w, h);
    renderer = new VideoRendererX();
    const KvRect none, whole{0, 0, 1280, 720};
    renderer->SetVideoOutputPosition(reinterpret_cast<void*>(2), none, none, whole, whole, whole,
                                     0);
  }
  void present(Picture& picture) {
    onThread([&] { EXPECT_EQ(renderer->Present(picture.sample), video_renderer_result::kOk); });
  }
  // Runs work on a thread of its own, as the player's threads call the renderer, while the GUI
  // thread paints. Work still blocked after the watchdog (120 s: a sanitised software renderer on
  // a loaded machine is slow) kills the program: a lock is held for good, and nothing else would
  // end (an exit would wait for the leak check, which waits on the blocked thread).
  void onThread(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    if (!processUntil([&] { return done.load(); }, 120)) {
      std::fprintf(stderr, "the renderer is blocked\n");
      ::kill(::getpid(), SIGKILL);
    }
    t.join();
  }
  // What the X server shows of the view.
  QImage shown() { return view->screen()->grabWindow(view->winId()).toImage(); }
  void TearDown() override {
    if (renderer) VideoRenderer::DestroyInstance(renderer);
    ViewTest::TearDown();
  }
};

#ifndef ZEPH_GL_VIEW_RATE
TEST_F(RendererViewTest, TheWindowShowsTheBroadcastPictureAsFfmpegScalesIt) {
  REQUIRE_XCB();
  const auto source = still(0);
  ASSERT_EQ(source.size(), size_t(1440) * 1080 * 3 / 2);
  start(1280, 720);
  Picture picture(source, 1440, 1080, true);
  for (const QSize size : {QSize(1280, 720), QSize(960, 540)}) {
    SCOPED_TRACE(size.width());
    view->resize(size);
    ASSERT_TRUE(processUntil([&] { return view->size() == size; }));
    const uint64_t paints = view->paints();
    present(picture);
    ASSERT_TRUE(processUntil([&] { return view->paints() > paints; }));
    // The composed window reaches the server.
    processFor(300);
    const QImage image = shown();
    ASSERT_EQ(image.size(), size);
    const double db = psnr(image, ffmpegScaled(0, size.width(), size.height()));
    std::printf("%dx%d: %.2f dB\n", size.width(), size.height(), db);
    EXPECT_GE(db, 30.0);
    image.save(QString::fromStdString(
        (zeph::test::cache_dir() / ("glview-shown-" + std::to_string(size.width()) + ".png"))
            .string()));
  }
}

// A view made again (a session's new main window) while the renderer lives on: the renderer's
// stop, a read of its picture and its next picture, each on a thread of its own, use no object
// of the old view's contexts (their names may stand for the new frame buffer's), and the
// picture is shown (it drew with the old names: 3.5 dB).
TEST_F(RendererViewTest, ANewViewShowsTheSameRenderersNextPicture) {
  REQUIRE_XCB();
  start(640, 360);
  Picture picture(still(0), 1440, 1080, false);
  present(picture);
  ASSERT_TRUE(processUntil([&] { return view->paints() >= 1; }));
  view.reset();
  view = std::make_unique<AVPlayerView>();
  view->resize(640, 360);
  view->show();
  ASSERT_TRUE(processUntil([&] { return view->showsVideo(); }));
  processFor(200);
  // The player's stop and a read of the picture come first, each on a thread that then ends.
  onThread([&] { renderer->StopRendering(); });
  onThread([&] {
    int w = 0, h = 0;
    renderer->ReadOffscreen(&w, &h);
  });
  const uint64_t paints = view->paints();
  present(picture);
  ASSERT_TRUE(processUntil([&] { return view->paints() > paints; }));
  processFor(300);
  const double db = psnr(shown(), ffmpegScaled(0, 640, 360));
  std::printf("after a new view: %.2f dB\n", db);
  EXPECT_GE(db, 30.0);
}

// What the X server shows of the view.
QImage shownOf(AVPlayerView& view) { return view.screen()->grabWindow(view.winId()).toImage(); }

// The engine's whole picture path: an MPEG-2 1440 x 1080 interlaced 16:9 broadcast stream's PES
// through the AV player (decoder, synchronisation, renderer) into the view, its first picture
// shown at once as after a channel change.
TEST_F(ViewTest, TheEnginesFirstPictureOfABroadcastIsShownAsFfmpegDecodesAndScalesIt) {
  REQUIRE_XCB();
  const fs::path ts = zeph::test::cached("glview-1080i.ts", [](const fs::path& out) {
    const fs::path png = out.string() + ".png";
    auto r = zeph::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=1440x1080", "-frames:v", "1", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = zeph::test::run({"ffmpeg",     "-v",         "error",      "-y",          "-loop",
                         "1",          "-framerate", "30000/1001", "-i",          png.string(),
                         "-frames:v",  "15",         "-pix_fmt",   "yuv420p",     "-c:v",
                         "mpeg2video", "-b:v",       "18M",        "-g",          "15",
                         "-bf",        "0",          "-flags",     "+ildct+ilme", "-top",
                         "1",          "-aspect",    "16:9",       "-f",          "mpegts",
                         "-streamid",  "0:0x111",    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const fs::path decoded = zeph::test::cached("glview-1080i-first.yuv", [&](const fs::path& out) {
    const auto r = zeph::test::run({"ffmpeg", "-v", "error", "-y", "-i", ts.string(), "-frames:v",
                                    "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  const auto pes = zeph::test::PesOf(zeph::test::read_file(ts), 0x111);
  ASSERT_GE(pes.size(), 10u);
  open(1280, 720);

  zeph::audio::TestDevice device;
  zeph::avplayer::setAudioOutputFactory(
      [&](const zeph::audio::PcmFormat& format, zeph::audio::OutputCallback callback) {
        return device.open(format, std::move(callback));
      });
  AVPlayer* player = AVPlayerFactory::CreateInstance(kStreamLayerModeFullseg);
  ASSERT_TRUE(player);
  ASSERT_EQ(player->Init(kStreamLayerModeFullseg), av_player_result::kOk);
  const KvRect whole{0, 0, 1280, 720};
  player->SetVideoOutputPosition(reinterpret_cast<void*>(2), whole, whole, whole, 0);
  ASSERT_EQ(player->StartStreaming(), av_player_result::kOk);
  ASSERT_TRUE(IsStreamSuccess(player->PresentOnePicture()));
  std::atomic<int> shown{0};
  static_cast<AVPlayerImple*>(player)->SetPresentObserver(
      [&shown](IMediaSample*, int64_t) { ++shown; });
  const uint64_t paints = view->paints();
  for (const auto& p : pes) {
    IMediaBuffer* buffer = nullptr;
    CreateMediaBuffer(&buffer, const_cast<uint8_t*>(p.bytes.data()), p.bytes.size(), nullptr);
    buffer->SetCurrentLength(p.bytes.size());
    IMediaSample* sample = nullptr;
    CreateMediaSample(&sample, buffer);
    buffer->Release();
    if (p.pts >= 0) sample->SetSampleTime(p.pts * 300);
    player->SetVideoEs(sample, false);
    sample->Release();
  }
  const bool presented = processUntil([&] { return shown.load() >= 1; });
  // Both fields, then the composed window reaches the server.
  processFor(500);
  const QImage image = shownOf(*view);
  player->StopStreaming();
  AVPlayer::Destroy(player);
  zeph::avplayer::setAudioOutputFactory(nullptr);
  ASSERT_TRUE(presented);
  EXPECT_GT(view->paints(), paints);
  ASSERT_EQ(image.size(), QSize(1280, 720));
  const double db = psnr(image, ffmpegScaled(decoded, 1280, 720));
  std::printf("engine's picture: %.2f dB\n", db);
  EXPECT_GE(db, 30.0);
}

#else

// Ten seconds of a 1080i broadcast's pictures at its rate: no field the renderer publishes is
// painted twice and nothing is painted without a new field. How many of them a software
// renderer paints depends on the processor's speed: the test prints it, tools/bench/app-live.sh
// measures it.
TEST_F(RendererViewTest, AtABroadcastsRateEachPublishedFieldIsPaintedOnce) {
  REQUIRE_XCB();
  start(640, 360);
  Picture a(still(0), 1440, 1080, true), b(still(1), 1440, 1080, true);
  present(a);
  processFor(300);
  const uint64_t published0 = view->publishedPictures(), paints0 = view->paints();
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    const auto start = std::chrono::steady_clock::now();
    constexpr int kPictures = 300;  // 10 s at 29.97 pictures a second
    for (int i = 0; i < kPictures; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1001000 / 30));
      renderer->Present((i % 2 ? a : b).sample);
    }
    done = true;
  });
  processUntil([&] { return done.load(); }, 60);
  feeder.join();
  processFor(200);
  const uint64_t published = view->publishedPictures() - published0;
  const uint64_t paints = view->paints() - paints0;
  std::printf("paints %llu of %llu published fields\n", static_cast<unsigned long long>(paints),
              static_cast<unsigned long long>(published));
  EXPECT_GT(published, 0u);
  EXPECT_GT(paints, 0u);
  EXPECT_LE(paints, published);
}

#endif

}  // namespace
}  // namespace zeph::ui

#undef REQUIRE_XCB
