// The model side of a view that the user interface shows: its frame size (set by the interface),
// whether it is hidden, and the requests to redraw it, which reach the interface's handler on
// the main executor. A window class of the interface wraps it and calls drawRect with a canvas
// over its own pixels.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/canvas/canvas.h"
#include "platform/foundation/observable.h"

namespace zeph::app {

class View {
 public:
  View();
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  canvas::Size frameSize() const;
  void setFrameSize(canvas::Size size);
  canvas::Rect bounds() const;

  // Observers are called on the thread that sets it.
  foundation::Observable<bool>& hidden() { return hidden_; }
  bool isHidden() const { return hidden_.get(); }
  void setHidden(bool hidden) { hidden_.set(hidden); }

  // The interface's handler, called on the main executor with the rectangle to redraw.
  void setNeedsDisplayHandler(std::function<void(const canvas::Rect&)> handler);
  // Marks the whole view (or the rectangle) as needing display; from any thread.
  void setNeedsDisplay();
  void setNeedsDisplayInRect(const canvas::Rect& rect);

  // The interface's handler that takes the view out of its parent.
  void setRemoveFromSuperviewHandler(std::function<void()> handler);
  void removeFromSuperview();

  // Draws the part of the view in dirty into the canvas (origin at the view's top-left corner).
  virtual void drawRect(const canvas::Rect& dirty, canvas::Canvas& canvas);

 private:
  struct Handlers {
    std::mutex mutex;
    std::function<void(const canvas::Rect&)> needsDisplay;
    std::function<void()> removeFromSuperview;
  };
  mutable std::mutex mutex_;
  canvas::Size frame_;
  foundation::Observable<bool> hidden_{false};
  std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
};

}  // namespace zeph::app
