/*
 * Provides the small widgets the displays are built from: a slider working in fractions, a
 * spinning activity mark, a progress bar with a red part and the popover window. The slider tells
 * user changes from program changes by blocking its signals during the latter. The activity mark
 * and the progress bar only change state in their methods and leave the drawing to the paint event
 * that update() schedules. The popover reports each hide through a handler, which lets its user
 * undo whatever it set up on showing.
 */
#include "OsdWidgets.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

#include "platform/canvas/canvas.h"

namespace zeph::ui {

// ---- OsdSlider

OsdSlider::OsdSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // QSlider holds whole numbers, so the fraction from 0 to 1 is spread over kSteps steps.
  setRange(0, kSteps);
  connect(this, &QSlider::sliderPressed, this, [this] {
    lastPhase_ = kMouseDown;
    Q_EMIT valueChangedWithPhase(doubleValue(), kMouseDown);
  });
  connect(this, &QSlider::sliderMoved, this, [this](int) {
    lastPhase_ = kDragged;
    Q_EMIT valueChangedWithPhase(doubleValue(), kDragged);
  });
  connect(this, &QSlider::sliderReleased, this, [this] {
    lastPhase_ = kMouseUp;
    Q_EMIT valueChangedWithPhase(doubleValue(), kMouseUp);
  });
  // A key or a click on the groove moves the value without a drag: the end of one.
  connect(this, &QSlider::valueChanged, this, [this](int) {
    // While the handle is held, the press, move and release signals already report the change.
    if (isSliderDown()) return;
    lastPhase_ = kMouseUp;
    Q_EMIT valueChangedWithPhase(doubleValue(), kMouseUp);
  });
}

double OsdSlider::doubleValue() const { return static_cast<double>(value()) / kSteps; }

void OsdSlider::setDoubleValue(double value) {
  // Without the blocker, a volume set by the program would be reported as a user's change and sent
  // back to the model.
  const QSignalBlocker block(this);
  // Infinity also becomes 0, not the end of the range; finite values outside 0 to 1 are clamped.
  if (!std::isfinite(value)) value = 0;
  setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kSteps)));
}

// ---- ActivityIndicator

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
  // Twelve steps of 80 ms make one turn in 0.96 s.
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
}

void ActivityIndicator::startAnimation() { timer_.start(); }

// The spokes stay visible and freeze at the current step; a later start goes on from there.
void ActivityIndicator::stopAnimation() { timer_.stop(); }

void ActivityIndicator::paintEvent(QPaintEvent*) {
  // Twelve light spokes, the leading one brightest: drawn light for the dark display.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Sizes follow the shorter side. At 48 pixels a spoke runs from 10.56 to 21.12 with a width of
  // 4, so its round cap ends at 23.12, inside the half side of 24.
  const double side = std::min(width(), height());
  p.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < 12; ++i) {
    // The age counts the steps since a spoke led; adding 12 keeps it from going negative. At step
    // 2, spoke 2 has age 0 and opacity 255, spoke 1 has 237, and spoke 3, the oldest, has 57.
    const int age = (step_ - i + 12) % 12;
    QColor c(255, 255, 255, 255 - age * 18);
    p.setPen(QPen(c, side / 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.44));
    p.rotate(30);
  }
}

// ---- RedProgressBarWidget

RedProgressBarWidget::RedProgressBarWidget(QWidget* parent) : QWidget(parent) {
  // The range matches the fractions made by tvOsdProgress().
  bar_.setMinValue(0);
  bar_.setMaxValue(1);
}

void RedProgressBarWidget::setDoubleValue(double value) {
  bar_.setDoubleValue(value);
  update();
}

void RedProgressBarWidget::setEnableRedValue(bool enable) {
  bar_.setEnableRedValue(enable);
  update();
}

void RedProgressBarWidget::setRedStartValue(float value) {
  bar_.setRedStartValue(value);
  update();
}

void RedProgressBarWidget::setForegroundColor(const canvas::Color& color) {
  bar_.setForegroundColor(color);
  update();
}

QImage RedProgressBarWidget::render() {
  // At least one pixel each way, since a QImage of zero size has no memory to draw into.
  QImage image(std::max(width(), 1), std::max(height(), 1), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before the bar is drawn.
  image.fill(Qt::transparent);
  // The canvas is given the image's own memory and row length, so the image must outlive it.
  canvas::Canvas canvas(image.bits(), image.width(), image.height(),
                        static_cast<int>(image.bytesPerLine()));
  bar_.drawRect({0, 0, static_cast<double>(image.width()), static_cast<double>(image.height())},
                canvas);
  return image;
}

void RedProgressBarWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, render());
}

// ---- InfoPopover

InfoPopover::InfoPopover(QWidget* content) : QWidget(nullptr, Qt::Popup), content_(content) {
  // The window has no parent, so its creator must delete it. The layout makes the content a child,
  // which is then deleted along with the popover.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(content);
}

void InfoPopover::showRelativeToControl(QWidget* control) {
  // The height is used for centring below, so the size must be settled first.
  adjustSize();
  QPoint at(0, 0);
  if (control) {
    const QPoint right = control->mapToGlobal(QPoint(control->width(), control->height() / 2));
    // Places the left edge at the control's right edge, centred on its height: a right edge at x
    // 300 with its middle at y 200 and a popover 120 high give (300, 140).
    at = QPoint(right.x(), right.y() - height() / 2);
  }
  move(at);
  show();
}

void InfoPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Runs on every hide, including the one Qt does itself when the user clicks outside a popup
  // window.
  if (closeHandler_) closeHandler_();
}

void InfoPopover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(246, 246, 246));
  // The window background is transparent, so this shape is all that shows behind the content. The
  // inset of one pixel leaves room for the smoothed edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

}  // namespace zeph::ui
