// The 128 common fixed colours of ARIB STD-B24, shared by the caption engine and the logo
// converter.
#pragma once

#include <cstdint>

namespace zeph::tessel {

struct AribColor {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t alpha;
};

inline constexpr int kAribCommonColorCount = 128;

// Entry 0 to 127; numbers outside are clamped.
const AribColor& aribCommonColor(int entry);

}  // namespace zeph::tessel
