// Turns an enabled flag into a text colour for the interface's labels: black when enabled, gray
// otherwise.
#pragma once

#include <string_view>

#include "platform/canvas/geometry.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class IsEnableToTextColorTransformer {
 public:
  static std::string_view transformedValueClass() { return "Color"; }
  static bool allowsReverseTransformation() { return false; }
  // Black for a value that reads as YES (true, a non-zero number, a text beginning with Y, y,
  // T, t or a digit 1 to 9 after blanks, signs and zeros); gray for anything else and none.
  canvas::Color transformedValue(const foundation::Value& value) const;

  static constexpr canvas::Color kBlack{0, 0, 0, 1};
  static constexpr canvas::Color kGray{0.5, 0.5, 0.5, 1};
};

}  // namespace zeph::app
