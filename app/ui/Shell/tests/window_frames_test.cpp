// Windows placed over another within the screen's free area, and fixed frames: a frame asked for
// during another's animation wins, and the window ends with the last frame as its fixed size.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "app/ui/Shell/WindowFrames.h"
#include "qt_application.h"

namespace zeph::ui {
namespace {

TEST(WindowFrames, PlacedOverTheAnchorWithinTheScreensFreeArea) {
  zeph::test::qtApplication();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint centre = area.center();
  struct Case {
    const char* what;
    QRect anchor;  // empty: none
    QSize size;
    bool fixed;
    QRect expected;
  };
  const QSize big = area.size() + QSize(200, 100);
  const Case cases[] = {
      {"centred over the anchor", QRect(centre - QPoint(150, 100), QSize(300, 200)), QSize(100, 60),
       false, QRect(centre - QPoint(50, 30), QSize(100, 60))},
      {"the anchor off the bottom-right corner",
       QRect(area.bottomRight() - QPoint(50, 40), QSize(400, 300)), QSize(100, 60), false,
       QRect(area.bottomRight() - QPoint(99, 59), QSize(100, 60))},
      {"the anchor off the top-left corner",
       QRect(area.topLeft() - QPoint(300, 200), QSize(320, 220)), QSize(100, 60), false,
       QRect(area.topLeft(), QSize(100, 60))},
      {"no anchor: the screen's centre", QRect(), QSize(100, 60), false,
       QRect(centre - QPoint(50, 30), QSize(100, 60))},
      {"larger than the screen: made to fit", QRect(centre, QSize(10, 10)), big, false, area},
      {"larger and of a fixed size: its top-left corner inside", QRect(centre, QSize(10, 10)), big,
       true, QRect(area.topLeft(), big)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget anchor;
    anchor.setGeometry(c.anchor);
    QWidget window;
    window.resize(c.size);
    if (c.fixed) window.setFixedSize(c.size);
    placeOver(&window, c.anchor.isEmpty() ? nullptr : &anchor);
    // The size exactly; the place within a pixel (centres of even sizes round either way).
    const QRect got = window.geometry();
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_LE((got.topLeft() - c.expected.topLeft()).manhattanLength(), 2)
        << got.x() << "," << got.y() << " for " << c.expected.x() << "," << c.expected.y();
    EXPECT_TRUE(area.contains(got) || c.fixed);
  }
}

// A window placed by its own rule that has grown past the screen's bottom (by a menu bar) moves
// up by what it overlaps, and only then; one the window manager places is left to it.
TEST(WindowFrames, KeptWithinTheScreenByTheLeastMove) {
  zeph::test::qtApplication();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget grown;
  grown.setGeometry(QRect(area.left() + 30, area.bottom() - 200, 300, 220));
  grown.setFixedSize(300, 220);
  keepWithinScreen(&grown);
  EXPECT_EQ(grown.geometry(), QRect(area.left() + 30, area.bottom() - 219, 300, 220));
  const QRect inside(area.left() + 10, area.top() + 20, 200, 100);
  grown.setGeometry(QRect(inside.topLeft(), grown.size()));
  keepWithinScreen(&grown);
  EXPECT_EQ(grown.geometry().topLeft(), inside.topLeft());
  QWidget unplaced;
  unplaced.resize(area.width() + 50, 100);
  keepWithinScreen(&unplaced);
  EXPECT_FALSE(unplaced.testAttribute(Qt::WA_Moved));
  EXPECT_EQ(unplaced.width(), area.width() + 50);
}

TEST(WindowFrames, TheLastFrameAskedForIsTheFixedSizeAlsoDuringAnAnimation) {
  zeph::test::qtApplication();
  QWidget window;
  setFixedFrame(&window, QRect(40, 50, 300, 200), true);  // not shown: at once
  EXPECT_EQ(window.geometry(), QRect(40, 50, 300, 200));
  EXPECT_TRUE(hasFixedSize(&window));
  window.show();
  setFixedFrame(&window, QRect(40, 50, 300, 400), true);
  EXPECT_FALSE(hasFixedSize(&window));  // free while it moves
  setFixedFrame(&window, QRect(40, 50, 300, 250), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasFixedSize(&window); }, 5000));
  QTest::qWait(300);  // the first animation's end, had it been left running
  EXPECT_EQ(window.geometry(), QRect(40, 50, 300, 250));
  EXPECT_EQ(window.maximumSize(), QSize(300, 250));
}

}  // namespace
}  // namespace zeph::ui
