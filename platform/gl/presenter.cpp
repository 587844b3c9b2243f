/*
 * Renders frames into a texture-backed frame buffer and shows them in an X window or keeps them
 * for reading back. A tick takes the pending redraw request, draws under the root's lock and then
 * copies to the window or flushes; readPixels() can do the drawing itself for an offscreen
 * presenter that draws when read. Ticks come from the timer thread or a direct caller.
 */
#include "platform/gl/presenter.h"

#include <errno.h>

#include <cstring>

#include "platform/gl/gl.h"
#include "platform/gl/window_surface.h"
#include "platform/sync/clock.h"

namespace zeph::gl {

Presenter::Presenter(std::shared_ptr<Context> root, int width, int height, Draw draw,
                     bool draw_when_read)
    : root_(std::move(root)),
      width_(width),
      height_(height),
      draw_(std::move(draw)),
      draw_when_read_(draw_when_read) {
  if (root_ && root_->format() && root_->format()->showsWindows()) {
    window_ = WindowSurface::create(*root_, width_, height_, program_invocation_short_name);
    if (window_) window_id_.store(window_->id());
  }
}

Presenter::~Presenter() {
  // The timer thread uses the window and the frame buffer, so it has to end before they are freed.
  stop();
  if (!root_) return;
  ScopedCurrent current(*root_);
  window_.reset();
  if (!framebuffer_ || !current.current()) return;
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteTextures(1, &texture_);
}

void Presenter::start(uint32_t interval_us) {
  thread_.start([this, interval_us](sync::StopFlag& stop) {
    auto next = sync::Clock::current().now();
    while (!stop.stopRequested()) {
      tick();
      // Steps from the previous target time, so drawing time does not add up as drift: with an
      // interval of 16000 and a tick that took 5000, the sleep is 11000.
      next += std::chrono::microseconds(interval_us);
      if (stop.sleepUntil(sync::Deadline::after(next - sync::Clock::current().now()))) break;
    }
  });
}

void Presenter::stop() { thread_.stop(); }

bool Presenter::bindTarget() {
  if (!framebuffer_) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // BGRA order, in which Mesa's software renderer copies and scales into it fastest.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &framebuffer_);
      glDeleteTextures(1, &texture_);
      // Zero makes the next call build the target afresh.
      framebuffer_ = texture_ = 0;
      return false;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width_, height_);
  return true;
}

bool Presenter::tick() {
  if (!root_) return false;
  const bool reshow = window_ && window_->handleEvents();
  // Offscreen, a presenter that draws when read leaves the request to readPixels.
  if (draw_when_read_ && !window_) {
    ++ticks_;
    return true;
  }
  // Cleared before drawing, so a request that arrives during draw_() survives for the next tick.
  const bool redraw = needs_display_.exchange(false);
  if (redraw || reshow || (window_ && window_->closed())) {
    ScopedCurrent current(*root_);
    if (!current.current() || !bindTarget()) {
      if (redraw) needs_display_.store(true);
      return false;
    }
    if (redraw) {
      if (draw_) draw_();
      ++draws_;
    }
    if (window_ && window_->closed()) {
      window_.reset();  // frames go on offscreen
      window_id_.store(0);
    }
    if (window_) {
      // Without a redraw this shows the last frame again, which the frame buffer still holds.
      window_->show(*root_, framebuffer_, width_, height_);
    } else {
      // Hands the frame on; readPixels in this context sees it without waiting here.
      glFlush();
    }
  }
  ++ticks_;
  return true;
}

std::vector<uint8_t> Presenter::readPixels() {
  std::vector<uint8_t> rows;
  if (!root_) return rows;
  ScopedCurrent current(*root_);
  if (!current.current() || !bindTarget()) return rows;
  if (draw_when_read_ && !window_ && needs_display_.exchange(false)) {
    if (draw_) draw_();
    ++draws_;
    // The draw function may have left another frame buffer bound, and glReadPixels reads the bound
    // one.
    if (!bindTarget()) return rows;
  }
  const size_t stride = size_t(width_) * 4;
  std::vector<uint8_t> bottom_up(stride * size_t(height_));
  // Removes row padding whatever the draw function set: at width 3 a row is 12 bytes, which an
  // alignment of 8 would stretch to 16.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  rows.resize(bottom_up.size());
  // OpenGL returns the bottom row first, so rows are reversed: at height 3, row 0 comes from row
  // 2.
  for (int y = 0; y < height_; ++y)
    std::memcpy(&rows[size_t(y) * stride], &bottom_up[size_t(height_ - 1 - y) * stride], stride);
  return rows;
}

}  // namespace zeph::gl
