/*
 * Turns bytes into padded base64 text and back. Encoding grows the output string once and fills it
 * in place, reading three bytes at a time as two 12-bit halves looked up in a table of character
 * pairs, then the one or two bytes left over. Decoding takes groups of four characters and gives
 * up without a value at the first broken rule; empty text decodes to empty data.
 */
#include "platform/foundation/base64.h"

#include <array>
#include <cstring>

namespace zeph::foundation {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
// The two characters of each 12-bit value.
constexpr auto kPairs = [] {
  // The pair for v starts at 2 * v, upper six bits first: v = 65 splits into 1 and 1, "BB".
  std::array<char, 8192> pairs{};
  for (size_t v = 0; v < 4096; ++v) {
    pairs[2 * v] = kAlphabet[v >> 6];
    pairs[2 * v + 1] = kAlphabet[v & 63];
  }
  return pairs;
}();
}  // namespace

std::string base64Encode(const Data& data) {
  std::string out;
  base64Append(data, out);
  return out;
}

void base64Append(const Data& data, std::string& out) {
  const size_t at = out.size();
  // Rounds up to whole groups, after what out already holds: 4 bytes take (4 + 2) / 3 * 4 = 8
  // characters.
  out.resize(at + (data.size() + 2) / 3 * 4, '=');
  char* o = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3, o += 4) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &kPairs[2 * (v & 4095)], 2);
  }
  if (size_t rest = data.size() - i) {  // the padding is in place already
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
}

std::optional<Data> base64Decode(std::string_view text, bool skipWhitespace) {
  std::string compact;
  if (skipWhitespace) {
    for (char c : text)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    // From here text views compact, which must outlive the loop.
    text = compact;
  }
  if (text.size() % 4 != 0) return std::nullopt;
  Data out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Anywhere else '=' reaches digit(), which rejects it.
      if (c == '=' && last && k >= 2) {
        ++pad;
        d[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // a digit after padding
      d[k] = digit(c);
      if (d[k] < 0) return std::nullopt;
    }
    uint32_t v = (uint32_t(d[0]) << 18) | (uint32_t(d[1]) << 12) | (uint32_t(d[2]) << 6) | d[3];
    out.push_back(static_cast<uint8_t>(v >> 16));
    // Each padding character drops one byte: "TQ==" has pad 2 and gives only 0x4D.
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace zeph::foundation
