#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SjisString.h"
#include "platform/text/text_codec.h"

namespace zeph::app {
namespace {

using text::Encoding;
using text::TextCodec;

std::string sjis(const std::string& utf8) {
  return TextCodec::encode(utf8, Encoding::ShiftJis).value();
}
std::string utf8(const std::string& bytes) {
  return TextCodec::decode(bytes, Encoding::ShiftJis).value_or("<invalid>");
}

// A text in its own buffer with a record over it.
struct Text {
  explicit Text(const std::string& bytes) : buffer(kSjisMaxBytes + 1, 0) {
    std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), kSjisMaxBytes),
              buffer.begin());
    answer = Sjis_Initialize(&s, buffer.data(), bytes.size());
  }
  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(s.data), s.offsets[s.count]);
  }
  std::string str() const { return utf8(bytes()); }
  std::vector<int> offsets() const { return std::vector<int>(s.offsets, s.offsets + s.count + 1); }
  std::vector<unsigned char> buffer;
  SjisString s;
  int answer = 0;
};

TEST(SjisStringTest, InitializeFindsCharacterStarts) {
  struct Case {
    std::string bytes;
    std::vector<int> offsets;
    int answer;
  };
  const Case cases[] = {
      {"", {0}, 0},
      {sjis("aあb"), {0, 1, 3, 4}, 3},
      // Lead bytes 0xED, 0xFA and 0xFC (栁, ⅰ, 髙) take their second byte.
      {sjis("栁a"), {0, 2, 3}, 2},
      {"\xFA\x40\xFC\x4B"
       "a",
       {0, 2, 4, 5},
       4},
      // Half-width katakana (0xA1-0xDF) are single bytes.
      {"\xB1\xB2", {0, 1, 2}, 1},
      // Cut inside a two-byte character: the lead byte is dropped.
      {"a\x82", {0, 1}, 1},
      {"a\xFA", {0, 1}, 1},
  };
  for (const auto& c : cases) {
    Text t(c.bytes);
    EXPECT_EQ(t.offsets(), c.offsets) << c.bytes;
    EXPECT_EQ(t.answer, c.answer) << c.bytes;
    EXPECT_EQ(t.buffer[t.s.offsets[t.s.count]], 0);
  }
}

TEST(SjisStringTest, InitializeKeepsAtMost128BytesAndNeverHalfACharacter) {
  for (const std::string wide : {"あ", "栁", "\xFC\x4B"}) {
    const std::string bytes = std::string(127, 'a') + (wide[0] == '\xFC' ? wide : sjis(wide));
    Text t(bytes);
    EXPECT_EQ(Sjis_Size(&t.s), 127);
    EXPECT_EQ(t.s.offsets[127], 127);
    EXPECT_EQ(t.buffer[127], 0);
    EXPECT_EQ(t.answer, 127);
  }
  Text exact(std::string(126, 'a') + sjis("あ") + "zz");
  EXPECT_EQ(Sjis_Size(&exact.s), 127);
  EXPECT_EQ(exact.s.offsets[127], 128);
  Text empty("");
  EXPECT_TRUE(Sjis_Empty(&empty.s));
  EXPECT_FALSE(Sjis_Empty(&exact.s));
}

TEST(SjisStringTest, AtCopiesOneCharacter) {
  Text t(sjis("a栁"));
  char out[3];
  ASSERT_TRUE(Sjis_At(&t.s, 1, out));
  EXPECT_EQ(utf8(out), "栁");
  ASSERT_TRUE(Sjis_At(&t.s, 0, out));
  EXPECT_EQ(std::string(out), "a");
  EXPECT_FALSE(Sjis_At(&t.s, 2, out));
  EXPECT_FALSE(Sjis_At(&t.s, -1, out));
}

TEST(SjisStringTest, ReplaceAt) {
  struct Case {
    std::string text;
    int index;
    std::string replacement;  // already Shift_JIS
    std::string result;
  };
  const Case cases[] = {
      {"aあb", 1, sjis("い"), "aいb"},                           // same size, in place
      {"aあb", 0, "c", "cあb"},        {"aあb", 1, "c", "acb"},  // one byte for two: text shortens
      {"aあb", 1, "", "ab"},                                     // empty: erased
      {"aあb", 0, sjis("い"), "aあb"},                           // two bytes for one: refused
      {"aあb", 1, "abc", "aあb"},                                // too long: refused
      {"aあb", 1, "\x82", "aあb"},                               // a lone lead byte: refused
      {"aあb", 1, "ab", "aあb"},                                 // two one-byte characters: refused
      {"aあb", 3, "c", "aあb"},                                  // past the end: refused
      {"aあb", -1, "c", "aあb"},       {"栁栁栁", 1, "x", "栁x栁"},
  };
  for (const auto& c : cases) {
    Text t(sjis(c.text));
    const int count = Sjis_Size(&t.s);
    Sjis_ReplaceAt(&t.s, c.index, c.replacement.c_str());
    EXPECT_EQ(t.str(), c.result) << c.text << " " << c.index;
    EXPECT_EQ(Text(t.bytes()).offsets(), t.offsets()) << c.text << " " << c.index;
    if (!c.replacement.empty() && c.result != c.text) {
      EXPECT_EQ(Sjis_Size(&t.s), count);
    }
  }
}

TEST(SjisStringTest, EraseAndSubstr) {
  struct Case {
    std::string text;
    int index, n;
    std::string erased;  // "" with count -1 when refused
    int count;
  };
  const Case cases[] = {
      {"aあ栁b", 1, 2, "ab", 2},       {"aあ栁b", 0, 4, "", 0},
      {"aあ栁b", 4, 0, "aあ栁b", 4},   {"aあ栁b", 3, 2, "aあ栁b", -1},
      {"aあ栁b", -1, 1, "aあ栁b", -1}, {"aあ栁b", 0, -1, "aあ栁b", -1},
  };
  for (const auto& c : cases) {
    Text t(sjis(c.text));
    unsigned char out[kSjisMaxBytes + 1] = {};
    SjisString sub;
    const int subAnswer = Sjis_Substr(&t.s, c.index, c.n, &sub, out);
    if (c.count < 0) {
      EXPECT_EQ(subAnswer, -1);
    } else {
      // The substring is the part the erase removes.
      Text whole(sjis(c.text));
      std::string expected;
      for (int i = c.index; i < c.index + c.n; ++i) {
        char one[3];
        Sjis_At(&whole.s, i, one);
        expected += one;
      }
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), expected);
      EXPECT_EQ(Sjis_Size(&sub), c.n);
    }
    EXPECT_EQ(Sjis_Erase(&t.s, c.index, c.n), c.count) << c.text;
    EXPECT_EQ(t.str(), c.erased);
    EXPECT_EQ(Text(t.bytes()).offsets(), t.offsets());
  }
  Text t(sjis("aあb"));
  unsigned char out[kSjisMaxBytes + 1];
  EXPECT_EQ(Sjis_Substr(&t.s, 1, 2, nullptr, out), 3);
}

TEST(SjisStringTest, Find) {
  struct Case {
    std::string text;
    std::string pattern;  // Shift_JIS bytes
    int from;
    int found;
  };
  const Case cases[] = {
      {"aあbあ", sjis("あ"), 0, 1},
      {"aあbあ", sjis("あ"), 2, 3},  // from past the first match
      {"aあbあ", sjis("う"), 0, -1},
      {"aあbあ", "b", 4, -1},
      {"aあbあ", "b", 5, -1},  // bad index
      {"aあbあ", "b", -1, -1},
      // 0x82 0xA0 0x82 0xA0: "\xA0\x82" matches only across a boundary inside a character.
      {"ああ", "\xA0\x82", 0, -1},
      // The second byte of ソ (0x835C) is '\\': a match inside a character answers -1.
      {"ソ\\", "\\", 0, -1},
  };
  for (const auto& c : cases) {
    Text t(sjis(c.text));
    EXPECT_EQ(Sjis_Find(&t.s, c.pattern.c_str(), c.from), c.found) << c.text << " " << c.from;
  }
}

}  // namespace
}  // namespace zeph::app
