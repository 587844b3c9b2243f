/*
 * Converts bytes to and from Base64, drops ARIB external characters from UTF-8 text and changes
 * character width. The Base64 functions work on 24-bit groups, and the decoder uses a table
 * inverted from the encoder's alphabet, so the two cannot drift apart. The filter decodes one
 * sequence at a time, looks its code point up in the two tables below and copies the original
 * bytes of what it keeps. The width functions hand over to the text library and fall back to their
 * input.
 */
#include "StringExtensions.h"

#include <algorithm>
#include <array>

#include "platform/text/date_format.h"

namespace zeph::app {

const char Base64Encode[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char Base64Pad = '=';

namespace {

// Built once, on the first call. Entries outside the alphabet stay 0, and that is what makes
// foreign characters and "=" decode as zero bits.
const std::array<uint8_t, 256>& base64Decode() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(Base64Encode[i])] = static_cast<uint8_t>(i);
    return t;
  }();
  return table;
}

const char16_t kAribGaiji[] = {
    0x00A9, 0x00AE, 0x203C, 0x2113, 0x25B6, 0x25C0, 0x2660, 0x2663, 0x266C, 0x3036, 0x3239, 0x3371,
    0x33CA, 0x4EFD, 0x4EFF, 0x4F9A, 0x4FC9, 0x509C, 0x511E, 0x51BC, 0x5307, 0x5361, 0x536C, 0x544D,
    0x5496, 0x549C, 0x54A9, 0x550E, 0x554A, 0x5672, 0x56E4, 0x585A, 0x5880, 0x59E4, 0x5A23, 0x5A55,
    0x5BEC, 0x5EAC, 0x5F34, 0x5F45, 0x5FB7, 0x6017, 0x6130, 0x6624, 0x66C8, 0x66D9, 0x6911, 0x693B,
    0x6A45, 0x6A91, 0x6ADB, 0x6BF1, 0x6CE0, 0x6D2E, 0x6D77, 0x6DBF, 0x6DCA, 0x6DF8, 0x6E1A, 0x6F5E,
    0x6FF9, 0x7064, 0x7147, 0x71C1, 0x7200, 0x739F, 0x7575, 0x7581, 0x7772, 0x78C8, 0x78E0, 0x7947,
    0x79AE, 0x79DA, 0x7A1E, 0x7B7F, 0x7C31, 0x7D8B, 0x7FA1, 0x8118, 0x813A, 0x82AE, 0x845B, 0x84DC,
    0x84EC, 0x8559, 0x85CE, 0x8755, 0x87EC, 0x880B, 0x88F5, 0x89D2, 0x8AF6, 0x8DCE, 0x8FBB, 0x8FF6,
    0x90DD, 0x9127, 0x912D, 0x91B2, 0x9233, 0x9288, 0x9321, 0x9348, 0x9592, 0x96DE, 0x9903, 0x9940,
    0x9AD9, 0x9BD6, 0x9DD7};

// Both ends of a pair belong to the range.
const char16_t kAribGaijiRanges[][2] = {
    {0x00BC, 0x00BE}, {0x2153, 0x215B}, {0x2160, 0x216B}, {0x2460, 0x247F}, {0x2488, 0x2490},
    {0x2600, 0x2602}, {0x2665, 0x2666}, {0x2776, 0x277F}, {0x3016, 0x3017}, {0x322A, 0x3233},
    {0x3236, 0x3237}, {0x337B, 0x337E}, {0x338F, 0x3390}, {0x339D, 0x339E}, {0x33A0, 0x33A2},
    {0x33A4, 0x33A5}, {0x5733, 0x5734}, {0x66FA, 0x66FB}, {0x9EB4, 0x9EB5}, {0xE080, 0xE08E},
    {0xE090, 0xE0FF}, {0xE180, 0xE1FF}, {0xE280, 0xE2FF}, {0xE380, 0xE3A6}};

// Length of the UTF-8 sequence starting with this byte and its code point; 1 and the byte for
// a byte that starts no valid sequence.
size_t decodeOne(std::string_view text, size_t at, char32_t& code) {
  const unsigned char b = static_cast<unsigned char>(text[at]);
  // The top bits of the lead byte give the length: 110 for two, 1110 for three, 11110 for four. A
  // stray continuation byte matches none and gives 0.
  size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    // Not a code point but a marker above 0xFFFF, which makes filterAribGaiji copy the byte
    // through unchanged.
    code = 0xFFFFFFFF;
    return 1;
  }
  // The mask strips the length bits. For E2 91 A0 it leaves 2, and the loop adds 0x11 and 0x20,
  // giving 0x2460.
  code = length == 1 ? b : b & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) {
      code = 0xFFFFFFFF;
      return 1;
    }
    code = (code << 6) | (c & 0x3F);
  }
  return length;
}

}  // namespace

std::string base64EncodedData(const std::vector<uint8_t>& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (n > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    // n bytes fill n + 1 characters and the rest is padding: 4D 61 makes the group 0x4D6100,
    // written as "TWE=".
    for (size_t k = 0; k < 4; ++k)
      out += k <= n ? Base64Encode[(group >> (18 - 6 * k)) & 63] : Base64Pad;
  }
  return out;
}

std::vector<uint8_t> dataWithBase64Data(std::string_view text) {
  // Also guards the reads below, which take four characters at a time and look at the last two.
  if (text.size() < 4 || text.size() % 4 != 0) return {};
  const auto& table = base64Decode();
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k)
      group = (group << 6) | table[static_cast<unsigned char>(text[i + k])];
    out.push_back(static_cast<uint8_t>(group >> 16));
    out.push_back(static_cast<uint8_t>(group >> 8));
    out.push_back(static_cast<uint8_t>(group));
  }
  // Every group has pushed three bytes, the padded ones as zeros, so cutting at most two from the
  // end cannot underflow.
  size_t pads = (text[text.size() - 1] == Base64Pad) + (text[text.size() - 2] == Base64Pad);
  out.resize(out.size() - pads);
  return out;
}

bool checkAribGaiji(char16_t unit) {
  if (std::find(std::begin(kAribGaiji), std::end(kAribGaiji), unit) != std::end(kAribGaiji))
    return true;
  for (const auto& range : kAribGaijiRanges) {
    if (unit >= range[0] && unit <= range[1]) return true;
  }
  return false;
}

std::string filterAribGaiji(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    char32_t code = 0;
    const size_t length = decodeOne(utf8, at, code);
    // Characters beyond the BMP are surrogate pairs in UTF-16, and no surrogate is external.
    if (code > 0xFFFF || !checkAribGaiji(static_cast<char16_t>(code)))
      out.append(utf8.substr(at, length));
    // The length is at least 1 even for a malformed byte, so the loop always advances.
    at += length;
  }
  return out;
}

// When the transform yields no value, the input comes back as it was.
std::string halfwidthString(std::string_view utf8) {
  return text::transformWidth(utf8, text::WidthDirection::FullwidthToHalfwidth)
      .value_or(std::string(utf8));
}

std::string fullwidthString(std::string_view utf8) {
  return text::transformWidth(utf8, text::WidthDirection::HalfwidthToFullwidth)
      .value_or(std::string(utf8));
}

}  // namespace zeph::app
