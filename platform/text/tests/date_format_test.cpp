// Date patterns against python3's zoneinfo and strftime, and the width transform against a
// table python3's unicodedata gives (<wide>, <narrow>, voiced kana by NFD).
#include "platform/text/date_format.h"

#include <gtest/gtest.h>

#include "platform/text/tests/python_helper.h"
#include "zeph_test.h"

namespace zeph::text {
namespace {

using testing::lines;
using testing::runPython;

// 1969, 2038's limit, leap days, the broadcast day's edge, the week-year trap of 30 December.
const double kMoments[] = {-86400 * 200.5, -1,         0,          2147483647, 2147483648,
                           951782400,      951868799,  1709164800, 1709251199, 1735470000,
                           1735513199,     1735513200, 1735596000, 4102444800, 1714565229.042};

// Builds a Python list literal; the comma after the last number is legal there. std::to_string
// writes six decimals, enough to carry the .042 of the last moment into the script.
std::string momentsList() {
  std::string s = "[";
  for (double m : kMoments) s += std::to_string(m) + ",";
  return s + "]";
}

// The script is pieced together from raw strings, with the zone name landing between the quotes of
// ZoneInfo("") and the moments in the for line. It prints one line per moment in list order, so
// expected[i] belongs to kMoments[i].
TEST(DateFormatTest, PatternsAgreeWithPythonInTokyoAndUtc) {
  for (const char* zone : {"Asia/Tokyo", "UTC"}) {
    auto expected = lines(runPython(std::string(R"(
import datetime, zoneinfo
z = zoneinfo.ZoneInfo(")") + zone + R"(")
for t in )" + momentsList() + R"(:
    d = datetime.datetime.fromtimestamp(t, z)
    print(d.strftime("%Y/%m/%d(%a) %H:%M:%S.") + "%03d" % (d.microsecond // 1000))
)"));
    // Has to stop the test here: a failed script gives too few lines, and the loop below indexes
    // expected by moment.
    ASSERT_EQ(expected.size(), std::size(kMoments)) << "python3 failed";
    auto format = DateFormat::withPattern("yyyy/MM/dd(EEE) HH:mm:ss.SSS", "en_US_POSIX", zone);
    ASSERT_TRUE(format);
    for (size_t i = 0; i < std::size(kMoments); ++i)
      EXPECT_EQ(format->format(kMoments[i]), expected[i]) << zone << " " << kMoments[i];
  }
}

TEST(DateFormatTest, JapaneseWeekdaysTheLocalZoneAndTemplates) {
  auto ja = DateFormat::japan("yyyy/MM/dd(EEE) HH:mm");
  ASSERT_TRUE(ja);
  // 2024-12-30 is a Monday; its week-based year ("YYYY") is already 2025.
  EXPECT_EQ(ja->format(1735513199), "2024/12/30(月) 07:59");
  EXPECT_EQ(DateFormat::japan("YYYY")->format(1735513199), "2025");
  // Starts with Thursday because 1970-01-01 was one. Each d * 86400 is 09:00 in Tokyo, so the date
  // there matches the UTC date.
  const char* days[] = {"木", "金", "土", "日", "月", "火", "水"};
  for (int d = 0; d < 7; ++d)
    EXPECT_EQ(DateFormat::japan("EEE")->format(d * 86400.0), days[d]) << d;

  ::setenv("TZ", "America/New_York", 1);
  auto local = DateFormat::withPattern("HH:mm", "en_US_POSIX", "");
  ::unsetenv("TZ");
  ASSERT_TRUE(local);
  // TZ is already unset when this runs, so the zone must have been fixed before format was called.
  // Moment 0 is midnight UTC, five hours ahead of New York in winter, hence 19:00 on the day
  // before.
  EXPECT_EQ(local->format(0), "19:00");

  auto tpl = DateFormat::withTemplate("M/d (EEE) H:m", "ja_JP", "Asia/Tokyo");
  ASSERT_TRUE(tpl);
  // Unlike a pattern, the template is adapted to the locale: the space before the weekday is gone
  // and the minute has two digits. A mismatch prints the pattern that was chosen.
  EXPECT_EQ(tpl->format(1714565229), "5/1(水) 21:07") << tpl->pattern();
  // An unknown zone must give no formatter at all instead of one in some other zone.
  EXPECT_FALSE(DateFormat::withPattern("HH", "en_US_POSIX", "Nowhere/Atlantis"));
}

TEST(WidthTransformTest, AgreesWithUnicodeDataBothWays) {
  // Each line: a character, its other-width form ("" marks a string of several).
  auto table = lines(runPython(R"(
import unicodedata
for cp in range(0x10000):
    c = chr(cp)
    d = unicodedata.decomposition(c)
    if d.startswith("<wide> ") or d.startswith("<narrow> "):
        kind, code = d.split()
        other = chr(int(code, 16))
        wide, narrow = (c, other) if kind == "<wide>" else (other, c)
        # The transform leaves Hangul jamo and the white parentheses alone (not Japanese).
        if 0xFFA0 <= ord(narrow) <= 0xFFDC or ord(wide) in (0xFF5F, 0xFF60):
            continue
        print("%04X %04X" % (ord(wide), ord(narrow)))
# Voiced and semi-voiced katakana: base and combining mark, each narrowed.
for cp in range(0x30A0, 0x3100):
    n = unicodedata.normalize("NFD", chr(cp))
    if len(n) == 2:
        print("%04X %s" % (cp, "-".join("%04X" % ord(x) for x in n)))
)"));
  ASSERT_GT(table.size(), 200u) << "python3 failed";
  // Turns hex code points joined by '-' into UTF-8, so "30AB-3099" becomes two characters. With no
  // further dash, end is npos and substr stops at the end of the string.
  auto utf8 = [](const std::string& hexes) {
    std::string out;
    size_t at = 0;
    while (at < hexes.size()) {
      size_t end = hexes.find('-', at);
      uint32_t cp = std::stoul(hexes.substr(at, end - at), nullptr, 16);
      out += ::zeph::test::Utf8(cp);
      at = end == std::string::npos ? hexes.size() : end + 1;
    }
    return out;
  };
  // A failed transform becomes "?", which shows up as a mismatch instead of reading an empty
  // optional.
  auto narrowed = [&](const std::string& s) {
    return transformWidth(s, WidthDirection::FullwidthToHalfwidth).value_or("?");
  };
  int checked = 0;
  for (const auto& line : table) {
    // Lines have a fixed layout: four hex digits, a space, then either one code point or a dashed
    // pair.
    std::string wide = utf8(line.substr(0, 4)), rest = line.substr(5);
    std::string narrow;
    if (rest.find('-') != std::string::npos) {
      // A voiced kana: both parts narrowed in turn.
      size_t dash = rest.find('-');
      narrow = narrowed(utf8(rest.substr(0, dash))) + narrowed(utf8(rest.substr(dash + 1)));
      size_t base = utf8(rest.substr(0, dash)).size();
      // Compares the start of the result with the untouched base. U+30F8, for example, splits into
      // U+30F0 and the voicing mark, and U+30F0 has no narrow form, so the pair is left out.
      if (narrow.compare(0, base, utf8(rest.substr(0, dash))) == 0) continue;  // base stays wide
    } else {
      narrow = utf8(rest);
    }
    EXPECT_EQ(narrowed(wide), narrow) << line;
    // For voiced kana this direction must join two narrow characters into a single wide one.
    EXPECT_EQ(transformWidth(narrow, WidthDirection::HalfwidthToFullwidth).value_or("?"), wide)
        << line;
    ++checked;
  }
  // Skipped lines are not counted, so this keeps the test from passing with most of the table left
  // out.
  EXPECT_GE(checked, 200);
  // The ideographic space becomes an ASCII space, and the last kana splits into base and mark, so
  // three kana give four characters.
  EXPECT_EQ(narrowed("ＡＢＣ１２３　テレビ"), "ABC123 ﾃﾚﾋﾞ");
  EXPECT_FALSE(transformWidth("\xff\xfe", WidthDirection::FullwidthToHalfwidth));
}

TEST(LowerCase, FullUnicodeLowerCase) {
  // Sigma depends on its place: the one ending the word becomes ς, the first one σ. Fullwidth
  // letters stay fullwidth, and kana have no case.
  EXPECT_EQ(lowercase("ＡＢＣ Abc ÄÖ ΣΑΣ テレビ"), "ａｂｃ abc äö σας テレビ");
  EXPECT_EQ(lowercase(""), "");
  EXPECT_FALSE(lowercase("\xff"));
}

}  // namespace
}  // namespace zeph::text
