// The fade on a window: the live display over a still picture (ffmpeg's test pattern) in a
// window on the test clock. After a move the control area's pixels follow python3's fade
// sequence blended over the still (within 3 levels); hovering the area and the open popover
// hold the controls; in full screen the cursor is blanked 3 s after entering once the controls
// have faded, until the mouse moves.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <sstream>

#include "OsdControlPanel.h"
#include "OsdView.h"
#include "OsdViewController.h"
#include "OsdWidgets.h"
#include "osd_fixture.h"

namespace {

using namespace osdtest;
using zeph::ui::OsdControlPanel;

// The published opacity after each 0.1 s tick for a move 20 ms after the start, the panel's
// colour (30, 32, 34 at 230/255) over the still's pixel, and the blend of the two by opacity.
constexpr const char* kModel = R"py(
import math, sys
ticks = int(sys.argv[1]); still = [int(v) for v in sys.argv[2:5]]
def rnd(x):
    f = math.floor(x)
    return f + 1 if x - f >= 0.5 else f
internal, out = 0.0, []
for k in range(1, ticks + 1):
    t = k * 100
    inp = 1.0 if 20 < t < 20 + 1250 else 0.0
    internal = (inp * 0.1 + internal) / (0.1 * 10 + 1)
    a = rnd(internal / 0.1 * 20) / 20
    panel = [c * 230 / 255 + s * (1 - 230 / 255) for c, s in zip((30, 32, 34), still)]
    out.append(' '.join(str(round(s * (1 - a) + p * a)) for s, p in zip(still, panel)))
print('\n'.join(out))
)py";

class StillWindow : public QWidget {
 public:
  explicit StillWindow(QImage still) : still_(std::move(still)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(rect(), still_);
  }

 private:
  QImage still_;
};

class OsdWindow : public OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    const std::string png = (dir / "still.png").string();
    const auto r = zeph::test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "testsrc2=size=960x540", "-frames:v", "1", "-y", png});
    ASSERT_EQ(r.status, 0) << r.err;
    QImage still(QString::fromStdString(png));
    ASSERT_FALSE(still.isNull());
    stillWindow = std::make_unique<StillWindow>(still.convertToFormat(QImage::Format_RGB32));
    stillWindow->resize(960, 540);
  }
  void TearDown() override {
    panel.reset();
    stillWindow.reset();
    OsdFixture::TearDown();
  }
  void showDisplay() {
    panel = std::make_unique<OsdControlPanel>();
    panel->view()->setParent(stillWindow.get());
    panel->view()->setGeometry(stillWindow->rect());
    panel->switchOsd(false);
    stillWindow->show();
    panel->view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stillWindow.get()));
    main.runPending();
  }
  QRgb pixelAt(QPoint p) { return stillWindow->grab().toImage().pixel(p); }
  // The pointer's move over the display, as the window system delivers it.
  void moveTo(QWidget* view, QPoint at) {
    const QPointF global = view->mapToGlobal(QPointF(at));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(at), global, Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
  }

  zeph::test::TempDir dir;
  std::unique_ptr<StillWindow> stillWindow;
  std::unique_ptr<OsdControlPanel> panel;
};

TEST_F(OsdWindow, ControlAreaFollowsTheFadeOverTheStill) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  ASSERT_NO_FATAL_FAILURE(showDisplay());
  auto* view = panel->osdViewController()->view();
  QWidget* area = view->controlPanelArea;
  // A point of the area's own background: inside its margin, half way down.
  const QPoint probe = area->mapTo(stillWindow.get(), QPoint(4, area->height() / 2));
  const QRgb still = pixelAt(probe);
  const int ticks = 30;
  const auto model =
      zeph::test::run({"python3", "-c", kModel, std::to_string(ticks), std::to_string(qRed(still)),
                       std::to_string(qGreen(still)), std::to_string(qBlue(still))});
  ASSERT_EQ(model.status, 0) << model.err;
  std::istringstream expected(model.out);
  main.advance(std::chrono::milliseconds(20));
  moveTo(view, QPoint(300, 200));
  main.runPending();
  main.advance(std::chrono::milliseconds(80));
  for (int k = 1; k <= ticks; ++k) {
    if (k > 1) main.advance(std::chrono::milliseconds(100));
    int r, g, b;
    expected >> r >> g >> b;
    const QRgb got = pixelAt(probe);
    EXPECT_NEAR(qRed(got), r, 3) << "tick " << k;
    EXPECT_NEAR(qGreen(got), g, 3) << "tick " << k;
    EXPECT_NEAR(qBlue(got), b, 3) << "tick " << k;
  }
  EXPECT_EQ(pixelAt(probe), still) << "faded out: the still alone";
}

TEST_F(OsdWindow, HoverAndThePopoverHoldTheControls) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  ASSERT_NO_FATAL_FAILURE(showDisplay());
  auto* view = panel->osdViewController()->view();
  QWidget* area = view->controlPanelArea;
  moveTo(view, QPoint(300, 200));
  // The pointer enters the area (the event the window system's crossing gives).
  QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), area->mapToGlobal(QPointF(4, 4)));
  QCoreApplication::sendEvent(area, &enter);
  main.runPending();
  EXPECT_TRUE(manager->fadeoutAlpha().pause()) << "the pointer on the area blocks";
  main.advance(std::chrono::seconds(10));
  EXPECT_EQ(manager->alpha(), 1.0);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(area, &leave);
  main.runPending();
  EXPECT_FALSE(manager->fadeoutAlpha().pause());
  main.advance(std::chrono::milliseconds(1300));
  EXPECT_LT(manager->alpha(), 1.0) << "the fade begins 1.25 s after leaving";
  // The popover holds them while it is open.
  panel->osdViewController()->infoButtonPressed(view->infoButton);
  main.advance(std::chrono::seconds(10));
  EXPECT_EQ(manager->alpha(), 1.0);
  view->infoPopover->hide();
  main.advance(std::chrono::seconds(3));
  EXPECT_EQ(manager->alpha(), 0.0);
}

TEST_F(OsdWindow, CursorBlankThreeSecondsIntoFullScreenOnceFaded) {
  ASSERT_NO_FATAL_FAILURE(startModel());
  ASSERT_NO_FATAL_FAILURE(showDisplay());
  auto* view = panel->osdViewController()->view();
  QWidget* top = stillWindow.get();
  manager->setCursorEnvironment(zeph::ui::qtCursorEnvironment(
      [top] { return top; }, [] { return false; }, [] { return true; }));
  stillWindow->showFullScreen();
  QApplication::setActiveWindow(stillWindow.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(stillWindow.get()));
  auto blank = [] {
    return QGuiApplication::overrideCursor() &&
           QGuiApplication::overrideCursor()->shape() == Qt::BlankCursor;
  };
  manager->windowWillEnterFullScreen();
  main.advance(std::chrono::milliseconds(2900));
  EXPECT_FALSE(blank());
  main.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(blank());
  // A move shows it again (and the controls fade in); once faded it is blanked again only by
  // the next attempt: the fade's end.
  moveTo(view, QPoint(200, 200));
  EXPECT_FALSE(blank());
  main.advance(std::chrono::seconds(3));
  EXPECT_EQ(manager->alpha(), 0.0);
  EXPECT_TRUE(blank());
  manager->windowDidExitFullScreen();
  EXPECT_FALSE(blank());
  stillWindow->showNormal();
}

}  // namespace
