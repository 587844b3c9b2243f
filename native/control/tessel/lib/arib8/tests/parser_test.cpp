/*
 * Checks how EightUnitCodeParser turns bytes into a linked list of entities, and which state it is
 * left in: the sets in G0 to G3, the G numbers that GL and GR point to, and the character size.
 * The Parser helper owns a parser for a given profile; its Parse runs a text and its Entities
 * gives the resulting list as a vector. Profiles differ in their starting state and in the codes
 * they accept. Cases that call the C functions directly cover memory, refusals and the rule that a
 * list must be cleared before the next parse. A failed parse returns 1 but can still leave the
 * entities read before the fault.
 */
#include <gtest/gtest.h>

#include <vector>

#include "arib8_test_util.h"

namespace {

using arib8_test::Hex;
using arib8_test::Parser;

TEST(EightUnitCodeParser, EmptyOrAbsentInputFailsWithoutList) {
  Parser p(EightUnitCodeProfile_PsiSi);
  // Starts as a bogus non-null address, so the null found afterwards must have been written by the
  // parse.
  EightUnitCodeEntity* list = reinterpret_cast<EightUnitCodeEntity*>(0x1);
  EXPECT_EQ(EightUnitCodeParser_parse(p.get(), nullptr, 5, &list), 1);
  EXPECT_EQ(list, nullptr);
  const uint8_t byte = 0x41;
  list = reinterpret_cast<EightUnitCodeEntity*>(0x1);
  EXPECT_EQ(EightUnitCodeParser_parse(p.get(), &byte, 0, &list), 1);
  EXPECT_EQ(list, nullptr);
  // Nothing is current, so a real parse still works.
  EXPECT_EQ(p.Parse({0x0E, 0x41}), 0);
}

TEST(EightUnitCodeParser, CreationChecksMemoryAndProfile) {
  // One byte less than the parser asks for.
  std::vector<uint8_t> small(EightUnitCodeParser_PSISI_getMemorySize() - 1);
  MemoryResource memory;
  MemoryResource_set(&memory, small.data(), static_cast<uint32_t>(small.size()), nullptr, nullptr);
  EXPECT_EQ(EightUnitCodeParser_PSISI_create(0, memory), nullptr);
  std::vector<uint8_t> enough(EightUnitCodeParser_Caption_getMemorySize());
  MemoryResource_set(&memory, enough.data(), static_cast<uint32_t>(enough.size()), nullptr,
                     nullptr);
  // This buffer is large enough, so the refusal comes from the value 3 and not from a lack of
  // memory.
  EXPECT_EQ(EightUnitCodeParser_createInside(3, 0, memory), nullptr);
  EXPECT_GT(EightUnitCodeParser_Caption_getMemorySize(), EightUnitCodeParser_PSISI_getMemorySize());
  // Memory at an odd address still gives an aligned, working parser.
  MemoryResource_set(&memory, enough.data() + 1, static_cast<uint32_t>(enough.size() - 1), nullptr,
                     nullptr);
  EXPECT_EQ(EightUnitCodeParser_Caption_create(0, memory), nullptr);  // one byte short
  // The extra byte makes up for the shifted start, which leaves exactly getMemorySize() bytes at
  // an odd address. The reported size therefore already includes the room lost to alignment.
  std::vector<uint8_t> more(EightUnitCodeParser_PSISI_getMemorySize() + 1);
  MemoryResource_set(&memory, more.data() + 1, static_cast<uint32_t>(more.size() - 1), nullptr,
                     nullptr);
  EightUnitCodeParser* parser = EightUnitCodeParser_PSISI_create(0, memory);
  ASSERT_NE(parser, nullptr);
  // Memory sized for PSI/SI is smaller than what a caption parser needs, so this parser cannot
  // change to either caption profile. The refused calls leave the profile as it was.
  EXPECT_EQ(EightUnitCodeParser_change_Caption(parser), 1);
  EXPECT_EQ(EightUnitCodeParser_change_OnesegCaption(parser), 1);
  EXPECT_EQ(parser->profile, EightUnitCodeProfile_PsiSi);
  // The parser lives inside the vector's bytes, so it must be deleted while the vector still
  // exists.
  EightUnitCodeParser_delete(parser);
}

TEST(EightUnitCodeParser, DesignatesKanjiAgainAtStartOfPsiSiText) {
  Parser p(EightUnitCodeProfile_PsiSi);
  // 1B 24 42 designates Kanji into G0, where it already is. The escape leaves no entity, only the
  // character does.
  ASSERT_EQ(p.Parse(Hex("1B 24 42 30 21")), 0);
  auto es = p.Entities();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0]->type, EightUnitCodeEntity_Character);
  EXPECT_EQ(es[0]->param1, EightUnitCodeSet_Kanji);
  // Kanji codes are stored as row and cell counted from 1: 0x30 - 0x20 = 16 and 0x21 - 0x20 = 1.
  EXPECT_EQ(es[0]->code1, 16);
  EXPECT_EQ(es[0]->code2, 1);
}

TEST(EightUnitCodeParser, GrBytesUseG2UntilLockingShiftRight) {
  Parser p(EightUnitCodeProfile_PsiSi);
  // A1 (hiragana), ESC | (LS3R: katakana into GR), A1 (katakana)
  ASSERT_EQ(p.Parse(Hex("A1 1B 7C A1")), 0);
  auto es = p.Entities();
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0]->param1, EightUnitCodeSet_Hiragana);
  // A one-byte set keeps the 7-bit code itself: A1 loses its top bit and stays 0x21, with no 0x20
  // taken off.
  EXPECT_EQ(es[0]->code1, 0x21);
  EXPECT_EQ(es[1]->param1, EightUnitCodeSet_Katakana);
}

TEST(EightUnitCodeParser, AdditionalSymbolRowsOnlyInCaptions) {
  // 0x7A - 0x20 = 90 and 0x50 - 0x20 = 48; 0x75 - 0x20 = 85.
  const std::vector<uint8_t> text = Hex("7A 50 75 21");  // row 90 cell 48, row 85 cell 1
  Parser caption(EightUnitCodeProfile_Caption);
  ASSERT_EQ(caption.Parse(text), 0);
  auto c = caption.Entities();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0]->param1, EightUnitCodeSet_AdditionalSymbols);
  EXPECT_EQ(c[0]->code1, 90);
  EXPECT_EQ(c[0]->code2, 48);
  EXPECT_EQ(c[1]->param1, EightUnitCodeSet_Kanji);  // rows 85, 86 stay in the Kanji set
  Parser psisi(EightUnitCodeProfile_PsiSi);
  ASSERT_EQ(psisi.Parse(text), 0);
  // In PSI/SI text row 90 of the Kanji set is not moved to the additional symbols; there the set
  // has to be designated with 1B 24 3B.
  EXPECT_EQ(psisi.Entities()[0]->param1, EightUnitCodeSet_Kanji);
}

TEST(EightUnitCodeParser, InitialStatesOfProfiles) {
  struct Case {
    int profile, latin;
    uint8_t g[4];
    uint8_t gl, gr;
    int size;
  };
  // The numbers in g are set codes, while gl and gr are indexes into g. In the first row GL reads
  // g[0] = 0 (Kanji) and GR reads g[2] = 3 (hiragana). The one-seg row swaps the two, so its
  // one-byte characters start in G2. Size 0 is normal and 1 is middle; the Latin row starts at
  // middle.
  const Case cases[] = {
      {EightUnitCodeProfile_PsiSi, 0, {0, 2, 3, 4}, 0, 2, 0},
      {EightUnitCodeProfile_Caption, 0, {0, 2, 3, 28}, 0, 2, 0},
      {EightUnitCodeProfile_OnesegCaption, 0, {0, 2, 7, 28}, 2, 0, 0},
      {EightUnitCodeProfile_Caption, 1, {2, 2, 29, 30}, 0, 2, 1},
  };
  for (const Case& c : cases) {
    Parser p(c.profile, c.latin);
    // An empty text would be refused, so one byte is needed to get a parse that succeeds.
    ASSERT_EQ(p.Parse(Hex("0D")), 0);  // APR changes no state
    const EightUnitCodeControlInfo& s = p.get()->control;
    for (int g = 0; g < 4; ++g) EXPECT_EQ(s.g[g], c.g[g]) << c.profile << " G" << g;
    EXPECT_EQ(s.gl, c.gl);
    EXPECT_EQ(s.gr, c.gr);
    EXPECT_EQ(s.size, c.size);
  }
}

TEST(EightUnitCodeParser, Macro60LeavesStandardDesignationsAndOneEntity) {
  Parser p(EightUnitCodeProfile_Caption);
  // LS3 (macro set into GL), then macro code 0x60
  ASSERT_EQ(p.Parse(Hex("1B 6F 60")), 0);
  auto es = p.Entities();
  // What the macro does shows only in the state; the list holds the macro code itself and nothing
  // from its expansion.
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0]->type, EightUnitCodeEntity_Character);
  EXPECT_EQ(es[0]->param1, EightUnitCodeSet_Macro);
  const EightUnitCodeControlInfo& s = p.get()->control;
  EXPECT_EQ(s.g[0], EightUnitCodeSet_Kanji);
  EXPECT_EQ(s.g[1], EightUnitCodeSet_Alphanumeric);
  EXPECT_EQ(s.g[2], EightUnitCodeSet_Hiragana);
  EXPECT_EQ(s.g[3], EightUnitCodeSet_Macro);
  // 1B 6F had pointed GL at G3. Finding 0 here proves that the macro's own contents ran and moved
  // GL back to G0.
  EXPECT_EQ(s.gl, 0);
  EXPECT_EQ(s.gr, 2);
}

// The designations each default macro leaves (ARIB STD-B24 default macro table).
TEST(EightUnitCodeParser, AllSixteenDefaultMacrosParse) {
  // Row n holds the sets that macro 0x60 + n leaves in G0, G1 and G2. G3 is checked apart, because
  // it holds the macro set after each of them.
  const uint8_t expected[16][3] = {
      {0, 2, 3}, {0, 4, 3},    {0, 7, 3},    {24, 26, 27}, {24, 25, 3},  {24, 7, 27},
      {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}, {19, 20, 21}, {0, 8, 3},
      {0, 9, 3}, {0, 10, 3},   {4, 3, 2},    {2, 24, 7},
  };
  for (int code = 0; code < 16; ++code) {
    Parser p(EightUnitCodeProfile_Caption);
    const uint8_t macro = static_cast<uint8_t>(0x60 + code);
    // Macro, then one character through GL and one through GR.
    ASSERT_EQ(p.Parse({0x1B, 0x6F, macro, 0x21, 0x21, 0xA1}), 0) << "macro " << code;
    const EightUnitCodeControlInfo& s = p.get()->control;
    for (int g = 0; g < 3; ++g) EXPECT_EQ(s.g[g], expected[code][g]) << "macro " << code;
    EXPECT_EQ(s.g[3], EightUnitCodeSet_Macro);
    EXPECT_EQ(s.gl, 0);
    EXPECT_EQ(s.gr, 2);
    auto es = p.Entities();
    // The list is the macro, the GL text and the GR character. A two-byte set in G0 takes 21 21 as
    // one character, giving 3 entities, and a one-byte set makes two of it, giving 4. That is why
    // the GR character is looked up with back().
    ASSERT_GE(es.size(), 3u);
    EXPECT_EQ(es[0]->param1, EightUnitCodeSet_Macro);
    EXPECT_EQ(es[1]->param1, expected[code][0]);
    EXPECT_EQ(es.back()->param1, expected[code][2]);
  }
}

TEST(EightUnitCodeParser, MacroSetBytesOutsideTheMacrosAreSpaces) {
  Parser p(EightUnitCodeProfile_Caption);
  ASSERT_EQ(p.Parse(Hex("1B 6F 41 1B 7C E0")), 0);  // GL macro 0x41; GR macro 0xE0 (not via GL)
  auto es = p.Entities();
  // Neither byte runs a macro: 41 is outside 60 to 6F, and E0 would be macro 60 but arrives
  // through GR.
  ASSERT_EQ(es.size(), 2u);
  for (auto* e : es) {
    EXPECT_EQ(e->type, EightUnitCodeEntity_Space);
    // The text has no size control and captions start at size 0, yet these spaces carry 1, the
    // value that 89 sets.
    EXPECT_EQ(e->param1, 1);
  }
}

TEST(EightUnitCodeParser, FailuresKeepWhatCameBefore) {
  struct Case {
    const char* name;
    const char* hex;
    size_t kept;  // entities before the fault
  };
  // A character before the fault normally survives. The XCS row keeps 0 because the alternative
  // text belongs to the character in front of it, so an XCS without its end takes 30 21 down as
  // well. An ACS without its end leaves the earlier letter alone.
  const Case cases[] = {
      {"two-byte character cut", "30 21 30", 1},
      {"BEL", "0E 41 07 42", 1},
      {"XCS without end", "30 21 9B 30 20 66 41 42 43 44 45", 0},
      {"TIME with other first parameter", "0E 41 9D 28 40", 1},
      {"FLC with other parameter", "0E 41 91 41", 1},
      {"APS out of range", "0E 41 1C 30 40", 1},
      {"ESC $ 2 refused", "0E 41 1B 24 32 41", 1},
      {"unknown one-byte final", "0E 41 1B 28 7A", 1},
      {"C1 not named", "0E 41 92", 1},
      {"0xFF", "0E 41 FF", 1},
      {"ACS without end", "0E 41 9B 30 20 69 41", 1},
  };
  for (const Case& c : cases) {
    Parser p(EightUnitCodeProfile_Caption);
    EXPECT_EQ(p.Parse(Hex(c.hex)), 1) << c.name;
    auto es = p.Entities();
    size_t chars = 0;
    // Empty entities are not counted, since a list may consist of just one when nothing was kept.
    for (auto* e : es) chars += e->type != EightUnitCodeEntity_Empty;
    EXPECT_EQ(chars, c.kept) << c.name;
    if (c.kept > 0) {
      EXPECT_EQ(es.size(), c.kept) << c.name;  // no empty entity left at the end
    }
  }
}

TEST(EightUnitCodeParser, SecondParseWithoutClearIsRefused) {
  Parser p(EightUnitCodeProfile_PsiSi);
  const std::vector<uint8_t> a = Hex("41 42");
  EightUnitCodeEntity* first = nullptr;
  ASSERT_EQ(EightUnitCodeParser_parse(p.get(), a.data(), 2, &first), 0);
  // A marker address again, this time to prove that the pointer is not written.
  EightUnitCodeEntity* second = reinterpret_cast<EightUnitCodeEntity*>(0x2);
  EXPECT_EQ(EightUnitCodeParser_parse(p.get(), a.data(), 2, &second), 1);
  // A refusal because a list is still current leaves the pointer alone, whereas null or empty
  // input sets it to null.
  EXPECT_EQ(second, reinterpret_cast<EightUnitCodeEntity*>(0x2));
  EightUnitCodeEntity other{};
  // clear accepts only the parser's own current list. The refused call changes nothing, so
  // clearing the real list next still works, and only that makes the parser ready again.
  EXPECT_EQ(EightUnitCodeParser_clear(p.get(), &other), 1);
  EXPECT_EQ(EightUnitCodeParser_clear(p.get(), first), 0);
  EXPECT_EQ(EightUnitCodeParser_parse(p.get(), a.data(), 2, &second), 0);
  EXPECT_EQ(EightUnitCodeParser_clear(p.get(), second), 0);
}

TEST(EightUnitCodeParser, TrailingShiftsLeaveNoEmptyEntity) {
  Parser p(EightUnitCodeProfile_Caption);
  ASSERT_EQ(p.Parse(Hex("41 0E 0F 1B 7D 19")), 0);
  auto es = p.Entities();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0]->type, EightUnitCodeEntity_Character);
  // A text made of shifts alone succeeds and gives a list with one Empty entity, not a null list.
  // Code that walks a list must expect this type.
  ASSERT_EQ(p.Parse(Hex("0E 0F")), 0);
  es = p.Entities();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0]->type, EightUnitCodeEntity_Empty);
}

TEST(EightUnitCodeParser, SingleShiftsTakeOneCharacter) {
  Parser p(EightUnitCodeProfile_PsiSi);
  // SS2 (hiragana) 21, SS3 (katakana) 21, then 0x41 back through GL (two-byte Kanji 41 42)
  ASSERT_EQ(p.Parse(Hex("19 21 1D 21 41 42")), 0);
  auto es = p.Entities();
  // Were the second single shift to stay in force, 41 and 42 would be two katakana and the count
  // would be 4.
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0]->param1, EightUnitCodeSet_Hiragana);
  EXPECT_EQ(es[1]->param1, EightUnitCodeSet_Katakana);
  EXPECT_EQ(es[2]->param1, EightUnitCodeSet_Kanji);
}

TEST(EightUnitCodeParser, ControlFunctions) {
  // The expected result is one entity per row; parameters that a function does not use are
  // expected to be 0.
  struct Case {
    const char* hex;
    int type;
    int param1;
    int param2;
  };
  // One-byte parameters count from 40: 16 45 moves by 5. After 90 the high digit picks the kind of
  // colour and the low digit its number, so 49 is foreground 9 and 51 is background 1; a 20 first
  // selects a palette instead. In 9D 20 45 the 5 becomes 500. Sequences from 9B carry decimal
  // digits, 3B between two numbers, then 20 and a final byte that names the function: 31 37 30 3B
  // 33 30 20 61 reads as 170;30 with final 61. Writing formats are looked up, so format 7 gives
  // 960 by 540.
  const Case cases[] = {
      {"00", EightUnitCodeEntity_Null, 0, 0},
      {"0C", EightUnitCodeEntity_ClearScreen, 0, 0},
      {"0D", EightUnitCodeEntity_ActivePositionReturn, 0, 0},
      {"08", EightUnitCodeEntity_ActivePositionBackward, 0, 0},
      {"09", EightUnitCodeEntity_ActivePositionForward, 0, 0},
      {"0A", EightUnitCodeEntity_ActivePositionDown, 0, 0},
      {"0B", EightUnitCodeEntity_ActivePositionUp, 0, 0},
      {"16 45", EightUnitCodeEntity_ParameterizedForward, 5, 0},
      {"20", EightUnitCodeEntity_Space, 0, 0},
      {"7F", EightUnitCodeEntity_Delete, 0, 0},
      {"83", EightUnitCodeEntity_ForegroundColor, 3, 0},
      {"90 49", EightUnitCodeEntity_ForegroundColor, 9, 0},
      {"90 51", EightUnitCodeEntity_BackgroundColor, 1, 0},
      {"90 62", EightUnitCodeEntity_ForegroundMediumColor, 2, 0},
      {"90 73", EightUnitCodeEntity_BackgroundMediumColor, 3, 0},
      {"90 20 45", EightUnitCodeEntity_ColorPalette, 5, 0},
      {"9D 20 45", EightUnitCodeEntity_Time, 500, 0},
      {"91 40", EightUnitCodeEntity_FlashingControl, 0, 0},
      {"91 47", EightUnitCodeEntity_FlashingControl, 1, 0},
      {"91 4F", EightUnitCodeEntity_FlashingControl, 2, 0},
      {"93 41", EightUnitCodeEntity_PatternPolarity, 0x41, 0},
      {"97 4F", EightUnitCodeEntity_Highlight, 0x4F, 0},
      {"98 43", EightUnitCodeEntity_RepeatCharacter, 3, 0},
      {"9A", EightUnitCodeEntity_Underline, 1, 0},
      {"99", EightUnitCodeEntity_Underline, 0, 0},
      {"88", EightUnitCodeEntity_FontSize, 2, 0},
      {"89", EightUnitCodeEntity_FontSize, 1, 0},
      {"8A", EightUnitCodeEntity_FontSize, 0, 0},
      {"8B 41", EightUnitCodeEntity_FontSize, 3, 0},
      {"8B 44", EightUnitCodeEntity_FontSize, 4, 0},
      {"8B 45", EightUnitCodeEntity_FontSize, 5, 0},
      {"8B 60", EightUnitCodeEntity_FontSize, 0, 0},
      {"9B 37 20 53", EightUnitCodeEntity_SetWritingFormat, 960, 540},
      {"9B 31 30 20 53", EightUnitCodeEntity_SetWritingFormat, 720, 480},
      {"9B 38 20 6E", EightUnitCodeEntity_RasterColor, 8, 0},
      {"9B 31 37 30 3B 33 30 20 61", EightUnitCodeEntity_ActiveCoordinatePositionSet, 170, 30},
      {"9B 36 32 30 3B 34 38 30 20 56", EightUnitCodeEntity_SetDisplayFormat, 620, 480},
      {"9B 31 37 30 3B 33 30 20 5F", EightUnitCodeEntity_SetDisplayPosition, 170, 30},
      {"9B 33 36 3B 33 36 20 57", EightUnitCodeEntity_CharacterComposition, 36, 36},
      {"9B 34 20 58", EightUnitCodeEntity_SetHorizontalSpacing, 4, 0},
      {"9B 32 34 20 59", EightUnitCodeEntity_SetVerticalSpacing, 24, 0},
      {"9B 32 20 65", EightUnitCodeEntity_CharacterFont, 2, 0},
      {"9B 31 3B 30 30 30 30 20 63", EightUnitCodeEntity_Ornament, 1, 0},
      {"9B 30 3B 31 30 20 67", EightUnitCodeEntity_Scroll, 0, 10},
      {"9B 33 20 68", EightUnitCodeEntity_BuiltinSound, 3, 0},
  };
  for (const Case& c : cases) {
    Parser p(EightUnitCodeProfile_Caption);
    ASSERT_EQ(p.Parse(Hex(c.hex)), 0) << c.hex;
    auto es = p.Entities();
    // A count of 1 also proves that the parameter bytes were consumed and not read as text.
    ASSERT_EQ(es.size(), 1u) << c.hex;
    EXPECT_EQ(es[0]->type, c.type) << c.hex;
    EXPECT_EQ(es[0]->param1, c.param1) << c.hex;
    EXPECT_EQ(es[0]->param2, c.param2) << c.hex;
  }
}

TEST(EightUnitCodeParser, ActivePositionSetAndSizes) {
  Parser p(EightUnitCodeProfile_Caption);
  ASSERT_EQ(p.Parse(Hex("1C 4D 41 89 0E 41 8A 20")), 0);
  auto es = p.Entities();
  // The five are the position, the size from 89, the letter, the size from 8A and the space; the
  // shift 0E adds none.
  ASSERT_EQ(es.size(), 5u);
  EXPECT_EQ(es[0]->type, EightUnitCodeEntity_ActivePositionSet);
  // 0x4D - 0x40 = 13 and 0x41 - 0x40 = 1.
  EXPECT_EQ(es[0]->code1, 13);
  EXPECT_EQ(es[0]->code2, 1);
  // Characters and spaces carry the size in force when they were read, in param3 for a character
  // and in param1 for a space.
  EXPECT_EQ(es[2]->param3, EightUnitCodeFontSize_Middle);
  EXPECT_EQ(es[4]->type, EightUnitCodeEntity_Space);
  EXPECT_EQ(es[4]->param1, EightUnitCodeFontSize_Normal);
}

TEST(EightUnitCodeParser, SwfResetsStateOnlyWhenAccepted) {
  Parser p(EightUnitCodeProfile_Caption);
  // LS1 puts alphanumerics into GL; SWF 5 keeps it, SWF 9 resets to Kanji in GL.
  ASSERT_EQ(p.Parse(Hex("0E 9B 35 20 53 41")), 0);
  auto es = p.Entities();
  // The refused format 5 leaves no entity and does not fail the parse. With 0E still in force, 41
  // is a complete one-byte character.
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0]->param1, EightUnitCodeSet_Alphanumeric);
  ASSERT_EQ(p.Parse(Hex("0E 9B 39 20 53 30 21")), 0);
  es = p.Entities();
  // Format 9 cancels the 0E in front of it, so 30 21 is one Kanji. Without the reset it would be
  // two alphanumerics and the count would be 3.
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0]->type, EightUnitCodeEntity_SetWritingFormat);
  EXPECT_EQ(es[0]->param1, 720);
  EXPECT_EQ(es[0]->param2, 480);
  EXPECT_EQ(es[0]->param3, 0);
  EXPECT_EQ(es[1]->param1, EightUnitCodeSet_Kanji);
}

TEST(EightUnitCodeParser, MalformedControlSequencesAreConsumedWithoutEntity) {
  // Unknown final byte, three parameters, a too short sequence: all skipped, text goes on.
  Parser p(EightUnitCodeProfile_Caption);
  // The sequences end in 54, 56 and 53. The second has three numbers for a function that takes
  // two, and the third has neither a number nor the 20. Each is skipped through its final byte,
  // unlike the faults in FailuresKeepWhatCameBefore, which end the parse.
  ASSERT_EQ(p.Parse(Hex("9B 31 20 54 9B 31 3B 32 3B 33 20 56 9B 53 0E 41")), 0);
  auto es = p.Entities();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0]->param1, EightUnitCodeSet_Alphanumeric);
}

TEST(EightUnitCodeParser, ExternalCharacterCarriesAlternativeText) {
  Parser p(EightUnitCodeProfile_Caption);
  // Kanji 30 21, XCS 0, alphanumeric via LS1 "AB", XCS 1, then Kanji again (state restored)
  ASSERT_EQ(p.Parse(Hex("30 21 9B 30 20 66 0E 41 42 9B 31 20 66 30 22")), 0);
  auto es = p.Entities();
  // The alternative text is not part of the main list: it hangs from child1 of the character
  // before the XCS, as a list of its own.
  ASSERT_EQ(es.size(), 2u);
  ASSERT_NE(es[0]->child1, nullptr);
  EXPECT_EQ(es[0]->child1->param1, EightUnitCodeSet_Alphanumeric);
  EXPECT_EQ(es[0]->child1->code1, 0x41);
  ASSERT_NE(es[0]->child1->next, nullptr);
  // The 0E inside the alternative text ends with it. Had it lasted, 30 and 22 would be two
  // separate alphanumerics.
  EXPECT_EQ(es[1]->param1, EightUnitCodeSet_Kanji);
  EXPECT_EQ(es[1]->code2, 2);
}

TEST(EightUnitCodeParser, AlternativeCharacterSetKeepsRawBlocks) {
  // Final byte 69 marks the stages of one ACS: 0 and 1 enclose the alternative text (child1), 2
  // and 3 the first raw data (child2), 4 and 5 the second (child3).
  std::vector<uint8_t> text = Hex("9B 30 20 69 0E 41 9B 31 20 69 9B 32 20 69");
  // The values 0 to 39 include control codes such as 0D and 1B, which must be stored as data and
  // not carried out.
  for (int i = 0; i < 40; ++i) text.push_back(static_cast<uint8_t>(i));
  for (uint8_t b : Hex("9B 33 20 69 9B 34 20 69 AA 9B 35 20 69 41")) text.push_back(b);
  Parser p(EightUnitCodeProfile_Caption);
  ASSERT_EQ(p.Parse(text), 0);
  auto es = p.Entities();
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0]->type, EightUnitCodeEntity_AlternativeCharacter);
  ASSERT_NE(es[0]->child1, nullptr);
  EXPECT_EQ(es[0]->child1->code1, 0x41);
  ASSERT_NE(es[0]->child2, nullptr);
  EXPECT_EQ(es[0]->child2->type, EightUnitCodeEntity_RawData);
  // A raw block holds at most 32 bytes here: the 40 bytes become 32 and 8, linked by next, and the
  // last byte, 39, is at index 7 of the second block.
  EXPECT_EQ(es[0]->child2->param1, 32);
  ASSERT_NE(es[0]->child2->next, nullptr);
  EXPECT_EQ(es[0]->child2->next->param1, 8);
  EXPECT_EQ(es[0]->child2->next->data[7], 39);
  ASSERT_NE(es[0]->child3, nullptr);
  EXPECT_EQ(es[0]->child3->param1, 1);
  EXPECT_EQ(es[0]->child3->data[0], 0xAA);
  EXPECT_EQ(es[1]->param1, EightUnitCodeSet_Alphanumeric);  // the ACS text's LS1 stays
}

TEST(EightUnitCodeParser, DrcsDesignations) {
  // DRCS-0 into G0 (two bytes), DRCS-1 into G1 then LS1
  Parser q(EightUnitCodeProfile_Caption);
  // The 20 in an escape marks a DRCS set. 1B 24 28 20 40 makes G0 a two-byte set, so 41 22 is one
  // character. 1B 29 20 41 fills G1, which has no effect on GL until 0E selects it.
  ASSERT_EQ(q.Parse(Hex("1B 24 28 20 40 41 22 1B 29 20 41 0E 21")), 0);
  auto es = q.Entities();
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0]->param1, EightUnitCodeSet_Drcs0);
  // Two-byte DRCS codes keep their 7-bit values; 0x20 is not taken off as it is for Kanji rows and
  // cells.
  EXPECT_EQ(es[0]->code1, 0x41);
  EXPECT_EQ(es[0]->code2, 0x22);
  EXPECT_EQ(es[1]->param1, EightUnitCodeSet_Drcs1);
  EXPECT_EQ(es[1]->code1, 0x21);
}

TEST(EightUnitCodeParser, ExhaustedPoolFailsTheParse) {
  Parser p(EightUnitCodeProfile_PsiSi);
  // 0D takes one entity per byte, so the number of bytes is the number of entities asked for.
  std::vector<uint8_t> text(1100, 0x0D);  // 1,100 entities > 1,024
  EXPECT_EQ(p.Parse(text), 1);
  // The parse fails at entity 1,025, but the full list before it can still be read and has to be
  // cleared.
  EXPECT_EQ(p.Entities().size(), 1024u);
  // The pool comes back whole after a clear.
  text.resize(1024);
  // Exactly 1,024 entities still fit. One entity not given back by the clear would make this fail.
  EXPECT_EQ(p.Parse(text), 0);
}

}  // namespace
