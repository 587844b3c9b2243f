#include "AVPlayerView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QResizeEvent>
#include <QWheelEvent>

#include "AVPlayerViewDelegate.h"
#include "native/stream/src/OpenGLManager/VideoLayer.h"
#include "platform/gl/gl_context.h"
#include "platform/log/log.h"

namespace zeph::ui {

namespace {
constexpr const char* kTag = "AVPlayerView";
}  // namespace

AVPlayerView::AVPlayerView(QWidget* parent) : QOpenGLWidget(parent) {
  // The target keeps its picture between paints: a paint with nothing new draws nothing.
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
}

AVPlayerView::~AVPlayerView() { cleanup(); }

void AVPlayerView::initializeGL() {
  forcePaint_ = true;
  if (cleanedUp_ || layer_) return;
  contextGoing_ =
      connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { cleanup(); });
  QOpenGLContext* share = QOpenGLContext::globalShareContext();
  auto* egl = share ? share->nativeInterface<QNativeInterface::QEGLContext>() : nullptr;
  if (!egl) {
    log::write(log::Level::Error, kTag,
               "no EGL share context (Qt needs xcb_egl and shared contexts): no pictures");
    return;
  }
  root_ = gl::Context::createSharing(gl::PixelFormat::foreign(egl->display(), egl->config()),
                                     egl->nativeContext());
  if (!root_) {
    log::write(log::Level::Error, kTag, "no context sharing Qt's: no pictures");
    return;
  }
  // Called on the renderer's thread, once until the next paint; the update is queued here.
  VideoLayer::Host host{[this] { QMetaObject::invokeMethod(this, [this] { update(); }); }};
  layer_ = std::make_unique<VideoLayer>(root_, std::move(host));
  const int r = layer_->setupGL();
  if (r != 0) log::writef(log::Level::Error, kTag, "video layer set-up failed (%d)", r);
  // The set-up made the root current here for a while; Qt's context is current again.
  makeCurrent();
}

void AVPlayerView::resizeGL(int, int) { forcePaint_ = true; }

void AVPlayerView::paintGL() {
  const bool force = std::exchange(forcePaint_, false);
  if (layer_ && layer_->paintInHostContext(force)) return;
  if (force) {
    // A new target before any picture: black.
    QOpenGLFunctions* f = context()->functions();
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
  }
}

void AVPlayerView::cleanup() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  delegate_ = nullptr;
  disconnect(contextGoing_);
  if (!layer_) return;
  // With Qt's context current, whose objects of the layer go first.
  makeCurrent();
  layer_->cleanupGL();
  layer_.reset();
  root_.reset();
  makeCurrent();
  doneCurrent();
}

uint64_t AVPlayerView::publishedPictures() const { return layer_ ? layer_->published() : 0; }

uint64_t AVPlayerView::paints() const { return layer_ ? layer_->paints() : 0; }

void AVPlayerView::resizeEvent(QResizeEvent* event) {
  QOpenGLWidget::resizeEvent(event);
  if (delegate_) delegate_->sizeChanged(width(), height());
}

void AVPlayerView::showEvent(QShowEvent* event) {
  forcePaint_ = true;
  QOpenGLWidget::showEvent(event);
}

void AVPlayerView::wheelEvent(QWheelEvent* event) { tellSwipe(delegate_, event); }

}  // namespace zeph::ui
