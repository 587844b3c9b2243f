// The player's video view: a Qt OpenGL widget hosting the stream engine's video layer. Its
// OpenGL set-up makes the engine's root context on Qt's EGL display and configuration, sharing
// Qt's global share context, and sets the layer up there; each picture the engine publishes
// asks for one update, and the paint draws the engine's frame buffer into the widget's target
// with no copy through the processor. Paints with nothing new draw nothing: the widget keeps its
// last picture.
#pragma once

#include <QOpenGLWidget>
#include <memory>

#include "VideoViewFactory.h"

class VideoLayer;

namespace zeph::gl {
class Context;
}

namespace zeph::ui {

class AVPlayerView : public QOpenGLWidget, public VideoView {
 public:
  explicit AVPlayerView(QWidget* parent = nullptr);
  ~AVPlayerView() override;

  QWidget* widget() override { return this; }
  void setDelegate(AVPlayerViewDelegate* delegate) override { delegate_ = delegate; }
  // Stops observing and tears the layer down (also when Qt's context goes).
  void cleanup() override;
  bool showsVideo() const override { return layer_ != nullptr; }
  uint64_t publishedPictures() const override;
  uint64_t paints() const override;
  VideoLayer* videoLayer() { return layer_.get(); }

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  AVPlayerViewDelegate* delegate_ = nullptr;
  std::shared_ptr<zeph::gl::Context> root_;
  std::unique_ptr<VideoLayer> layer_;
  bool cleanedUp_ = false;
  bool forcePaint_ = true;  // a new size or exposure: the next paint draws
  QMetaObject::Connection contextGoing_;
};

}  // namespace zeph::ui
