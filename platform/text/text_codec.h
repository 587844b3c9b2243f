// Conversion between UTF-8 and the byte encodings the system reads and writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph::text {

enum class Encoding {
  Utf8,
  Utf16LE,
  Utf16BE,
  // Shift_JIS as the Windows code page 932 (NEC and IBM extensions, U+2014 and U+2015 both
  // written as 0x815C).
  ShiftJis,
};

class TextCodec {
 public:
  // Bytes in `from` to UTF-8; nullopt when the bytes are malformed or incomplete.
  static std::optional<std::string> decode(std::string_view bytes, Encoding from);
  // UTF-8 text to bytes in `to`; nullopt when the text is not valid UTF-8 or holds a character
  // the encoding lacks. Nothing is replaced.
  static std::optional<std::string> encode(std::string_view utf8, Encoding to);
};

}  // namespace zeph::text
