// What the video view tells the player: its size after each change and a horizontal swipe.
#pragma once

namespace zeph::ui {

class AVPlayerViewDelegate {
 public:
  virtual ~AVPlayerViewDelegate() = default;
  virtual void sizeChanged(double width, double height) = 0;
  virtual void horizontalSwiped(double deltaX) = 0;
};

}  // namespace zeph::ui
