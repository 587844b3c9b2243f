// The layer that shows the shared frame buffer: it hands its root context to the bridge, and on
// every display refresh of its presenter draws the frame buffer onto the presenter's target (in
// a window; offscreen, when the target is read).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gl/gl_context.h"
#include "platform/gl/presenter.h"

class VideoLayer {
 public:
  // The root is handed in from outside, as a player view does.
  explicit VideoLayer(std::shared_ptr<zeph::gl::Context> root, int width = 1280, int height = 720);
  ~VideoLayer();
  VideoLayer(const VideoLayer&) = delete;
  VideoLayer& operator=(const VideoLayer&) = delete;

  // Registers the root, slot 2, the layer and the frame buffer with the bridge; the answer of
  // the frame buffer's creation (0 when it can be drawn).
  int setupGL();
  void cleanupGL();
  // One display refresh (root locked and current, the target bound).
  void drawInContext();
  // The frame buffer changed: the next display refresh draws it.
  void setNeedsDisplay() { presenter_.setNeedsDisplay(); }
  zeph::gl::Presenter& presenter() { return presenter_; }

 private:
  void measureFpsWithTimeInterval(double t);

  std::shared_ptr<zeph::gl::Context> root_;
  zeph::gl::Presenter presenter_;
  uint32_t callNum_ = 0;
  double measureStartTime_ = 0;
  double measureEndTime_ = 0;
};
