/*
 * Turns a programme title into a short search key: external characters are filtered out, the rest
 * is normalised in a Shift_JIS buffer, converted back to UTF-8 and cut.
 */
#include "FuzzySearch.h"

#include <cstring>

#include "SjisString.h"
#include "StringExtensions.h"
#include "TitleSearch.h"
#include "platform/text/text_codec.h"

namespace zeph::app {

std::optional<std::string> stringForFuzzySearch(std::string_view title) {
  const std::string filtered = filterAribGaiji(title);
  const auto sjis = text::TextCodec::encode(filtered, text::Encoding::ShiftJis);
  if (!sjis || sjis->size() > static_cast<size_t>(kSjisMaxBytes)) return std::nullopt;
  // Larger than the 128 bytes let through above, and zeroed, so the text is followed by the NUL
  // that the normaliser moves along with it.
  unsigned char buffer[144] = {};
  std::memcpy(buffer, sjis->data(), sjis->size());
  int length = static_cast<int>(sjis->size());
  std::string form = filtered;
  if (RecorderUty_GetEventTitleForSearch(buffer, &length) == 0) {
    auto decoded = text::TextCodec::decode(
        std::string_view(reinterpret_cast<const char*>(buffer), length), text::Encoding::ShiftJis);
    if (!decoded) return std::nullopt;
    form = std::move(*decoded);
  }
  // The first five characters (all of them are in the BMP after the round trip).
  size_t characters = 0;
  for (size_t at = 0; at < form.size(); ++at) {
    // Counts only bytes that start a UTF-8 character. The sixth start is the cut: "ニュース7時" is cut
    // at byte 13, before 時.
    if ((static_cast<unsigned char>(form[at]) & 0xC0) != 0x80 && ++characters == 6) {
      form.resize(at);
      break;
    }
  }
  return form;
}

}  // namespace zeph::app
