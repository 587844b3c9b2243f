// Frames of the application's top-level windows on a desktop where each window holds its own
// menu bar: the bar's share of a window, windows of a fixed size (the window manager then offers
// neither resizing nor maximising), and placing a window over another within the screen.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace zeph::ui {

// The application's name, as its menus and the titles of its alerts show it.
inline QString applicationName() { return QStringLiteral("Zeph Mobile"); }

// The height the window's menu bar takes above its content: the bar of a QMainWindow or of the
// window's layout; 0 without one, or while it is hidden.
int menuBarHeight(const QWidget* window);

// Whether the window has a fixed size (its minimum and maximum sizes are the same).
bool hasFixedSize(const QWidget* window);

// Gives the window that frame (its client area) as its fixed size. Animated when asked and the
// window shows; the size is fixed once the animation ends.
void setFixedFrame(QWidget* window, const QRect& frame, bool animate);

// The client area for a window of `size` centred over the frame of `anchor` (the screen's centre
// without one) and kept within the free area of that screen, decorations included: those of the
// window where it has been shown, else the anchor's. A window larger than that area is made to
// fit it when it may be resized.
QRect frameOver(const QWidget* window, QSize size, const QWidget* anchor);

// Moves (and when needed shrinks) the window to `frameOver` its own size.
void placeOver(QWidget* window, const QWidget* anchor);

// Moves a window the application has placed as little as needed to lie within its screen's free
// area (shrunk only where it is larger and may be resized): placed by its own rule, it may have
// grown since (by its menu bar), or the screen be small. Others are the window manager's to place.
void keepWithinScreen(QWidget* window);

}  // namespace zeph::ui
