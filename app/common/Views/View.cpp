/*
 * Holds a view's frame size under one lock and the interface's two handlers under another. Redraw
 * requests are posted to the main executor and look up their handler only when they run, so a
 * handler replaced meanwhile is the one called. Removal instead calls its handler at once, on the
 * caller's thread.
 */
#include "app/common/Views/View.h"

#include "platform/foundation/executor.h"

namespace zeph::app {

View::View() = default;

View::~View() {
  // Requests still queued for the main executor find no handler.
  std::lock_guard lock(handlers_->mutex);
  handlers_->needsDisplay = nullptr;
  handlers_->removeFromSuperview = nullptr;
}

canvas::Size View::frameSize() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

void View::setFrameSize(canvas::Size size) {
  std::lock_guard lock(mutex_);
  frame_ = size;
}

canvas::Rect View::bounds() const {
  const canvas::Size size = frameSize();
  return {0, 0, size.width, size.height};
}

void View::setNeedsDisplayHandler(std::function<void(const canvas::Rect&)> handler) {
  std::lock_guard lock(handlers_->mutex);
  handlers_->needsDisplay = std::move(handler);
}

void View::setNeedsDisplay() { setNeedsDisplayInRect(bounds()); }

void View::setNeedsDisplayInRect(const canvas::Rect& rect) {
  // Captures the shared handlers, not the view, which may be gone when the request runs.
  foundation::mainExecutor().post([handlers = handlers_, rect] {
    std::function<void(const canvas::Rect&)> handler;
    {
      std::lock_guard lock(handlers->mutex);
      handler = handlers->needsDisplay;
    }
    // Called on a copy after unlocking, so a handler may itself replace the handler without
    // deadlock.
    if (handler) handler(rect);
  });
}

void View::setRemoveFromSuperviewHandler(std::function<void()> handler) {
  std::lock_guard lock(handlers_->mutex);
  handlers_->removeFromSuperview = std::move(handler);
}

void View::removeFromSuperview() {
  std::function<void()> handler;
  {
    std::lock_guard lock(handlers_->mutex);
    handler = handlers_->removeFromSuperview;
  }
  if (handler) handler();
}

void View::drawRect(const canvas::Rect&, canvas::Canvas&) {}

}  // namespace zeph::app
