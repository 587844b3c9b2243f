// The Unicode code points of the ARIB additional kanji and symbols, and the caption converter's
// private-use code points turned into them. The caption converter gives a private-use code point
// for every additional symbol without a standard code point in the BMP; where Unicode has the
// symbol (many above the BMP since Unicode 5.2), captions are drawn with it.
#pragma once

#include <cstdint>

// The symbol's Unicode code point at row (85, 86, 90 to 94) and cell (1 to 94); 0 for none.
char32_t aribAdditionalSymbolUnicode(int row, int cell);

// The Unicode code point of a caption converter's private-use code point; cp itself for every
// other code point and for a symbol Unicode lacks.
char32_t captionUnicode(char32_t cp);
