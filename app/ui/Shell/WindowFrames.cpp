#include "app/ui/Shell/WindowFrames.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace zeph::ui {

namespace {

constexpr int kResizeMilliseconds = 150;
constexpr char kFrameAnimation[] = "zephFrameAnimation";

// The window manager's decorations around a window that has been shown (none known before).
QMargins decorations(const QWidget* window) {
  if (!window || !window->isWindow()) return {};
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  return QMargins(
      std::max(0, client.left() - frame.left()), std::max(0, client.top() - frame.top()),
      std::max(0, frame.right() - client.right()), std::max(0, frame.bottom() - client.bottom()));
}

}  // namespace

int menuBarHeight(const QWidget* window) {
  if (!window) return 0;
  const QWidget* bar = nullptr;
  if (const auto* main = qobject_cast<const QMainWindow*>(window))
    bar = main->menuWidget();
  else if (const QLayout* layout = window->layout())
    bar = layout->menuBar();
  if (!bar || bar->isHidden()) return 0;
  return bar->sizeHint().height();
}

bool hasFixedSize(const QWidget* window) {
  return window && window->minimumSize() == window->maximumSize();
}

void setFixedFrame(QWidget* window, const QRect& frame, bool animate) {
  if (!window) return;
  // A frame asked for while another is on its way wins: the older animation ends here.
  for (auto* running :
       window->findChildren<QPropertyAnimation*>(kFrameAnimation, Qt::FindDirectChildrenOnly)) {
    running->stop();
    running->deleteLater();
  }
  if (!animate || !window->isVisible()) {
    window->setFixedSize(frame.size());
    window->setGeometry(frame);
    return;
  }
  window->setMinimumSize(0, 0);
  window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  auto* animation = new QPropertyAnimation(window, "geometry", window);
  animation->setObjectName(kFrameAnimation);
  animation->setDuration(kResizeMilliseconds);
  animation->setEndValue(frame);
  QObject::connect(animation, &QPropertyAnimation::finished, window,
                   [window, size = frame.size()] { window->setFixedSize(size); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {

// The frame moved (and, when the window may be resized, shrunk) into the screen's free area,
// decorations included; a window larger than the area keeps its top-left corner inside.
QRect within(const QWidget* window, QRect frame, const QScreen* screen, QMargins margins) {
  if (!screen) return frame;
  const QRect inner = screen->availableGeometry().marginsRemoved(margins);
  if (window && !hasFixedSize(window))
    frame.setSize(frame.size().boundedTo(inner.size()).expandedTo(window->minimumSize()));
  if (frame.right() > inner.right()) frame.moveRight(inner.right());
  if (frame.bottom() > inner.bottom()) frame.moveBottom(inner.bottom());
  if (frame.left() < inner.left()) frame.moveLeft(inner.left());
  if (frame.top() < inner.top()) frame.moveTop(inner.top());
  return frame;
}

}  // namespace

QRect frameOver(const QWidget* window, QSize size, const QWidget* anchor) {
  const QScreen* screen = anchor && anchor->screen()   ? anchor->screen()
                          : window && window->screen() ? window->screen()
                                                       : QGuiApplication::primaryScreen();
  QMargins margins = decorations(window);
  if (margins.isNull()) margins = decorations(anchor);
  QRect frame(QPoint(0, 0), size);
  // The anchor's centre as the window system has it now: the position Qt keeps may be stale (on
  // X11 after leaving full screen it read 0,0).
  const QPoint centre = anchor   ? anchor->mapToGlobal(anchor->rect().center())
                        : screen ? screen->availableGeometry().center()
                                 : frame.center();
  frame.moveCenter(centre);
  return within(window, frame, screen, margins);
}

void keepWithinScreen(QWidget* window) {
  // A window never placed by the application is placed by the window manager.
  if (!window || !window->testAttribute(Qt::WA_Moved)) return;
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QRect frame = within(window, window->geometry(), screen, decorations(window));
  if (frame != window->geometry()) window->setGeometry(frame);
}

void placeOver(QWidget* window, const QWidget* anchor) {
  if (!window) return;
  window->setGeometry(frameOver(window, window->size(), anchor));
}

}  // namespace zeph::ui
