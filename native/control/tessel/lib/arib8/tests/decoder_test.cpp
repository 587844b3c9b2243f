/*
 * Runs whole texts through CPsiSiCharDecoder and compares the converted bytes or the result codes.
 * Each case initialises a decoder with an output encoding, a converter function for the additional
 * symbols and a Latin flag, then parses bytes written as hex. Decode keeps the order the decoder
 * needs: parse, ask for the length, fetch the data. Units folds big-endian UTF-16 output into code
 * units, so that a table can list plain numbers. The last cases cover faults inside a text, calls
 * out of order and repeated use of one decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arib8_test_util.h"
#include "native/control/tessel/lib/arib8/CPsiSiCharDecoder.h"

namespace {

using arib8_test::Hex;

// Leaves judging the parse result to the caller through result, because a parse that ends with a
// warning still has output to fetch. The two later calls must succeed in every case.
std::vector<uint8_t> Decode(CPsiSiCharDecoder& d, const std::vector<uint8_t>& text,
                            uint32_t* result = nullptr) {
  // An empty text is passed as null with length 0, so the call does not depend on what data()
  // gives for an empty vector.
  uint32_t r = d.parse(text.empty() ? nullptr : text.data(), static_cast<uint32_t>(text.size()));
  if (result) *result = r;
  uint32_t length = 0;
  EXPECT_EQ(d.getDecodedLength(&length), 0u);
  // The buffer has exactly the reported length, terminator included, so it has one or two bytes
  // even for an empty text.
  std::vector<uint8_t> out(length);
  EXPECT_EQ(d.getDecodedData(out.data(), length), 0u);
  return out;
}

// The code units of big-endian UTF-16 output, terminator dropped.
std::vector<uint16_t> Units(const std::vector<uint8_t>& be) {
  std::vector<uint16_t> u;
  // The bound i + 1 leaves out an odd last byte instead of reading past the end.
  for (size_t i = 0; i + 1 < be.size(); i += 2)
    u.push_back(static_cast<uint16_t>(be[i] << 8 | be[i + 1]));
  // Removes one terminator only. Output 00 00 becomes the single unit 0 and then an empty list,
  // which is what the row "88 20" expects.
  if (!u.empty() && u.back() == 0) u.pop_back();
  return u;
}

TEST(CPsiSiCharDecoder, EmptyTextIsALoneTerminator) {
  CPsiSiCharDecoder utf16;
  ASSERT_EQ(
      utf16.init(PsiSiCharDecodeType_Utf16LE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0),
      0u);
  // The terminator is as wide as a code unit of the encoding: two bytes for UTF-16, one for Shift
  // JIS below.
  EXPECT_EQ(Decode(utf16, {}), (std::vector<uint8_t>{0, 0}));
  CPsiSiCharDecoder sjis;
  ASSERT_EQ(
      sjis.init(PsiSiCharDecodeType_Sjis, FontWorks_SjisEightUnitCodeConverter_convertSpecial, 0),
      0u);
  EXPECT_EQ(Decode(sjis, {}), (std::vector<uint8_t>{0}));
}

TEST(CPsiSiCharDecoder, Utf16Texts) {
  struct Case {
    const char* hex;
    std::vector<uint16_t> units;
  };
  // Bytes 21 to 7E go through GL, which starts with the two-byte Kanji set: 24 21 is row 0x24 -
  // 0x20 = 4, cell 1. 0E moves GL to the one-byte alphanumerics, so 41 alone is a letter. It comes
  // out full width (FF21) at normal size and as 0041 once 89 has chosen middle size. Bytes from A1
  // go through GR, where hiragana is the first set.
  const Case cases[] = {
      {"24 21", {0x3041}},                // row 4 cell 1
      {"4F 54", {0x30FB}},                // row 47 cell 52: no BMP code point
      {"0E 41", {0xFF21}},                // normal size alphanumeric
      {"89 0E 41", {0x0041}},             // middle size
      {"0E 21 89 21", {0xFF01, 0xFF01}},  // symbols stay full width
      {"88 20", {}},                      // a small space adds nothing
      {"20 89 20", {0x3000, 0x0020}},
      {"89 21 23", {0xFF61}},                          // middle-size ideographic full stop
      {"21 2D", {0x0301}},                             // combining acute accent (row 1 cell 13)
      {"A2 0D A4", {0x3042, 0x000D, 0x000A, 0x3044}},  // hiragana through GR, APR
      {"1B 2A 49 1B 7D B1", {0xFF71}},                 // JIS X 0201 katakana into G2, GR
      {"1B 7C A1 A7", {0x30A1, 0x30A7}},               // katakana through LS3R
      {"F7 F8", {0x309D, 0x309E}},                     // hiragana iteration marks
      {"1B 24 3B 7E 21", {0x2160}},  // additional symbols designated: row 94 cell 1
  };
  for (const Case& c : cases) {
    // A new decoder for each row keeps sizes and designations of one row out of the next.
    CPsiSiCharDecoder d;
    ASSERT_EQ(
        d.init(PsiSiCharDecodeType_Utf16BE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0),
        0u);
    uint32_t r = 0;
    std::vector<uint8_t> out = Decode(d, Hex(c.hex), &r);
    EXPECT_EQ(r, 0u) << c.hex;
    EXPECT_EQ(Units(out), c.units) << c.hex;
  }
}

TEST(CPsiSiCharDecoder, ByteOrderOfTypes) {
  CPsiSiCharDecoder le;
  ASSERT_EQ(
      le.init(PsiSiCharDecodeType_Utf16LE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0), 0u);
  // The letter is U+FF21, so the low byte 21 comes first here and the high byte FF comes first in
  // the big-endian case below.
  EXPECT_EQ(Decode(le, Hex("0E 41")), Hex("21 FF 00 00"));
  CPsiSiCharDecoder be;
  ASSERT_EQ(
      be.init(PsiSiCharDecodeType_Utf16BE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0), 0u);
  EXPECT_EQ(Decode(be, Hex("0E 41")), Hex("FF 21 00 00"));
}

TEST(CPsiSiCharDecoder, AdditionalSymbolFunctions) {
  struct Case {
    PsiSiCharDecodeType type;
    EightUnitCodeConvertSpecialFunc special;
    const char* text;
    const char* out;
  };
  // The escape 1B 24 3B puts the additional symbols into G0, and the converter passed to init
  // decides what they become. Row 94 cell 1 (7E 21) is 2160 with both UTF-16 converters, while row
  // 85 cell 1 (75 21) is E080 with one and 3402 with the other. In Shift JIS rows 85 to 94 run
  // from F0 40 to F4 FC.
  const Case cases[] = {
      {PsiSiCharDecodeType_Utf16BE, Arib_Utf16EightUnitCodeConverter_convertSpecial,
       "1B 24 3B 7E 21", "21 60 00 00"},
      {PsiSiCharDecodeType_Utf16BE,
       Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial, "1B 24 3B 7E 21",
       "21 60 00 00"},
      {PsiSiCharDecodeType_Utf16BE, Arib_Utf16EightUnitCodeConverter_convertSpecial,
       "1B 24 3B 75 21", "E0 80 00 00"},
      {PsiSiCharDecodeType_Utf16BE,
       Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial, "1B 24 3B 75 21",
       "34 02 00 00"},
      {PsiSiCharDecodeType_Sjis, FontWorks_SjisEightUnitCodeConverter_convertSpecial,
       "1B 24 3B 75 21", "F0 40 00"},
      {PsiSiCharDecodeType_Sjis, FontWorks_SjisEightUnitCodeConverter_convertSpecial,
       "1B 24 3B 7E 7E", "F4 FC 00"},
  };
  for (const Case& c : cases) {
    CPsiSiCharDecoder d;
    ASSERT_EQ(d.init(c.type, c.special, 0), 0u);
    EXPECT_EQ(Decode(d, Hex(c.text)), Hex(c.out)) << c.text;
  }
}

TEST(CPsiSiCharDecoder, ShiftJisTexts) {
  // 0E stays in force after the first letter, so both 41 bytes are alphanumerics. Size decides
  // their width: 82 60 and 81 40 before 89, the single bytes 41 and 20 after it. 8A returns to
  // normal size before the katakana.
  CPsiSiCharDecoder d;
  ASSERT_EQ(
      d.init(PsiSiCharDecodeType_Sjis, FontWorks_SjisEightUnitCodeConverter_convertSpecial, 0), 0u);
  // Kanji "亜", hiragana "あ", normal "A", space, middle "A", middle space, katakana "ア"
  EXPECT_EQ(Decode(d, Hex("30 21 A2 0E 41 20 89 41 20 8A 1B 7C A2")),
            Hex("88 9F 82 A0 82 60 81 40 41 20 83 41 00"));
}

TEST(CPsiSiCharDecoder, LatinStandard) {
  CPsiSiCharDecoder d;
  // The last argument is 1 here and 0 in the other cases. It changes the starting state: 41 is a
  // one-byte letter without a preceding 0E.
  ASSERT_EQ(d.init(PsiSiCharDecodeType_Utf16BE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 1),
            0u);
  // Latin designations: alphanumerics at middle size in GL; A4 is the euro sign of the
  // Latin extension set in GR. Latin sets are not text sets of this decoder and add nothing.
  EXPECT_EQ(Units(Decode(d, Hex("41 20 42 A4"))), (std::vector<uint16_t>{0x41, 0x20, 0x42}));
}

TEST(CPsiSiCharDecoder, FaultMidTextGivesWarningAndTextBefore) {
  CPsiSiCharDecoder d;
  ASSERT_EQ(d.init(PsiSiCharDecodeType_Utf16BE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0),
            0u);
  uint32_t r = 0;
  std::vector<uint8_t> out = Decode(d, Hex("0E 41 42 07 43"), &r);
  // The code is not 0, yet the text stays readable, as the checks inside Decode show. 07 stops the
  // parse, so the 43 behind it is missing from the output.
  EXPECT_EQ(r, 0x4006F001u);
  EXPECT_EQ(Units(out), (std::vector<uint16_t>{0xFF21, 0xFF22}));
}

TEST(CPsiSiCharDecoder, ErrorsAndStates) {
  CPsiSiCharDecoder d;
  const uint8_t text[] = {0x0E, 0x41};
  // No init has run yet, so even a valid text is refused.
  EXPECT_EQ(d.parse(text, 2), 0xC0060008u);
  ASSERT_EQ(d.init(PsiSiCharDecodeType_Utf16LE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0),
            0u);
  // Null is an error only together with a length: Decode passes null with length 0 and gets a
  // terminator.
  EXPECT_EQ(d.parse(nullptr, 2), 0xC0060005u);
  EXPECT_EQ(d.getDecodedLength(nullptr), 0xC0060005u);
  ASSERT_EQ(d.parse(text, 2), 0u);
  uint32_t length = 0;
  ASSERT_EQ(d.getDecodedLength(&length), 0u);
  // One code unit and the terminator, two bytes each.
  EXPECT_EQ(length, 4u);
  uint8_t buf[4];
  // A buffer one byte short is refused with an error code; the text is not cut to fit.
  EXPECT_EQ(d.getDecodedData(buf, 3), 0xC006000Au);
  EXPECT_EQ(d.getDecodedData(nullptr, 4), 0xC0060005u);
  // Re-initialising and parsing many texts keeps working (lists are given back).
  ASSERT_EQ(
      d.init(PsiSiCharDecodeType_Sjis, FontWorks_SjisEightUnitCodeConverter_convertSpecial, 0), 0u);
  // 900 bytes of 21 are 450 two-byte characters. Each becomes two Shift JIS bytes, and one
  // terminator byte makes 901. Fifty rounds parse 22,500 characters, so entities held back by each
  // parse would add up.
  std::vector<uint8_t> long_text(900, 0x21);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(d.parse(long_text.data(), 900), 0u);
  ASSERT_EQ(d.getDecodedLength(&length), 0u);
  EXPECT_EQ(length, 450u * 2 + 1);
}

}  // namespace
