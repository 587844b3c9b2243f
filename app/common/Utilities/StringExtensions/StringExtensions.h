// Base64 of byte data as the application's data extension does it, removal of ARIB external
// characters (gaiji) from text, and the half-width and full-width forms of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::app {

extern const char Base64Encode[];
extern const char Base64Pad;

// RFC 4648 Base64 with padding.
std::string base64EncodedData(const std::vector<uint8_t>& data);
// Lenient decoding: text shorter than 4 or not a multiple of 4 gives empty data; each group of
// four gives three bytes, less one for each "=" among the last two characters; characters
// outside the alphabet count as zero bits.
std::vector<uint8_t> dataWithBase64Data(std::string_view text);

// True when the UTF-16 code unit is one of the ARIB external characters.
bool checkAribGaiji(char16_t unit);
// The UTF-8 text without its ARIB external characters; other characters keep their order.
std::string filterAribGaiji(std::string_view utf8);

// Full-width ASCII and half-width katakana to their other width (Unicode's "Fullwidth-Halfwidth"
// transform and its inverse); text that is not UTF-8 is answered unchanged.
std::string halfwidthString(std::string_view utf8);
std::string fullwidthString(std::string_view utf8);

}  // namespace zeph::app
