/*
 * Converts one character code at a time into UTF-16 (high byte first) or Shift_JIS bytes. A
 * converter is a table of function pointers, filled by one of the two create functions; callers go
 * through the wrapper functions, which check the table and the output room before they dispatch.
 * The length argument is the capacity on entry and the number of bytes written on success. Results
 * are 0 for written, 1 for a code with no conversion, and -1 from a wrapper for an unusable table
 * or too little room. The function for additional symbols is supplied by the caller, and three
 * candidates stand at the end.
 */
#include "EightUnitCodeConverter.h"

#include <new>

namespace {

// Room a caller must offer for one character. It exceeds the longest output produced here, the 4
// bytes of a UTF-16 line break, and must fit in the uint8_t length.
constexpr int kBufferSize = 32;

// Splits by shifting, so the high byte comes first on any machine: 0x3042 gives 30 42. Pointers
// are not checked here or in the two helpers below; the converters do that before calling.
int Put16(uint16_t unit, uint8_t* out, uint8_t* length) {
  out[0] = static_cast<uint8_t>(unit >> 8);
  out[1] = static_cast<uint8_t>(unit);
  *length = 2;
  return 0;
}

int PutBytes(uint8_t a, uint8_t b, uint8_t* out, uint8_t* length) {
  out[0] = a;
  out[1] = b;
  *length = 2;
  return 0;
}

int PutByte(uint8_t a, uint8_t* out, uint8_t* length) {
  out[0] = a;
  *length = 1;
  return 0;
}

// Marks the codes that have a narrow form; symbols of the same set stay full width.
bool IsDigitOrLetter(uint8_t code) {
  return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
         (code >= 'a' && code <= 'z');
}

// Row 3 cells that middle size turns into ASCII digits and letters.
bool IsRow3Alnum(uint8_t cell) {
  // The three ranges line up with ASCII when 0x20 is added: cell 16 gives '0', cell 33 gives 'A'
  // and cell 65 gives 'a'.
  return (cell >= 16 && cell <= 25) || (cell >= 33 && cell <= 58) || (cell >= 65 && cell <= 90);
}

// Middle-size forms of row 1 (cell, UTF-16, Shift_JIS byte).
struct MiddleForm {
  uint8_t cell;
  // 0 means no middle form in UTF-16, and the conversion then goes on as for normal size. Cells 16
  // and 18 use this and end up as combining marks.
  uint16_t utf16;
  uint8_t sjis;  // 0: no Shift_JIS form of its own
};
// Searched from the start, so the order of entries does not matter, but a cell may appear once
// only to have effect. Cell 79 is the yen sign, which is 0xA5 in Unicode and byte 0x5C in JIS X
// 0201.
constexpr MiddleForm kRow1Middle[] = {
    {2, 0xFF64, 0xA4},  {3, 0xFF61, 0xA1},  {4, ',', ','},  {5, '.', '.'},  {6, 0xFF65, 0xA5},
    {7, ':', ':'},      {8, ';', ';'},      {9, '?', '?'},  {10, '!', '!'}, {16, 0, '^'},
    {18, 0, '_'},       {31, '/', '/'},     {35, '|', '|'}, {42, '(', '('}, {43, ')', ')'},
    {46, '[', '['},     {47, ']', ']'},     {48, '{', '{'}, {49, '}', '}'}, {54, 0xFF62, 0xA2},
    {55, 0xFF63, 0xA3}, {60, '+', '+'},     {61, '-', '-'}, {65, '=', '='}, {67, '<', '<'},
    {68, '>', '>'},     {79, 0x00A5, 0x5C}, {80, '$', '$'}, {83, '%', '%'}, {84, '#', '#'},
    {85, '&', '&'},     {86, '*', '*'},     {87, '@', '@'},
};

// Null means the cell has no middle form, and the callers then fall back to the full-width result.
const MiddleForm* FindMiddleForm(uint8_t cell) {
  for (const MiddleForm& m : kRow1Middle) {
    if (m.cell == cell) return &m;
  }
  return nullptr;
}

// Codes 0x77 to 0x7E leave the regular offset, so they are looked up by code - 0x77: 0x79 is index
// 2, the long vowel mark 0x30FC.
constexpr uint16_t kKatakanaTail[8] = {0x30FD, 0x30FE, 0x30FC, 0x3002,
                                       0x300C, 0x300D, 0x3001, 0x30FB};
// The hiragana set has its own iteration marks (as its Shift_JIS form below).
constexpr uint16_t kHiraganaTail[8] = {0x309D, 0x309E, 0x30FC, 0x3002,
                                       0x300C, 0x300D, 0x3001, 0x30FB};
// Trail bytes after lead 0x81, in the same order as the Unicode tables above; a change to one
// needs the matching change in the other.
constexpr uint8_t kKatakanaTailSjis[8] = {0x52, 0x53, 0x5B, 0x42, 0x75, 0x76, 0x41, 0x45};
constexpr uint8_t kHiraganaTailSjis[8] = {0x54, 0x55, 0x5B, 0x42, 0x75, 0x76, 0x41, 0x45};

// Shift_JIS row-1 forms of the ASCII symbols (trail bytes after 0x81), by code - 0x21 for
// ! to /, then : to @, [ to `, { to ~.
uint8_t SjisSymbolTrail(uint8_t code) {
  switch (code) {
    case '!':
      return 0x49;
    case '"':
      return 0x68;
    case '#':
      return 0x94;
    case '$':
      return 0x90;
    case '%':
      return 0x93;
    case '&':
      return 0x95;
    case '\'':
      return 0x4C;
    case '(':
      return 0x69;
    case ')':
      return 0x6A;
    case '*':
      return 0x96;
    case '+':
      return 0x7B;
    case ',':
      return 0x43;
    case '-':
      return 0x7C;
    case '.':
      return 0x44;
    case '/':
      return 0x5E;
    case ':':
      return 0x46;
    case ';':
      return 0x47;
    case '<':
      return 0x83;
    case '=':
      return 0x81;
    case '>':
      return 0x84;
    case '?':
      return 0x48;
    case '@':
      return 0x97;
    case '[':
      return 0x6D;
    // Gives the full-width yen sign, in line with 0xFFE5 on the UTF-16 side.
    case '\\':
      return 0x8F;
    case ']':
      return 0x6E;
    case '^':
      return 0x4F;
    case '_':
      return 0x51;
    case '`':
      return 0x4D;
    case '{':
      return 0x6F;
    case '|':
      return 0x62;
    case '}':
      return 0x70;
    case '~':
      return 0x50;
    // Digits and letters end here. The alphanumeric converter has handled those before it calls,
    // so its symbols all find a case.
    default:
      return 0;
  }
}

// ---- UTF-16 ----

int Utf16_getBufferSize() { return kBufferSize; }

// The order of the steps decides the result: middle-size forms first, then the cells with fixed
// replacements, and the large table last. The range check keeps the table index between 0 and 93 *
// 94 + 93 = 8835.
int Utf16_convertKanji1(uint8_t row, uint8_t cell, int32_t size, uint8_t* out, uint8_t* length) {
  if (!out || !length || row < 1 || row > 94 || cell < 1 || cell > 94) return 1;
  if (size == EightUnitCodeFontSize_Middle) {
    if (row == 3 && IsRow3Alnum(cell))
      return Put16(static_cast<uint16_t>(cell + 0x20), out, length);
    if (row == 1) {
      const MiddleForm* m = FindMiddleForm(cell);
      // An entry with utf16 0 does not return here but continues to the marks below.
      if (m && m->utf16) return Put16(m->utf16, out, length);
    }
  }
  // Replaces the table's answer with combining characters, at both sizes. Cell 13 takes index 0,
  // the acute accent 0x0301.
  if (row == 1 && cell >= 13 && cell <= 18) {
    static constexpr uint16_t kMarks[6] = {0x0301, 0x0300, 0x0308, 0x0302, 0x0305, 0x0332};
    return Put16(kMarks[cell - 13], out, length);
  }
  if (row == 2 && cell == 94) return Put16(0x20DD, out, length);
  // Rows and cells count from 1, the table from 0: row 16 cell 1 is entry 15 * 94 + 0 = 1410.
  uint16_t unit = KUTEN2UNICODE[(row - 1) * 94 + (cell - 1)];
  // 0xFEFF is the byte order mark and must not end up inside the text, so a middle dot takes its
  // place.
  if (unit == 0xFEFF) unit = 0x30FB;
  return Put16(unit, out, length);
}

// Letters and digits become plain ASCII at sizes other than normal; at normal size 'A' 0x41
// becomes 0xFF21. Symbols ignore the size.
int Utf16_convertAlphabetNumber(uint8_t code, int32_t size, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x21 || code > 0x7E) return 1;
  if (IsDigitOrLetter(code) && size != EightUnitCodeFontSize_Normal) {
    return Put16(code, out, length);
  }
  // The regular offset would give a full-width backslash, 0xFF3C; this set gets the full-width yen
  // sign instead.
  if (code == '\\') return Put16(0xFFE5, out, length);
  if (code == '~') return Put16(0x007E, out, length);
  return Put16(static_cast<uint16_t>(code + 0xFEE0), out, length);
}

// A fixed offset covers codes up to 0x76: 0x21 becomes 0x30A1.
int Utf16_convertKatakana(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x21 || code > 0x7E) return 1;
  if (code >= 0x77) return Put16(kKatakanaTail[code - 0x77], out, length);
  return Put16(static_cast<uint16_t>(code + 0x3080), out, length);
}

// Same scheme with the hiragana block: 0x21 becomes 0x3041 and 0x76 becomes 0x3096.
int Utf16_convertHirakana(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x21 || code > 0x7E) return 1;
  if (code >= 0x77) return Put16(kHiraganaTail[code - 0x77], out, length);
  return Put16(static_cast<uint16_t>(code + 0x3020), out, length);
}

// Half-width katakana end at code 0x5F, which gives 0xFF9F. Codes from 0x60 on have no character
// and become a space, so they still take up a position.
int Utf16_convertJIS_X0201(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x21 || code > 0x7E) return 1;
  if (code >= 0x60) return Put16(0x0020, out, length);
  return Put16(static_cast<uint16_t>(code + 0xFF40), out, length);
}

// A size other than normal or middle is refused, and the decoder then emits nothing for that
// space.
int Utf16_convertSpace(int32_t size, uint8_t* out, uint8_t* length) {
  if (!out || !length) return 1;
  if (size == EightUnitCodeFontSize_Normal) return Put16(0x3000, out, length);
  if (size == EightUnitCodeFontSize_Middle) return Put16(0x0020, out, length);
  return 1;
}

// Carriage return and line feed as two UTF-16 units, high byte first like Put16, so the later byte
// swap treats them alike.
int Utf16_convertReturn(uint8_t* out, uint8_t* length) {
  if (!out || !length) return 1;
  out[0] = 0x00;
  out[1] = 0x0D;
  out[2] = 0x00;
  out[3] = 0x0A;
  *length = 4;
  return 0;
}

// By default the code moves to the upper half of Latin-1: 0x69 becomes 0xE9. The cases are the
// eight places where ISO 8859-15 differs, such as the euro sign at 0x24, plus 0x2D, which gives
// 0xFF instead of the soft hyphen.
int Utf16_convertLatin(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x20 || code > 0x7F) return 1;
  uint16_t unit;
  switch (code) {
    case 0x24:
      unit = 0x20AC;
      break;
    case 0x26:
      unit = 0x0160;
      break;
    case 0x28:
      unit = 0x0161;
      break;
    case 0x2D:
      unit = 0x00FF;
      break;
    case 0x34:
      unit = 0x017D;
      break;
    case 0x38:
      unit = 0x017E;
      break;
    case 0x3C:
      unit = 0x0152;
      break;
    case 0x3D:
      unit = 0x0153;
      break;
    case 0x3E:
      unit = 0x0178;
      break;
    default:
      unit = static_cast<uint16_t>(0x80 + code);
      break;
  }
  return Put16(unit, out, length);
}

// Returns int so that -1 for an unassigned code stays distinct from a 16-bit character.
int LatinSpecialUnit(uint8_t code) {
  if (code == 0x21) return 0x266A;
  if (code >= 0x30 && code <= 0x37) {
    // The eight Latin-1 characters that ISO 8859-15 replaces, so text can use both. Code 0x33 is
    // index 3, the acute accent 0xB4.
    static constexpr uint16_t k[8] = {0x00A4, 0x00A6, 0x00A8, 0x00B4,
                                      0x00B8, 0x00BC, 0x00BD, 0x00BE};
    return k[code - 0x30];
  }
  if (code >= 0x40 && code <= 0x4B) {
    static constexpr uint16_t k[12] = {0x2026, 0x2588, 0x2018, 0x2019, 0x201C, 0x201D,
                                       0x2022, 0x2122, 0x215B, 0x215C, 0x215D, 0x215E};
    return k[code - 0x40];
  }
  return -1;
}

// No range check is needed here, since the lookup answers -1 outside its groups.
int Utf16_convertLatinSpecial(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length) return 1;
  int unit = LatinSpecialUnit(code);
  if (unit < 0) return 1;
  return Put16(static_cast<uint16_t>(unit), out, length);
}

// ---- Shift_JIS ----

int Sjis_convertSpace(int32_t size, uint8_t* out, uint8_t* length) {
  if (!out || !length) return 1;
  if (size == EightUnitCodeFontSize_Middle) return PutByte(0x20, out, length);
  if (size == EightUnitCodeFontSize_Normal) return PutBytes(0x81, 0x40, out, length);
  return 1;
}

int Sjis_convertReturn(uint8_t* out, uint8_t* length) {
  if (!out || !length) return 1;
  return PutBytes(0x0D, 0x0A, out, length);
}

// One byte with the top bit set, 0x69 giving 0xE9, without the exceptions of the UTF-16 version.
int Sjis_convertLatin(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x20 || code > 0x7F) return 1;
  return PutByte(static_cast<uint8_t>(code | 0x80), out, length);
}

// The Latin special set has no Shift_JIS coding: refused.
int Sjis_convertLatinSpecial(uint8_t, uint8_t*, uint8_t*) { return 1; }

// The standard JIS X 0208 row/cell to Shift_JIS transformation.
void JisToSjis(int row, int cell, uint8_t* lead, uint8_t* trail) {
  *lead = static_cast<uint8_t>((row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0));
  // Two rows share a lead byte. The odd one takes trails from 0x40 and skips 0x7F, so cell 63
  // gives 0x7E and cell 64 gives 0x80; the even one starts at 0x9F. Row 16 cell 1 becomes 88 9F.
  if (row % 2 == 1) {
    *trail = static_cast<uint8_t>(cell + 0x3F + (cell >= 64 ? 1 : 0));
  } else {
    *trail = static_cast<uint8_t>(cell + 0x9E);
  }
}

// Checks the offered capacity against what the table demands, even if the character would need
// less. The answer -1 keeps a calling error apart from 1, a code without conversion.
int WithRoom(const EightUnitCodeConverterInterface* t, const uint8_t* length) {
  if (!t || !length || !t->getBufferSize) return -1;
  if (*length < t->getBufferSize()) return -1;
  return 0;
}

}  // namespace

// Middle size yields one byte where a narrow form exists. Other cells are computed rather than
// looked up, so each row and cell in range gets a byte pair, with no replacement for unassigned
// ones.
int convertEightUnitCodeToSJIS_KANJI_1(uint8_t row, uint8_t cell, int32_t size, uint8_t* out,
                                       uint8_t* length) {
  if (!out || !length || row < 1 || row > 94 || cell < 1 || cell > 94) return 1;
  if (size == EightUnitCodeFontSize_Middle) {
    if (row == 3 && IsRow3Alnum(cell))
      return PutByte(static_cast<uint8_t>(cell + 0x20), out, length);
    if (row == 1) {
      const MiddleForm* m = FindMiddleForm(cell);
      // Written without testing for 0, so the entries of the table need a nonzero Shift_JIS byte.
      // Cell 16 gives '^' here, where UTF-16 gives a combining mark.
      if (m) return PutByte(m->sjis, out, length);
    }
  }
  uint8_t lead;
  uint8_t trail;
  JisToSjis(row, cell, &lead, &trail);
  return PutBytes(lead, trail, out, length);
}

int convertEightUnitCodeToSJIS_ALPHABET_NUMBER(uint8_t code, int32_t size, uint8_t* out,
                                               uint8_t* length) {
  if (!out || !length || code < 0x21 || code > 0x7E) return 1;
  if (IsDigitOrLetter(code)) {
    if (size != EightUnitCodeFontSize_Normal) return PutByte(code, out, length);
    // Lower case needs one more because trail 0x7F is skipped between the cases: 'A' gives 82 60,
    // 'Z' ends at 0x79 and 'a' gives 82 81.
    uint8_t trail = static_cast<uint8_t>(code >= 'a' ? code + 0x20 : code + 0x1F);
    return PutBytes(0x82, trail, out, length);
  }
  // Symbols take two bytes at every size.
  return PutBytes(0x81, SjisSymbolTrail(code), out, length);
}

int convertEightUnitCodeToSJIS_KATAKANA(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x21 || code > 0x7E) return 1;
  if (code >= 0x77) return PutBytes(0x81, kKatakanaTailSjis[code - 0x77], out, length);
  uint8_t trail = static_cast<uint8_t>(code + 0x1F);
  // Trail byte 0x7F is not used in Shift_JIS: code 0x5F gives 0x7E and code 0x60 moves on to 0x80.
  if (trail > 0x7E) ++trail;
  return PutBytes(0x83, trail, out, length);
}

int convertEightUnitCodeToSJIS_HIRAKANA(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x21 || code > 0x7E) return 1;
  if (code >= 0x77) return PutBytes(0x81, kHiraganaTailSjis[code - 0x77], out, length);
  // Shift_JIS has no hiragana for 0x74 to 0x76, which UTF-16 does have, so a full-width space
  // keeps the position.
  if (code >= 0x74) return PutBytes(0x81, 0x40, out, length);
  return PutBytes(0x82, static_cast<uint8_t>(code + 0x7E), out, length);
}

// JIS X 0201 katakana are single bytes: 0x21 gives 0xA1 and 0x5F gives 0xDF.
int convertEightUnitCodeToSJIS_JIS_X0201(uint8_t code, uint8_t* out, uint8_t* length) {
  if (!out || !length || code < 0x21 || code > 0x7E) return 1;
  if (code >= 0x60) return PutByte(0x20, out, length);
  return PutByte(static_cast<uint8_t>(code + 0x80), out, length);
}

// The caller owns the result and frees it with the delete function; null means no memory. Five
// parameters share one function type, so swapping two of them compiles without complaint. A
// converter left null makes its wrapper return 1, but without getBufferSize the wrappers return
// -1.
EightUnitCodeConverterInterface* EightUnitCodeConverterInterface_create(
    EightUnitCodeGetBufferSizeFunc getBufferSize, EightUnitCodeConvertKanji1Func convertKanji1,
    EightUnitCodeConvertSizedFunc convertAlphabetNumber,
    EightUnitCodeConvertCodeFunc convertKatakana, EightUnitCodeConvertCodeFunc convertHirakana,
    EightUnitCodeConvertCodeFunc convertJIS_X0201, EightUnitCodeConvertSpecialFunc convertSpecial,
    EightUnitCodeConvertSpaceFunc convertSpace, EightUnitCodeConvertReturnFunc convertReturn,
    EightUnitCodeConvertCodeFunc convertLatin, EightUnitCodeConvertCodeFunc convertLatinSpecial) {
  auto* t = new (std::nothrow) EightUnitCodeConverterInterface;
  if (!t) return nullptr;
  *t = EightUnitCodeConverterInterface{getBufferSize,   convertKanji1,      convertAlphabetNumber,
                                       convertKatakana, convertHirakana,    convertJIS_X0201,
                                       convertSpecial,  convertSpace,       convertReturn,
                                       convertLatin,    convertLatinSpecial};
  return t;
}

void EightUnitCodeConverterInterface_delete(EightUnitCodeConverterInterface* table) {
  delete table;
}

int EightUnitCodeConverterInterface_getBufferSize(const EightUnitCodeConverterInterface* t) {
  if (!t || !t->getBufferSize) return -1;
  return t->getBufferSize();
}

// Relies on parameters named t and length in the function around it. The call expression is
// expanded after both checks, so a null table or a missing function is not called through.
#define EUC_WRAP(call_expr, fn)              \
  do {                                       \
    if (WithRoom(t, length) != 0) return -1; \
    if (!t->fn) return 1;                    \
    return call_expr;                        \
  } while (0)

// On entry *length must be at least the table's buffer size. After a success it holds the bytes
// written, so a caller has to restore it before the next call.
int EightUnitCodeConverterInterface_convertKanji1(const EightUnitCodeConverterInterface* t,
                                                  uint8_t row, uint8_t cell, int32_t size,
                                                  uint8_t* out, uint8_t* length) {
  EUC_WRAP(t->convertKanji1(row, cell, size, out, length), convertKanji1);
}
int EightUnitCodeConverterInterface_convertAlphabetNumber(const EightUnitCodeConverterInterface* t,
                                                          uint8_t code, int32_t size, uint8_t* out,
                                                          uint8_t* length) {
  EUC_WRAP(t->convertAlphabetNumber(code, size, out, length), convertAlphabetNumber);
}
int EightUnitCodeConverterInterface_convertKatakana(const EightUnitCodeConverterInterface* t,
                                                    uint8_t code, uint8_t* out, uint8_t* length) {
  EUC_WRAP(t->convertKatakana(code, out, length), convertKatakana);
}
int EightUnitCodeConverterInterface_convertHirakana(const EightUnitCodeConverterInterface* t,
                                                    uint8_t code, uint8_t* out, uint8_t* length) {
  EUC_WRAP(t->convertHirakana(code, out, length), convertHirakana);
}
int EightUnitCodeConverterInterface_convertJIS_X0201(const EightUnitCodeConverterInterface* t,
                                                     uint8_t code, uint8_t* out, uint8_t* length) {
  EUC_WRAP(t->convertJIS_X0201(code, out, length), convertJIS_X0201);
}
// Takes row and cell but no size: additional symbols have one form.
int EightUnitCodeConverterInterface_convertSpecial(const EightUnitCodeConverterInterface* t,
                                                   uint8_t row, uint8_t cell, uint8_t* out,
                                                   uint8_t* length) {
  EUC_WRAP(t->convertSpecial(row, cell, out, length), convertSpecial);
}
int EightUnitCodeConverterInterface_convertSpace(const EightUnitCodeConverterInterface* t,
                                                 int32_t size, uint8_t* out, uint8_t* length) {
  EUC_WRAP(t->convertSpace(size, out, length), convertSpace);
}
int EightUnitCodeConverterInterface_convertReturn(const EightUnitCodeConverterInterface* t,
                                                  uint8_t* out, uint8_t* length) {
  EUC_WRAP(t->convertReturn(out, length), convertReturn);
}
int EightUnitCodeConverterInterface_convertLatin(const EightUnitCodeConverterInterface* t,
                                                 uint8_t code, uint8_t* out, uint8_t* length) {
  EUC_WRAP(t->convertLatin(code, out, length), convertLatin);
}
int EightUnitCodeConverterInterface_convertLatinSpecial(const EightUnitCodeConverterInterface* t,
                                                        uint8_t code, uint8_t* out,
                                                        uint8_t* length) {
  EUC_WRAP(t->convertLatinSpecial(code, out, length), convertLatinSpecial);
}

#undef EUC_WRAP

// The given function has to write UTF-16 high byte first like the others here, because the decoder
// swaps the complete text. Null is accepted and leaves additional symbols unconverted.
EightUnitCodeConverterInterface* Utf16EightUnitCodeConverter_create(
    EightUnitCodeConvertSpecialFunc convertSpecial) {
  return EightUnitCodeConverterInterface_create(
      Utf16_getBufferSize, Utf16_convertKanji1, Utf16_convertAlphabetNumber, Utf16_convertKatakana,
      Utf16_convertHirakana, Utf16_convertJIS_X0201, convertSpecial, Utf16_convertSpace,
      Utf16_convertReturn, Utf16_convertLatin, Utf16_convertLatinSpecial);
}

void Utf16EightUnitCodeConverter_delete(EightUnitCodeConverterInterface* table) {
  EightUnitCodeConverterInterface_delete(table);
}

EightUnitCodeConverterInterface* SjisEightUnitCodeConverter_create(
    EightUnitCodeConvertSpecialFunc convertSpecial) {
  // Shares the UTF-16 size function, since both tables demand the same room. The function for
  // additional symbols must produce Shift_JIS here.
  return EightUnitCodeConverterInterface_create(
      Utf16_getBufferSize, convertEightUnitCodeToSJIS_KANJI_1,
      convertEightUnitCodeToSJIS_ALPHABET_NUMBER, convertEightUnitCodeToSJIS_KATAKANA,
      convertEightUnitCodeToSJIS_HIRAKANA, convertEightUnitCodeToSJIS_JIS_X0201, convertSpecial,
      Sjis_convertSpace, Sjis_convertReturn, Sjis_convertLatin, Sjis_convertLatinSpecial);
}

void SjisEightUnitCodeConverter_delete(EightUnitCodeConverterInterface* table) {
  EightUnitCodeConverterInterface_delete(table);
}

// ---- additional symbols ----

int Arib_Utf16EightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell, uint8_t* out,
                                                    uint8_t* length) {
  if (!out || !length || cell < 1 || cell > 94) return 1;
  int index;
  // The seven supported rows are packed together in the table: 85 and 86 become 0 and 1, 90 to 94
  // become 2 to 6, and the gap between is refused. Row 92 cell 86 is entry 4 * 94 + 85 = 461.
  if (row == 85 || row == 86) {
    index = row - 85;
  } else if (row >= 90 && row <= 94) {
    index = row - 88;
  } else {
    return 1;
  }
  return Put16(SPECIAL_ARIBCODE_CHARSET_ARIB[index * 94 + (cell - 1)], out, length);
}

int Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(uint8_t row,
                                                                             uint8_t cell,
                                                                             uint8_t* out,
                                                                             uint8_t* length) {
  struct Entry {
    uint8_t row, cell;
    uint16_t unit;
  };
  // Exceptions looked up before the general table, as row and cell with their UTF-16 unit. A
  // symbol not listed gets the general answer.
  static constexpr Entry kCompatible[] = {
      {85, 1, 0x3402},  {85, 10, 0x351F}, {85, 14, 0x8A79}, {85, 26, 0xFA10}, {85, 32, 0xFA11},
      {85, 33, 0x37E2}, {85, 59, 0xFA45}, {85, 63, 0xFA46}, {85, 78, 0xFA4A}, {85, 84, 0x3EDA},
      {85, 88, 0x4093}, {86, 6, 0x4264},  {92, 86, 0xE3A7}, {92, 87, 0xE3A8}, {93, 79, 0x2049},
      {94, 29, 0x3251}, {94, 30, 0x3252}, {94, 31, 0x3253}, {94, 32, 0x3254}, {94, 59, 0x3255},
      {94, 60, 0x3256}, {94, 61, 0x3257}, {94, 62, 0x3258}, {94, 63, 0x3259}, {94, 64, 0x325A},
      {94, 91, 0x24EB}, {94, 92, 0x24EC}, {94, 93, 0x325B},
  };
  // With a null pointer the search is skipped and the general function below does the refusing.
  if (out && length) {
    for (const Entry& e : kCompatible) {
      if (e.row == row && e.cell == cell) return Put16(e.unit, out, length);
    }
  }
  return Arib_Utf16EightUnitCodeConverter_convertSpecial(row, cell, out, length);
}

int FontWorks_SjisEightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell, uint8_t* out,
                                                        uint8_t* length) {
  if (!out || !length || row < 85 || row > 94 || cell < 1 || cell > 94) return 1;
  // Rows 85 to 94 go to leads F0 to F4, two rows each, in the user-defined area of Shift_JIS. Rows
  // 87 to 89 are accepted too, unlike in the UTF-16 version.
  const uint8_t lead = static_cast<uint8_t>(0xF0 + (row - 85) / 2);
  // Moves the rows to 95 to 104, directly after the last JIS row; just the parity is used, to pick
  // the trail range as in JisToSjis. Row 86 cell 1 becomes 96, an even row, and gives F0 9F.
  const int shifted = row + 10;
  uint8_t trail;
  if (shifted % 2 == 1) {
    trail = static_cast<uint8_t>(cell + 0x3F + (cell >= 64 ? 1 : 0));
  } else {
    trail = static_cast<uint8_t>(cell + 0x9E);
  }
  return PutBytes(lead, trail, out, length);
}
