/*
 * Enciphers and deciphers whole byte buffers with AES and Blowfish through OpenSSL's EVP
 * interface, with PKCS#5 padding, SHA-1 and UTF-8 helpers beside them. The public cipher functions
 * only settle the cipher name, key bytes, padding and size limit, then hand over to crypt(), which
 * does the work for both directions and reports a failure as nullopt. The one state shared between
 * calls is the library context, built on first use.
 */
#include "DataCrypt.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/log/log.h"
#include "platform/text/text_codec.h"

namespace zeph::app {
namespace {

// A library context of our own with the legacy provider, which holds Blowfish.
OSSL_LIB_CTX* cipherContext() {
  // Initialised once, on the first call, even when several threads arrive together; it is kept
  // until the process ends.
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c) {
      // Both loads are needed: once a provider is loaded explicitly, OpenSSL no longer falls back
      // to the default one by itself, and that is where AES comes from.
      OSSL_PROVIDER_load(c, "default");
      OSSL_PROVIDER_load(c, "legacy");
    }
    return c;
  }();
  return context;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs the cipher over all of the data; nullopt on any error or when the output would pass
// `room` bytes.
std::optional<Data> crypt(const char* name, bool encrypt, const Data& key, bool pad,
                          const Data& data, size_t room) {
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(
      EVP_CIPHER_fetch(cipherContext(), name, nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
  // An empty key has to stop here, because its data pointer may be null and EVP reads a null key
  // as "not set yet".
  if (!cipher || !ctx || key.empty()) return std::nullopt;
  const unsigned char zeroIv[16] = {};
  // The cipher is set first without a key, so that the key length can be changed before the key is
  // expanded. Blowfish takes its length from this; an AES cipher accepts only its own.
  if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) !=
          1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), zeroIv, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1)
    return std::nullopt;
  // Update may write up to one block more than its input and Final one block more, which the two
  // extra maximum blocks cover.
  Data out(data.size() + 2 * EVP_MAX_BLOCK_LENGTH);
  int first = 0;
  int last = 0;
  // Final continues right behind Update's output. It fails when unpadded data is not whole blocks,
  // or when the padding found in deciphering is wrong.
  if (EVP_CipherUpdate(ctx.get(), out.data(), &first, data.data(), static_cast<int>(data.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + first, &last) != 1)
    return std::nullopt;
  const size_t produced = static_cast<size_t>(first) + static_cast<size_t>(last);
  if (produced > room) return std::nullopt;
  out.resize(produced);
  return out;
}

std::optional<Data> aesKeyFromString(std::string_view key) {
  // A longer key is refused, not cut. A shorter one keeps its zeros: "secret" gives 6 key bytes
  // and 10 zeros.
  if (key.size() > 16) return std::nullopt;
  Data bytes(16, 0);
  std::copy(key.begin(), key.end(), bytes.begin());
  return bytes;
}

const char* aesName(size_t keyLength, bool ecb) {
  switch (keyLength) {
    case 16:
      return ecb ? "AES-128-ECB" : "AES-128-CBC";
    case 24:
      return ecb ? "AES-192-ECB" : "AES-192-CBC";
    case 32:
      return ecb ? "AES-256-ECB" : "AES-256-CBC";
  }
  return nullptr;
}

}  // namespace

std::optional<Data> encryptWithKey(const Data& data, std::string_view key) {
  auto bytes = aesKeyFromString(key);
  if (!bytes) return std::nullopt;
  // The padding adds 1 to 16 bytes, so this room is enough for any length: 16 bytes become 32.
  return crypt("AES-128-ECB", true, *bytes, true, data, data.size() + 16);
}

std::optional<Data> decryptWithKey(const Data& data, std::string_view key) {
  auto bytes = aesKeyFromString(key);
  if (!bytes) return std::nullopt;
  return crypt("AES-128-ECB", false, *bytes, true, data, data.size() + 16);
}

std::optional<Data> encryptWithByteKey(const Data& data, const uint8_t key[16]) {
  return crypt("AES-128-ECB", true, Data(key, key + 16), true, data, data.size() + 16);
}

std::optional<Data> decryptWithByteKey(const Data& data, const uint8_t key[16]) {
  return crypt("AES-128-ECB", false, Data(key, key + 16), true, data, data.size() + 16);
}

std::optional<Data> decryptBlowfishWithKey(const Data& data, std::string_view key) {
  // Blowfish keys end at 448 bits, which is 56 bytes; an empty key is turned down in crypt().
  if (key.size() > 56) return std::nullopt;
  return crypt("BF-ECB", false, Data(key.begin(), key.end()), false, data, data.size());
}

std::optional<Data> encryptDataWithAlgorithm(const Data& data, int32_t algorithm,
                                             int32_t blockCipherMode, int32_t padding,
                                             std::string_view keyString) {
  const bool ecb = blockCipherMode == 1;
  const Data key(keyString.begin(), keyString.end());
  const char* name = algorithm == 1 ? (ecb ? "BF-ECB" : "BF-CBC") : aesName(key.size(), ecb);
  if (!name || (algorithm == 1 && key.size() > 56)) return std::nullopt;
  // The room counts from the unpadded length. With algorithm 7, 5 bytes padded by the cipher
  // become 16, more than the 5 allowed, so the answer is nullopt; 16 bytes without padding just
  // fit.
  const size_t room = data.size() + (algorithm == 1 ? 64 : algorithm == 0 ? 32 : 0);
  Data input = data;
  if (padding == 1) {
    // The data is about to be enciphered: its lengths are logged, never its bytes.
    log::writef(log::Level::Debug, "DataCrypt", "padding PKCS5 before <%zu bytes>", input.size());
    input = pkcs5Pad(input);
    log::writef(log::Level::Debug, "DataCrypt", "padding PKCS5 after  <%zu bytes>", input.size());
  }
  // The cipher pads only for padding 2, so data already padded by pkcs5Pad is not padded twice.
  return crypt(name, true, key, padding == 2, input, room);
}

Data pkcs5Pad(const Data& data) {
  Data out = data;
  // Between 1 and 8, not 0: 5 bytes gain three bytes of 3, and 8 bytes gain a whole block of 8s,
  // so the last byte can always be read as the count.
  const uint8_t n = static_cast<uint8_t>(8 - data.size() % 8);
  out.insert(out.end(), n, n);
  return out;
}

std::optional<Data> pkcs5Unpad(const Data& data) {
  if (data.empty()) return std::nullopt;
  const uint8_t n = data.back();
  // The count must not pass the length, or the start index of the loop below would wrap round.
  if (n < 1 || n > 8 || n > data.size()) return std::nullopt;
  for (size_t i = data.size() - n; i < data.size(); ++i) {
    if (data[i] != n) return std::nullopt;
  }
  return Data(data.begin(), data.end() - n);
}

Data sha1(const Data& data) {
  Data digest(20);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
  digest.resize(length);
  return digest;
}

std::optional<std::string> UTF8String(const Data& data) {
  return text::TextCodec::decode(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
      text::Encoding::Utf8);
}

}  // namespace zeph::app
