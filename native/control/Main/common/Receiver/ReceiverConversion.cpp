/*
 * Translates the numbers, text and dates of a Japanese broadcast into the forms the receiver uses,
 * and some of the numbers back again. The number conversions are plain lookups in which unknown
 * input falls to a default, so they have no failure result. Text that needs decoding goes through
 * one helper, decode(), which sets up a new decoder for each call; its callers differ in the
 * output form and the symbol function they pass. Only the debug clock keeps state between calls,
 * in a ring of buffers shared by the process under a lock.
 */
#include "native/control/Main/common/Receiver/ReceiverConversion.h"

#include <cstring>
#include <ctime>

#include "native/control/Main/common/utility/rcu_time.h"
#include "native/control/tessel/lib/arib8/CPsiSiCharDecoder.h"
#include "platform/text/japan_time.h"

uint32_t getBroadcastType(uint16_t networkId) {
  if (networkId == 6 || networkId == 7) return 3;
  if (networkId == 4) return 2;
  if (networkId == 512) return 1;
  return 0;
}

uint32_t getBroadcastWave(uint16_t networkId) {
  if (networkId == 6 || networkId == 7) return 4;
  if (networkId == 4) return 2;
  if (networkId == 512) return 8;
  return 1;
}

// Going through the wave gives the same type as getBroadcastType() does directly: network id 6
// gives wave 4 and then type 3, and an unlisted id gives wave 1 and then type 0. Change the three
// functions together to keep this.
uint32_t getBroadcastTypeOfWave(uint32_t wave) {
  switch (wave) {
    case 2:
      return 2;
    case 4:
      return 3;
    case 8:
      return 1;
    default:
      return 0;
  }
}

// The run 0xA1 to 0xAA maps onto 3 to 12, so 0xA3 gives 3 + 2 = 5. An unlisted byte gives 14.
uint32_t convertServiceType(uint8_t aribType) {
  if (aribType == 0x01) return 0;
  if (aribType == 0x02) return 1;
  if (aribType == 0xC0) return 2;
  if (aribType >= 0xA1 && aribType <= 0xAA) return 3u + (aribType - 0xA1u);
  if (aribType == 0xC2) return 13;
  return 14;
}

// The argument's type alone picks the direction, so an engine type held in a uint8_t would call
// the other overload. The way back is not exact for unknown bytes: 0x05 becomes 14, and 14 returns
// as 0x01.
uint8_t convertServiceType(uint32_t engineType) {
  if (engineType == 1) return 0x02;
  if (engineType == 2) return 0xC0;
  if (engineType >= 3 && engineType <= 12) return static_cast<uint8_t>(0xA1 + (engineType - 3));
  if (engineType == 13) return 0xC2;
  return 0x01;
}

int convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(uint8_t* data, size_t units) {
  static const struct {
    uint16_t from, to;
  } kMap[] = {
      {0xE080, 0x3402}, {0xE082, 0x351F}, {0xE083, 0x8A79}, {0xE085, 0xFA11}, {0xE086, 0x37E2},
      {0xE08F, 0x3EDA}, {0xE090, 0x4093}, {0xE094, 0x4264}, {0xE2F0, 0x2049}, {0xE2FF, 0x3251},
      {0xE380, 0x3252}, {0xE381, 0x3253}, {0xE382, 0x3254}, {0xE39D, 0x3255}, {0xE39E, 0x3256},
      {0xE39F, 0x3257}, {0xE3A0, 0x3258}, {0xE3A1, 0x3259}, {0xE3A2, 0x325A}, {0xE3A3, 0x24EB},
      {0xE3A4, 0x24EC}, {0xE3A5, 0x325B},
  };
  if (!data) return -1;
  // units counts 16-bit units, so data must hold twice as many bytes. The codes looked for lie in
  // the private-use range, clear of the surrogates, so testing single units cannot break a pair.
  for (size_t i = 0; i < units; ++i) {
    uint8_t* unit = data + 2 * i;
    // Built from bytes, low one first, so neither the host's byte order nor the buffer's alignment
    // matters.
    uint16_t value = static_cast<uint16_t>(unit[0] | unit[1] << 8);
    for (const auto& m : kMap) {
      if (m.from != value) continue;
      unit[0] = static_cast<uint8_t>(m.to & 0xFF);
      unit[1] = static_cast<uint8_t>(m.to >> 8);
      break;
    }
  }
  return 0;
}

namespace {
int32_t decode(PsiSiCharDecodeType type, EightUnitCodeConvertSpecialFunc special,
               const uint8_t* data, size_t length, uint8_t* out, size_t room, int32_t standard) {
  // The decoder takes a 32-bit length, so a longer input is refused rather than cut by the cast
  // below.
  if (!data || !out || length > 0xFFFFFFFFu) return -1;
  CPsiSiCharDecoder decoder;
  if (decoder.init(type, special, standard == 1 ? 1 : 0) != 0) return -1;
  // Only results with the top bit set count as failure here; other nonzero results go on.
  if (decoder.parse(data, static_cast<uint32_t>(length)) >= 0x80000000u) return -1;
  uint32_t decoded = 0;
  // The size is checked before anything is copied, so text that does not fit is refused whole, not
  // truncated.
  if (decoder.getDecodedLength(&decoded) != 0 || decoded > room) return -1;
  if (decoder.getDecodedData(out, static_cast<uint32_t>(room)) != 0) return -1;
  return static_cast<int32_t>(decoded);
}
}  // namespace

int32_t toUtf16LE(const uint8_t* data, size_t length, uint8_t* out, size_t room, int32_t standard) {
  return decode(PsiSiCharDecodeType_Utf16LE,
                Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial, data,
                length, out, room, standard);
}

int32_t toSjis(const uint8_t* data, size_t length, uint8_t* out, size_t room, int32_t standard) {
  return decode(PsiSiCharDecodeType_Sjis, FontWorks_SjisEightUnitCodeConverter_convertSpecial, data,
                length, out, room, standard);
}

int convertToUtf16LE(const uint8_t* data, size_t length, uint8_t* out, size_t room) {
  int32_t n = decode(PsiSiCharDecodeType_Utf16LE, Arib_Utf16EightUnitCodeConverter_convertSpecial,
                     data, length, out, room, 0);
  if (n < 0) return -1;
  // n counts bytes and the converter counts units: 10 bytes, terminator included, make 5 units.
  return convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(out, n / 2);
}

uint32_t convertText(uint32_t charCode, const uint8_t* data, size_t length, uint8_t* out,
                     size_t room, int32_t standard) {
  if (!data || length == 0 || !out) return 0;
  int32_t n = -1;
  switch (charCode) {
    case 0:
      if (length > room) return 0;
      // The raw copy gets no terminator, unlike the decoded forms, so the caller must go by the
      // returned length.
      std::memcpy(out, data, length);
      return static_cast<uint32_t>(length);
    case 1:
      n = toSjis(data, length, out, room, standard);
      break;
    case 2:
      n = toUtf16LE(data, length, out, room, standard);
      break;
    default:
      return 0;
  }
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

namespace zeph::receiver {

std::vector<uint8_t> extractTvComponents(ComponentKind kind, const uint8_t* types, size_t count,
                                         uint32_t standard, bool fullSegment) {
  std::vector<uint8_t> kept;
  if (!types) return kept;
  if (count > 32) count = 32;
  for (size_t i = 0; i < count; ++i) {
    uint8_t t = types[i];
    bool tv;
    if (kind == ComponentKind::Video) {
      // Standard 2 is tested first, so fullSegment has no influence there.
      tv = standard == 2 ? t == 0 : fullSegment ? t < 0x10 : (t == 0x81 || t == 0x82);
    } else if (standard == 2) {
      tv = t == 0x10 || t == 0x11;
    } else if (fullSegment) {
      tv = (t >= 0x10 && t <= 0x2F) || t == 0x85 || t == 0x86;
    } else {
      // With types 0x83, 0x10, 0x90 this branch keeps 0x83 and 0x90; repeated types would be kept
      // as well.
      tv = (t >= 0x83 && t <= 0x86) || t == 0x90 || t == 0x91;
    }
    if (tv) kept.push_back(t);
  }
  return kept;
}

int64_t totSeconds(const uint8_t date[5]) {
  double mjd = static_cast<double>(date[0] << 8 | date[1]);
  // The 16-bit day count wraps, so low values belong to the next round: 0 becomes 65536, which is
  // 23 April 2038.
  if (mjd < 50000) mjd += 65536;
  // y counts years from 1900 and m runs from 4 for March to 15 for February. MJD 56721 gives y
  // 114, m 4 and day 5: 5 March 2014.
  int64_t y = static_cast<int64_t>((mjd - 15078.2) / 365.25);
  int64_t m = static_cast<int64_t>((mjd - 14956.1 - static_cast<int64_t>(y * 365.25)) / 30.6001);
  int64_t day = static_cast<int64_t>(mjd) - 14956 - static_cast<int64_t>(y * 365.25) -
                static_cast<int64_t>(m * 30.6001);
  // January and February come out as months 14 and 15 of the year before. MJD 56658 gives y 113
  // and m 14, so k = 1 makes it year 114, tm_mon 0: 1 January 2014.
  int64_t k = (m == 14 || m == 15) ? 1 : 0;
  // Each nibble is a decimal digit: 0x45 gives 4 * 10 + 5 = 45.
  auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); };
  struct tm t = {};
  t.tm_year = static_cast<int>(y + k);
  t.tm_mon = static_cast<int>(m - 1 - 12 * k) - 1;
  t.tm_mday = static_cast<int>(day);
  t.tm_hour = bcd(date[2]);
  t.tm_min = bcd(date[3]);
  t.tm_sec = bcd(date[4]);
  // The broadcast's clock is Japan's (UTC+9, no summer time): read as UTC, then moved back by
  // the offset, so the process's zone plays no part.
  return static_cast<int64_t>(timegm(&t)) - zeph::text::JapanTime::kOffsetSeconds;
}

}  // namespace zeph::receiver

DebugDateTime& DebugDateTime::shared() {
  static DebugDateTime instance;
  return instance;
}

const char* DebugDateTime::next() {
  rcu_datetime now{};
  // The clock is read before the lock is taken, so only the choice and filling of a buffer are
  // serialised.
  const bool ok = rcu_datetime_get(&now, RCU_DATETIME_STYLE_SLASH) == 0;
  std::lock_guard g(mutex_);
  char* text = buffers_[index_];
  index_ = (index_ + 1) % kBuffers;
  // The whole field is copied, so now.text must not be larger than kTextBytes.
  std::memcpy(text, ok ? now.text : "", ok ? sizeof now.text : 1);
  text[kTextBytes - 1] = '\0';
  return text;
}

const char* getStrTime() { return DebugDateTime::shared().next(); }
