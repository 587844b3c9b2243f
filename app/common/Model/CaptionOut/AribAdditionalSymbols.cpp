/*
 * Two lookups share one table of row, cell and code point. One searches it directly; the other
 * goes through a map, keyed by the caption converter's private-use units, that is built on first
 * use by running each table entry through that converter.
 */
#include "app/common/Model/CaptionOut/AribAdditionalSymbols.h"

#include <algorithm>
#include <map>

#include "native/control/tessel/lib/arib8/EightUnitCodeConverter.h"

namespace {

struct Entry {
  uint8_t row;
  uint8_t cell;
  uint32_t unicode;
};

constexpr Entry kSymbols[] = {
#include "AribAdditionalSymbols.inc"
};

// Private-use code point of the caption converter -> Unicode, made once from the converter.
const std::map<char32_t, char32_t>& privateUseTable() {
  static const std::map<char32_t, char32_t> table = [] {
    std::map<char32_t, char32_t> t;
    for (const Entry& e : kSymbols) {
      uint8_t out[8] = {};
      uint8_t length = sizeof out;
      if (Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(
              e.row, e.cell, out, &length) != 0 ||
          length != 2)
        continue;
      const char32_t unit = static_cast<char32_t>(out[0] << 8 | out[1]);
      // captionUnicode looks up nothing outside this range, so other units are left out. When two
      // entries give the same unit, emplace keeps the first.
      if (unit >= 0xE000 && unit <= 0xF8FF) t.emplace(unit, e.unicode);
    }
    return t;
  }();
  return table;
}

}  // namespace

char32_t aribAdditionalSymbolUnicode(int row, int cell) {
  const auto it = std::find_if(std::begin(kSymbols), std::end(kSymbols),
                               [&](const Entry& e) { return e.row == row && e.cell == cell; });
  return it == std::end(kSymbols) ? 0 : it->unicode;
}

char32_t captionUnicode(char32_t cp) {
  if (cp < 0xE000 || cp > 0xF8FF) return cp;
  const auto& table = privateUseTable();
  const auto it = table.find(cp);
  return it == table.end() ? cp : it->second;
}
