/*
 * Strips decorations from a Shift_JIS programme title in place, so that episodes of one programme
 * come out alike. RecorderUty_GetEventTitleForSearch removes one "free" mark at the front, unifies
 * the long vowel mark, then applies the trim rules in table order. Each rule goes through
 * TrimEventTitleForSearch, which repeats trimOnce until nothing matches. The buffer and its length
 * are the only state passed from step to step, and each step describes the text anew with a
 * SjisString.
 */
#include "TitleSearch.h"

#include <algorithm>
#include <cstring>

#include "SjisString.h"

namespace zeph::app {
namespace {

const char* const kFreePrefixes[] = {
    "[\x96\xB3\x97\xBF]",                // [無料]
    "[\x96\xB3]",                        // [無]
    "\x81\x6D\x96\xB3\x97\xBF\x81\x6E",  // ［無料］
    "\x81\x6D\x96\xB3\x81\x6E",          // ［無］
    "\x81\x79\x96\xB3\x97\xBF\x81\x7A",  // 【無料】
    "\x81\x69\x96\xB3\x97\xBF\x81\x6A",  // （無料）
    "\x96\xB3\x97\xBF\x81\xE2",          // 無料≫
};

const char* const kLongVowelLookAlikes[] = {"\x81\x5C", "\x81\x7C", "\x84\x9F"};  // ― － ─
const char kLongVowel[] = "\x81\x5B";                                             // ー

// Each entry is one whole character, one or two bytes long, since inSet compares character by
// character.
const std::vector<std::string> kDigits = {
    "0",        "1",        "2",        "3",        "4",        "5",        "6",
    "7",        "8",        "9",        "\x82\x4F", "\x82\x50", "\x82\x51", "\x82\x52",
    "\x82\x53", "\x82\x54", "\x82\x55", "\x82\x56", "\x82\x57", "\x82\x58"};
const std::vector<std::string> kKanjiNumerals = {
    "\x88\xEA", "\x93\xF1", "\x8E\x4F", "\x8E\x6C", "\x8C\xDC", "\x98\x5A", "\x8E\xB5",
    "\x94\xAA", "\x8B\xE3", "\x8F\x5C", "\x95\x53", "\x90\xE7", "\x96\x9C"};
const std::vector<std::string> kNewAndFinal = {"\x90\x56", "\x8F\x49"};  // 新 終

// Which marks are present selects the way trimOnce works: both marks for a bracketed part, a start
// mark with characters after it, or an end mark with characters before it. A null set lets a
// bracketed part hold anything. The pointers are borrowed from the tables.
struct TrimRule {
  const char* start;
  const char* end;
  const std::vector<std::string>* set;
};

// The order shows in the result: in "第3話" the 話 rule comes first and takes "3話", so the later 第
// rule finds no digit and 第 stays.
const TrimRule kTrimRules[] = {
    {"\x81\x94", nullptr, &kDigits},          // ＃12
    {"#", nullptr, &kDigits},                 // #3
    {nullptr, "\x98\x62", &kDigits},          // 5話
    {nullptr, "\x98\x62", &kKanjiNumerals},   // 十二話
    {"\x81\x69", "\x81\x6A", &kDigits},       // （4）
    {"(", ")", &kDigits},                     // (4)
    {"\x91\xE6", nullptr, &kDigits},          // 第3
    {"\x91\xE6", nullptr, &kKanjiNumerals},   // 第三
    {"\x81\x75", "\x81\x76", nullptr},        // 「…」
    {"\x81\x77", "\x81\x78", nullptr},        // 『…』
    {"\x81\x83", "\x81\x84", &kNewAndFinal},  // ＜新＞
    {"\x81\x6D", "\x81\x6E", &kNewAndFinal},  // ［終］
    {"\x81\x79", "\x81\x7A", &kNewAndFinal},  // 【新】
};

// An index outside the text answers false, which is what ends the runs in trimOnce at either end
// of the title.
bool inSet(const SjisString& s, int index, const std::vector<std::string>& set) {
  char one[3];
  if (!Sjis_At(&s, index, one)) return false;
  return std::find(set.begin(), set.end(), one) != set.end();
}

int characterCount(const char* mark) {
  int count = 0;
  // A lead byte right before the NUL counts as one byte, so the walk cannot step over the end of
  // the mark.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(mark); *p; ++count)
    p += (Sjis_IsLeadByte(*p) && p[1]) ? 2 : 1;
  return count;
}

// Removes the first occurrence of the decoration; false when there is none.
bool trimOnce(SjisString& s, const char* start, const char* end,
              const std::vector<std::string>* set) {
  if (start && end) {
    const int startChars = characterCount(start);
    // When the content does not fit the set, the search goes on one character after this start
    // mark.
    for (int at = Sjis_Find(&s, start, 0); at >= 0; at = Sjis_Find(&s, start, at + 1)) {
      const int close = Sjis_Find(&s, end, at);
      if (close < 0) return false;
      bool remove = true;
      if (set) {
        // With a set, at least one character must stand between the marks, so "()" stays; without
        // a set, an empty pair is removed too.
        remove = close - (at + startChars) >= 1;
        for (int i = at + startChars; remove && i < close; ++i) remove = inSet(s, i, *set);
      }
      if (remove) {
        // Erases both marks and all between them: for "(4)" at 0, close is 2 and 2 + 1 - 0 = 3
        // characters go.
        Sjis_Erase(&s, at, close + characterCount(end) - at);
        return true;
      }
    }
    return false;
  }
  // With a single mark, only the set tells how far the decoration reaches, so there is nothing to
  // remove without one.
  if (!set) return false;
  if (start) {
    const int startChars = characterCount(start);
    for (int at = Sjis_Find(&s, start, 0); at >= 0; at = Sjis_Find(&s, start, at + 1)) {
      // Takes as many set characters after the mark as follow in a row: "#12" goes whole, while a
      // "#" without a digit is left.
      int run = 0;
      while (inSet(s, at + startChars + run, *set)) ++run;
      if (run > 0) {
        Sjis_Erase(&s, at, startChars + run);
        return true;
      }
    }
    return false;
  }
  if (end) {
    for (int at = Sjis_Find(&s, end, 0); at >= 0; at = Sjis_Find(&s, end, at + 1)) {
      // Counts backwards from the end mark. For "12話" the mark is at 2 and the run is 2, so three
      // characters are erased from 0.
      int run = 0;
      while (at - run - 1 >= 0 && inSet(s, at - run - 1, *set)) ++run;
      if (run > 0) {
        Sjis_Erase(&s, at - run, run + characterCount(end));
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void TrimEventTitleForSearch(unsigned char* buffer, int* length, const char* startMark,
                             const char* endMark, const std::vector<std::string>* characterSet) {
  SjisString s;
  Sjis_Initialize(&s, buffer, static_cast<size_t>(std::max(*length, 0)));
  // Each success erases at least one character, so the loop ends.
  while (trimOnce(s, startMark, endMark, characterSet)) {
  }
  *length = s.offsets[s.count];
}

int RecorderUty_GetEventTitleForSearch(unsigned char* buffer, int* length) {
  for (const char* prefix : kFreePrefixes) {
    const int prefixLength = static_cast<int>(std::strlen(prefix));
    // The length is compared first, so that a title shorter than the prefix is not read past its
    // end.
    if (*length >= prefixLength && std::memcmp(buffer, prefix, prefixLength) == 0) {
      // The NUL at buffer[*length] moves too, so the caller must have put one there.
      std::memmove(buffer, buffer + prefixLength, *length - prefixLength + 1);
      *length -= prefixLength;
      // At most one prefix is removed, even when another follows it.
      break;
    }
  }
  SjisString s;
  // Has to come after the prefix is gone, as the offsets describe the moved text.
  Sjis_Initialize(&s, buffer, static_cast<size_t>(std::max(*length, 0)));
  for (int i = 0; i < s.count; ++i) {
    char one[3];
    Sjis_At(&s, i, one);
    for (const char* lookAlike : kLongVowelLookAlikes) {
      // Both marks are two bytes long, so the length and the offsets stay as they are while the
      // loop runs.
      if (std::strcmp(one, lookAlike) == 0) Sjis_ReplaceAt(&s, i, kLongVowel);
    }
  }
  *length = s.offsets[s.count];
  for (const TrimRule& rule : kTrimRules)
    TrimEventTitleForSearch(buffer, length, rule.start, rule.end, rule.set);
  return 0;
}

}  // namespace zeph::app
