// The displays' own widgets: a slider of a value from 0 to 1 that tells how it was moved (press,
// drag, release; a key or a click on the groove counts as a release), a light spinner, the red
// progress bar over the model's bar (drawn by a canvas over a premultiplied image) and the
// programme popover's window (a Qt::Popup shown right of a control).
#pragma once

#include <QImage>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/common/Views/RedProgressBar.h"

namespace zeph::ui {

class OsdSlider : public QSlider {
  Q_OBJECT

 public:
  // How the value came: 1 the press, 2 the release (or a key or a click on the groove), 0 a
  // drag.
  enum Phase { kDragged = 0, kMouseDown = 1, kMouseUp = 2 };
  static constexpr int kSteps = 10000;

  explicit OsdSlider(QWidget* parent = nullptr);
  double doubleValue() const;
  // Sets the value without telling anyone.
  void setDoubleValue(double value);
  Phase lastPhase() const { return lastPhase_; }

 Q_SIGNALS:
  void valueChangedWithPhase(double value, int phase);

 private:
  Phase lastPhase_ = kMouseUp;
};

class ActivityIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityIndicator(QWidget* parent = nullptr);
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return timer_.isActive(); }
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

class RedProgressBarWidget : public QWidget {
  Q_OBJECT

 public:
  explicit RedProgressBarWidget(QWidget* parent = nullptr);
  app::RedProgressBar& bar() { return bar_; }
  // The bar's value (0 to 1) and red part; each asks for a redraw.
  void setDoubleValue(double value);
  void setEnableRedValue(bool enable);
  void setRedStartValue(float value);
  void setForegroundColor(const canvas::Color& color);
  // The picture last drawn (tests).
  QImage render();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  app::RedProgressBar bar_;
};

// The popover's window: a popup holding its content, placed right of a control.
class InfoPopover : public QWidget {
  Q_OBJECT

 public:
  explicit InfoPopover(QWidget* content);
  QWidget* contentView() const { return content_; }
  // Shows it beside the control's right edge, vertically centred on it.
  void showRelativeToControl(QWidget* control);
  // Called once the popover has closed (the controller's `popoverShouldClose`).
  void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

 protected:
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* content_;
  std::function<void()> closeHandler_;
};

}  // namespace zeph::ui
