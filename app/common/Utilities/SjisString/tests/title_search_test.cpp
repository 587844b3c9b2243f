/*
 * Runs Shift_JIS titles through RecorderUty_GetEventTitleForSearch and compares the edited buffer
 * with the expected form. Readable cases are written in UTF-8 and converted on the way in and out
 * by searchFormOf, while cases that depend on exact bytes call searchForm directly. The last test
 * takes its titles and expected forms from a Python script, so the mark bytes are checked against
 * a second encoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TitleSearch.h"
#include "platform/text/tests/python_helper.h"
#include "platform/text/text_codec.h"

namespace zeph::app {
namespace {

using text::Encoding;
using text::TextCodec;

std::string searchForm(const std::string& bytes) {
  // Zero-filled, so the title copied in is already NUL-terminated; a title must stay below 512
  // bytes, terminator included.
  unsigned char buffer[512] = {};
  std::memcpy(buffer, bytes.data(), bytes.size());
  int length = static_cast<int>(bytes.size());
  EXPECT_EQ(RecorderUty_GetEventTitleForSearch(buffer, &length), 0);
  EXPECT_EQ(buffer[length], 0);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string searchFormOf(const std::string& utf8) {
  const std::string form = searchForm(TextCodec::encode(utf8, Encoding::ShiftJis).value());
  // A form that ends in half a character decodes to "<invalid>" and so fails the comparison
  // instead of passing unnoticed.
  return TextCodec::decode(form, Encoding::ShiftJis).value_or("<invalid>");
}

TEST(TitleSearchTest, SearchForms) {
  // The expected forms also fix the order of the rules. In "第3話" the "3話" goes first and leaves
  // "第", while in "第3回" no such match exists, so "第3" goes and "回" stays.
  const std::pair<std::string, std::string> cases[] = {
      {"[無料]ドラマ第3話", "ドラマ第"},
      {"[無]ドラマ", "ドラマ"},
      {"［無料］ドラマ", "ドラマ"},
      {"［無］ドラマ", "ドラマ"},
      {"【無料】ドラマ", "ドラマ"},
      {"（無料）ドラマ", "ドラマ"},
      {"無料≫ドラマ", "ドラマ"},
      {"[無料][無]ドラマ", "[無]ドラマ"},  // one prefix only
      {"ドラマ[無料]", "ドラマ[無料]"},    // only in front
      {"#1#2", ""},
      {"番組＃１２", "番組"},
      {"番組＃", "番組＃"},
      {"番組5話", "番組"},
      {"番組十二話", "番組"},
      {"第二十話", "第"},
      {"番組（4）", "番組"},
      {"番組(4)(x)", "番組(x)"},
      {"（特別編）", "（特別編）"},
      {"番組第3回", "番組回"},
      {"番組第三回", "番組回"},
      {"番組「サブタイトル」後", "番組後"},
      {"番組「」", "番組"},
      {"番組「開き", "番組「開き"},
      {"番組『副題』", "番組"},
      {"番組＜新＞＜終＞＜再＞", "番組＜再＞"},
      {"［終］【新】番組", "番組"},
      {"ラ―メン・ラ－メン・ラ─メン", "ラーメン・ラーメン・ラーメン"},
      {"ラ—メン", "ラーメン"},  // the em dash is written as the horizontal bar's byte pair
      {"", ""},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(searchFormOf(title), expected) << title;
}

// More than 128 bytes: cut to whole characters within the first 128 before the rules run.
TEST(TitleSearchTest, LongTitlesAreCutToWholeCharacters) {
  const std::string a127(127, 'a');
  // The first "あ" would take bytes 127 and 128, one past the limit, so it is dropped whole; after
  // 126 letters it ends exactly at 128 bytes and stays.
  EXPECT_EQ(searchFormOf(a127 + "あいう"), a127);
  EXPECT_EQ(searchFormOf(std::string(126, 'a') + "あいう"), std::string(126, 'a') + "あ");
  EXPECT_EQ(searchForm(a127 + "\xFC\x4B"), a127);  // an IBM extension lead byte
}

TEST(TitleSearchTest, TrimWithoutMarksChangesNothing) {
  unsigned char buffer[129] = "abc";
  int length = 3;
  const std::vector<std::string> set = {"a"};
  // A character set alone selects nothing: without a mark there is no place to start from, even
  // though the text begins with "a".
  TrimEventTitleForSearch(buffer, &length, nullptr, nullptr, &set);
  EXPECT_EQ(length, 3);
  // A null set means any characters and needs both marks, so a start mark alone leaves its own "a"
  // in place too.
  TrimEventTitleForSearch(buffer, &length, "a", nullptr, nullptr);
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "abc");
}

// Every mark, digit and numeral of the rules, in titles python3 encodes as code page 932: a
// mark whose bytes differ from that encoding would leave its decoration in place.
TEST(TitleSearchTest, EveryMarkAsPythonEncodesIt) {
  // Each output line holds the title and its expected form as hexadecimal bytes, parted by one
  // blank.
  const auto out = text::testing::lines(text::testing::runPython(R"(
digits = [str(d) for d in range(10)] + [chr(0xFF10 + d) for d in range(10)]
numerals = '一二三四五六七八九十百千万'
cases = []
for p in ['[無料]', '[無]', '［無料］', '［無］', '【無料】', '（無料）', '無料≫']:
    cases.append((p + '番組', '番組'))
for dash in '―－─':
    cases.append(('ラ' + dash + 'メン', 'ラーメン'))
for d in digits:
    for t in ['＃' + d, '#' + d, d + '話', '（' + d + '）', '(' + d + ')', '第' + d]:
        cases.append(('番組' + t + '後', '番組後'))
for n in numerals:
    cases.append(('番組' + n + '話', '番組'))
    cases.append(('番組第' + n + '回', '番組回'))
for open_, close in ['「」', '『』']:
    cases.append(('番組' + open_ + '副題' + close, '番組'))
for m in '新終':
    for open_, close in ['＜＞', '［］', '【】']:
        cases.append(('番組' + open_ + m + close, '番組'))
for title, form in cases:
    print(title.encode('cp932').hex(), form.encode('cp932').hex())
)"));
  // Prefixes, dashes, 20 digits in 6 patterns, 13 numerals in 2, quote pairs, and 2 marks in 3
  // brackets: 164 lines. A script that printed nothing would otherwise pass the loop below.
  ASSERT_EQ(out.size(), 7u + 3 + 20 * 6 + 13 * 2 + 2 + 6);
  for (const auto& line : out) {
    const auto blank = line.find(' ');
    const std::string title = text::testing::unhex(line.substr(0, blank));
    EXPECT_EQ(text::testing::hex(searchForm(title)), line.substr(blank + 1)) << line;
  }
}

}  // namespace
}  // namespace zeph::app
