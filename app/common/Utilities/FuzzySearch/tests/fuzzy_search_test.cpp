#include <gtest/gtest.h>

#include "FuzzySearch.h"

namespace zeph::app {
namespace {

TEST(FuzzySearchTest, SearchForms) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ニュース", "ニュース"},
      {"ニュース7", "ニュース7"},    // five characters: all of them
      {"ニュース7時", "ニュース7"},  // six: the first five
      {"[無料]ドラマ第3話", "ドラマ第"},
      {"①ドラマ©「副題」", "ドラマ"},                // external characters dropped first
      {"ラ―メン特集", "ラーメン特"},                 // the horizontal bar
      {"ラ—メン特集", "ラーメン特"},                 // the em dash
      {"caf\u00e9", std::nullopt},                   // no Shift_JIS form
      {std::string(128, 'a'), std::string(5, 'a')},  // 128 bytes fit
      {std::string(129, 'a'), std::nullopt},
      {std::string(127, 'a') + "あ", std::nullopt},  // 129 bytes in Shift_JIS
      {"", ""},
  };
  for (const auto& [title, form] : cases) EXPECT_EQ(stringForFuzzySearch(title), form) << title;
}

}  // namespace
}  // namespace zeph::app
