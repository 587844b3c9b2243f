/*
 * Checks the string helpers, the array search and the boxed geometry values. Base64 is compared
 * with Python's encoder over generated data and then decoded back, while the lenient decoding, the
 * gaiji tables and the width forms use fixed cases. The search test counts calls of its predicate
 * to show where the search stops.
 */
#include <gtest/gtest.h>

#include <random>

#include "ArraySearch.h"
#include "CGGeometry.h"
#include "StringExtensions.h"
#include "platform/text/tests/python_helper.h"

namespace zeph::app {
namespace {

using text::testing::hex;
using text::testing::lines;
using text::testing::runPython;
using text::testing::unhex;

std::vector<uint8_t> bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(Base64Test, AgreesWithPythonAtRandomLengths) {
  // A fixed seed, so each run tests the same bytes and a failure can be repeated.
  std::mt19937 random(11);
  std::vector<std::string> inputs;
  std::string script = "import base64\n";
  // Lengths 0 to 39 cover each remainder modulo 3, thus no padding, one "=" and two. The lines
  // gather into one script, so Python starts once.
  for (int length = 0; length < 40; ++length) {
    std::string s(length, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    inputs.push_back(s);
    script += "print(base64.b64encode(bytes.fromhex('" + hex(s) + "')).decode())\n";
  }
  const auto expected = lines(runPython(script));
  // Results are paired by index, so the blank line printed for the empty input has to be counted
  // as well.
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(base64EncodedData(bytes(inputs[i])), expected[i]);
    if (!inputs[i].empty()) {
      EXPECT_EQ(dataWithBase64Data(expected[i]), bytes(inputs[i]));
    }
  }
}

TEST(Base64Test, LenientDecoding) {
  // In "TW*u" the "*" counts as zero: the values 19, 22, 0 and 46 make 4D 60 2E. Lengths 3 and 6
  // give empty data rather than a partial result.
  const std::pair<std::string, std::string> cases[] = {
      {"TWFu", "4d616e"},
      {"TWE=", "4d61"},
      {"TQ==", "4d"},
      {"TWF", ""},
      {"", ""},
      {"TWFuTQ", ""},
      {"!!!!", "000000"},  // foreign characters decode as
                           // zero bits
      {"TW*u", "4d602e"},
  };
  for (const auto& [text, expected] : cases) {
    const auto decoded = dataWithBase64Data(text);
    EXPECT_EQ(hex(std::string(decoded.begin(), decoded.end())), expected) << text;
  }
}

TEST(AribGaijiTest, TablesAndFilter) {
  // Mostly edges: 0x00BE, 0x247F, 0xE08E and 0xE3A6 close a range, and the unit after each must be
  // refused.
  const std::pair<char16_t, bool> cases[] = {
      {0x00A9, true}, {0x00BC, true},  {0x00BE, true},  {0x00BF, false}, {0x2460, true},
      {0x247F, true}, {0x2480, false}, {0x9DD7, true},  {0xE08E, true},  {0xE08F, false},
      {0xE3A6, true}, {0xE3A7, false}, {0x3042, false}, {0x0041, false},
  };
  for (const auto& [unit, gaiji] : cases)
    EXPECT_EQ(checkAribGaiji(unit), gaiji) << static_cast<int>(unit);
  EXPECT_EQ(filterAribGaiji("a\u2460b\u00A9c\U0001F600\u3042"), "abc\U0001F600\u3042");
  EXPECT_EQ(filterAribGaiji(""), "");
  // The byte 0xFF starts no sequence and is kept, and decoding resumes right after it, so the
  // gaiji that follows is still removed.
  EXPECT_EQ(filterAribGaiji("a\xFF\u2460"), "a\xFF");
}

TEST(WidthTest, BothWaysAndUnchangedWhenNotUtf8) {
  // "ガ" becomes two half-width characters, the base and its voiced mark, and the way back joins
  // them again.
  EXPECT_EQ(halfwidthString("ＡＢＣ１２３　ガッコウ"), "ABC123 ｶﾞｯｺｳ");
  EXPECT_EQ(fullwidthString("ABC123 ｶﾞｯｺｳ"), "ＡＢＣ１２３　ガッコウ");
  EXPECT_EQ(halfwidthString("a\xFF"), "a\xFF");
}

TEST(FindFirstTest, AnswersTheFirstMatchAndTestsNoFurther) {
  std::vector<int> none;
  int calls = 0;
  EXPECT_EQ(findFirst(none, [&](int) { return ++calls, true; }), nullptr);
  EXPECT_EQ(calls, 0);
  std::vector<int> values = {1, 4, 6, 8};
  const int* found = findFirst(values, [&](int v) { return ++calls, v % 2 == 0; });
  EXPECT_EQ(found, &values[1]);
  // 1 is refused and 4 accepted, so 6 and 8 are never tested.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(findFirst(values, [](int v) { return v > 8; }), nullptr);
}

TEST(GeometryValueTest, BoxesWithTheirTypeEncodings) {
  const CGRect rect{{1.5, -2}, {640, 360.25}};
  const auto point = GeometryValue::valueWithCGPoint({3, 4});
  const auto size = GeometryValue::valueWithCGSize({5, 6});
  const auto boxed = GeometryValue::valueWithCGRect(rect);
  EXPECT_EQ(point.objCType(), "{CGPoint=dd}");
  EXPECT_EQ(size.objCType(), "{CGSize=dd}");
  EXPECT_EQ(boxed.objCType(), "{CGRect={CGPoint=dd}{CGSize=dd}}");
  EXPECT_EQ(point.CGPointValue(), (CGPoint{3, 4}));
  EXPECT_EQ(size.CGSizeValue(), (CGSize{5, 6}));
  EXPECT_EQ(boxed.CGRectValue(), rect);
  EXPECT_EQ(point.CGSizeValue(), CGSize{});  // another type reads as zeros
  // Equal numbers are not enough: a variant compares which alternative it holds first.
  EXPECT_FALSE(point == GeometryValue::valueWithCGSize({3, 4}));
}

}  // namespace
}  // namespace zeph::app
