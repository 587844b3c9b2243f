#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TitleSearch.h"
#include "platform/text/text_codec.h"

namespace zeph::app {
namespace {

using text::Encoding;
using text::TextCodec;

std::string searchForm(const std::string& bytes) {
  unsigned char buffer[512] = {};
  std::memcpy(buffer, bytes.data(), bytes.size());
  int length = static_cast<int>(bytes.size());
  EXPECT_EQ(RecorderUty_GetEventTitleForSearch(buffer, &length), 0);
  EXPECT_EQ(buffer[length], 0);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string searchFormOf(const std::string& utf8) {
  const std::string form = searchForm(TextCodec::encode(utf8, Encoding::ShiftJis).value());
  return TextCodec::decode(form, Encoding::ShiftJis).value_or("<invalid>");
}

TEST(TitleSearchTest, SearchForms) {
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
  EXPECT_EQ(searchFormOf(a127 + "あいう"), a127);
  EXPECT_EQ(searchFormOf(std::string(126, 'a') + "あいう"), std::string(126, 'a') + "あ");
  EXPECT_EQ(searchForm(a127 + "\xFC\x4B"), a127);  // an IBM extension lead byte
}

TEST(TitleSearchTest, TrimWithoutMarksChangesNothing) {
  unsigned char buffer[129] = "abc";
  int length = 3;
  const std::vector<std::string> set = {"a"};
  TrimEventTitleForSearch(buffer, &length, nullptr, nullptr, &set);
  EXPECT_EQ(length, 3);
  TrimEventTitleForSearch(buffer, &length, "a", nullptr, nullptr);
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "abc");
}

}  // namespace
}  // namespace zeph::app
