// Channel names as the receiver reports them, against libaribb24's reading of the same bytes.
#include <gtest/gtest.h>
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

#include <algorithm>
#include <string>

#include "native/control/Main/LocalTuner/Receiver/ReceiverControlLT.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"

namespace {

// A fresh instance and decoder serve each call, so character-set and size state left by one name
// cannot colour the next. The output string is sized before decoding because libaribb24 writes
// into the caller's storage, and the returned byte count then trims it: a 10-byte name gets 56
// bytes of room.
std::string AribDecode(const unsigned char* text, size_t n) {
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  arib_initialize_decoder(decoder);
  std::string out(4 * n + 16, '\0');
  const size_t length = arib_decode_buffer(decoder, text, n, out.data(), out.size());
  arib_finalize_decoder(decoder);
  arib_instance_destroy(instance);
  out.resize(length);
  return out;
}

// Stops at the first zero unit, so the terminator that the record's length counts does not appear
// in the result. An odd last byte is ignored.
std::string Utf8FromUtf16LE(const uint8_t* p, size_t bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t c = p[i] | (p[i + 1] << 8);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
      // extra step of 2 skips the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + ((p[i + 2] | (p[i + 3] << 8)) - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes cover the kana and kanji here: U+30C6 becomes E3 83 86.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// libaribb24 writes alphanumerics full width whatever their size; at middle size (MSZ, 0x89)
// they are half width, as the receiver writes them.
std::string HalfWidthAfterMiddleSize(const std::string& utf8, const section_test::Bytes& source) {
  if (std::find(source.begin(), source.end(), 0x89) == source.end()) return utf8;
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
    if (i + 2 < utf8.size() && b(i) == 0xEF && (b(i + 1) == 0xBC || b(i + 1) == 0xBD)) {
      // Rebuilds the code point from its UTF-8 bytes: EF BC AE gives 0xFF00 | 0 | 0x2E = U+FF2E,
      // which maps to 0x4E, 'N'. A second byte of BD contributes 0x40.
      const uint32_t c = 0xFF00 | ((b(i + 1) & 0x3) << 6) | (b(i + 2) & 0x3F);
      // Half-width katakana share the lead bytes EF BD but lie above U+FF5E, so they fall through
      // and are copied byte by byte.
      if (c >= 0xFF01 && c <= 0xFF5E) {
        out += static_cast<char>(c - 0xFF01 + 0x21);
        i += 2;
        continue;
      }
    }
    out += utf8[i];
  }
  return out;
}

TEST(ReceiverNames, ChannelNamesAsLibaribb24ReadsThem) {
  const char* names[] = {"NHK総合・東京", "テレビ東京", "ＴＯＫＹＯ　ＭＸ", "ＢＳ１１", "放送大学"};
  std::vector<std::string> specs;
  for (const char* n : names)
    specs.push_back(std::string(R"({"kind":"arib_text","text":")") + n + "\"}");
  const std::vector<section_test::Bytes> encoded = section_test::GenMany(specs);
  ReceiverInitParam param;
  param.sourceType = 258;
  param.fullSegment = 1;
  // The receiver is not initialised: the conversion needs no engine.
  ReceiverControlLT rc(param);
  for (size_t i = 0; i < encoded.size(); ++i) {
    const section_test::Bytes& bytes = encoded[i];
    CTesselChannel c;
    c.setServiceName(bytes.data(), static_cast<unsigned>(bytes.size()));
    c.setTSName(bytes.data(), static_cast<unsigned>(bytes.size()));
    ASSERT_EQ(c.getServiceNameLength(), bytes.size()) << names[i];
    const IReceiverParam::Channel record = rc.convertChannel(c, 0);
    EXPECT_EQ(record.charCode, 2u);
    ASSERT_GT(record.serviceNameLength, 0u) << names[i];
    EXPECT_EQ(record.serviceName[record.serviceNameLength - 1], 0);  // terminated
    EXPECT_EQ(Utf8FromUtf16LE(record.serviceName, record.serviceNameLength),
              HalfWidthAfterMiddleSize(AribDecode(bytes.data(), bytes.size()), bytes))
        << names[i];
    // Both names were set from the same bytes, so their converted lengths must agree.
    EXPECT_EQ(record.transportStreamNameLength, record.serviceNameLength);
    // Codes other than 0 pass the bytes through.
    const IReceiverParam::Channel raw = rc.convertChannel(c, 3);
    EXPECT_EQ(raw.charCode, 3u);
    EXPECT_EQ(std::string(raw.serviceName, raw.serviceName + raw.serviceNameLength),
              std::string(bytes.begin(), bytes.end()));
  }
}

}  // namespace
