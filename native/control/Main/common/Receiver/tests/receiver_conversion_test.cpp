// Conversions between engine and receiver values: waves and broadcast types, service types,
// broadcast text, television components, the stream's date and time, and the debug time texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "native/control/Main/common/Receiver/ReceiverConversion.h"
#include "native/control/tessel/lib/arib8/EightUnitCodeConverter.h"

namespace {

// Types count up while waves are single bits, so network 6 gives type 3 but wave 4. Networks not
// known by number fall back to type 0 and wave 1. Waves 3 and 9 combine known bits yet give type
// 0, so a wave must match as a whole.
TEST(ReceiverConversion, WavesAndBroadcastTypes) {
  struct Network {
    uint16_t id;
    uint32_t type, wave;
  } networks[] = {{4, 2, 2}, {6, 3, 4},      {7, 3, 4}, {512, 1, 8},
                  {1, 0, 1}, {0x7FE0, 0, 1}, {5, 0, 1}, {0, 0, 1}};
  for (const Network& n : networks) {
    EXPECT_EQ(getBroadcastType(n.id), n.type) << n.id;
    EXPECT_EQ(getBroadcastWave(n.id), n.wave) << n.id;
  }
  struct Wave {
    uint32_t wave, type;
  } waves[] = {{0, 0}, {1, 0}, {2, 2}, {3, 0}, {4, 3}, {8, 1}, {9, 0}, {16, 0}};
  for (const Wave& w : waves) EXPECT_EQ(getBroadcastTypeOfWave(w.wave), w.type) << w.wave;
}

// The argument's type alone picks the direction: a uint8_t is turned into the engine's number, a
// uint32_t back into the broadcast one.
TEST(ReceiverConversion, ServiceTypesBothWays) {
  struct Case {
    uint8_t arib;
    uint32_t engine;
  } both[] = {{0x01, 0}, {0x02, 1}, {0xC0, 2}, {0xA1, 3}, {0xA5, 7}, {0xAA, 12}, {0xC2, 13}};
  for (const Case& c : both) {
    EXPECT_EQ(convertServiceType(c.arib), c.engine) << int(c.arib);
    EXPECT_EQ(convertServiceType(c.engine), c.arib) << c.engine;
  }
  // Unknown values do not survive a round trip: 0x03 becomes 14, and 14 goes back as 0x01.
  for (uint8_t other : {0x00, 0x03, 0xA0, 0xAB, 0xC1, 0xFF})
    EXPECT_EQ(convertServiceType(other), 14u) << int(other);
  for (uint32_t other : {14u, 15u, 0xFFFFFFFFu})
    EXPECT_EQ(convertServiceType(other), 0x01) << other;
}

// Finds the additional symbol that the plain table gives as a code point, and encodes it as
// broadcast text (the initial two-byte set).
std::vector<uint8_t> symbolGiving(uint16_t codePoint) {
  for (int row = 85; row <= 94; ++row)
    for (int cell = 1; cell <= 94; ++cell) {
      uint8_t out[8] = {};
      uint8_t length = 0;
      // A nonzero answer means the cell gives no symbol, so its output is not looked at.
      if (Arib_Utf16EightUnitCodeConverter_convertSpecial(row, cell, out, &length) != 0) continue;
      // Either byte order of the table's output is accepted. The position is then encoded by
      // adding 0x20 to each part, so row 85, cell 1 becomes 0x75 0x21.
      if (length == 2 &&
          ((out[0] << 8 | out[1]) == codePoint || (out[1] << 8 | out[0]) == codePoint))
        return {static_cast<uint8_t>(row + 0x20), static_cast<uint8_t>(cell + 0x20)};
    }
  // An empty result tells the caller that no cell matched; the test stops there before using the
  // symbol.
  return {};
}

TEST(ReceiverConversion, Utf16TextAndPrivateUseReplacement) {
  std::vector<uint8_t> symbol = symbolGiving(0xE2F0);
  ASSERT_EQ(symbol.size(), 2u) << "no additional symbol gives U+E2F0";
  // Full-width A, then the additional-symbol set designated to G1 and invoked.
  std::vector<uint8_t> text = {0x23, 0x41, 0x1B, 0x24, 0x29, 0x3B, 0x0E};
  text.insert(text.end(), symbol.begin(), symbol.end());
  uint8_t out[16] = {};
  ASSERT_EQ(convertToUtf16LE(text.data(), text.size(), out, sizeof out), 0);
  // Output is low byte first: the full-width A, then U+2049 in place of the private-use U+E2F0,
  // then a two-byte terminator.
  EXPECT_EQ(out[0] | out[1] << 8, 0xFF21);
  EXPECT_EQ(out[2] | out[3] << 8, 0x2049);
  EXPECT_EQ(out[4] | out[5] << 8, 0);

  // Decoded lengths count the terminator; text that does not fit fails.
  EXPECT_EQ(toUtf16LE(text.data(), 2, out, sizeof out), 4);
  EXPECT_EQ(toUtf16LE(text.data(), 2, out, 3), -1);
  // Two characters and the terminator need 6 bytes, so 4 fail although the first character alone
  // would fit with its terminator.
  EXPECT_EQ(convertToUtf16LE(text.data(), text.size(), out, 4), -1);

  // The replacement works in place and counts 16-bit units, so these 6 bytes are passed as 3.
  // U+E2F0 and U+E080 are replaced, and the plain letter A stays as it is.
  uint8_t direct[] = {0xF0, 0xE2, 0x80, 0xE0, 0x41, 0x00};
  EXPECT_EQ(convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(direct, 3), 0);
  EXPECT_EQ(direct[0] | direct[1] << 8, 0x2049);
  EXPECT_EQ(direct[2] | direct[3] << 8, 0x3402);
  EXPECT_EQ(direct[4] | direct[5] << 8, 0x0041);
  EXPECT_EQ(convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(nullptr, 1), -1);
}

TEST(ReceiverConversion, TextByCharacterCode) {
  std::vector<uint8_t> raw(162, 0x30);
  uint8_t out[400] = {};
  // Code 0 hands the bytes through without a terminator, so 162 bytes exactly fill a limit of 162.
  // One byte less of room gives 0, not a shortened copy.
  EXPECT_EQ(convertText(0, raw.data(), raw.size(), out, 162), 162u);
  EXPECT_EQ(convertText(0, raw.data(), raw.size(), out, 161), 0u);
  EXPECT_EQ(convertText(0, raw.data(), 0, out, 162), 0u);
  const uint8_t a[] = {0x23, 0x41};
  // The same two input bytes give 4 bytes under code 2, one UTF-16 unit and its two-byte
  // terminator, whereas code 3 is refused with 0.
  EXPECT_EQ(convertText(2, a, sizeof a, out, 162), 4u);
  EXPECT_EQ(convertText(1, a, sizeof a, out, 162), 3u);  // 0x82 0x60 and the terminator
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 0x60);
  EXPECT_EQ(convertText(3, a, sizeof a, out, 162), 0u);
}

// The inputs mix values on both sides of the accepted ranges: video takes 0x0F but not 0x10, and
// audio 0x2F but not 0x30. Input order is kept. With a type of 0, audio 0x85 and 0x86 pass
// whichever way the last argument is set.
TEST(ReceiverConversion, TelevisionComponents) {
  const uint8_t video[] = {0x00, 0x01, 0xB3, 0x0F, 0x10, 0x81, 0x82, 0x83};
  const uint8_t audio[] = {0x10, 0x11, 0x2F, 0x30, 0x83, 0x84, 0x85, 0x86, 0x87, 0x90, 0x91};
  using zeph::receiver::ComponentKind;
  using V = std::vector<uint8_t>;
  EXPECT_EQ(zeph::receiver::extractTvComponents(ComponentKind::Video, video, 8, 2, true), V{0x00});
  EXPECT_EQ(zeph::receiver::extractTvComponents(ComponentKind::Video, video, 8, 0, true),
            (V{0x00, 0x01, 0x0F}));
  EXPECT_EQ(zeph::receiver::extractTvComponents(ComponentKind::Video, video, 8, 0, false),
            (V{0x81, 0x82}));
  EXPECT_EQ(zeph::receiver::extractTvComponents(ComponentKind::Audio, audio, 11, 2, false),
            (V{0x10, 0x11}));
  EXPECT_EQ(zeph::receiver::extractTvComponents(ComponentKind::Audio, audio, 11, 0, true),
            (V{0x10, 0x11, 0x2F, 0x85, 0x86}));
  EXPECT_EQ(zeph::receiver::extractTvComponents(ComponentKind::Audio, audio, 11, 0, false),
            (V{0x83, 0x84, 0x85, 0x86, 0x90, 0x91}));
  // The result is capped at 32 entries, and repeated values count separately, since 40 equal ones
  // still fill it.
  std::vector<uint8_t> many(40, 0x81);
  EXPECT_EQ(
      zeph::receiver::extractTvComponents(ComponentKind::Video, many.data(), 40, 0, false).size(),
      32u);
}

// Python's datetime reads the same dates: days since 1858-11-17 plus the time, in Japan's zone
// (UTC+9), as an instant.
std::vector<int64_t> pythonSeconds(const std::vector<std::vector<int>>& dates) {
  std::string list;
  for (const auto& d : dates)
    list += "(" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," + std::to_string(d[2]) +
            "," + std::to_string(d[3]) + "),";
  // The line break after the import is needed because Python does not allow a for statement to
  // follow another statement on the same line.
  std::string cmd = "python3 -c \"import datetime as d\nfor m,h,mi,s in [" + list +
                    "]: "
                    "print(int((d.datetime(1858,11,17,tzinfo=d.timezone(d.timedelta(hours=9)))+d."
                    "timedelta(days=m,hours=h,"
                    "minutes=mi,seconds=s)).timestamp()))\"";
  std::vector<int64_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  // Both a failed start and a command that prints no numbers end in an empty list, which the
  // caller's size check catches.
  if (!p) return out;
  long long v = 0;
  while (fscanf(p, "%lld", &v) == 1) out.push_back(v);
  pclose(p);
  return out;
}

TEST(ReceiverConversion, StreamDateAgainstPythonInEveryZone) {
  struct Case {
    uint16_t mjd;
    uint8_t h, m, s;
  } cases[] = {
      // 50000 (1995) is the first date read as it stands; 0 is read as 65536 (2038-04-22);
      // 0xE797 02:30 and 0xE7A5 01:30 fall in the hour New York and London skip in spring.
      {0xC350, 0x09, 0x30, 0x15}, {0xE4A0, 0x23, 0x59, 0x59}, {0xF1E0, 0x00, 0x00, 0x00},
      {0xFFFF, 0x12, 0x00, 0x00}, {0x0000, 0x00, 0x00, 0x00}, {0x0100, 0x01, 0x02, 0x03},
      {0xE797, 0x02, 0x30, 0x00}, {0xE7A5, 0x01, 0x30, 0x00},
  };
  // Times are stored as two decimal digits per byte, so 0x59 means 59, not 89.
  auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); };
  std::vector<std::vector<int>> dates;
  for (const Case& c : cases)
    dates.push_back({c.mjd < 50000 ? c.mjd + 65536 : c.mjd, bcd(c.h), bcd(c.m), bcd(c.s)});
  std::vector<int64_t> expected = pythonSeconds(dates);
  // This must stop the test on a mismatch, because the loop below indexes expected by case number.
  ASSERT_EQ(expected.size(), std::size(cases));
  const char* zones[] = {"Asia/Tokyo", "America/New_York", "Europe/London", "UTC",
                         "America/Los_Angeles"};
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  std::string savedZone = saved ? saved : "";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The day number goes in high byte first, followed by the time: 0xE4A0 at 23:59:59 becomes E4
    // A0 23 59 59.
    uint8_t date[5] = {static_cast<uint8_t>(c.mjd >> 8), static_cast<uint8_t>(c.mjd & 0xFF), c.h,
                       c.m, c.s};
    for (const char* zone : zones) {
      setenv("TZ", zone, 1);
      // The C library rereads TZ here, so a conversion that leaned on the local zone would give
      // different seconds from zone to zone.
      tzset();
      EXPECT_EQ(zeph::receiver::totSeconds(date), expected[i]) << std::hex << c.mjd << " " << zone;
    }
  }
  // The zone belongs to the whole process and later tests read local time, so it is put back, or
  // removed if it was unset. The loop uses EXPECT, so a mismatch does not skip this.
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// The local time now as text, in eight buffers used in turn.
TEST(ReceiverConversion, DebugTimeTextsRotateThroughEightBuffers) {
  // The two clock readings bracket the call, so the parsed text must lie between them even if a
  // second passes meanwhile.
  const time_t before = time(nullptr);
  const char* first = getStrTime();
  const time_t after = time(nullptr);
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")))
      << first;
  // The format ends at the seconds, so the milliseconds are left unread and the result is a whole
  // second like the bounds.
  struct tm local {};
  ASSERT_NE(strptime(first, "%Y/%m/%d %H:%M:%S", &local), nullptr);
  // -1 lets mktime work out daylight saving itself; the initial 0 would claim standard time and be
  // an hour off in summer.
  local.tm_isdst = -1;
  const time_t read = mktime(&local);
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
  const std::string kept = first;
  std::set<const char*> buffers{first};
  // Counting starts at 1 because the first call is already in the set, which compares addresses
  // and not texts.
  for (int i = 1; i < DebugDateTime::kBuffers; ++i) buffers.insert(getStrTime());
  EXPECT_EQ(buffers.size(), 8u);
  EXPECT_EQ(std::string(first), kept);  // untouched by the seven calls after it
  EXPECT_EQ(getStrTime(), first);       // the ninth call takes the first buffer again
}

}  // namespace
