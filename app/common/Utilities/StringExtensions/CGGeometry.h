// Points, sizes and rectangles with double components, and a value that boxes one of them
// together with its type encoding.
#pragma once

#include <string_view>
#include <variant>

namespace zeph::app {

struct CGPoint {
  double x = 0, y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};
struct CGSize {
  double width = 0, height = 0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

class GeometryValue {
 public:
  static GeometryValue valueWithCGPoint(CGPoint p) { return GeometryValue(p); }
  static GeometryValue valueWithCGSize(CGSize s) { return GeometryValue(s); }
  static GeometryValue valueWithCGRect(CGRect r) { return GeometryValue(r); }

  // "{CGPoint=dd}", "{CGSize=dd}" or "{CGRect={CGPoint=dd}{CGSize=dd}}".
  std::string_view objCType() const {
    static constexpr std::string_view kTypes[] = {"{CGPoint=dd}", "{CGSize=dd}",
                                                  "{CGRect={CGPoint=dd}{CGSize=dd}}"};
    return kTypes[value_.index()];
  }
  // The boxed value; zeros when the value boxes another type.
  CGPoint CGPointValue() const { return get<CGPoint>(); }
  CGSize CGSizeValue() const { return get<CGSize>(); }
  CGRect CGRectValue() const { return get<CGRect>(); }

  friend bool operator==(const GeometryValue&, const GeometryValue&) = default;

 private:
  template <class T>
  explicit GeometryValue(T v) : value_(v) {}
  template <class T>
  T get() const {
    const T* v = std::get_if<T>(&value_);
    return v ? *v : T{};
  }
  std::variant<CGPoint, CGSize, CGRect> value_;
};

}  // namespace zeph::app
