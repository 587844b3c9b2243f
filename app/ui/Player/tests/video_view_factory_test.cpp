// The video view offscreen (widget tests): the plain view, and what both views tell their
// delegate.
#include <gtest/gtest.h>

#include <QWheelEvent>
#include <QWidget>
#include <vector>

#include "AVPlayerViewDelegate.h"
#include "VideoViewFactory.h"
#include "qt_application.h"

namespace zeph::ui {
namespace {

// Keeps the calls in the order they came, so a test can compare whole sequences and also see that
// nothing was told.
struct Recorder : AVPlayerViewDelegate {
  std::vector<QSizeF> sizes;
  std::vector<double> swipes;
  void sizeChanged(double w, double h) override { sizes.emplace_back(w, h); }
  void horizontalSwiped(double delta) override { swipes.push_back(delta); }
};

TEST(VideoViewFactory, OffscreenTheViewIsPlainAndATestsFactoryReplacesIt) {
  test::qtApplication();
  QWidget parent;
  VideoView* view = makeVideoView(&parent);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->widget()->objectName(), "playerView");
  EXPECT_EQ(view->widget()->parentWidget(), &parent);
  EXPECT_FALSE(view->showsVideo());
  int made = 0;
  // The factory holds a reference to the local count, so it has to be taken out again before this
  // test returns.
  setVideoViewFactory([&](QWidget* p) {
    ++made;
    return makePlainVideoView(p);
  });
  makeVideoView(&parent);
  EXPECT_EQ(made, 1);
  // An empty factory brings back the built-in choice: the next view leaves the count at 1.
  setVideoViewFactory({});
  makeVideoView(&parent);
  EXPECT_EQ(made, 1);
}

TEST(VideoViewFactory, FrameChangesAndHorizontalSwipesReachTheDelegate) {
  test::qtApplication();
  QWidget parent;
  parent.resize(800, 600);
  VideoView* view = makeVideoView(&parent);
  // Qt holds back resize events for a hidden widget, so the parent is shown before the sizes are
  // checked.
  parent.show();
  Recorder recorder;
  view->setDelegate(&recorder);
  view->widget()->resize(640, 360);
  view->widget()->resize(320, 180);
  EXPECT_EQ(recorder.sizes, (std::vector<QSizeF>{{640, 360}, {320, 180}}));

  struct Case {
    Qt::ScrollPhase phase;
    QPoint pixels, angle;
    std::vector<double> told;
  };
  // Only the begin phase tells the delegate, and a pixel delta is taken before an angle delta:
  // {-7, 3} gives -7, while an angle of -120 counts when there are no pixels.
  const Case cases[] = {
      {Qt::ScrollBegin, {12, 0}, {}, {12}},     {Qt::ScrollBegin, {-7, 3}, {}, {-7}},
      {Qt::ScrollBegin, {}, {-120, 0}, {-120}},  // a wheel without pixel deltas
      {Qt::ScrollBegin, {0, 9}, {}, {}},         // vertical only
      {Qt::ScrollUpdate, {12, 0}, {}, {}},      {Qt::ScrollEnd, {12, 0}, {}, {}},
      {Qt::NoScrollPhase, {}, {120, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.phase));
    recorder.swipes.clear();
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), c.pixels, c.angle, Qt::NoButton, Qt::NoModifier,
                      c.phase, false);
    QCoreApplication::sendEvent(view->widget(), &event);
    EXPECT_EQ(recorder.swipes, c.told);
    EXPECT_FALSE(event.isAccepted());  // passed on
  }
  // The recorder is declared after the parent and so dies before it and its child view, which must
  // not keep the pointer. The third resize then leaves the count at 2.
  view->cleanup();  // lets go of the delegate
  view->widget()->resize(160, 90);
  EXPECT_EQ(recorder.sizes.size(), 2u);
}

}  // namespace
}  // namespace zeph::ui
