/*
 * Runs readJson over texts nested up to and past its depth bound, and over malformed ones, and
 * compares what it accepts with nlohmann::json's own parse. Shorter calls at the end pin down how
 * the bound counts levels and which JsonRefusal comes back.
 */
#include "platform/foundation/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace zeph::foundation {
namespace {

// `levels` arrays or objects inside each other around one number.
std::string nested(int levels, bool objects = false) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
  text += "1";
  for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(ReadJson, NestingUpToTheBoundIsReadBeyondItNothing) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"512 arrays", nested(512), true},
      {"513 arrays", nested(513), false},
      {"512 objects", nested(512, true), true},
      {"513 objects", nested(513, true), false},
      {"one deep member among shallow ones",
       "{\"a\": 1, \"deep\": " + nested(600) + ", \"b\": [2]}", false},
      {"300,000 levels (600 KB)", nested(300000), false},
      {"a scalar", "42", true},
      {"a string", "\"[[[\"", true},
      {"null", "null", true},
      {"empty", "", false},
      {"cut short", "[1, {\"a\": ", false},
      {"trailing bytes", "[1] x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = readJson(c.text);
    ASSERT_EQ(value.has_value(), c.read);
    // What is read is exactly what the library reads without a bound.
    if (value) {
      EXPECT_EQ(*value, nlohmann::json::parse(c.text));
    }
  }
  // The bound counts containers around a value, not values: [[1]] has two levels, so it fails at 1
  // and is read at 2. A bare 7 has none and is read even at 0, where [] already fails.
  EXPECT_FALSE(readJson("[[1]]", 1));
  EXPECT_TRUE(readJson("[[1]]", 2));
  EXPECT_TRUE(readJson("7", 0));
  EXPECT_FALSE(readJson("[]", 0));
  // Why a text was refused.
  JsonRefusal why = JsonRefusal::NotJson;
  EXPECT_FALSE(readJson("[[1]]", 1, &why));
  EXPECT_EQ(why, JsonRefusal::TooDeep);
  // Two levels are well within 5, so only the missing bracket can decide here. why still holds
  // TooDeep from the call before and has to be overwritten.
  EXPECT_FALSE(readJson("[[1]", 5, &why));
  EXPECT_EQ(why, JsonRefusal::NotJson);
}

}  // namespace
}  // namespace zeph::foundation
