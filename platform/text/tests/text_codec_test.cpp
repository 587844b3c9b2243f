#include "platform/text/text_codec.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/text/tests/python_helper.h"

namespace zeph::text {
namespace {

using testing::hex;
using testing::lines;
using testing::runPython;
using testing::unhex;

std::string utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Every byte and every two-byte sequence with a Shift_JIS lead byte decodes as python3's cp932
// decodes it.
TEST(TextCodecTest, DecodesShiftJisAsPythonCp932) {
  const auto out = lines(runPython(R"(
import sys
seqs = [bytes([b]) for b in range(256)]
seqs += [bytes([l, t]) for l in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)) for t in range(0x40, 0xFD)]
for s in seqs:
    try:
        print(s.hex(), s.decode('cp932').encode('utf-8').hex())
    except UnicodeDecodeError:
        print(s.hex(), '-')
)"));
  ASSERT_GT(out.size(), 10000u);
  // Bytes outside Shift_JIS that python3 maps to C1 and private-use characters: refused here.
  const std::set<std::string> refused = {"80", "a0", "fd", "fe", "ff"};
  std::vector<std::string> differ;
  for (const auto& line : out) {
    const auto space = line.find(' ');
    const std::string bytes = unhex(line.substr(0, space));
    const std::string expected = line.substr(space + 1);
    const auto got = TextCodec::decode(bytes, Encoding::ShiftJis);
    const std::string gotHex = got ? hex(*got) : "-";
    if (gotHex == expected) continue;
    if (!got && refused.count(line.substr(0, space))) continue;
    differ.push_back(line + " ours " + gotHex);
  }
  for (const auto& d : differ) ADD_FAILURE() << d;
}

// Every BMP character encodes as python3's cp932 encodes it, except characters the code page
// holds twice, where both forms must decode to the same character, and eight code points: the
// em dash shares 0x815C with the horizontal bar (titles hold either), yen and overline fold to
// their ASCII look-alikes, and the C1 and private-use stand-ins for bytes outside Shift_JIS are
// refused.
TEST(TextCodecTest, EncodesBmpAsPythonCp932) {
  const auto out = lines(runPython(R"(
for c in range(0x10000):
    if 0xD800 <= c < 0xE000:
        continue
    try:
        print('%04x' % c, chr(c).encode('cp932').hex())
    except UnicodeEncodeError:
        print('%04x' % c, '-')
)"));
  ASSERT_GT(out.size(), 60000u);
  const std::map<char32_t, std::string> special = {{0x0080, "-"},  {0x00A5, "5c"}, {0x2014, "815c"},
                                                   {0x203E, "7e"}, {0xF8F0, "-"},  {0xF8F1, "-"},
                                                   {0xF8F2, "-"},  {0xF8F3, "-"}};
  std::vector<std::string> differ;
  int doubled = 0;
  size_t specialSeen = 0;
  for (const auto& line : out) {
    const char32_t c = static_cast<char32_t>(std::stoul(line.substr(0, 4), nullptr, 16));
    const std::string expected = line.substr(5);
    const auto got = TextCodec::encode(utf8Of(c), Encoding::ShiftJis);
    const std::string gotHex = got ? hex(*got) : "-";
    if (gotHex == expected) continue;
    if (auto it = special.find(c); it != special.end() && it->second == gotHex) {
      ++specialSeen;
      continue;
    }
    if (got && expected != "-") {
      const auto ours = TextCodec::decode(*got, Encoding::ShiftJis);
      const auto theirs = TextCodec::decode(unhex(expected), Encoding::ShiftJis);
      if (ours && theirs && *ours == *theirs && *ours == utf8Of(c)) {
        ++doubled;
        continue;
      }
    }
    differ.push_back(line + " ours " + gotHex);
  }
  EXPECT_EQ(doubled, 373);
  EXPECT_EQ(specialSeen, special.size());
  for (const auto& d : differ) ADD_FAILURE() << d;
}

// All of JIS X 0208 as an EUC-JP decoder gives it encodes, to the same cell.
TEST(TextCodecTest, EncodesEveryJisX0208Character) {
  const auto out = lines(runPython(R"(
for r in range(0x21, 0x7F):
    for c in range(0x21, 0x7F):
        try:
            ch = bytes([r | 0x80, c | 0x80]).decode('euc_jp')
        except UnicodeDecodeError:
            continue
        s1 = (r + 1) // 2 + (0x70 if r <= 0x5E else 0xB0)
        s2 = c + (0x1F if c <= 0x5F else 0x20) if r % 2 else c + 0x7E
        print(ch.encode('utf-8').hex(), bytes([s1, s2]).hex())
)"));
  EXPECT_EQ(out.size(), 6879u);
  for (const auto& line : out) {
    const auto got = TextCodec::encode(unhex(line.substr(0, line.find(' '))), Encoding::ShiftJis);
    EXPECT_EQ(got ? hex(*got) : "-", line.substr(line.find(' ') + 1)) << line;
  }
}

struct RoundTripCase {
  Encoding encoding;
  std::string bytes;
  std::string utf8;
};

TEST(TextCodecTest, UnicodeEncodingsRoundTrip) {
  const RoundTripCase cases[] = {
      {Encoding::Utf8, "a\xE3\x81\x82\xF0\x9F\x98\x80", "a\u3042\U0001F600"},
      {Encoding::Utf16LE, std::string("a\0\x42\x30\x3D\xD8\x00\xDE", 8), "a\u3042\U0001F600"},
      {Encoding::Utf16BE, std::string("\0a\x30\x42\xD8\x3D\xDE\x00", 8), "a\u3042\U0001F600"},
      {Encoding::ShiftJis, "a\x82\xA0\x81\x5C", "a\u3042\u2015"},
      {Encoding::Utf8, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextCodec::decode(c.bytes, c.encoding), c.utf8) << hex(c.bytes);
    EXPECT_EQ(TextCodec::encode(c.utf8, c.encoding), c.bytes) << hex(c.bytes);
  }
}

TEST(TextCodecTest, MalformedInputFails) {
  const std::pair<Encoding, std::string> decodeCases[] = {
      {Encoding::Utf8, "a\xC3"},                        // cut sequence
      {Encoding::Utf8, "\xC0\xAF"},                     // overlong
      {Encoding::Utf8, "\xED\xA0\x80"},                 // surrogate
      {Encoding::Utf16LE, std::string("\x00\xD8", 2)},  // lone surrogate
      {Encoding::Utf16LE, std::string("a\0b", 3)},      // odd length
      {Encoding::Utf16BE, std::string("\xDC\x00\0a", 4)},
      {Encoding::ShiftJis, "a\x82"},     // lead byte at the end
      {Encoding::ShiftJis, "\x82\x20"},  // bad trail byte
  };
  for (const auto& [encoding, bytes] : decodeCases)
    EXPECT_EQ(TextCodec::decode(bytes, encoding), std::nullopt) << hex(bytes);
  const std::pair<Encoding, std::string> encodeCases[] = {
      {Encoding::ShiftJis, "\u00E9"},  // not in the code page
      {Encoding::ShiftJis, "\U0001F600"},
      {Encoding::Utf16LE, "a\xFF"},  // invalid UTF-8
      {Encoding::ShiftJis, "\xE3\x81"},
  };
  for (const auto& [encoding, utf8] : encodeCases)
    EXPECT_EQ(TextCodec::encode(utf8, encoding), std::nullopt) << hex(utf8);
}

}  // namespace
}  // namespace zeph::text
