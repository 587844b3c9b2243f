/*
 * Converts the shared ARIB fixed colours to SubtitleColor once and answers lookups by entry, by
 * palette and index, or by packed byte, clamping numbers that are out of range.
 */
#include "SubtitleColor.h"

#include <array>
#include <cstddef>

#include "native/control/tessel/lib/base/AribCommonColors.h"

namespace {

// The caption engine's view of the common fixed colours.
std::array<SubtitleColor, zeph::tessel::kAribCommonColorCount> BuildTable() {
  std::array<SubtitleColor, zeph::tessel::kAribCommonColorCount> t{};
  for (int i = 0; i < zeph::tessel::kAribCommonColorCount; ++i) {
    const zeph::tessel::AribColor& c = zeph::tessel::aribCommonColor(i);
    t[static_cast<size_t>(i)] = SubtitleColor(c.red, c.green, c.blue, c.alpha);
  }
  return t;
}

// Built on first use, so static objects elsewhere can look up colours whatever the order of
// initialization.
const std::array<SubtitleColor, zeph::tessel::kAribCommonColorCount>& Table() {
  static const std::array<SubtitleColor, zeph::tessel::kAribCommonColorCount> table = BuildTable();
  return table;
}

}  // namespace

// The clamp to 127 relies on the shared table having at least 128 entries.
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

// For example 0x23 gives palette 2, index 3, entry 35, while 0x95 has bit 7 set and gives palette
// 7, index 5, entry 117.
SubtitleColor SubtitleColor::FromPacked(uint8_t packed) {
  const int palette = (packed & 0x80) ? 7 : packed >> 4;
  return FromTable(palette, packed & 0x0F);
}
