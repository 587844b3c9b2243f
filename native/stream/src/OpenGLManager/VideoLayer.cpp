#include "native/stream/src/OpenGLManager/VideoLayer.h"

#include "native/stream/src/OpenGLManager/OpenGLManager.h"
#include "platform/log/log.h"
#include "platform/sync/clock.h"

VideoLayer::VideoLayer(std::shared_ptr<zeph::gl::Context> root, int width, int height)
    : root_(root),
      presenter_(
          std::move(root), width, height, [this] { drawInContext(); }, true) {}

VideoLayer::~VideoLayer() {
  presenter_.stop();
  OpenGLManager::sharedinstance().forgetView(this);
}

int VideoLayer::setupGL() {
  if (!root_) return opengl_manager_result::kNoRoot;
  OpenGLManager& manager = OpenGLManager::sharedinstance();
  // Under the root's lock, so that it is no longer current here afterwards.
  root_->lock();
  manager.setRootContext(root_, root_->format());
  manager.setCurrentContext(2);
  manager.setView(this);
  const int r = manager.createFbo();
  root_->unlock();
  return r;
}

void VideoLayer::cleanupGL() {
  presenter_.stop();
  OpenGLManager::sharedinstance().destroyAll();
}

void VideoLayer::drawInContext() {
  OpenGLManager& manager = OpenGLManager::sharedinstance();
  const int r = manager.lockNSetCurrentContext(2);
  if (r == opengl_manager_result::kSlotCreated || r == opengl_manager_result::kSlotExisted) {
    manager.drawFbo();
    manager.unlock(2);
  }
  const auto now = zeph::sync::Clock::current().now().time_since_epoch();
  measureFpsWithTimeInterval(std::chrono::duration<double>(now).count());
}

void VideoLayer::measureFpsWithTimeInterval(double t) {
  if (callNum_ == 0) measureStartTime_ = t;
  if (callNum_++ >= 100) {
    measureEndTime_ = t;
    zeph::log::writef(zeph::log::Level::Debug, "app", "fps=%f",
                      callNum_ / (measureEndTime_ - measureStartTime_));
    callNum_ = 0;
  }
}
