#include "platform/gl/gl_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/gl/gl.h"
#include "platform/gl/presenter.h"

namespace zeph::gl {
namespace {

TEST(GlContext, SharedContextSeesTheRootsTexturesAndFrameBuffers) {
  auto root = Context::createRoot();
  ASSERT_TRUE(root);
  auto shared = Context::create(root->format(), root.get());
  ASSERT_TRUE(shared);
  GLuint texture = 0, framebuffer = 0;
  {
    ScopedCurrent current(*root);
    ASSERT_TRUE(current.current());
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glClearColor(1, 0.5f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
  }
  EXPECT_FALSE(root->isCurrent());  // the last unlock leaves it free for other threads
  ScopedCurrent current(*shared);
  ASSERT_TRUE(current.current());
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  uint8_t pixel[4] = {};
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 255);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_EQ(pixel[2], 0);
}

TEST(GlContext, ContextHeldCurrentByAnotherThreadCannotBeMadeCurrent) {
  auto root = Context::createRoot();
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->makeCurrent());  // current here, without the lock
  bool other = true;
  std::thread([&] { other = root->makeCurrent(); }).join();
  EXPECT_FALSE(other);
  Context::releaseCurrent();
  std::thread([&] {
    other = root->makeCurrent();
    Context::releaseCurrent();
  }).join();
  EXPECT_TRUE(other);
}

TEST(Presenter, DrawsOnTheFirstTickAndWhenAskedIntoATargetThatReadsBackTopRowFirst) {
  auto root = Context::createRoot();
  ASSERT_TRUE(root);
  int draws = 0;
  Presenter presenter(root, 8, 4, [&] {
    ++draws;
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);  // the top row red
    glScissor(0, 3, 8, 1);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  });
  ASSERT_TRUE(presenter.tick());
  EXPECT_EQ(draws, 1);
  const auto rgba = presenter.readPixels();
  ASSERT_EQ(rgba.size(), 8u * 4 * 4);
  EXPECT_EQ(rgba[0], 255);              // top-left red
  EXPECT_EQ(rgba[8 * 4 * 3 + 2], 255);  // bottom-left blue

  // Ticks with nothing new draw nothing; a request is drawn once, also from the timer thread.
  ASSERT_TRUE(presenter.tick());
  EXPECT_EQ(draws, 1);
  presenter.setNeedsDisplay();
  presenter.setNeedsDisplay();
  ASSERT_TRUE(presenter.tick());
  ASSERT_TRUE(presenter.tick());
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(presenter.ticks(), 4u);
  presenter.start(1000);
  while (presenter.ticks() < 6) std::this_thread::yield();
  presenter.setNeedsDisplay();
  while (presenter.draws() < 3) std::this_thread::yield();
  presenter.stop();
  EXPECT_EQ(draws, 3);
}

// Offscreen, a presenter that draws when read draws a requested frame once, when it is read;
// ticks draw nothing, and a read with nothing new reads the frame already drawn.
TEST(GlContext, PresenterThatDrawsWhenReadDrawsOnlyForAReadAfterARequest) {
  auto root = Context::createRoot();
  ASSERT_TRUE(root);
  int draws = 0;
  float red = 1;
  Presenter presenter(
      root, 8, 4,
      [&] {
        ++draws;
        glClearColor(red, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
      },
      true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(presenter.tick());
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(presenter.readPixels()[0], 255);
  EXPECT_EQ(draws, 1);
  red = 0;
  EXPECT_EQ(presenter.readPixels()[0], 255);  // nothing asked: the frame drawn before
  EXPECT_EQ(draws, 1);
  presenter.setNeedsDisplay();
  presenter.setNeedsDisplay();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(presenter.tick());
  EXPECT_EQ(draws, 1);
  const auto rgba = presenter.readPixels();
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[2], 255);
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(presenter.draws(), 2u);
  EXPECT_EQ(presenter.ticks(), 6u);
}

}  // namespace
}  // namespace zeph::gl
