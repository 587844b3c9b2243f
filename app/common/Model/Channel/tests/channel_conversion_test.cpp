// Channels from the receiver's records: names that python3 encodes in each character code (and
// what python3 makes of the bytes the record can hold), the check-mark rule, the fields.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ChannelConversion.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

using Record = IReceiverParam::Channel;

// Fills a name field as a record holds it: at most 42 bytes are copied, the rest is zero, and the
// length is whatever the caller claims, so it may exceed the bytes present. The cast keeps only
// the low eight bits of the claim, so a caller has to cap it at 255, as the Python script below
// does.
void setName(uint8_t (&field)[Record::kNameBytes], uint8_t& length, const std::string& bytes,
             size_t claimed) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, bytes.data(), std::min(bytes.size(), sizeof field));
  length = static_cast<uint8_t>(claimed);
}

// The iterator range keeps zero bytes, which UTF-16 names contain, inside the string.
std::string unhex(const std::string& hex) {
  auto b = test::Hex(hex);
  return std::string(b.begin(), b.end());
}

// Takes python3's codecs as an independent reference. Each line the script prints becomes one
// record whose two name fields hold the same bytes, so both names must give the same result. Codes
// 0 and 9 must decode exactly as code 1 does.
TEST(ChannelConversionTest, NamesDecodeAsPythonDecodesTheBytesTheRecordHolds) {
  const std::vector<std::string> names = {
      "ゼフテレビ",
      "①地デジ～ch",
      "髙島屋テスト",
      "ＡＢＣ放送局",
      "ｾﾞﾌ ch 3",
      "𠮷野家テレビ",
      "一二三四五六七八九十壱弐参四五六七八九十壱",    // 42 bytes in code page 932 and UTF-16
      "一二三四五六七八九十壱弐参四五六七八九十壱弐",  // beyond the field in every code
      "a一二三四五六七八九十壱弐参四五六七八九十壱",   // cut inside a character
  };
  // Each name ends in a newline, so the script's split yields one empty last piece, which `[:-1]`
  // drops.
  std::string input;
  for (const auto& n : names) input += n + "\n";
  // For each name and code: the name's bytes, the length the record claims, and the UTF-8 of
  // what python3 decodes from the first 42 bytes ("-" when they do not decode).
  auto r = test::run({"python3", "-c", R"(
import sys
for name in sys.stdin.read().split('\n')[:-1]:
    for code, enc in ((1, 'cp932'), (2, 'utf-16-le'), (3, 'utf-8'), (0, 'cp932'), (9, 'cp932')):
        try:
            b = name.encode(enc)
        except UnicodeEncodeError:
            continue
        try:
            want = b[:42].decode(enc).encode('utf-8').hex()
        except UnicodeDecodeError:
            want = '-'
        print(code, b.hex(), min(len(b), 255), want)
)"},
                     input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  int code;
  std::string bytes, want;
  size_t claimed;
  int seen = 0, truncated = 0, refused = 0;
  // Extraction by `>>` needs four non-empty fields on a line. Hex has no spaces and "-" stands for
  // a refusal, but an empty name in the list would print empty fields and shift the ones after it.
  while (lines >> code >> bytes >> claimed >> want) {
    const std::string raw = unhex(bytes);
    SCOPED_TRACE("code " + std::to_string(code) + " bytes " + bytes);
    Record rec;
    rec.charCode = static_cast<uint32_t>(code);
    setName(rec.serviceName, rec.serviceNameLength, raw, claimed);
    setName(rec.transportStreamName, rec.transportStreamNameLength, raw, claimed);
    auto ch = channelWithReceiverParamChannel(&rec);
    ASSERT_TRUE(ch);
    // The last name is the one that gets refused, because its leading "a" shifts the cut. In code
    // page 932, 1 + 20 × 2 = 41 bytes leave one byte of the 21st character; in UTF-8, 1 + 13 × 3 =
    // 40 leave two bytes of the 14th. In UTF-16 the cut at 42 falls between characters.
    if (want == "-") {
      EXPECT_EQ(ch->serviceName(), std::nullopt);
      EXPECT_EQ(ch->tsName(), std::nullopt);
      ++refused;
    } else {
      EXPECT_EQ(ch->serviceName(), unhex(want));
      EXPECT_EQ(ch->tsName(), unhex(want));
    }
    // For these names the claimed length is above 42 as well, so it is the bound in `decodeName`
    // that ends the read.
    truncated += raw.size() > Record::kNameBytes;
    ++seen;
  }
  // Nine names in five codes make 45 lines; codes 0, 1 and 9 each skip one name, which leaves 42.
  EXPECT_EQ(seen, 42);  // the name with U+20BB7 has no code page 932 form
  EXPECT_GT(truncated, 0);
  EXPECT_GT(refused, 0);  // a character cut in two by the field's end
}

TEST(ChannelConversionTest, BytesThatDoNotDecodeDropOnlyTheirKey) {
  // Why each fails: three bytes leave half a UTF-16 unit; D83D is a high surrogate followed by
  // 0041 instead of a low one; E3 81 lacks its third byte; 82 starts a two-byte character that 20
  // cannot finish.
  struct Case {
    const char* name;
    uint32_t code;
    std::string bytes;
  } cases[] = {
      {"odd UTF-16 length", 2, std::string("\x30\x30\x42", 3)},
      {"lone UTF-16 surrogate", 2, std::string("\x3D\xD8\x41\x00", 4)},
      {"bad UTF-8", 3, std::string("\xE3\x81", 2)},
      {"bad Shift_JIS", 1, std::string("\x82\x20", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record rec;
    rec.charCode = c.code;
    setName(rec.serviceName, rec.serviceNameLength, c.bytes, c.bytes.size());
    // The explicit length keeps the zero bytes, which would otherwise end the literal at "A".
    // Either form decodes to "AB", so one expectation serves all cases.
    const std::string good = c.code == 2 ? std::string("A\0B\0", 4) : "AB";
    setName(rec.transportStreamName, rec.transportStreamNameLength, good, good.size());
    const auto info = infoWithReceiverParamChannel(rec);
    EXPECT_EQ(info.count("serviceName"), 0u);
    ASSERT_EQ(info.count("tsName"), 1u);
    EXPECT_EQ(info.at("tsName"), foundation::Value("AB"));
  }
  Record empty;
  empty.charCode = 2;
  auto ch = channelWithReceiverParamChannel(&empty);
  EXPECT_EQ(ch->serviceName(), "");  // no bytes are an empty name
  EXPECT_EQ(channelWithReceiverParamChannel(nullptr), nullptr);
}

TEST(ChannelConversionTest, TheTerminatorTheReceiverCountsIsNotPartOfTheName) {
  struct Case {
    uint32_t code;
    std::string bytes;
  } cases[] = {
      {2, unhex("cf7d08540000")},  // "総合" and its terminator, as the receivers report UTF-16
      {3, std::string("AB\0", 3)},
      {1, std::string("AB\0\0", 4)},
  };
  // The claimed length counts the terminators: 6 for the UTF-16 case, whose last two bytes decode
  // to one U+0000. The case with two zeros needs the loop, since removing a single terminator
  // would leave one behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Record rec;
    rec.charCode = c.code;
    setName(rec.serviceName, rec.serviceNameLength, c.bytes, c.bytes.size());
    const auto ch = channelWithReceiverParamChannel(&rec);
    EXPECT_EQ(ch->serviceName(), c.code == 2 ? "総合" : "AB");
  }
}

TEST(ChannelConversionTest, FieldsComeFromTheRecord) {
  // The values differ from field to field, network and stream id included, so two fields swapped
  // in the mapping show up.
  Record rec;
  rec.charCode = 3;
  rec.id = 77;
  rec.frequency = 521142857;
  rec.channelNumber = 19;
  rec.threeDigitNumber = 61;
  rec.branchNumber = 2;
  rec.networkId = 0x7FE2;
  rec.transportStreamId = 0x7FE3;
  rec.serviceId = 0x0410;
  rec.serviceType = 1;
  rec.remoteControlKey = 6;
  auto ch = channelWithReceiverParamChannel(&rec);
  EXPECT_EQ(ch->intensity(), 77u);
  EXPECT_EQ(ch->frequency(), 521142857u);
  EXPECT_EQ(ch->phyNumber(), 19u);
  EXPECT_EQ(ch->threeDigitNumbr(), 61);
  EXPECT_EQ(ch->branchNumber(), 2);
  EXPECT_EQ(ch->originalNetworkId(), 0x7FE2);
  EXPECT_EQ(ch->transportStreamId(), 0x7FE3);
  EXPECT_EQ(ch->serviceId(), 0x0410);
  EXPECT_EQ(ch->serviceType(), 1);
  EXPECT_EQ(ch->remoteControlKeyId(), 6);
  EXPECT_EQ(ch->channelRefId(), 0x7FE20410u);
  EXPECT_EQ(ch->broadcastType(), Channel::kBroadcastTypeTR);
  // No other terrestrial rule could set the mark here: 0x0410 & 0x180 is 0 and the remote-control
  // key is 6.
  EXPECT_TRUE(ch->checked());  // 061 ends in 1
}

TEST(ChannelConversionTest, CheckedByWaveServiceAndNumber) {
  // BS 289 and 290, 299 and 300, and 898 and 899 sit on either side of a range's end. "TR 022" is
  // the unchecked base row, and the three rows after it each change one input that is enough to
  // check it. Service 23609 is 0x5C39, whose bits 7 and 8 are clear, so it depends on its own
  // rule.
  struct Case {
    const char* name;
    uint16_t onid, sid;
    uint8_t key;
    uint16_t threeDigit;
    bool checked;
  } cases[] = {
      {"CS 6", 6, 290, 0, 0, true},
      {"CS 7", 7, 899, 0, 0, true},
      {"ISDB-Tmm", 0x200, 0x8001, 0, 0, true},
      {"BS 101", 4, 101, 0, 0, true},
      {"BS 289", 4, 289, 0, 0, true},
      {"BS 290", 4, 290, 0, 0, false},
      {"BS 299", 4, 299, 0, 0, false},
      {"BS 300", 4, 300, 0, 0, true},
      {"BS 590", 4, 590, 0, 0, false},
      {"BS 599", 4, 599, 0, 0, false},
      {"BS 890", 4, 890, 0, 0, false},
      {"BS 898", 4, 898, 0, 0, false},
      {"BS 899", 4, 899, 0, 0, true},
      {"TR 021", 0x7FE1, 0x0400, 3, 21, true},
      {"TR 022", 0x7FE1, 0x0401, 3, 22, false},
      {"TR 022 one-seg", 0x7FE1, 0x0581, 3, 22, true},
      {"TR 022 key 2", 0x7FE1, 0x0401, 2, 22, true},
      {"TR 022 service 23609", 0x7FE1, 23609, 3, 22, true},
      {"TR none", 5, 0x0400, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record rec;
    rec.networkId = c.onid;
    rec.serviceId = c.sid;
    rec.remoteControlKey = c.key;
    rec.threeDigitNumber = c.threeDigit;
    EXPECT_EQ(channelWithReceiverParamChannel(&rec)->checked(), c.checked);
  }
}

// Codes 0 and 4 lie just outside the named ones and take the default branch.
TEST(ChannelConversionTest, CharacterCodes) {
  EXPECT_EQ(NSStringEncodingFromCharCode(1), text::Encoding::ShiftJis);
  EXPECT_EQ(NSStringEncodingFromCharCode(2), text::Encoding::Utf16LE);
  EXPECT_EQ(NSStringEncodingFromCharCode(3), text::Encoding::Utf8);
  EXPECT_EQ(NSStringEncodingFromCharCode(0), text::Encoding::ShiftJis);
  EXPECT_EQ(NSStringEncodingFromCharCode(4), text::Encoding::ShiftJis);
}

}  // namespace
}  // namespace zeph::app
