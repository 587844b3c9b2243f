/*
 * Checks property lists in both directions against python3's plistlib, then what the parser
 * refuses, then where Bundle finds its resources. Files from Python test the reader; the writer's
 * output is read both here and by Python, so a mistake shared by reader and writer still shows.
 * The Bundle test changes the main folder for the whole process and ends by restoring the default.
 */
#include "platform/foundation/resources.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zeph_test.h"

namespace zeph::foundation {
namespace {

TEST(PropertyList, PlistlibOutputReadsBackEqual) {
  ZEPH_REQUIRE_TOOL("python3");
  zeph::test::TempDir dir;
  const auto file = dir / "Constants.plist";
  // The values sit at the edges of what has to survive: the lowest 64-bit integer, a very small
  // real, every byte value, and an empty text beside empty data. The date has no time zone in
  // Python and is read here as UTC.
  const char* script = R"(
import datetime, plistlib, sys
value = {
  'LIBRARY_DATA_FOLDER': 'zeph-mobile',
  'int': -42, 'big': 2**62, 'min': -2**63, 'real': 2.5, 'tiny': 1e-300, 'true': True, 'false': False,
  'text': 'テレビ <&> "q"', 'empty': '', 'data': bytes(range(256)), 'nodata': b'',
  'date': datetime.datetime(2026, 12, 14, 12, 34, 56),
  'array': [1, 'two', [3.0], {}], 'nested': {'a': {'b': [True]}},
}
with open(sys.argv[1], 'wb') as f:
  plistlib.dump(value, f, fmt=plistlib.FMT_XML)
)";
  auto r = zeph::test::run({"python3", "-c", script, file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same 256 bytes as Python's bytes(range(256)), so no byte value goes untested in base64.
  Data bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
  Value expected = Dictionary{
      {"LIBRARY_DATA_FOLDER", "zeph-mobile"},
      {"int", -42},
      {"big", int64_t{1} << 62},
      {"min", INT64_MIN},
      {"real", 2.5},
      {"tiny", 1e-300},
      {"true", true},
      {"false", false},
      {"text", "テレビ <&> \"q\""},
      {"empty", ""},
      {"data", bytes},
      {"nodata", Data{}},
      {"date", Date{1797251696}},  // 2026-12-14T12:34:56Z, as calendar.timegm gives it
      {"array", Array{1, "two", Array{3.0}, Dictionary{}}},
      {"nested", Dictionary{{"a", Dictionary{{"b", Array{true}}}}}},
  };
  auto v = readPropertyList(file);
  // Stops here on failure, since the next check dereferences the value.
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, expected) << v->debugString();
}

// What the writer makes reads back equal here and in python3's plistlib (which checks the XML
// strictly); dates in whole seconds, nulls left out, what XML cannot carry as U+FFFD.
TEST(PropertyList, WrittenListsReadBackHereAndInPlistlib) {
  ZEPH_REQUIRE_TOOL("python3");
  Data bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
  // Chosen to trip a careless writer: both integer limits, a third that needs all its digits to
  // read back equal, a key with markup in it, and a text with "]]>", which may not stand unescaped
  // in XML text.
  const Value value = Dictionary{
      {"int", -42},
      {"min", INT64_MIN},
      {"max", INT64_MAX},
      {"real", 2.5},
      {"third", 1.0 / 3},
      {"tiny", 1e-300},
      {"true", true},
      {"false", false},
      {"text", "テレビ <&> \"q\" ]]> \t\n"},
      {"key <&>", ""},
      {"data", bytes},
      {"nodata", Data{}},
      {"date", Date{1797251696}},
      {"array", Array{1, "two", Array{3.0}, Dictionary{}}},
      {"nested", Dictionary{{"a", Dictionary{{"b", Array{true}}}}}},
  };
  const std::string xml = writePropertyList(value);
  auto back = parsePropertyList(xml);
  ASSERT_TRUE(back) << xml;
  EXPECT_EQ(*back, value) << back->debugString();

  zeph::test::TempDir dir;
  const auto file = dir / "written.plist";
  zeph::test::write_file(file, xml.data(), xml.size());
  // JSON has no bytes or dates, so plain wraps them in small dictionaries named after their type,
  // which also keeps them distinct from lists and texts. Sorted keys make the output comparable as
  // one string.
  const char* script = R"(
import datetime, json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
  v = plistlib.load(f)
def plain(x):
  if isinstance(x, bytes): return {'data': list(x)}
  if isinstance(x, datetime.datetime): return {'date': x.isoformat()}
  if isinstance(x, dict): return {k: plain(e) for k, e in x.items()}
  if isinstance(x, list): return [plain(e) for e in x]
  return x
print(json.dumps(plain(v), sort_keys=True, ensure_ascii=False))
)";
  auto r = zeph::test::run({"python3", "-c", script, file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Builds "[0, 1, ..., 255]" with the comma and space that json.dumps puts between elements.
  std::string data = "[";
  for (int i = 0; i < 256; ++i) data += (i ? ", " : "") + std::to_string(i);
  data += "]";
  // Compared as exact text, so a lost digit shows: 0.3333333333333333 is the shortest form that
  // gives 1.0 / 3 back. The closing newline comes from print.
  EXPECT_EQ(r.out,
            "{\"array\": [1, \"two\", [3.0], {}], \"data\": {\"data\": " + data +
                "}, \"date\": {\"date\": \"2026-12-14T12:34:56\"}, \"false\": false, \"int\": "
                "-42, \"key <&>\": \"\", \"max\": 9223372036854775807, \"min\": "
                "-9223372036854775808, \"nested\": {\"a\": {\"b\": [true]}}, \"nodata\": "
                "{\"data\": []}, \"real\": 2.5, \"text\": \"テレビ <&> \\\"q\\\" ]]> \\t\\n\", "
                "\"third\": 0.3333333333333333, \"tiny\": 1e-300, \"true\": true}\n");

  // Nothing of what XML cannot carry is lost silently into a list that does not read back.
  const Value odd = Dictionary{{"control", std::string("a\x01"
                                                       "b")},
                               {"broken", std::string("c\xff\xc3"
                                                      "d")},
                               {"none", Value()},
                               {"date", Date{1797251696.75}},
                               {"far", Date{1e18}},
                               {"list", Array{Value(), "x"}}};
  // The control character becomes one U+FFFD; 0xff and 0xc3, a lead byte with nothing valid after
  // it, become one each. Nulls vanish from the dictionary and from the array, which shortens it to
  // "x". The fraction .75 is dropped, and 1e18 is held to 253402300799, the last second of the
  // year 9999.
  auto oddBack = parsePropertyList(writePropertyList(odd));
  ASSERT_TRUE(oddBack);
  EXPECT_EQ(*oddBack, (Value(Dictionary{{"control", "a\uFFFDb"},
                                        {"broken", "c\uFFFD\uFFFDd"},
                                        {"date", Date{1797251696}},
                                        {"far", Date{253402300799}},
                                        {"list", Array{"x"}}})))
      << oddBack->debugString();
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList) {
  // A valid opening shared by most cases, so that what follows it is the only reason for a
  // refusal.
  const char* head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  // The large integer is INT64_MAX plus one, which must be refused and not wrap or saturate. The
  // entity case is well-formed XML, so it is the declared entity that has to be turned down.
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"not XML", "<plist><dict>"},
      {"two values", std::string(head) + "<true/><false/></plist>"},
      {"a key without value", std::string(head) + "<dict><key>a</key></dict></plist>"},
      {"a value without key", std::string(head) + "<dict><string>a</string></dict></plist>"},
      {"unknown element", std::string(head) + "<set/></plist>"},
      {"bad integer", std::string(head) + "<integer>12a</integer></plist>"},
      {"integer too large", std::string(head) + "<integer>9223372036854775808</integer></plist>"},
      {"bad real", std::string(head) + "<real>1.5.2</real></plist>"},
      {"bad data", std::string(head) + "<data>!!</data></plist>"},
      {"bad date", std::string(head) + "<date>2026-13-01T00:00:00Z</date></plist>"},
      {"element in a string", std::string(head) + "<string>a<b/></string></plist>"},
      {"an entity",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e "
       "\"boom\">]><plist><string>&e;</string></plist>"},
      {"too deep", std::string(head) +
                       [] {
                         std::string s;
                         // The arrays are opened and closed in equal number, so the text is
                         // well-formed and only its depth of 600 can be the reason. The exact
                         // limit is not fixed by this test.
                         for (int i = 0; i < 600; ++i) s += "<array>";
                         for (int i = 0; i < 600; ++i) s += "</array>";
                         return s;
                       }() +
                       "</plist>"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parsePropertyList(c.xml)) << c.name;
  // Predefined entities, character references and CDATA are text.
  EXPECT_EQ(
      parsePropertyList(std::string(head) + "<string>&lt;&#x30C6;<![CDATA[<x>]]></string></plist>"),
      Value("<テ<x>"));
  // Blanks around the number are accepted, and so is hexadecimal: 0x10 is 16.
  EXPECT_EQ(parsePropertyList(std::string(head) + "<integer> 0x10 </integer></plist>"), Value(16));
  // A file that cannot be opened gives an empty result, just like one that cannot be parsed.
  EXPECT_FALSE(readPropertyList("/nonexistent/Constants.plist"));
}

TEST(Bundle, MainFolderIsShareBesideTheProgramAndReplaceable) {
  // weakly_canonical resolves links in the part of the path that exists, so the comparison does
  // not fail merely because the build folder is reached through one.
  const auto expected =
      std::filesystem::weakly_canonical(zeph::test::binary_dir()) / "share" / "zeph-mobile";
  EXPECT_EQ(Bundle::main().folder(), expected);
  // The folder is not created first: resource only has to join the name to it, and whether the
  // file exists is not asked.
  Bundle::setMainFolder("/tmp/res");
  EXPECT_EQ(Bundle::main().resource("Constants.plist"), "/tmp/res/Constants.plist");
  // An empty path does not become the folder; it drops the replacement, and the place beside the
  // program applies again.
  Bundle::setMainFolder({});
  EXPECT_EQ(Bundle::main().folder(), expected);
}

}  // namespace
}  // namespace zeph::foundation
