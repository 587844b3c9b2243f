// The layer that shows the shared frame buffer: it hands its root context to the bridge. With a
// presenter of its own it draws the frame buffer onto the presenter's target on every display
// refresh after a change (in a window; offscreen, when the target is read). Hosted, a view of a
// toolkit shows it: a new picture asks the host for one paint, and the host's paint draws the
// frame buffer into the target the host has bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gl/gl_context.h"
#include "platform/gl/presenter.h"

class VideoLayer {
 public:
  // The root is handed in from outside, as a player view does.
  explicit VideoLayer(std::shared_ptr<zeph::gl::Context> root, int width = 1280, int height = 720);
  // Hosted: no presenter. requestPaint asks the host for one paint; it is called on the thread
  // that publishes a picture (the renderer's), at most once until the host paints.
  struct Host {
    std::function<void()> requestPaint;
  };
  VideoLayer(std::shared_ptr<zeph::gl::Context> root, Host host);
  ~VideoLayer();
  VideoLayer(const VideoLayer&) = delete;
  VideoLayer& operator=(const VideoLayer&) = delete;

  // Registers the root, slot 2, the layer and the frame buffer with the bridge; the answer of
  // the frame buffer's creation (0 when it can be drawn).
  int setupGL();
  // Hosted: called with the host's context current, whose objects of the layer it frees first.
  void cleanupGL();
  // One display refresh (root locked and current, the target bound).
  void drawInContext();
  // Hosted: the host's paint, its context current and its target bound (viewport set). Draws
  // the frame buffer when a picture came since the last paint or when forced (a new size or
  // an exposed target); answers whether it drew.
  bool paintInHostContext(bool force);
  // The frame buffer changed: the next display refresh (or the host's next paint) draws it.
  void setNeedsDisplay();
  bool hosted() const { return !presenter_; }
  // Not hosted only.
  zeph::gl::Presenter& presenter() { return *presenter_; }
  // Hosted: pictures published into the frame buffer, and paints that drew one.
  uint64_t published() const { return published_.load(); }
  uint64_t paints() const { return paints_.load(); }

 private:
  void measureFpsWithTimeInterval(double t);

  std::shared_ptr<zeph::gl::Context> root_;
  std::unique_ptr<zeph::gl::Presenter> presenter_;
  Host host_;
  std::atomic<bool> paintRequested_{false};
  std::atomic<bool> pictureNew_{false};
  std::atomic<uint64_t> published_{0};
  std::atomic<uint64_t> paints_{0};
  uint32_t callNum_ = 0;
  double measureStartTime_ = 0;
  double measureEndTime_ = 0;
};
