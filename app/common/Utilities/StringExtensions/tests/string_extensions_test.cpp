#include <gtest/gtest.h>

#include <random>

#include "StringExtensions.h"
#include "platform/text/tests/python_helper.h"

namespace zeph::app {
namespace {

using text::testing::hex;
using text::testing::lines;
using text::testing::runPython;
using text::testing::unhex;

std::vector<uint8_t> bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(Base64Test, AgreesWithPythonAtRandomLengths) {
  std::mt19937 random(11);
  std::vector<std::string> inputs;
  std::string script = "import base64\n";
  for (int length = 0; length < 40; ++length) {
    std::string s(length, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    inputs.push_back(s);
    script += "print(base64.b64encode(bytes.fromhex('" + hex(s) + "')).decode())\n";
  }
  const auto expected = lines(runPython(script));
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(base64EncodedData(bytes(inputs[i])), expected[i]);
    if (!inputs[i].empty()) {
      EXPECT_EQ(dataWithBase64Data(expected[i]), bytes(inputs[i]));
    }
  }
}

TEST(Base64Test, LenientDecoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"TWFu", "4d616e"},
      {"TWE=", "4d61"},
      {"TQ==", "4d"},
      {"TWF", ""},
      {"", ""},
      {"TWFuTQ", ""},
      {"!!!!", "000000"},  // foreign characters decode as
                           // zero bits
      {"TW*u", "4d602e"},
  };
  for (const auto& [text, expected] : cases) {
    const auto decoded = dataWithBase64Data(text);
    EXPECT_EQ(hex(std::string(decoded.begin(), decoded.end())), expected) << text;
  }
}

TEST(AribGaijiTest, TablesAndFilter) {
  const std::pair<char16_t, bool> cases[] = {
      {0x00A9, true}, {0x00BC, true},  {0x00BE, true},  {0x00BF, false}, {0x2460, true},
      {0x247F, true}, {0x2480, false}, {0x9DD7, true},  {0xE08E, true},  {0xE08F, false},
      {0xE3A6, true}, {0xE3A7, false}, {0x3042, false}, {0x0041, false},
  };
  for (const auto& [unit, gaiji] : cases)
    EXPECT_EQ(checkAribGaiji(unit), gaiji) << static_cast<int>(unit);
  EXPECT_EQ(filterAribGaiji("a\u2460b\u00A9c\U0001F600\u3042"), "abc\U0001F600\u3042");
  EXPECT_EQ(filterAribGaiji(""), "");
  EXPECT_EQ(filterAribGaiji("a\xFF\u2460"), "a\xFF");
}

}  // namespace
}  // namespace zeph::app
