/*
 * Paints the bar in three layers, each over the last: background, value, red span. drawRect makes
 * its canvas current, and drawRectWithColor finds it there, so that method draws nothing outside
 * such a block.
 */
#include "app/common/Views/RedProgressBar.h"

#include <algorithm>
#include <cmath>

#include "app/common/Views/DrawingFunctions.h"

namespace zeph::app {

RedProgressBar::RedProgressBar() = default;

void RedProgressBar::drawRect(const canvas::Rect& rect, canvas::Canvas& canvas) {
  CGContextDrawWithBlock(&canvas, [&] {
    const auto x = static_cast<float>(rect.x), width = static_cast<float>(rect.width);
    const auto minimum = static_cast<float>(minValue_);
    float range = static_cast<float>(maxValue_) - minimum;
    // Equal limits, as in a new bar, would otherwise divide by zero.
    if (range < 1 || std::isnan(range)) range = 1;
    // The position of a value, measured from the minimum, kept inside the rectangle.
    const auto at = [&](float value) {
      const float p = x + (value - minimum) / range * width;
      // Tested first because clamp would pass a NaN through.
      return std::isnan(p) ? x : std::clamp(p, x, x + width);
    };
    drawRectWithColor(backgroundColor_, rect);
    const float valueEnd = at(static_cast<float>(doubleValue_));
    if (valueEnd > x) drawRectWithColor(foregroundColor_, {x, rect.y, valueEnd - x, rect.height});
    if (enableRedValue_) {
      const float redStart = at(redStartValue_);
      // The span may lie on either side of the value: over 0 to 100 and 200 wide from x 0, start
      // 50 with value 75 paints 100 to 150, and with value 25 it paints 50 to 100.
      const float from = std::min(redStart, valueEnd), to = std::max(redStart, valueEnd);
      if (to > from) drawRectWithColor(redColor_, {from, rect.y, to - from, rect.height});
    }
  });
}

void RedProgressBar::drawRectWithColor(const canvas::Color& color, const canvas::Rect& rect) {
  canvas::Canvas* context = CurrentCGContext();
  if (!context) return;
  context->setFillColor(color);
  context->fillRect(rect);
}

canvas::Rect RedProgressBar::shrinkRect(const canvas::Rect& rect, float factor) {
  return {rect.x / factor, rect.y, rect.width * factor, rect.height};
}

}  // namespace zeph::app
