// The player's video view and where it comes from: the OpenGL view the stream engine draws into
// where Qt draws with OpenGL on a display (xcb), else a plain black widget that reports its size
// and swipes the same way (the offscreen platform of widget tests cannot compose OpenGL widgets).
#pragma once

#include <cstdint>
#include <functional>

class QWidget;
class QWheelEvent;

namespace zeph::ui {

class AVPlayerViewDelegate;

class VideoView {
 public:
  virtual ~VideoView() = default;
  virtual QWidget* widget() = 0;
  // Told every size change and each horizontal swipe (scroll begin, horizontal delta not 0).
  virtual void setDelegate(AVPlayerViewDelegate* delegate) = 0;
  // Lets go of the video output; the widget stays until its parent goes.
  virtual void cleanup() = 0;
  // Whether pictures the engine draws reach this view.
  virtual bool showsVideo() const { return false; }
  // Pictures the engine published to the view, and paints that drew one.
  virtual uint64_t publishedPictures() const { return 0; }
  virtual uint64_t paints() const { return 0; }
};

// Makes a video view as a child of the parent, which owns its widget.
using VideoViewFactory = std::function<VideoView*(QWidget* parent)>;

// The factory the players use from now on (empty: the platform's choice, above).
void setVideoViewFactory(VideoViewFactory factory);
VideoView* makeVideoView(QWidget* parent);
// A black widget without video.
VideoView* makePlainVideoView(QWidget* parent);

// The delegate's part of a swipe, shared by the views: a scroll's beginning with a horizontal
// delta is told; the event goes on to the parent.
void tellSwipe(AVPlayerViewDelegate* delegate, QWheelEvent* event);

}  // namespace zeph::ui
