// Converters from parsed 8-unit code characters to UTF-16 (high byte first) or Shift_JIS.
#pragma once

#include <cstdint>

#include "EightUnitCodeParser.h"

// Each conversion writes into out and sets *length; 0 converted, 1 refused.
typedef int (*EightUnitCodeGetBufferSizeFunc)();
// row and cell count from 1 and match what the parser leaves in code1 and code2 for a two-byte
// set: bytes 0x30 0x21 become row 16, cell 1. size matches param3 of the same entity.
typedef int (*EightUnitCodeConvertKanji1Func)(uint8_t row, uint8_t cell, int32_t size, uint8_t* out,
                                              uint8_t* length);
// The size belongs to the character, so pass the one stored with the entity when it was parsed;
// the parser's current size may have moved on by the time the list is converted.
typedef int (*EightUnitCodeConvertSizedFunc)(uint8_t code, int32_t size, uint8_t* out,
                                             uint8_t* length);
// code corresponds to code1 of a one-byte character: the parser has already removed bit 7 and,
// unlike for row and cell, has subtracted nothing.
typedef int (*EightUnitCodeConvertCodeFunc)(uint8_t code, uint8_t* out, uint8_t* length);
typedef int (*EightUnitCodeConvertSpecialFunc)(uint8_t row, uint8_t cell, uint8_t* out,
                                               uint8_t* length);
// A space has no code to convert, only a size, which the parser's Space entity carries in param1
// and not in param3.
typedef int (*EightUnitCodeConvertSpaceFunc)(int32_t size, uint8_t* out, uint8_t* length);
typedef int (*EightUnitCodeConvertReturnFunc)(uint8_t* out, uint8_t* length);

// One filled table stands for one output encoding, so a caller can walk an entity list without
// knowing which encoding it produces. Calling a field directly skips the room check that the
// wrappers below make; the caller then has to compare *length with getBufferSize() itself.
struct EightUnitCodeConverterInterface {
  EightUnitCodeGetBufferSizeFunc getBufferSize;
  EightUnitCodeConvertKanji1Func convertKanji1;
  EightUnitCodeConvertSizedFunc convertAlphabetNumber;
  EightUnitCodeConvertCodeFunc convertKatakana;
  EightUnitCodeConvertCodeFunc convertHirakana;
  EightUnitCodeConvertCodeFunc convertJIS_X0201;
  EightUnitCodeConvertSpecialFunc convertSpecial;
  EightUnitCodeConvertSpaceFunc convertSpace;
  EightUnitCodeConvertReturnFunc convertReturn;
  EightUnitCodeConvertCodeFunc convertLatin;
  EightUnitCodeConvertCodeFunc convertLatinSpecial;
};

// The arguments follow the order of the fields. Five of them share the type
// EightUnitCodeConvertCodeFunc, so the compiler accepts katakana and hirakana, or the two Latin
// functions, in swapped places and only the converted text would show it.
EightUnitCodeConverterInterface* EightUnitCodeConverterInterface_create(
    EightUnitCodeGetBufferSizeFunc getBufferSize, EightUnitCodeConvertKanji1Func convertKanji1,
    EightUnitCodeConvertSizedFunc convertAlphabetNumber,
    EightUnitCodeConvertCodeFunc convertKatakana, EightUnitCodeConvertCodeFunc convertHirakana,
    EightUnitCodeConvertCodeFunc convertJIS_X0201, EightUnitCodeConvertSpecialFunc convertSpecial,
    EightUnitCodeConvertSpaceFunc convertSpace, EightUnitCodeConvertReturnFunc convertReturn,
    EightUnitCodeConvertCodeFunc convertLatin, EightUnitCodeConvertCodeFunc convertLatinSpecial);
void EightUnitCodeConverterInterface_delete(EightUnitCodeConverterInterface* table);

// Wrappers: -1 without converting when length is null or *length (the room in out) is below
// getBufferSize(); otherwise the function's result.
int EightUnitCodeConverterInterface_getBufferSize(const EightUnitCodeConverterInterface* t);
// length works both ways: room on entry, converted length on return. Set it again before each
// call: if getBufferSize() were 8 and the last call left 2, passing that 2 back would give -1. A
// caller that treats refusals differently must separate -1 (too little room, no conversion tried)
// from 1 (the conversion itself refused).
int EightUnitCodeConverterInterface_convertKanji1(const EightUnitCodeConverterInterface* t,
                                                  uint8_t row, uint8_t cell, int32_t size,
                                                  uint8_t* out, uint8_t* length);
int EightUnitCodeConverterInterface_convertAlphabetNumber(const EightUnitCodeConverterInterface* t,
                                                          uint8_t code, int32_t size, uint8_t* out,
                                                          uint8_t* length);
int EightUnitCodeConverterInterface_convertKatakana(const EightUnitCodeConverterInterface* t,
                                                    uint8_t code, uint8_t* out, uint8_t* length);
int EightUnitCodeConverterInterface_convertHirakana(const EightUnitCodeConverterInterface* t,
                                                    uint8_t code, uint8_t* out, uint8_t* length);
int EightUnitCodeConverterInterface_convertJIS_X0201(const EightUnitCodeConverterInterface* t,
                                                     uint8_t code, uint8_t* out, uint8_t* length);
int EightUnitCodeConverterInterface_convertSpecial(const EightUnitCodeConverterInterface* t,
                                                   uint8_t row, uint8_t cell, uint8_t* out,
                                                   uint8_t* length);
int EightUnitCodeConverterInterface_convertSpace(const EightUnitCodeConverterInterface* t,
                                                 int32_t size, uint8_t* out, uint8_t* length);
int EightUnitCodeConverterInterface_convertReturn(const EightUnitCodeConverterInterface* t,
                                                  uint8_t* out, uint8_t* length);
int EightUnitCodeConverterInterface_convertLatin(const EightUnitCodeConverterInterface* t,
                                                 uint8_t code, uint8_t* out, uint8_t* length);
int EightUnitCodeConverterInterface_convertLatinSpecial(const EightUnitCodeConverterInterface* t,
                                                        uint8_t code, uint8_t* out,
                                                        uint8_t* length);

// The two tables; the caller's additional-symbol function becomes the seventh entry.
EightUnitCodeConverterInterface* Utf16EightUnitCodeConverter_create(
    EightUnitCodeConvertSpecialFunc convertSpecial);
void Utf16EightUnitCodeConverter_delete(EightUnitCodeConverterInterface* table);
// Takes the same function type as the UTF-16 creator, so the encoding of convertSpecial has to be
// matched by hand: a UTF-16 symbol function passed here would compile and mix two encodings in one
// output.
EightUnitCodeConverterInterface* SjisEightUnitCodeConverter_create(
    EightUnitCodeConvertSpecialFunc convertSpecial);
void SjisEightUnitCodeConverter_delete(EightUnitCodeConverterInterface* table);

// Additional symbols (rows 85, 86, 90 to 94).
int Arib_Utf16EightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell, uint8_t* out,
                                                    uint8_t* length);
// Has the same signature as the function above, so either fits the UTF-16 creator. The rows are
// not consecutive: in SPECIAL_ARIBCODE_CHARSET_ARIB rows 85 and 86 come first, so row 90, cell 1
// stands at index 2 * 94 = 188, not at 5 * 94.
int Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(uint8_t row,
                                                                             uint8_t cell,
                                                                             uint8_t* out,
                                                                             uint8_t* length);
int FontWorks_SjisEightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell, uint8_t* out,
                                                        uint8_t* length);

// Shift_JIS conversions behind the Shift_JIS table.
int convertEightUnitCodeToSJIS_KANJI_1(uint8_t row, uint8_t cell, int32_t size, uint8_t* out,
                                       uint8_t* length);
int convertEightUnitCodeToSJIS_ALPHABET_NUMBER(uint8_t code, int32_t size, uint8_t* out,
                                               uint8_t* length);
int convertEightUnitCodeToSJIS_KATAKANA(uint8_t code, uint8_t* out, uint8_t* length);
int convertEightUnitCodeToSJIS_HIRAKANA(uint8_t code, uint8_t* out, uint8_t* length);
int convertEightUnitCodeToSJIS_JIS_X0201(uint8_t code, uint8_t* out, uint8_t* length);

// JIS X 0213:2004 plane 1 to UTF-16, index (row - 1) * 94 + (cell - 1); 0xFEFF: none.
extern const uint16_t KUTEN2UNICODE[94 * 94];
// Additional symbols of rows 85, 86, 90, 91, 92, 93, 94, cells 1 to 94.
extern const uint16_t SPECIAL_ARIBCODE_CHARSET_ARIB[7 * 94];
