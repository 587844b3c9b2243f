#include "AribCommonColors.h"

#include <array>
#include <cstddef>

namespace zeph::tessel {
namespace {

// 0-7 black, red, green, yellow, blue, magenta, cyan, white (full intensity); 8 transparent;
// 9-15 the same hues at level 170; 16-64 every remaining combination of the levels 0, 85, 170
// and 255 in red-green-blue order; 65-127 the colours of entries 1 to 63 at half transparency.
std::array<AribColor, kAribCommonColorCount> buildTable() {
  std::array<AribColor, kAribCommonColorCount> t{};
  for (int i = 0; i < 8; ++i) {
    auto level = [&](int bit, uint8_t on) { return static_cast<uint8_t>((i >> bit) & 1 ? on : 0); };
    t[i] = {level(0, 255), level(1, 255), level(2, 255), 255};
    if (i > 0) t[8 + i] = {level(0, 170), level(1, 170), level(2, 170), 255};
  }
  t[8] = {0, 0, 0, 0};
  static constexpr uint8_t kLevels[4] = {0, 85, 170, 255};
  int next = 16;
  for (int r = 0; r < 4; ++r) {
    for (int g = 0; g < 4; ++g) {
      for (int b = 0; b < 4; ++b) {
        const bool full = (r == 0 || r == 3) && (g == 0 || g == 3) && (b == 0 || b == 3);
        const bool half = (r == 0 || r == 2) && (g == 0 || g == 2) && (b == 0 || b == 2);
        if (full || half) continue;  // already among entries 0 to 15
        t[next++] = {kLevels[r], kLevels[g], kLevels[b], 255};
      }
    }
  }
  for (int i = 65; i < kAribCommonColorCount; ++i) {
    t[i] = t[i - 64];
    t[i].alpha = 128;
  }
  return t;
}

}  // namespace

const AribColor& aribCommonColor(int entry) {
  static const std::array<AribColor, kAribCommonColorCount> table = buildTable();
  if (entry < 0) entry = 0;
  if (entry >= kAribCommonColorCount) entry = kAribCommonColorCount - 1;
  return table[static_cast<size_t>(entry)];
}

}  // namespace zeph::tessel
