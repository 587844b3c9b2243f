// Small geometry values.
#pragma once

#include <cstdint>

// Plain value types for points, sizes, ranges and rectangles, with 0 in each field by default and
// comparison field by field. The constructors store what they get, so negative sizes or reversed
// ranges are neither rejected nor reordered.
class CUPoint {
 public:
  CUPoint() = default;
  CUPoint(int x_, int y_) : x(x_), y(y_) {}
  bool operator==(const CUPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CUPoint& o) const { return !(*this == o); }
  int32_t x = 0;
  int32_t y = 0;
};

class CUSize {
 public:
  CUSize() = default;
  CUSize(int width_, int height_) : width(width_), height(height_) {}
  bool operator==(const CUSize& o) const { return width == o.width && height == o.height; }
  bool operator!=(const CUSize& o) const { return !(*this == o); }
  int32_t width = 0;
  int32_t height = 0;
};

// The pair is ordered for comparison: (1, 5) and (5, 1) are different ranges.
class CURange {
 public:
  CURange() = default;
  CURange(int first_, int second_) : first(first_), second(second_) {}
  bool operator==(const CURange& o) const { return first == o.first && second == o.second; }
  bool operator!=(const CURange& o) const { return !(*this == o); }
  int32_t first = 0;
  int32_t second = 0;
};

// Stored as a corner and a size, not as two corners; origin() and size() return copies, so
// changing them leaves the rectangle as it was.
class CURect {
 public:
  CURect() = default;
  CURect(int x_, int y_, int width_, int height_) : x(x_), y(y_), width(width_), height(height_) {}
  CURect(const CUPoint& p, const CUSize& s) : x(p.x), y(p.y), width(s.width), height(s.height) {}
  bool operator==(const CURect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const CURect& o) const { return !(*this == o); }
  CUPoint origin() const { return CUPoint(x, y); }
  CUSize size() const { return CUSize(width, height); }
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};
