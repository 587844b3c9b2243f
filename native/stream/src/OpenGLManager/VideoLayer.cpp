/*
 * Puts the bridge's shared frame buffer on a target through slot 2 of the OpenGLManager singleton.
 * setupGL comes first and registers root and layer; after that setNeedsDisplay marks a change, and
 * either the presenter's callback or the host's paint draws it. Atomic flags carry a change from
 * the publishing thread to the host's paint, while the frame rate counters are plain fields
 * touched only on the drawing side.
 */
#include "native/stream/src/OpenGLManager/VideoLayer.h"

#include "native/stream/src/OpenGLManager/OpenGLManager.h"
#include "platform/log/log.h"
#include "platform/sync/clock.h"

VideoLayer::VideoLayer(std::shared_ptr<zeph::gl::Context> root, int width, int height)
    : root_(root),
      presenter_(std::make_unique<zeph::gl::Presenter>(
          std::move(root), width, height, [this] { drawInContext(); }, true)) {}

VideoLayer::VideoLayer(std::shared_ptr<zeph::gl::Context> root, Host host)
    : root_(std::move(root)), host_(std::move(host)) {}

VideoLayer::~VideoLayer() {
  // Stopped before the rest goes, because the presenter's callback draws through this object.
  if (presenter_) presenter_->stop();
  OpenGLManager::sharedinstance().forgetView(this);
}

int VideoLayer::setupGL() {
  if (!root_) return opengl_manager_result::kNoRoot;
  OpenGLManager& manager = OpenGLManager::sharedinstance();
  // Under the root's lock, so that it is no longer current here afterwards.
  root_->lock();
  // The root goes in first: the bridge refuses slot 2 with kNoRoot until it has one.
  manager.setRootContext(root_, root_->format());
  manager.setCurrentContext(2);
  manager.setView(this);
  const int r = manager.createFbo();
  root_->unlock();
  return r;
}

void VideoLayer::cleanupGL() {
  OpenGLManager& manager = OpenGLManager::sharedinstance();
  if (presenter_)
    presenter_->stop();
  else
    manager.releaseHostContext();
  manager.destroyAll();
}

void VideoLayer::setNeedsDisplay() {
  if (presenter_) {
    presenter_->setNeedsDisplay();
    return;
  }
  published_.fetch_add(1);
  // Set before the request, so that a host painting at once already finds the picture.
  pictureNew_.store(true);
  // One request until the host paints: pictures published meanwhile make one paint.
  if (!paintRequested_.exchange(true) && host_.requestPaint) host_.requestPaint();
}

bool VideoLayer::paintInHostContext(bool force) {
  // Cleared first: a picture published while this paint draws asks for the next one.
  paintRequested_.store(false);
  const bool fresh = pictureNew_.exchange(false);
  if (!fresh && !force) return false;
  if (OpenGLManager::sharedinstance().drawFboInHostContext() != opengl_manager_result::kOk)
    return false;
  paints_.fetch_add(1);
  const auto now = zeph::sync::Clock::current().now().time_since_epoch();
  measureFpsWithTimeInterval(std::chrono::duration<double>(now).count());
  return true;
}

void VideoLayer::drawInContext() {
  OpenGLManager& manager = OpenGLManager::sharedinstance();
  const int r = manager.lockNSetCurrentContext(2);
  // Drawing and unlocking follow only these two answers; the frame rate is measured either way.
  if (r == opengl_manager_result::kSlotCreated || r == opengl_manager_result::kSlotExisted) {
    manager.drawFbo();
    manager.unlock(2);
  }
  const auto now = zeph::sync::Clock::current().now().time_since_epoch();
  measureFpsWithTimeInterval(std::chrono::duration<double>(now).count());
}

void VideoLayer::measureFpsWithTimeInterval(double t) {
  if (callNum_ == 0) measureStartTime_ = t;
  // The comparison sees the count before the increment: calls 1 to 100 see 0 to 99, and call 101
  // logs and starts a new round.
  if (callNum_++ >= 100) {
    measureEndTime_ = t;
    zeph::log::writef(zeph::log::Level::Debug, "app", "fps=%f",
                      callNum_ / (measureEndTime_ - measureStartTime_));
    callNum_ = 0;
  }
}
