// The fade-out's views on Qt: a client view takes its opacity through a QGraphicsOpacityEffect;
// a blocking subview (a control area) holds the controls while the pointer is on it; the
// background view reports the pointer's moves. Enter, leave and moves count only while the
// application is active. `CursorBlanker` blanks the cursor until the mouse next moves.
#pragma once

#include <QPointF>
#include <QWidget>
#include <memory>

#include "FadeoutManager.h"

class QGraphicsOpacityEffect;

namespace zeph::ui {

class FadeoutClientView : public QWidget, public FadeoutClient {
  Q_OBJECT

 public:
  explicit FadeoutClientView(QWidget* parent = nullptr);
  ~FadeoutClientView() override;

  // The set-up once the interface file has made the view: the shared manager, registration,
  // mouse tracking.
  virtual void awakeFromNib();
  void applyFadeoutAlpha(double alpha) override;
  // The opacity last given (1 until the first).
  double opacity() const { return opacity_; }

  // Whether the application is active (tests may decide it).
  static bool applicationIsActive();
  static void setApplicationActiveForTesting(int active);  // -1: ask Qt

 private:
  QGraphicsOpacityEffect* effect_ = nullptr;
  double opacity_ = 1;
};

class FadeoutBlockingSubview : public FadeoutClientView {
  Q_OBJECT

 public:
  explicit FadeoutBlockingSubview(QWidget* parent = nullptr);
  void awakeFromNib() override;
  bool respondMouse() const { return respondMouse_; }
  void setRespondMouse(bool respond) { respondMouse_ = respond; }
  // Draws the displays' area look (dark, rounded) behind its children.
  void setPanelLook(bool panel);

  // The pointer entered or left (also what the enter and leave events do).
  void mouseEntered();
  void mouseExited();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool respondMouse_ = true;
  bool panelLook_ = false;
};

class FadeoutBackgroundView : public FadeoutClientView {
  Q_OBJECT

 public:
  explicit FadeoutBackgroundView(QWidget* parent = nullptr);
  void awakeFromNib() override;
  QPointF prevLocation() const { return prevLocation_; }
  // A move to the screen location (what the move event does).
  void mouseMovedTo(QPointF screenLocation);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QPointF prevLocation_{0, 0};
};

// Blanks the cursor (an override cursor) until the mouse next moves anywhere in the
// application; `show` ends it at once.
class CursorBlanker : public QObject {
  Q_OBJECT

 public:
  static CursorBlanker& shared();
  void hideUntilMouseMoves();
  void show();
  bool isBlank() const { return blank_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool blank_ = false;
};

// The manager's cursor hooks over the windows: the main window (none: cannot hide), its menu
// bar's visibility and whether its player tab is selected.
FadeoutManager::CursorEnvironment qtCursorEnvironment(std::function<QWidget*()> mainWindow,
                                                      std::function<bool()> isMenuBarVisible,
                                                      std::function<bool()> isSelectedPlayerTab);

}  // namespace zeph::ui
