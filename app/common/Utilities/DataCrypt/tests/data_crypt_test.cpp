/*
 * Checks the ciphers, padding, digest and text helper against outside references: published
 * vectors, Python's hashlib and the openssl command line tool. Inputs and results travel as hex
 * strings, and a refused call becomes the word "nil" on both sides, so that success and failure
 * are compared by one equality. Another test captures the log to see what the padding step writes
 * there. Running these tests needs bash, xxd, openssl and Python on the machine.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "DataCrypt.h"
#include "platform/log/log.h"
#include "platform/text/tests/python_helper.h"

namespace zeph::app {
namespace {

using text::testing::hex;
using text::testing::lines;
using text::testing::runPython;
using text::testing::unhex;

Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }
std::string str(const Data& d) { return std::string(d.begin(), d.end()); }
// Answers "nil" for nullopt, the same word opensslEnc gives on failure; an empty result stays an
// empty string and so differs from it.
std::string hexOf(const std::optional<Data>& d) { return d ? hex(str(*d)) : "nil"; }

// `openssl enc` over the data (given in hex); answers the output in hex, or "nil" on failure.
std::string opensslEnc(const std::string& args, const std::string& dataHex) {
  // Without pipefail the pipeline would report the status of the last xxd, and a failing openssl
  // would look like empty output. Bash is called by name because the shell behind popen need not
  // know that option.
  const std::string command = "bash -o pipefail -c 'echo " + dataHex +
                              " | xxd -r -p | openssl enc " + args + " 2>/dev/null | xxd -p -c 0'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) return "nil";
  // The hex arrives as one line; only its line end is cut off. Empty output has none and is
  // returned as it is.
  return out.substr(0, out.find('\n'));
}

TEST(DataCryptTest, Sha1AgreesWithHashlib) {
  // The fixed seed makes the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(5);
  std::string script = "import hashlib\n";
  std::vector<std::string> inputs;
  // The lengths sit around SHA-1's 64-byte block. After 55 bytes the end marker and the 8-byte
  // length still fill exactly one block; 56 bytes need a second one.
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 1000}) {
    std::string s(length, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    inputs.push_back(s);
    script += "print(hashlib.sha1(bytes.fromhex('" + hex(s) + "')).hexdigest())\n";
  }
  // One Python process prints all the digests, one per line in the order of the inputs; the size
  // check after it keeps the indexing below in range.
  const auto expected = lines(runPython(script));
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(hex(str(sha1(bytes(inputs[i])))), expected[i]);
}

TEST(DataCryptTest, AesAgainstSp800_38AAndOpenssl) {
  // SP 800-38A F.1.1, ECB-AES128, first block; our form adds a block of padding.
  const std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  // Points into the string above, which must outlive every use of k.
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  const auto cipher = encryptWithByteKey(bytes(unhex("6bc1bee22e409f96e93d7e117393172a")), k);
  ASSERT_TRUE(cipher);
  // 32 hex digits are the first 16 bytes, the part the published vector covers. The other 16 bytes
  // are the padding block that a full block of input gains.
  EXPECT_EQ(hex(str(*cipher)).substr(0, 32), "3ad77bb40d7a3660a89ecaf32466ef97");
  EXPECT_EQ(cipher->size(), 32u);
  EXPECT_EQ(hexOf(decryptWithByteKey(*cipher, k)), "6bc1bee22e409f96e93d7e117393172a");
  // Key strings are zero-padded to 16 bytes.
  for (const std::string& text :
       {std::string(""), std::string("abc"), std::string(16, 'x'), std::string(33, 'y')}) {
    // The texts of 0, 3, 16 and 33 bytes give 16, 16, 32 and 48 bytes of cipher text: empty, part
    // of a block, exactly one block and more than two.
    const auto ours = encryptWithKey(bytes(text), "secret");
    EXPECT_EQ(hexOf(ours),
              opensslEnc("-aes-128-ecb -K " + hex(std::string("secret") + std::string(10, '\0')),
                         hex(text)));
    EXPECT_EQ(hexOf(decryptWithKey(*ours, "secret")), hex(text));
  }
  EXPECT_FALSE(encryptWithKey(bytes("abc"), std::string(17, 'k')));
  EXPECT_FALSE(decryptWithKey(bytes("abc"), "secret"));            // not whole blocks
  EXPECT_FALSE(decryptWithKey(bytes(std::string(16, 'a')), "k"));  // bad padding (almost surely)
}

TEST(DataCryptTest, BlowfishPublishedVectors) {
  // Each row is key, plain text and cipher text of one 8-byte block. They are run backwards, since
  // Blowfish has only a deciphering function of its own here.
  const std::tuple<std::string, std::string, std::string> vectors[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
  };
  for (const auto& [key, plain, cipher] : vectors)
    EXPECT_EQ(hexOf(decryptBlowfishWithKey(bytes(unhex(cipher)), unhex(key))), plain);
  // Three bytes are not a whole 8-byte block, and without padding the cipher refuses them.
  EXPECT_FALSE(decryptBlowfishWithKey(bytes("abc"), "key"));
}

TEST(DataCryptTest, EncryptDataWithAlgorithmAgainstOpenssl) {
  struct Case {
    int algorithm, mode, padding;
    std::string key, data, openssl;  // openssl "" when we answer nil
  };
  const std::string aesKey = "0123456789abcdef";
  // Both providers are named because asking for legacy alone would keep the default one from
  // loading. Only the Blowfish rows need this.
  const std::string legacy = " -provider legacy -provider default";
  // The first three numbers are algorithm, mode and padding. Rows with padding 1 or 0 pass -nopad,
  // because there the cipher itself adds nothing; rows with padding 2 let openssl pad as it does
  // by default.
  const Case cases[] = {
      {1, 1, 1, "blowfish key 16b", "hello",
       "-bf-ecb -nopad -K " + hex("blowfish key 16b") + legacy},
      {1, 2, 2, "blowfish key 16b", "hello world",
       "-bf-cbc -iv 0000000000000000 -K " + hex("blowfish key 16b") + legacy},
      {0, 1, 2, aesKey, "hello world", "-aes-128-ecb -K " + hex(aesKey)},
      {0, 2, 2, aesKey, "hello world",
       "-aes-128-cbc -iv 00000000000000000000000000000000 -K " + hex(aesKey)},
      {0, 1, 0, aesKey, std::string(32, 'a'), "-aes-128-ecb -nopad -K " + hex(aesKey)},
      {0, 1, 0, aesKey, "not a block", ""},  // no padding, not whole blocks
      {7, 1, 2, aesKey, "hello", ""},        // no room for the padding
      {7, 1, 0, aesKey, std::string(16, 'a'), "-aes-128-ecb -nopad -K " + hex(aesKey)},
      {0, 1, 2, "short", "hello", ""},  // not an AES key length
  };
  for (const auto& c : cases) {
    auto ours = encryptDataWithAlgorithm(bytes(c.data), c.algorithm, c.mode, c.padding, c.key);
    std::string input = c.data;
    // With padding 1 our side pads before enciphering, so openssl must be given the padded bytes:
    // "hello" becomes 8 bytes, one Blowfish block.
    if (c.padding == 1) input = str(pkcs5Pad(bytes(input)));
    EXPECT_EQ(hexOf(ours), c.openssl.empty() ? "nil" : opensslEnc(c.openssl, hex(input)))
        << c.openssl;
  }
}

// The data handed over for enciphering is secret: the padding step logs its lengths only,
// at debug level, and never its bytes (in hex or as they are) nor the key.
TEST(DataCryptTest, PaddingLogsLengthsNeverTheData) {
  const std::string plain = "PIN 4321, card 1234";
  const std::string key = "blowfish key 16b";
  // Set up before the call and at debug level, as the padding step writes its lines at that level.
  log::CaptureSink capture(log::Level::Debug);
  ASSERT_TRUE(encryptDataWithAlgorithm(bytes(plain), 1, 1, 1, key));
  const auto got = capture.lines();
  // One line before padding and one after it. 19 mod 8 is 3, so 5 bytes are added and the second
  // length is 24.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "padding PKCS5 before <19 bytes>");
  EXPECT_EQ(got[1].text, "padding PKCS5 after  <24 bytes>");
  const std::string padded = str(pkcs5Pad(bytes(plain)));
  for (const auto& line : got) {
    EXPECT_EQ(line.level, log::Level::Debug);
    EXPECT_EQ(line.tag, "DataCrypt");
    // The hex of the first four bytes is searched for as well, to catch a log line that shows only
    // the start of the data.
    for (const std::string& secret : {plain, hex(plain), hex(plain.substr(0, 4)), hex(padded),
                                      std::string("4321"), key, hex(key)})
      EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
  }
}

TEST(DataCryptTest, Pkcs5Padding) {
  EXPECT_EQ(hexOf(pkcs5Pad(bytes("12345678"))), hex("12345678") + "0808080808080808");
  EXPECT_EQ(hexOf(pkcs5Pad(bytes("1234567"))), hex("1234567") + "01");
  // Pairs of padded input in hex and the expected rest. The "over eight" row is 11 bytes long, so
  // its count of 9 would fit the length and only the upper limit refuses it.
  const std::pair<std::string, std::string> unpad[] = {
      {hex("12345678") + "0808080808080808", hex("12345678")},
      {"4101", "41"},
      {"0303", "nil"},                              // count beyond the length
      {"41020302", "nil"},                          // pad bytes differ
      {"4100", "nil"},                              // zero
      {"41" + std::string(18, '9') + "09", "nil"},  // over eight
      {"", "nil"},
  };
  for (const auto& [in, out] : unpad) EXPECT_EQ(hexOf(pkcs5Unpad(bytes(unhex(in)))), out) << in;
}

TEST(DataCryptTest, Utf8String) {
  EXPECT_EQ(UTF8String(bytes("テレビ")).value_or("nil"), "テレビ");
  // Empty data is valid text and gives an empty string, not nullopt.
  EXPECT_EQ(UTF8String(Data{}).value_or("nil"), "");
  // 0x83 is a continuation byte in UTF-8 and cannot start a character.
  EXPECT_FALSE(UTF8String(bytes("\x83\x65\x83\x8C")));  // Shift_JIS, not UTF-8
}

}  // namespace
}  // namespace zeph::app
