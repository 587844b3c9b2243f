/*
 * Picks the widget a player shows video in: an installed factory wins, then the platform's name
 * decides. The choice is made anew at each call, so views already made keep their kind. The black
 * widget passes resizes and swipes to a delegate it does not own, until cleanup() drops it.
 */
#include "VideoViewFactory.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWidget>

#include "AVPlayerView.h"
#include "AVPlayerViewDelegate.h"

namespace zeph::ui {

namespace {

// Built on first use, so a call during static initialisation finds it ready; it starts empty.
VideoViewFactory& factory() {
  static VideoViewFactory f;
  return f;
}

class PlainVideoView : public QWidget, public VideoView {
 public:
  explicit PlainVideoView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playerView"));
    // Without this Qt would not fill a child widget with its palette's Window colour.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
  }
  QWidget* widget() override { return this; }
  void setDelegate(AVPlayerViewDelegate* delegate) override { delegate_ = delegate; }
  void cleanup() override { delegate_ = nullptr; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (delegate_) delegate_->sizeChanged(width(), height());
  }
  void wheelEvent(QWheelEvent* event) override { tellSwipe(delegate_, event); }

 private:
  AVPlayerViewDelegate* delegate_ = nullptr;
};

}  // namespace

void setVideoViewFactory(VideoViewFactory f) { factory() = std::move(f); }

VideoView* makeVideoView(QWidget* parent) {
  if (factory()) return factory()(parent);
  // OpenGL widgets need a platform that composes them: xcb does (with EGL, as the application
  // sets Qt up), the offscreen platform does not.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) return new AVPlayerView(parent);
  return makePlainVideoView(parent);
}

VideoView* makePlainVideoView(QWidget* parent) { return new PlainVideoView(parent); }

void tellSwipe(AVPlayerViewDelegate* delegate, QWheelEvent* event) {
  // A wheel without pixel data, say pixelDelta (0, 0) and angleDelta (120, 0), yields 120, in
  // eighths of a degree.
  const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() : event->pixelDelta();
  // Later events of the gesture have other phases, so one swipe is told once.
  if (delegate && event->phase() == Qt::ScrollBegin && delta.x() != 0)
    delegate->horizontalSwiped(delta.x());
  event->ignore();
}

}  // namespace zeph::ui
