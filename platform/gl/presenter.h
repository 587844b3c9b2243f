// What stands for the window's video layer: on a display tick after setNeedsDisplay() (and on
// the first) it locks the root context, binds its target (a frame buffer of its own, read back
// with glReadPixels) and calls the draw function, which draws the frame to show. Ticks with
// nothing new draw nothing. Ticks come from a timer thread, or from tick(). When the root's
// format shows windows, the presenter opens a window of its size and copies each frame drawn
// into it, and the last one again when the window is exposed or resized. A presenter made to
// draw when read draws, while it has no window, only when readPixels asks for the frame: an
// offscreen target nobody reads needs no frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gl/gl_context.h"
#include "platform/sync/signal.h"

namespace zeph::gl {

class WindowSurface;

class Presenter {
 public:
  // Runs with the root locked and current and the target bound.
  using Draw = std::function<void()>;

  Presenter(std::shared_ptr<Context> root, int width, int height, Draw draw,
            bool draw_when_read = false);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Ticks every interval on a thread of the presenter's own until stop().
  void start(uint32_t interval_us);
  void stop();
  // Asks for a redraw on the next tick; any thread.
  void setNeedsDisplay() { needs_display_.store(true); }
  // One display refresh on the calling thread, drawing when asked to; false when the root
  // cannot be made current (the request then stays).
  bool tick();
  uint64_t ticks() const { return ticks_.load(); }
  uint64_t draws() const { return draws_.load(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // The target as RGBA bytes, top row first; empty when it cannot be read.
  std::vector<uint8_t> readPixels();
  // The X window the frames are shown in; 0 when offscreen (or the user closed it).
  unsigned long windowId() const { return window_id_.load(); }

 private:
  bool bindTarget();  // root current

  std::shared_ptr<Context> root_;
  const int width_;
  const int height_;
  Draw draw_;
  const bool draw_when_read_;
  uint32_t framebuffer_ = 0;  // made in the root context on first use
  uint32_t texture_ = 0;
  std::atomic<bool> needs_display_{true};
  std::atomic<uint64_t> ticks_{0};
  std::atomic<uint64_t> draws_{0};
  std::unique_ptr<WindowSurface> window_;  // used by the ticking thread, under the root's lock
  std::atomic<unsigned long> window_id_{0};
  sync::CooperativeThread thread_;
};

}  // namespace zeph::gl
