// Any bytes: every edit keeps the record consistent with its text, and valid code page 932 text
// stays valid and never grows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SjisString.h"
#include "platform/text/text_codec.h"

using namespace zeph::app;

// The invariants of a record: character 0 starts at byte 0, each character spans two bytes exactly
// when its first byte is a lead byte, and a NUL stands at the final offset.
static void check(const SjisString& s) {
  if (s.offsets[0] != 0 && s.count > 0) abort();
  for (int i = 0; i < s.count; ++i) {
    const int bytes = s.offsets[i + 1] - s.offsets[i];
    if (bytes != (Sjis_IsLeadByte(s.data[s.offsets[i]]) ? 2 : 1)) abort();
  }
  if (s.data[s.offsets[s.count]] != 0) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Runs from -4 to 135, so negative indexes and ones past the end are tried; n below runs from -1
  // to 6.
  const int index = data[0] % 140 - 4;
  const int n = data[1] % 8 - 1;
  const char replacement[3] = {static_cast<char>(data[2]), static_cast<char>(data[3]), 0};
  data += 4;
  size -= 4;
  std::string text(reinterpret_cast<const char*>(data), size);
  unsigned char buffer[kSjisMaxBytes + 1];
  std::memcpy(buffer, data, std::min<size_t>(size, kSjisMaxBytes));
  SjisString s;
  // Gets the full size although at most kSjisMaxBytes bytes were copied, so longer input exercises
  // the cut.
  Sjis_Initialize(&s, buffer, size);
  const bool valid = zeph::text::TextCodec::decode(
                         std::string(reinterpret_cast<char*>(buffer), s.offsets[s.count]),
                         zeph::text::Encoding::ShiftJis)
                         .has_value();
  // Taken after the cut, so the growth check at the end measures the edits alone.
  const int before = s.offsets[s.count];
  check(s);
  char one[3];
  Sjis_At(&s, index, one);
  Sjis_Find(&s, replacement, index);
  unsigned char out[kSjisMaxBytes + 1];
  SjisString sub;
  if (Sjis_Substr(&s, index, n, &sub, out) >= 0) check(sub);
  Sjis_ReplaceAt(&s, index, replacement);
  check(s);
  // Only the second replacement byte: a one-byte string, or an empty one when data[3] is zero.
  Sjis_ReplaceAt(&s, index, replacement + 1);
  check(s);
  Sjis_Erase(&s, index, n);
  check(s);
  if (s.offsets[s.count] > before) abort();
  if (valid && !zeph::text::TextCodec::decode(
                   std::string(reinterpret_cast<char*>(buffer), s.offsets[s.count]),
                   zeph::text::Encoding::ShiftJis)) {
    // A replacement that is itself not code page 932 may make the text invalid; nothing else.
    const auto ok = [](const char* r) {
      return zeph::text::TextCodec::decode(r, zeph::text::Encoding::ShiftJis).has_value();
    };
    if (ok(replacement) && ok(replacement + 1)) abort();
  }
  return 0;
}
