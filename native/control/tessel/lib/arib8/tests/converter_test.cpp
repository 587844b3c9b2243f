#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>
#include <vector>

#include "arib8_test_util.h"
#include "zeph_test.h"

namespace {

// iconv(3) of glibc on one byte string; empty when refused.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  std::vector<uint8_t> Convert(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(64);
    char* inp = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
    size_t inleft = in.size();
    char* outp = reinterpret_cast<char*>(out.data());
    size_t outleft = out.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft != 0 ||
        iconv(cd_, nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1)) {
      return {};
    }
    out.resize(out.size() - outleft);
    return out;
  }

 private:
  iconv_t cd_;
};

std::vector<uint32_t> Utf32CodePoints(const std::vector<uint8_t>& utf32be) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i + 3 < utf32be.size(); i += 4) {
    cps.push_back(uint32_t{utf32be[i]} << 24 | uint32_t{utf32be[i + 1]} << 16 |
                  uint32_t{utf32be[i + 2]} << 8 | utf32be[i + 3]);
  }
  return cps;
}

std::vector<uint8_t> Euc(int row, int cell) {
  return {static_cast<uint8_t>(0xA0 + row), static_cast<uint8_t>(0xA0 + cell)};
}

// The positions where the table follows broadcast usage instead of JIS X 0213:2004.
const std::set<std::pair<int, int>> kOverrides = {{1, 17}, {1, 29}, {1, 79}, {2, 54}, {2, 55}};

TEST(Kuten2Unicode, WholePlaneAgainstIconvEucJisX0213) {
  Iconv cd("UTF-32BE", "EUC-JISX0213");
  if (!cd.ok()) FAIL() << "iconv has no EUC-JISX0213";
  int differences = 0;
  int none = 0;
  for (int row = 1; row <= 94; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      std::vector<uint32_t> cps = Utf32CodePoints(cd.Convert(Euc(row, cell)));
      uint16_t expected =
          (cps.size() == 1 && cps[0] <= 0xFFFF) ? static_cast<uint16_t>(cps[0]) : 0xFEFF;
      uint16_t ours = KUTEN2UNICODE[(row - 1) * 94 + (cell - 1)];
      if (kOverrides.count({row, cell})) {
        ++differences;
        continue;
      }
      none += ours == 0xFEFF;
      EXPECT_EQ(ours, expected) << row << "-" << cell;
    }
  }
  EXPECT_EQ(differences, 5);
  EXPECT_EQ(KUTEN2UNICODE[0 * 94 + 16], 0x203E);
  EXPECT_EQ(KUTEN2UNICODE[0 * 94 + 28], 0x2014);
  EXPECT_EQ(KUTEN2UNICODE[0 * 94 + 78], 0x00A5);
  EXPECT_EQ(KUTEN2UNICODE[1 * 94 + 53], 0xFF5F);
  EXPECT_EQ(KUTEN2UNICODE[1 * 94 + 54], 0xFF60);
  // Combining sequences, characters above the BMP and a few unassigned cells: a few hundred.
  EXPECT_GT(none, 50);
  EXPECT_LT(none, 600);
}

TEST(Kuten2Unicode, CommittedTableEqualsFreshGeneratorRun) {
  const std::filesystem::path generator = ZEPH_TOOL_JISGEN;
  Iconv cd("UTF-32BE", "EUC-JISX0213");
  if (!cd.ok()) FAIL() << "iconv has no EUC-JISX0213";
  zeph::test::TempDir tmp;
  auto fresh = tmp / "table.cpp";
  auto r = zeph::test::run({generator.string(), fresh.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto committed =
      zeph::test::source_dir() / "native/control/tessel/lib/arib8/Kuten2Unicode.cpp";
  EXPECT_EQ(zeph::test::read_text(fresh), zeph::test::read_text(committed))
      << "run build/bin/jisgen " << committed.string();
}

TEST(Utf16Converter, KanjiPlaneFollowsTheTable) {
  EightUnitCodeConverterInterface* t =
      Utf16EightUnitCodeConverter_create(Arib_Utf16EightUnitCodeConverter_convertSpecial);
  for (int row = 1; row <= 94; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      uint8_t out[32];
      uint8_t len = 32;
      ASSERT_EQ(EightUnitCodeConverterInterface_convertKanji1(
                    t, static_cast<uint8_t>(row), static_cast<uint8_t>(cell), 0, out, &len),
                0);
      ASSERT_EQ(len, 2);
      uint16_t unit = static_cast<uint16_t>(out[0] << 8 | out[1]);
      uint16_t expected = KUTEN2UNICODE[(row - 1) * 94 + (cell - 1)];
      if (expected == 0xFEFF) expected = 0x30FB;
      if (row == 1 && cell >= 13 && cell <= 18) {
        static constexpr uint16_t kMarks[6] = {0x0301, 0x0300, 0x0308, 0x0302, 0x0305, 0x0332};
        expected = kMarks[cell - 13];
      }
      if (row == 2 && cell == 94) expected = 0x20DD;
      EXPECT_EQ(unit, expected) << row << "-" << cell;
    }
  }
  uint8_t out[32];
  uint8_t len = 32;
  EXPECT_EQ(EightUnitCodeConverterInterface_convertKanji1(t, 0, 1, 0, out, &len), 1);
  EXPECT_EQ(EightUnitCodeConverterInterface_convertKanji1(t, 1, 95, 0, out, &len), 1);
  len = 31;
  EXPECT_EQ(EightUnitCodeConverterInterface_convertKanji1(t, 1, 1, 0, out, &len), -1);
  EXPECT_EQ(EightUnitCodeConverterInterface_convertKanji1(t, 1, 1, 0, out, nullptr), -1);
  Utf16EightUnitCodeConverter_delete(t);
}

// Hiragana and katakana sets against rows 4 and 5 of JIS X 0208 through iconv (EUC-JP).
TEST(Utf16Converter, KanaSetsAgainstIconv) {
  Iconv cd("UTF-32BE", "EUC-JP");
  ASSERT_TRUE(cd.ok());
  EightUnitCodeConverterInterface* t =
      Utf16EightUnitCodeConverter_create(Arib_Utf16EightUnitCodeConverter_convertSpecial);
  for (uint8_t code = 0x21; code <= 0x76; ++code) {
    for (int row : {4, 5}) {
      std::vector<uint32_t> ref = Utf32CodePoints(cd.Convert(Euc(row, code - 0x20)));
      if (ref.size() != 1) continue;  // hiragana 0x74-0x76 are unassigned in JIS X 0208
      uint8_t out[32];
      uint8_t len = 32;
      int r = row == 4 ? EightUnitCodeConverterInterface_convertHirakana(t, code, out, &len)
                       : EightUnitCodeConverterInterface_convertKatakana(t, code, out, &len);
      ASSERT_EQ(r, 0);
      EXPECT_EQ(static_cast<uint32_t>(out[0] << 8 | out[1]), ref[0]) << row << " " << int{code};
    }
  }
  Utf16EightUnitCodeConverter_delete(t);
}

TEST(Utf16Converter, OneByteSets) {
  EightUnitCodeConverterInterface* t =
      Utf16EightUnitCodeConverter_create(Arib_Utf16EightUnitCodeConverter_convertSpecial);
  struct Case {
    const char* set;
    uint8_t code;
    int size;
    int result;
    uint16_t unit;
  };
  const Case cases[] = {
      {"alnum", 'A', 0, 0, 0xFF21},    {"alnum", 'A', 1, 0, 0x0041},
      {"alnum", 'z', 2, 0, 'z'},       {"alnum", '!', 1, 0, 0xFF01},
      {"alnum", '\\', 0, 0, 0xFFE5},   {"alnum", '~', 0, 0, 0x007E},
      {"alnum", 0x20, 0, 1, 0},        {"alnum", 0x7F, 0, 1, 0},
      {"x0201", 0x21, 0, 0, 0xFF61},   {"x0201", 0x5F, 0, 0, 0xFF9F},
      {"x0201", 0x60, 0, 0, 0x0020},   {"latin", 0x20, 0, 0, 0x00A0},
      {"latin", 0x24, 0, 0, 0x20AC},   {"latin", 0x3E, 0, 0, 0x0178},
      {"latin", 0x7F, 0, 0, 0x00FF},   {"latin", 0x80, 0, 1, 0},
      {"latinsp", 0x21, 0, 0, 0x266A}, {"latinsp", 0x33, 0, 0, 0x00B4},
      {"latinsp", 0x4B, 0, 0, 0x215E}, {"latinsp", 0x22, 0, 1, 0},
      {"space", 0, 0, 0, 0x3000},      {"space", 0, 1, 0, 0x0020},
      {"space", 0, 2, 1, 0},           {"kata", 0x77, 0, 0, 0x30FD},
      {"hira", 0x7E, 0, 0, 0x30FB},    {"kata", 0x7A, 0, 0, 0x3002},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    uint8_t len = 32;
    std::string s = c.set;
    int r =
        s == "alnum"
            ? EightUnitCodeConverterInterface_convertAlphabetNumber(t, c.code, c.size, out, &len)
        : s == "x0201"   ? EightUnitCodeConverterInterface_convertJIS_X0201(t, c.code, out, &len)
        : s == "latin"   ? EightUnitCodeConverterInterface_convertLatin(t, c.code, out, &len)
        : s == "latinsp" ? EightUnitCodeConverterInterface_convertLatinSpecial(t, c.code, out, &len)
        : s == "space"   ? EightUnitCodeConverterInterface_convertSpace(t, c.size, out, &len)
        : s == "kata"    ? EightUnitCodeConverterInterface_convertKatakana(t, c.code, out, &len)
                         : EightUnitCodeConverterInterface_convertHirakana(t, c.code, out, &len);
    EXPECT_EQ(r, c.result) << s << " " << int{c.code};
    if (r == 0) {
      EXPECT_EQ(static_cast<uint16_t>(out[0] << 8 | out[1]), c.unit) << s << " " << int{c.code};
    }
  }
  uint8_t out[32];
  uint8_t len = 32;
  ASSERT_EQ(EightUnitCodeConverterInterface_convertReturn(t, out, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), (std::vector<uint8_t>{0, 0x0D, 0, 0x0A}));
  Utf16EightUnitCodeConverter_delete(t);
}

// The Shift_JIS converter applies the standard JIS X 0208 transformation to every row and cell;
// iconv's SHIFT_JIS gives the same bytes for every assigned JIS X 0208 character. Row 13 (NEC
// special characters) is not in SHIFT_JIS: there our bytes, read as CP932, must be the character
// that EUC-JP-MS gives for the same row and cell (CP932 itself prefers row-2 codes for some
// duplicates, so the bytes are not compared). Rows 89 to 92 are left out: EUC-JP-MS puts
// user-defined characters there, CP932 the NEC-selected IBM extensions.
TEST(SjisConverter, KanjiPlaneAgainstIconv) {
  Iconv sjis("SHIFT_JIS", "EUC-JP");
  Iconv cp932("UTF-32BE", "CP932");
  Iconv eucms("UTF-32BE", "EUC-JP-MS");
  ASSERT_TRUE(sjis.ok());
  ASSERT_TRUE(cp932.ok());
  ASSERT_TRUE(eucms.ok());
  int compared = 0;
  int compared_cp932 = 0;
  for (int row = 1; row <= 94; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      uint8_t out[32];
      uint8_t len = 32;
      ASSERT_EQ(convertEightUnitCodeToSJIS_KANJI_1(static_cast<uint8_t>(row),
                                                   static_cast<uint8_t>(cell), 0, out, &len),
                0);
      std::vector<uint8_t> ours(out, out + len);
      std::vector<uint8_t> ref = sjis.Convert(Euc(row, cell));
      if (ref.size() == 2) {
        EXPECT_EQ(ours, ref) << row << "-" << cell;
        ++compared;
        continue;
      }
      if (row != 13) continue;
      std::vector<uint8_t> character = eucms.Convert(Euc(row, cell));
      if (character.empty()) continue;
      EXPECT_EQ(cp932.Convert(ours), character) << row << "-" << cell << " (CP932)";
      ++compared_cp932;
    }
  }
  EXPECT_EQ(compared, 6879);  // every character of JIS X 0208
  EXPECT_GT(compared_cp932, 80);
}

TEST(SjisConverter, MiddleSizeAndOneByteSets) {
  struct Case {
    const char* what;
    int a, b, size;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {"kanji", 3, 33, 1, {'A'}},         {"kanji", 3, 16, 1, {'0'}},
      {"kanji", 1, 3, 1, {0xA1}},         {"kanji", 1, 79, 1, {0x5C}},
      {"kanji", 1, 16, 1, {'^'}},         {"kanji", 1, 1, 1, {0x81, 0x40}},
      {"alnum", 'A', 0, 0, {0x82, 0x60}}, {"alnum", 'a', 0, 0, {0x82, 0x81}},
      {"alnum", '0', 0, 0, {0x82, 0x4F}}, {"alnum", 'A', 0, 1, {'A'}},
      {"alnum", '!', 0, 1, {0x81, 0x49}}, {"alnum", '~', 0, 0, {0x81, 0x50}},
      {"kata", 0x21, 0, 0, {0x83, 0x40}}, {"kata", 0x60, 0, 0, {0x83, 0x80}},
      {"kata", 0x76, 0, 0, {0x83, 0x96}}, {"kata", 0x77, 0, 0, {0x81, 0x52}},
      {"hira", 0x21, 0, 0, {0x82, 0x9F}}, {"hira", 0x73, 0, 0, {0x82, 0xF1}},
      {"hira", 0x74, 0, 0, {0x81, 0x40}}, {"hira", 0x77, 0, 0, {0x81, 0x54}},
      {"x0201", 0x21, 0, 0, {0xA1}},      {"x0201", 0x70, 0, 0, {0x20}},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    uint8_t len = 32;
    std::string s = c.what;
    uint8_t a = static_cast<uint8_t>(c.a);
    int r = s == "kanji" ? convertEightUnitCodeToSJIS_KANJI_1(a, static_cast<uint8_t>(c.b), c.size,
                                                              out, &len)
            : s == "alnum" ? convertEightUnitCodeToSJIS_ALPHABET_NUMBER(a, c.size, out, &len)
            : s == "kata"  ? convertEightUnitCodeToSJIS_KATAKANA(a, out, &len)
            : s == "hira"  ? convertEightUnitCodeToSJIS_HIRAKANA(a, out, &len)
                           : convertEightUnitCodeToSJIS_JIS_X0201(a, out, &len);
    ASSERT_EQ(r, 0) << s << c.a;
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), c.out) << s << " " << c.a << " " << c.b;
  }
}

// Kana of the Shift_JIS converter decode (CP932) to the same characters as the UTF-16 converter.
TEST(SjisConverter, KanaAgreeWithUtf16ThroughIconv) {
  Iconv cd("UTF-16BE", "CP932");
  ASSERT_TRUE(cd.ok());
  EightUnitCodeConverterInterface* u =
      Utf16EightUnitCodeConverter_create(Arib_Utf16EightUnitCodeConverter_convertSpecial);
  EightUnitCodeConverterInterface* s =
      SjisEightUnitCodeConverter_create(FontWorks_SjisEightUnitCodeConverter_convertSpecial);
  for (uint8_t code = 0x21; code <= 0x7E; ++code) {
    for (int kata = 0; kata < 2; ++kata) {
      if (!kata && code >= 0x74 && code <= 0x76) continue;  // no Shift_JIS hiragana there
      uint8_t a[32], b[32];
      uint8_t la = 32, lb = 32;
      if (kata) {
        ASSERT_EQ(EightUnitCodeConverterInterface_convertKatakana(u, code, a, &la), 0);
        ASSERT_EQ(EightUnitCodeConverterInterface_convertKatakana(s, code, b, &lb), 0);
      } else {
        ASSERT_EQ(EightUnitCodeConverterInterface_convertHirakana(u, code, a, &la), 0);
        ASSERT_EQ(EightUnitCodeConverterInterface_convertHirakana(s, code, b, &lb), 0);
      }
      EXPECT_EQ(cd.Convert(std::vector<uint8_t>(b, b + lb)), std::vector<uint8_t>(a, a + la))
          << (kata ? "katakana " : "hiragana ") << int{code};
    }
  }
  Utf16EightUnitCodeConverter_delete(u);
  SjisEightUnitCodeConverter_delete(s);
}

TEST(AdditionalSymbols, TableAndFunctions) {
  std::set<uint16_t> pua;
  int bmp = 0;
  for (uint16_t v : SPECIAL_ARIBCODE_CHARSET_ARIB) {
    ASSERT_NE(v, 0);
    if (v >= 0xE000 && v <= 0xF8FF) {
      EXPECT_TRUE(pua.insert(v).second) << std::hex << v;  // each private-use value once
      EXPECT_GE(v, 0xE080);
      EXPECT_LE(v, 0xE3A6);
      EXPECT_GE(v & 0xFF, 0x80);
    } else {
      ++bmp;
    }
  }
  EXPECT_EQ(pua.size() + bmp, 7u * 94);
  struct Case {
    int row, cell;
    uint16_t arib, jis;
  };
  const Case cases[] = {
      {85, 1, 0xE080, 0x3402},  {90, 1, 0xE0C9, 0xE0C9},  {91, 1, 0xE1A7, 0xE1A7},
      {94, 94, 0xE3A6, 0xE3A6}, {93, 1, 0x322A, 0x322A},  {94, 1, 0x2160, 0x2160},
      {94, 12, 0x216B, 0x216B}, {92, 86, 0xE2B5, 0xE3A7}, {93, 79, 0xE2F0, 0x2049},
      {94, 29, 0xE2FF, 0x3251}, {94, 93, 0xE3A5, 0x325B}, {86, 6, 0xE094, 0x4264},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    uint8_t len = 32;
    ASSERT_EQ(Arib_Utf16EightUnitCodeConverter_convertSpecial(
                  static_cast<uint8_t>(c.row), static_cast<uint8_t>(c.cell), out, &len),
              0);
    EXPECT_EQ(static_cast<uint16_t>(out[0] << 8 | out[1]), c.arib) << c.row << "-" << c.cell;
    ASSERT_EQ(Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(
                  static_cast<uint8_t>(c.row), static_cast<uint8_t>(c.cell), out, &len),
              0);
    EXPECT_EQ(static_cast<uint16_t>(out[0] << 8 | out[1]), c.jis) << c.row << "-" << c.cell;
  }
  uint8_t out[32];
  uint8_t len = 32;
  EXPECT_EQ(Arib_Utf16EightUnitCodeConverter_convertSpecial(87, 1, out, &len), 1);
  EXPECT_EQ(Arib_Utf16EightUnitCodeConverter_convertSpecial(90, 0, out, &len), 1);
  EXPECT_EQ(FontWorks_SjisEightUnitCodeConverter_convertSpecial(84, 1, out, &len), 1);
  ASSERT_EQ(FontWorks_SjisEightUnitCodeConverter_convertSpecial(86, 1, out, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), (std::vector<uint8_t>{0xF0, 0x9F}));
  ASSERT_EQ(FontWorks_SjisEightUnitCodeConverter_convertSpecial(87, 64, out, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), (std::vector<uint8_t>{0xF1, 0x80}));
}

}  // namespace
