// Symmetric ciphers, PKCS#5 padding and the SHA-1 digest on byte data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace zeph::app {

using foundation::Data;

// AES-128-ECB with PKCS#7 padding; the key string's UTF-8 bytes padded with zeros to 16. Key
// strings longer than 16 bytes, and failures of the cipher, answer nullopt.
std::optional<Data> encryptWithKey(const Data& data, std::string_view key);
std::optional<Data> decryptWithKey(const Data& data, std::string_view key);
// AES-128-ECB with PKCS#7 padding under a 16-byte key.
std::optional<Data> encryptWithByteKey(const Data& data, const uint8_t key[16]);
std::optional<Data> decryptWithByteKey(const Data& data, const uint8_t key[16]);
// Blowfish-ECB without padding under all of the key's bytes (1 to 56).
std::optional<Data> decryptBlowfishWithKey(const Data& data, std::string_view key);
// algorithm 1 Blowfish, 0 AES (key of 16, 24 or 32 bytes) with room for 32 more bytes, other
// values AES with no room beyond the input's length; mode 1 ECB, other CBC with a zero vector;
// padding 1 pkcs5Pad first, 2 PKCS#7 by the cipher, other none.
std::optional<Data> encryptDataWithAlgorithm(const Data& data, int32_t algorithm,
                                             int32_t blockCipherMode, int32_t padding,
                                             std::string_view keyString);

// The data followed by n bytes of value n, n = 8 - length mod 8.
Data pkcs5Pad(const Data& data);
// Without the padding pkcs5Pad adds; nullopt unless the last n bytes (1 <= n <= 8) all equal n.
std::optional<Data> pkcs5Unpad(const Data& data);

Data sha1(const Data& data);

// The bytes read as UTF-8 text; nullopt when they are not UTF-8.
std::optional<std::string> UTF8String(const Data& data);

}  // namespace zeph::app
