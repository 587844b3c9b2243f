#include "SubtitleColor.h"

#include <array>
#include <cstddef>

namespace {

// ARIB STD-B24 common fixed colours: 0-7 black, red, green, yellow, blue, magenta, cyan, white
// (full intensity); 8 transparent; 9-15 the same hues at level 170; 16-64 every remaining
// combination of the levels 0, 85, 170 and 255 in red-green-blue order; 65-127 the colours of
// entries 1 to 63 at half transparency.
std::array<SubtitleColor, 128> BuildTable() {
  std::array<SubtitleColor, 128> t{};
  for (int i = 0; i < 8; ++i) {
    auto level = [&](int bit) { return static_cast<uint8_t>((i >> bit) & 1 ? 255 : 0); };
    t[i] = SubtitleColor(level(0), level(1), level(2), 255);
    if (i > 0) {
      auto half = [&](int bit) { return static_cast<uint8_t>((i >> bit) & 1 ? 170 : 0); };
      t[8 + i] = SubtitleColor(half(0), half(1), half(2), 255);
    }
  }
  t[8] = SubtitleColor(0, 0, 0, 0);
  static constexpr uint8_t kLevels[4] = {0, 85, 170, 255};
  int next = 16;
  for (int r = 0; r < 4; ++r) {
    for (int g = 0; g < 4; ++g) {
      for (int b = 0; b < 4; ++b) {
        const bool full = (r == 0 || r == 3) && (g == 0 || g == 3) && (b == 0 || b == 3);
        const bool half = (r == 0 || r == 2) && (g == 0 || g == 2) && (b == 0 || b == 2);
        if (full || half) continue;  // already among entries 0 to 15
        t[next++] = SubtitleColor(kLevels[r], kLevels[g], kLevels[b], 255);
      }
    }
  }
  for (int i = 65; i < 128; ++i) {
    t[i] = t[i - 64];
    t[i].alpha = 128;
  }
  return t;
}

const std::array<SubtitleColor, 128>& Table() {
  static const std::array<SubtitleColor, 128> table = BuildTable();
  return table;
}

}  // namespace

const SubtitleColor& SubtitleColorTable(int entry) {
  if (entry < 0) entry = 0;
  if (entry > 127) entry = 127;
  return Table()[static_cast<size_t>(entry)];
}

SubtitleColor SubtitleColor::FromTable(int palette, int index) {
  if (palette < 0) palette = 0;
  if (palette > 7) palette = 7;
  if (index < 0) index = 0;
  if (index > 15) index = 15;
  return SubtitleColorTable(palette * 16 + index);
}

SubtitleColor SubtitleColor::FromPacked(uint8_t packed) {
  const int palette = (packed & 0x80) ? 7 : packed >> 4;
  return FromTable(palette, packed & 0x0F);
}
