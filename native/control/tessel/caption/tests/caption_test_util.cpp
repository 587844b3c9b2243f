#include "caption_test_util.h"

namespace caption_test {

namespace {
std::vector<uint32_t> CodePoints(const std::string& utf8) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<uint8_t>(utf8[i]);
    int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    cps.push_back(cp);
    i += n;
  }
  return cps;
}
}  // namespace

std::vector<uint32_t> Normalize(const std::string& utf8) {
  std::vector<uint32_t> out;
  for (uint32_t cp : CodePoints(utf8)) {
    if (cp == 0x20 || cp == 0x3000 || cp == '\n' || cp == '\r' || cp == '\t') continue;
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    out.push_back(cp);
  }
  return out;
}

// Differences where both decoders are right: a private-use code point of ours (a symbol
// without a standard BMP code point), U+3013 for a DRCS character (the third-party decoder
// prints some patterns it recognises as characters), and two additional symbols that it maps
// to neighbouring code points (row 93 cell 90 U+266C as U+266B, row 93 cell 79 U+2049 as
// U+2048; libaribb24 agrees with us on both).
bool KnownDifference(uint32_t ours, uint32_t theirs) {
  return (ours >= 0xE000 && ours <= 0xF8FF) || ours == 0x3013 ||
         (ours == 0x266C && theirs == 0x266B) || (ours == 0x2049 && theirs == 0x2048);
}

std::vector<std::string> ThirdPartyDrcs(const std::string& txt) {
  std::vector<std::string> patterns;
  bool in_pattern = false;
  std::string current;
  size_t pos = 0;
  while (pos < txt.size()) {
    size_t eol = txt.find('\n', pos);
    if (eol == std::string::npos) eol = txt.size();
    std::string line = txt.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.rfind("<DRCS set=", 0) == 0) {
      in_pattern = true;
      current.clear();
      continue;
    }
    if (!in_pattern) continue;
    if (line.rfind("</DRCS>", 0) == 0) {
      in_pattern = false;
      patterns.push_back(current);
      continue;
    }
    current += line + "\n";
  }
  return patterns;
}

}  // namespace caption_test
