// Parser of ARIB STD-B24 8-unit coded text (PSI/SI strings, caption and superimpose
// statements) into a list of entities. Allocates nothing: the parser and its entity pool
// live in memory that the caller supplies.
#pragma once

#include <cstdint>

#include "native/control/tessel/lib/base/MemoryBlockManager.h"
#include "native/control/tessel/lib/base/MemoryResource.h"

enum EightUnitCodeFontSize : int32_t {
  EightUnitCodeFontSize_Normal = 0,
  EightUnitCodeFontSize_Middle = 1,
  EightUnitCodeFontSize_Small = 2,
  EightUnitCodeFontSize_DoubleHeight = 3,
  EightUnitCodeFontSize_DoubleWidth = 4,
  EightUnitCodeFontSize_DoubleHeightWidth = 5,
};

// Code-set numbers held by G0..G3 and reported by character entities.
enum EightUnitCodeSet : uint8_t {
  EightUnitCodeSet_Kanji = 0,
  EightUnitCodeSet_JisKanjiPlane2 = 1,
  EightUnitCodeSet_Alphanumeric = 2,
  EightUnitCodeSet_Hiragana = 3,
  EightUnitCodeSet_Katakana = 4,
  EightUnitCodeSet_JisX0201Katakana = 5,
  EightUnitCodeSet_AdditionalSymbols = 6,
  EightUnitCodeSet_Drcs1 = 7,  // DRCS-n is 7 + n - 1, up to DRCS-15 (21)
  EightUnitCodeSet_Drcs15 = 21,
  EightUnitCodeSet_Reserved22 = 22,
  EightUnitCodeSet_Drcs0 = 23,
  EightUnitCodeSet_MosaicA = 24,
  EightUnitCodeSet_MosaicD = 27,
  EightUnitCodeSet_Macro = 28,
  EightUnitCodeSet_LatinExtension = 29,
  EightUnitCodeSet_LatinSpecial = 30,
};

enum EightUnitCodeEntityType : int32_t {
  EightUnitCodeEntity_Empty = 0,
  EightUnitCodeEntity_Character = 1,
  EightUnitCodeEntity_Space = 2,
  EightUnitCodeEntity_Delete = 3,
  EightUnitCodeEntity_Null = 4,
  EightUnitCodeEntity_ClearScreen = 5,
  EightUnitCodeEntity_ForegroundColor = 6,
  EightUnitCodeEntity_ActivePositionReturn = 7,
  EightUnitCodeEntity_Time = 8,
  EightUnitCodeEntity_FlashingControl = 9,
  EightUnitCodeEntity_AlternativeCharacter = 10,
  EightUnitCodeEntity_CsiO = 11,
  EightUnitCodeEntity_RawData = 12,
  EightUnitCodeEntity_ForegroundMediumColor = 13,
  EightUnitCodeEntity_BackgroundMediumColor = 14,
  EightUnitCodeEntity_BackgroundColor = 15,
  EightUnitCodeEntity_ColorPalette = 16,
  EightUnitCodeEntity_ActivePositionBackward = 17,
  EightUnitCodeEntity_ActivePositionForward = 18,
  EightUnitCodeEntity_ActivePositionDown = 19,
  EightUnitCodeEntity_ActivePositionUp = 20,
  EightUnitCodeEntity_ParameterizedForward = 21,
  EightUnitCodeEntity_ActivePositionSet = 22,
  EightUnitCodeEntity_PatternPolarity = 23,
  EightUnitCodeEntity_RepeatCharacter = 24,
  EightUnitCodeEntity_Underline = 25,
  EightUnitCodeEntity_Highlight = 26,
  EightUnitCodeEntity_SetWritingFormat = 27,
  EightUnitCodeEntity_RasterColor = 28,
  EightUnitCodeEntity_ActiveCoordinatePositionSet = 29,
  EightUnitCodeEntity_SetDisplayFormat = 30,
  EightUnitCodeEntity_SetDisplayPosition = 31,
  EightUnitCodeEntity_CharacterComposition = 32,
  EightUnitCodeEntity_SetHorizontalSpacing = 33,
  EightUnitCodeEntity_SetVerticalSpacing = 34,
  EightUnitCodeEntity_CharacterFont = 35,
  EightUnitCodeEntity_Ornament = 36,
  EightUnitCodeEntity_Scroll = 37,
  EightUnitCodeEntity_BuiltinSound = 38,
  EightUnitCodeEntity_FontSize = 39,
};

struct EightUnitCodeEntity {
  int32_t type;
  int32_t param1;
  uint8_t code1;
  uint8_t code2;
  int32_t param2;
  int32_t param3;
  EightUnitCodeEntity* child1;
  EightUnitCodeEntity* child2;
  EightUnitCodeEntity* child3;
  uint8_t data[32];
  EightUnitCodeEntity* next;
};

enum EightUnitCodeProfile : int32_t {
  EightUnitCodeProfile_PsiSi = 1,
  EightUnitCodeProfile_Caption = 2,
  EightUnitCodeProfile_OnesegCaption = 3,
};

// The ISO 2022 code-extension state kept across one parse.
struct EightUnitCodeControlInfo {
  uint32_t ss2;  // single shift 2 pending
  uint32_t ss3;  // single shift 3 pending
  uint8_t g[4];  // G0..G3: code-set numbers
  uint8_t gl;    // index of the G register invoked into GL
  uint8_t gr;    // index of the G register invoked into GR
  int32_t size;  // EightUnitCodeFontSize
};

struct EightUnitCodeParser {
  MemoryResource memory;
  MemoryBlockManager* pool;
  int32_t profile;
  int32_t latin;
  EightUnitCodeControlInfo control;
  EightUnitCodeEntity* current_list;
};

uint32_t EightUnitCodeParser_PSISI_getMemorySize();
uint32_t EightUnitCodeParser_Caption_getMemorySize();
EightUnitCodeParser* EightUnitCodeParser_PSISI_create(int32_t latin, MemoryResource memory);
EightUnitCodeParser* EightUnitCodeParser_Caption_create(int32_t latin, MemoryResource memory);
EightUnitCodeParser* EightUnitCodeParser_createInside(int32_t profile, int32_t latin,
                                                      MemoryResource memory);
int EightUnitCodeParser_change_OnesegCaption(EightUnitCodeParser* parser);
int EightUnitCodeParser_change_Caption(EightUnitCodeParser* parser);
// 0 success, 1 failure; *out gets the head entity in both cases (none for empty input).
int EightUnitCodeParser_parse(EightUnitCodeParser* parser, const uint8_t* bytes, uint32_t length,
                              EightUnitCodeEntity** out);
int EightUnitCodeParser_clear(EightUnitCodeParser* parser, EightUnitCodeEntity* list);
int EightUnitCodeParser_delete(EightUnitCodeParser* parser);

// The sixteen default macros of the macro set (codes 0x60 to 0x6F).
extern const uint8_t DefaultMacroBuffer[16][19];
extern const uint8_t DefaultMacroBufferSize[16];

// Internals, exposed for the caption decoder and the tests.
int EightUnitCodeParser_parseInside(EightUnitCodeParser* parser, const uint8_t* bytes,
                                    uint32_t length, EightUnitCodeEntity** out, bool top_level);
void EightUnitCodeParser_clearInside(EightUnitCodeParser* parser, EightUnitCodeEntity* list);
EightUnitCodeEntity* EightUnitCodeEntity_create(EightUnitCodeParser* parser);
bool IsOneByteGSet(uint8_t code_set);
int IndicateControl(EightUnitCodeParser* parser, uint8_t final_byte, int bytes_per_char,
                    int g_register);
void copyControlInfo(EightUnitCodeControlInfo* to, const EightUnitCodeControlInfo* from);
EightUnitCodeEntity* SaveDataByBinaryStruct(EightUnitCodeParser* parser, const uint8_t* bytes,
                                            uint32_t length);
void RemoveBlankEnd(EightUnitCodeParser* parser, EightUnitCodeEntity* head);
