/*
 * Connects Qt widgets and the Qt cursor to the fade-out manager. Pointer events pass the
 * active-application test and become blocking changes or mouseMoved calls, and the opacity comes
 * back through applyFadeoutAlpha. awakeFromNib has to run first, since it registers the view and
 * turns on mouse tracking. The hooks built at the end let the manager query the main window and
 * drive the one CursorBlanker.
 */
#include "FadeoutViews.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

namespace zeph::ui {

namespace {
// A negative value leaves the answer to Qt, 0 forces inactive and a positive one forces active.
int& activeOverride() {
  static int active = -1;
  return active;
}
}  // namespace

// ---- FadeoutClientView

FadeoutClientView::FadeoutClientView(QWidget* parent) : QWidget(parent) {}

// Unregistering in the FadeoutClient destructor alone would be too late: applyFadeoutAlpha is pure
// virtual again by then. unregisterView also waits for `clientsMutex_`, so a pass running on
// another thread finishes first.
FadeoutClientView::~FadeoutClientView() { unregisterToFadeout(); }

void FadeoutClientView::awakeFromNib() {
  // Without tracking, Qt sends move events only while a button is down.
  setMouseTracking(true);
  registerToFadeout();
}

void FadeoutClientView::applyFadeoutAlpha(double alpha) {
  opacity_ = alpha;
  if (!effect_) {
    // setGraphicsEffect gives the widget ownership, so `effect_` needs no delete.
    effect_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect_);
  }
  effect_->setOpacity(alpha);
  // Fully visible needs no off-screen pass.
  effect_->setEnabled(alpha < 1.0);
}

bool FadeoutClientView::applicationIsActive() {
  if (activeOverride() >= 0) return activeOverride() != 0;
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void FadeoutClientView::setApplicationActiveForTesting(int active) { activeOverride() = active; }

// ---- FadeoutBlockingSubview

FadeoutBlockingSubview::FadeoutBlockingSubview(QWidget* parent) : FadeoutClientView(parent) {}

void FadeoutBlockingSubview::awakeFromNib() {
  FadeoutClientView::awakeFromNib();
  // This overrides an earlier setRespondMouse(false), so such a call has to come after
  // awakeFromNib.
  respondMouse_ = true;
  setIsFadeoutable(true);
}

void FadeoutBlockingSubview::setPanelLook(bool panel) {
  panelLook_ = panel;
  setAttribute(Qt::WA_TranslucentBackground, panel);
  update();
}

void FadeoutBlockingSubview::mouseEntered() {
  if (!respondMouse_) return;
  // The flag is set before updateBlockingState, which scans the flags of all clients.
  setIsBlocking(true);
  if (auto manager = fadeoutManager()) manager->updateBlockingState();
}

void FadeoutBlockingSubview::mouseExited() {
  if (!respondMouse_) return;
  // The controls stay held if another registered client still blocks.
  setIsBlocking(false);
  if (auto manager = fadeoutManager()) manager->updateBlockingState();
}

void FadeoutBlockingSubview::enterEvent(QEnterEvent* event) {
  if (applicationIsActive()) mouseEntered();
  QWidget::enterEvent(event);
}

void FadeoutBlockingSubview::leaveEvent(QEvent* event) {
  if (applicationIsActive()) mouseExited();
  QWidget::leaveEvent(event);
}

void FadeoutBlockingSubview::paintEvent(QPaintEvent* event) {
  if (!panelLook_) return QWidget::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(30, 32, 34, 230));
  p.drawRoundedRect(QRectF(rect()), 4, 4);
}

// ---- FadeoutBackgroundView

FadeoutBackgroundView::FadeoutBackgroundView(QWidget* parent) : FadeoutClientView(parent) {}

void FadeoutBackgroundView::awakeFromNib() {
  FadeoutClientView::awakeFromNib();
  prevLocation_ = {0, 0};
  setIsFadeoutable(false);
}

void FadeoutBackgroundView::mouseMovedTo(QPointF location) {
  // A move within the square of side 4 round the last reported place is jitter.
  const QRectF still(prevLocation_.x() - 2, prevLocation_.y() - 2, 4, 4);
  // The upper edges are excluded: after a report at (100, 100), a move to (101.5, 100) is dropped
  // and one to (102, 100) is reported. Dropped moves leave `prevLocation_` alone, so a slow drift
  // adds up until it leaves the square.
  if (location.x() >= still.left() && location.x() < still.right() && location.y() >= still.top() &&
      location.y() < still.bottom())
    return;
  prevLocation_ = location;
  if (auto manager = fadeoutManager()) manager->mouseMoved();
}

void FadeoutBackgroundView::mouseMoveEvent(QMouseEvent* event) {
  if (applicationIsActive()) mouseMovedTo(event->globalPosition());
  QWidget::mouseMoveEvent(event);
}

// ---- CursorBlanker

CursorBlanker& CursorBlanker::shared() {
  static CursorBlanker* blanker = new CursorBlanker;  // lives as long as the application
  return *blanker;
}

void CursorBlanker::hideUntilMouseMoves() {
  // Qt keeps override cursors on a stack, so `blank_` makes sure that one push is matched by one
  // restore, however often either method is called.
  if (blank_ || !qApp) return;
  blank_ = true;
  QGuiApplication::setOverrideCursor(Qt::BlankCursor);
  qApp->installEventFilter(this);
}

void CursorBlanker::show() {
  if (!blank_) return;
  blank_ = false;
  if (qApp) qApp->removeEventFilter(this);
  QGuiApplication::restoreOverrideCursor();
}

bool CursorBlanker::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on, so the move that ends the blanking still reaches its widget.
  if (event->type() == QEvent::MouseMove) show();
  return QObject::eventFilter(watched, event);
}

FadeoutManager::CursorEnvironment qtCursorEnvironment(std::function<QWidget*()> mainWindow,
                                                      std::function<bool()> isMenuBarVisible,
                                                      std::function<bool()> isSelectedPlayerTab) {
  FadeoutManager::CursorEnvironment e;
  e.isMenuBarVisible = std::move(isMenuBarVisible);
  // The window is looked up at each call, so it may be created or replaced after the hooks are
  // set; window() gives the top-level widget to compare.
  e.isMainWindowFrontmost = [mainWindow] {
    QWidget* window = mainWindow ? mainWindow() : nullptr;
    return window && QApplication::activeWindow() == window->window();
  };
  e.isMainWindowFullScreen = [mainWindow] {
    QWidget* window = mainWindow ? mainWindow() : nullptr;
    return window && window->window()->isFullScreen();
  };
  e.isSelectedPlayerTab = std::move(isSelectedPlayerTab);
  e.hideCursorUntilMouseMoves = [] { CursorBlanker::shared().hideUntilMouseMoves(); };
  e.showCursor = [] { CursorBlanker::shared().show(); };
  return e;
}

}  // namespace zeph::ui
