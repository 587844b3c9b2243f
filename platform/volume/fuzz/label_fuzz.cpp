// Any bytes as the name of a link in /dev/disk/by-label: a decoded label is non-empty, holds no
// NUL, is well-formed UTF-8 (glibc's mbrtowc agrees) and, escaped as udev escapes, decodes back
// to itself.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/volume/volume_service.h"

namespace {

bool utf8(const std::string& s) {
  std::mbstate_t state{};
  for (size_t i = 0; i < s.size();) {
    wchar_t wc;
    const size_t n = std::mbrtowc(&wc, s.data() + i, s.size() - i, &state);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return false;
    if (wc >= 0xD800 && wc <= 0xDFFF) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  const std::string name(reinterpret_cast<const char*>(data), size);
  const auto label = zeph::volume::decodeLabel(name);
  if (!label) return 0;
  if (label->empty() || label->find('\0') != std::string::npos) abort();
  if (locale && !utf8(*label)) abort();
  std::string escaped;
  for (unsigned char c : *label) {
    if (c == '\\' || c == '/' || c == ' ' || c < 0x20 || c >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      escaped += hex;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  if (zeph::volume::decodeLabel(escaped) != label) abort();
  return 0;
}
