/*
 * Drives the OpenGL bridge through its slot functions and a VideoLayer, and checks result codes,
 * pixels read back and behaviour on two threads. The tests share one singleton, so the fixture
 * tears it down after each of them. Pixel tests follow the path of a real picture: clear the frame
 * buffer in slot 0, tick the presenter, which draws through slot 2, then read its target. Boxes
 * given to OpenGL count rows from the bottom, while the pixels read back start with the top row.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "native/stream/src/OpenGLManager/OpenGLManager.h"
#include "native/stream/src/OpenGLManager/VideoLayer.h"
#include "platform/foundation/resources.h"
#include "platform/gl/gl.h"
#include "platform/log/log.h"
#include "tools/testsupport/zeph_test.h"

namespace {

using namespace opengl_manager_result;

// Leaves the bridge as a fresh process has it.
struct BridgeTest : ::testing::Test {
  void TearDown() override { OpenGLManager::sharedinstance().destroyAll(); }
};

// Draws one colour into the shared frame buffer as the renderer does, in slot 0; with a scissor
// box when given.
void drawIntoFrameBuffer(float r, float g, float b, const int* box = nullptr) {
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(OpenGLManagerLockNSetCurrentContext(0), kSlotExisted);
  ASSERT_EQ(OpenGLManagerSetDrawable(), kOk);
  glViewport(0, 0, 1280, 720);
  if (box) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
  }
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The scissor test is context state: left on, it would clip the next full clear in slot 0 to the
  // old box.
  glDisable(GL_SCISSOR_TEST);
  EXPECT_EQ(OpenGLManagerDrawView(0), kOk);
  EXPECT_EQ(OpenGLManagerUnlock(0), kOk);
}

// With no root registered each call must answer with a code instead of crashing. The two calls
// that make a slot current report the missing root, while the others report that the slot has no
// context.
TEST_F(BridgeTest, EverySlotOperationIsRefusedBeforeTheLayerIsSetUp) {
  // Slots run from 0 to 2. The range is judged before the root, so 3 gives kBadSlot although the
  // root is missing too.
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(3), kBadSlot);
  EXPECT_EQ(OpenGLManagerSetCurrentContext(3), kBadSlot);
  for (int slot = 0; slot <= 2; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_FALSE(OpenGLManagerContextExist(slot));
    EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(slot), kNoRoot);
    EXPECT_EQ(OpenGLManagerSetCurrentContext(slot), kNoRoot);
    EXPECT_EQ(OpenGLManagerLock(slot), kContextFailed);
    EXPECT_EQ(OpenGLManagerUnlock(slot), kContextFailed);
    EXPECT_EQ(OpenGLManagerDrawView(slot), kContextFailed);
    EXPECT_EQ(OpenGLManagerDestroyContext(slot), kContextFailed);
  }
  EXPECT_EQ(OpenGLManagerSetDrawable(), kContextFailed);
  EXPECT_EQ(OpenGLManager::sharedinstance().drawFbo(), kContextFailed);
  EXPECT_EQ(OpenGLManager::sharedinstance().setView(nullptr), kBadSlot);
}

// Registers a root without a layer, which separates three needs: a slot needs the root,
// SetDrawable also needs the frame buffer, and DrawView needs a layer.
TEST_F(BridgeTest, DrawingWithoutALayerIsRefusedAndTheFrameBufferIsMadeOnce) {
  auto root = zeph::gl::Context::createRoot();
  ASSERT_TRUE(root);
  OpenGLManager& manager = OpenGLManager::sharedinstance();
  manager.setRootContext(root, root->format());
  EXPECT_TRUE(OpenGLManagerContextExist(2));
  EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(0), kSlotExisted);
  EXPECT_EQ(OpenGLManagerDrawView(0), kNoLayer);
  EXPECT_EQ(OpenGLManagerSetDrawable(), kNoRoot);  // no frame buffer yet
  EXPECT_EQ(manager.createFbo(), kOk);
  // A second creation is refused, and the frame buffer made by the first stays usable, as the next
  // check shows.
  EXPECT_EQ(manager.createFbo(), kNoRoot);
  EXPECT_EQ(OpenGLManagerSetDrawable(), kOk);
  EXPECT_EQ(OpenGLManagerUnlock(0), kOk);
  EXPECT_EQ(OpenGLManagerDestroyContext(0), kOk);
  EXPECT_FALSE(OpenGLManagerContextExist(0));
}

TEST_F(BridgeTest, LayerShowsTheFrameBufferUprightAndNearBlackBeforeAnyPicture) {
  VideoLayer layer(zeph::gl::Context::createRoot(), 64, 36);
  ASSERT_EQ(layer.setupGL(), kOk);
  ASSERT_TRUE(layer.presenter().tick());
  auto rgba = layer.presenter().readPixels();
  ASSERT_EQ(rgba.size(), 64u * 36 * 4);
  // 0.01 of 255 is 2.55, so a channel reads about 3; the tolerance of 1 allows for rounding. Only
  // the first pixel is looked at.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgba[size_t(c)], 3, 1);  // cleared to 0.01

  drawIntoFrameBuffer(0, 0, 0);
  // The box is a quarter of the 1280 by 720 frame buffer. On the 64 by 36 layer it covers columns
  // 0 to 31 and rows 0 to 17, so (5, 5) lies inside it and the other three points outside. A
  // picture shown upside down would put red at (5, 30).
  const int top_left[] = {0, 360, 640, 360};  // rows counted from the bottom
  drawIntoFrameBuffer(1, 0, 0, top_left);
  ASSERT_TRUE(layer.presenter().tick());
  rgba = layer.presenter().readPixels();
  // Four bytes a pixel, rows from the top: (5, 30) starts at byte (30 * 64 + 5) * 4 = 7700.
  auto at = [&](int x, int y) { return &rgba[(size_t(y) * 64 + size_t(x)) * 4]; };
  EXPECT_EQ(at(5, 5)[0], 255);  // top left red
  EXPECT_EQ(at(60, 5)[0], 0);   // top right black
  EXPECT_EQ(at(5, 30)[0], 0);   // bottom left black
  EXPECT_EQ(at(60, 30)[2], 0);  // the blue clear is drawn over entirely
  layer.cleanupGL();
  EXPECT_FALSE(OpenGLManagerContextExist(2));
}

// A layer of the frame buffer's own size shows it pixel for pixel: corners and edges where
// they were drawn, no row or column shifted, nothing of the blue clear left.
TEST_F(BridgeTest, LayerOfTheFrameBuffersSizeShowsItPixelForPixel) {
  VideoLayer layer(zeph::gl::Context::createRoot(), 1280, 720);
  ASSERT_EQ(layer.setupGL(), kOk);
  drawIntoFrameBuffer(0.2f, 0.4f, 0.6f);
  // Row 719 from the bottom is the top row, so this single pixel is read back at (0, 0).
  const int top_left[] = {0, 719, 1, 1};  // rows counted from the bottom
  const int bottom_right[] = {1279, 0, 1, 1};
  const int column[] = {640, 0, 1, 720};
  drawIntoFrameBuffer(1, 0, 0, top_left);
  drawIntoFrameBuffer(0, 1, 0, bottom_right);
  drawIntoFrameBuffer(1, 1, 1, column);
  ASSERT_TRUE(layer.presenter().tick());
  const auto rgba = layer.presenter().readPixels();
  ASSERT_EQ(rgba.size(), 1280u * 720 * 4);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = &rgba[(size_t(y) * 1280 + size_t(x)) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The background is the clear colour times 255: 0.2, 0.4 and 0.6 give 51, 102 and 153.
  const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, white{255, 255, 255},
      background{51, 102, 153};
  struct Case {
    int x, y;
    std::array<int, 3> colour;
  };
  // Each marked pixel is checked together with neighbours that must keep the background, so a
  // shift by one pixel or a blur from filtering fails. The last two are the corners nothing was
  // drawn into.
  const Case cases[] = {{0, 0, red},
                        {1, 0, background},
                        {0, 1, background},
                        {1279, 719, green},
                        {1278, 719, background},
                        {1279, 718, background},
                        {640, 0, white},
                        {640, 719, white},
                        {639, 360, background},
                        {641, 360, background},
                        {1279, 0, background},
                        {0, 719, background}};
  for (const Case& c : cases) EXPECT_EQ(rgb(c.x, c.y), c.colour) << c.x << "," << c.y;
  layer.cleanupGL();
}

// The renderer thread raises a flag only while it holds slot 0, and the presenter's callback looks
// at the flag before and after drawing. Seeing it raised means that both sides were drawing at
// once.
TEST_F(BridgeTest, RendererAndPresenterOnTwoThreadsNeverDrawAtOnce) {
  auto root = zeph::gl::Context::createRoot();
  VideoLayer layer(root, 32, 18);
  ASSERT_EQ(layer.setupGL(), kOk);
  ASSERT_EQ(OpenGLManagerSetCurrentContext(0), kSlotCreated);
  // A context can be current on one thread at a time, so this thread lets go before the renderer
  // takes slot 0.
  zeph::gl::Context::releaseCurrent();
  std::atomic<bool> renderer_drawing{false};
  std::atomic<int> overlaps{0};
  // A presenter of the test's own wraps drawInContext with the checks; the layer's built-in one is
  // never started here.
  zeph::gl::Presenter presenter(root, 32, 18, [&] {
    if (renderer_drawing) ++overlaps;
    layer.drawInContext();
    if (renderer_drawing) ++overlaps;
  });
  presenter.start(500);
  std::thread renderer([&] {
    for (int i = 0; i < 200; ++i) {
      if (OpenGLManagerLockNSetCurrentContext(0) != kSlotExisted) {
        // A refused lock is counted as an overlap too, so that it fails the test at the end.
        ++overlaps;
        continue;
      }
      renderer_drawing = true;
      OpenGLManagerSetDrawable();
      glClearColor(float(i % 2), 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      OpenGLManagerDrawView(0);
      // Lowered before the unlock; otherwise the presenter could get in and see a flag that no
      // longer means drawing.
      renderer_drawing = false;
      OpenGLManagerUnlock(0);
    }
  });
  renderer.join();
  // Two more ticks after the renderer has ended show that the presenter is still running and not
  // stuck on a lock.
  const uint64_t ticks = presenter.ticks();
  while (presenter.ticks() < ticks + 2) std::this_thread::yield();
  // Stopped before the layer is cleaned up, since the callback uses the layer and the local
  // counters.
  presenter.stop();
  EXPECT_EQ(overlaps, 0);
  layer.cleanupGL();
}

TEST_F(BridgeTest, FrameBufferProgramThatCannotBeBuiltFailsTheBridgeNotTheProcess) {
  struct Case {
    const char* name;
    const char* vsh;  // null: missing
    const char* fsh;
    const char* log;
  };
  // Each case breaks a later stage than the one before: loading the source, compiling it, then
  // finding the matrix uniform in a program that builds.
  const Case cases[] = {
      {"missing vertex shader", nullptr, "void main(){}", "Failed to load vertex shader Fbo"},
      {"fragment shader that does not compile", "#version 120\nvoid main(){gl_Position=vec4(0);}",
       "#version 120\nvoid main(){ gl_FragColor = nonsense; }", "buildShader error"},
      {"no matrix uniform",
       "#version 120\nattribute vec4 inPosition;\nvoid main(){gl_Position=inPosition;}",
       "#version 120\nuniform sampler2D texture;\nvoid main(){gl_FragColor=texture2D(texture, "
       "vec2(0));}",
       "No modelViewProjectionMatrix in shader"},
  };
  const auto folder = zeph::test::cache_dir() / "bad-fbo-shaders";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that no Fbo.vsh of another case or run stands in for the missing
    // one.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (c.vsh) std::ofstream(folder / "Fbo.vsh") << c.vsh;
    std::ofstream(folder / "Fbo.fsh") << c.fsh;
    zeph::foundation::Bundle::setMainFolder(folder);
    zeph::log::CaptureSink capture;
    VideoLayer layer(zeph::gl::Context::createRoot(), 16, 9);
    EXPECT_EQ(layer.setupGL(), kContextFailed);
    // Only the frame buffer failed: slot 0 can still be locked and unlocked, while SetDrawable has
    // nothing to bind.
    EXPECT_EQ(OpenGLManagerLockNSetCurrentContext(0), kSlotExisted);
    EXPECT_EQ(OpenGLManagerSetDrawable(), kNoRoot);
    EXPECT_EQ(OpenGLManagerUnlock(0), kOk);
    EXPECT_TRUE(layer.presenter().tick());  // draws nothing but keeps ticking
    EXPECT_TRUE(capture.contains(c.log));
    layer.cleanupGL();
    // Keeps later tests from loading their shaders out of the folder of broken ones.
    zeph::foundation::Bundle::setMainFolder({});
  }
}

}  // namespace
