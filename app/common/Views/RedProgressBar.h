// A progress bar that paints the part of its range beyond a start value in red (recording
// progress in the live on-screen display). The interface's widget sets the range and value and
// draws it into a canvas over its pixels.
#pragma once

#include "app/common/Views/View.h"

namespace zeph::app {

class RedProgressBar : public View {
 public:
  // As loaded from the interface: black background, blue foreground, red; values 0.
  RedProgressBar();

  double minValue() const { return minValue_; }
  double maxValue() const { return maxValue_; }
  double doubleValue() const { return doubleValue_; }
  void setMinValue(double v) { minValue_ = v; }
  void setMaxValue(double v) { maxValue_ = v; }
  void setDoubleValue(double v) { doubleValue_ = v; }

  // The setters do not ask for a redraw.
  float redStartValue() const { return redStartValue_; }
  void setRedStartValue(float v) { redStartValue_ = v; }
  bool enableRedValue() const { return enableRedValue_; }
  void setEnableRedValue(bool v) { enableRedValue_ = v; }
  const canvas::Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const canvas::Color& c) { backgroundColor_ = c; }
  const canvas::Color& foregroundColor() const { return foregroundColor_; }
  void setForegroundColor(const canvas::Color& c) { foregroundColor_ = c; }
  const canvas::Color& redColor() const { return redColor_; }
  void setRedColor(const canvas::Color& c) { redColor_ = c; }

  // Draws the bar over the whole rectangle: the background, the value's part of the range from
  // the left in the foreground colour, and with red enabled the span between the red start and
  // the value in red. Positions are (value - minimum) / range of the width (range below 1 or not
  // a number counts as 1), kept inside the rectangle; computed in single precision.
  void drawRect(const canvas::Rect& rect, canvas::Canvas& canvas) override;
  // Fills the rectangle with the colour in the current canvas (CurrentCGContext).
  void drawRectWithColor(const canvas::Color& color, const canvas::Rect& rect);
  // x divided by the factor, width multiplied by it.
  static canvas::Rect shrinkRect(const canvas::Rect& rect, float factor);

 private:
  double minValue_ = 0;
  double maxValue_ = 0;
  double doubleValue_ = 0;
  float redStartValue_ = 0;
  bool enableRedValue_ = false;
  canvas::Color backgroundColor_{0, 0, 0, 1};
  canvas::Color foregroundColor_{0, 0, 1, 1};
  canvas::Color redColor_{1, 0, 0, 1};
};

}  // namespace zeph::app
