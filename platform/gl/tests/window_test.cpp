// Frames shown in an X window: an Xvfb server of the test's own, the window read back through a
// second X connection (what the server shows, not what OpenGL holds).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/gl/gl.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/presenter.h"
#include "platform/gl/tests/x_server.h"
#include "tools/testsupport/xvfb.h"
#include "tools/testsupport/zeph_test.h"

namespace zeph::gl {
namespace {

// Ticks the presenter until done() holds; false after a generous watchdog.
bool tickUntil(Presenter& presenter, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    presenter.tick();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// One server for the tests of the suite; each test has its own viewer.
class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (test::have_tool("Xvfb")) server_ = std::make_unique<test::Xvfb>(320, 240);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("Xvfb");  // fails in CI, which installs it
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    viewer_ = std::make_unique<Viewer>(server_->name());
    ASSERT_TRUE(viewer_->connected());
  }
  static std::unique_ptr<test::Xvfb> server_;
  std::unique_ptr<Viewer> viewer_;
};

std::unique_ptr<test::Xvfb> WindowTest::server_;

// A frame drawn in a context sharing the root (as the renderer draws the bridge's frame buffer)
// and copied by the presenter: red on the left half, blue on the right, a green top row.
TEST_F(WindowTest, FramesDrawnInASharedContextAreShownInTheWindowAndAgainAfterAResize) {
  auto format = PixelFormat::forWindows(server_->name());
  ASSERT_TRUE(format);
  EXPECT_TRUE(format->showsWindows());
  auto root = Context::create(format);
  ASSERT_TRUE(root);
  auto renderer = Context::create(format, root.get());
  ASSERT_TRUE(renderer);
  constexpr int kW = 64, kH = 36;
  GLuint texture = 0, framebuffer = 0;
  auto paint = [&](float r, float g, float b) {
    ScopedCurrent current(*renderer);
    ASSERT_TRUE(current.current());
    if (!framebuffer) {
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glEnable(GL_SCISSOR_TEST);
    const struct {
      int x, y, w, h;
      float r, g, b;
    } areas[] = {
        {0, 0, kW / 2, kH, r, g, b}, {kW / 2, 0, kW / 2, kH, 0, 0, 1}, {0, kH - 1, kW, 1, 0, 1, 0}};
    for (const auto& a : areas) {
      glScissor(a.x, a.y, a.w, a.h);
      glClearColor(a.r, a.g, a.b, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glFinish();
  };
  paint(1, 0, 0);
  Presenter presenter(root, kW, kH, [&] {
    GLint target = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(target));
    glBlitFramebuffer(0, 0, kW, kH, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
  });
  const unsigned long window = presenter.windowId();
  ASSERT_NE(window, 0u);
  int w = 0, h = 0;
  viewer_->size(window, &w, &h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);

  auto shows = [&](long left, long right) {
    return viewer_->pixel(window, 3, 10) == left &&
           viewer_->pixel(window, kW - 4, kH - 4) == right &&
           viewer_->pixel(window, kW / 2, 0) == 0x00FF00;
  };
  EXPECT_TRUE(tickUntil(presenter, [&] { return shows(0xFF0000, 0x0000FF); }))
      << std::hex << viewer_->pixel(window, 3, 10);
  // The target reads back as before.
  const auto rgba = presenter.readPixels();
  ASSERT_EQ(rgba.size(), size_t(kW) * kH * 4);
  EXPECT_EQ(rgba[(10 * kW + 3) * 4], 255);

  // A new frame reaches the window on the next tick after it is asked for.
  paint(1, 1, 1);
  presenter.setNeedsDisplay();
  EXPECT_TRUE(tickUntil(presenter, [&] { return shows(0xFFFFFF, 0x0000FF); }));

  // Twice as wide: the frame keeps its aspect, centred between black bars.
  viewer_->resize(window, kW * 2, kH);
  const uint64_t draws = presenter.draws();
  EXPECT_TRUE(tickUntil(presenter, [&] {
    return viewer_->pixel(window, 2, kH / 2) == 0 &&
           viewer_->pixel(window, kW * 2 - 3, kH / 2) == 0 &&
           viewer_->pixel(window, kW / 2 + 4, kH / 2) == 0xFFFFFF &&
           viewer_->pixel(window, kW * 3 / 2 - 4, kH / 2) == 0x0000FF;
  }));
  EXPECT_EQ(presenter.draws(), draws);  // shown again, not drawn again

  {
    ScopedCurrent current(*renderer);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
  }
}

TEST_F(WindowTest, AWindowTheUserClosesLeavesThePresenterDrawingOffscreen) {
  auto root = Context::create(PixelFormat::forWindows(server_->name()));
  ASSERT_TRUE(root);
  int draws = 0;
  Presenter presenter(root, 16, 9, [&] {
    ++draws;
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  });
  const unsigned long window = presenter.windowId();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(tickUntil(presenter, [&] { return viewer_->pixel(window, 8, 4) == 0x00FF00; }));

  viewer_->askToClose(window);
  EXPECT_TRUE(tickUntil(presenter, [&] { return presenter.windowId() == 0; }));
  presenter.setNeedsDisplay();
  EXPECT_TRUE(presenter.tick());
  EXPECT_EQ(draws, 2);
  const auto rgba = presenter.readPixels();
  ASSERT_FALSE(rgba.empty());
  EXPECT_EQ(rgba[1], 255);
}

// Without a display that opens, a root asked for a window is an offscreen one.
TEST(WindowFallback, NoDisplayOrOneThatDoesNotOpenGivesAnOffscreenRoot) {
  const char* saved = std::getenv("DISPLAY");
  const std::string before = saved ? saved : "";
  for (const char* display : {static_cast<const char*>(nullptr), "", ":65000"}) {
    SCOPED_TRACE(display ? display : "(unset)");
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    EXPECT_FALSE(PixelFormat::forWindows());
    auto root = Context::createRoot(Context::Surface::kWindowWhereDisplayed);
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->format()->showsWindows());
    Presenter presenter(root, 4, 4, [] {
      glClearColor(1, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    });
    EXPECT_EQ(presenter.windowId(), 0u);
    EXPECT_TRUE(presenter.tick());
    EXPECT_EQ(presenter.readPixels()[0], 255);
  }
  if (saved)
    setenv("DISPLAY", before.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace zeph::gl
