// Base64 of RFC 4648 (standard alphabet, padded).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace zeph::foundation {

std::string base64Encode(const Data& data);
// Appends the encoding of data to out.
void base64Append(const Data& data, std::string& out);
// Strict: only the alphabet, with padding to a multiple of four characters.
// With skipWhitespace, blanks and line breaks between characters are ignored.
std::optional<Data> base64Decode(std::string_view text, bool skipWhitespace = false);

}  // namespace zeph::foundation
