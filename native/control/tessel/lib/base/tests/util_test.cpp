// String, bit and file helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TesselUtil.h"
#include "platform/log/log.h"
#include "zeph_test.h"

namespace {

TEST(Util, SkipBuffer) {
  // Four bytes: skipping 3 leaves 1, asking for 2 then fails and moves neither pointer nor count,
  // and asking for exactly 1 ends at 0.
  const unsigned char data[4] = {1, 2, 3, 4};
  const unsigned char* p = data;
  unsigned int left = 4;
  EXPECT_EQ(util_skipBuffer(&p, &left, 3), 0);
  EXPECT_EQ(p, data + 3);
  EXPECT_EQ(left, 1u);
  EXPECT_EQ(util_skipBuffer(&p, &left, 2), -1);
  EXPECT_EQ(p, data + 3);
  EXPECT_EQ(left, 1u);
  EXPECT_EQ(util_skipBuffer(&p, &left, 1), 0);
  EXPECT_EQ(left, 0u);
}

TEST(Util, Bits) {
  EXPECT_EQ(util_getBit(0x80000001u, 0), 1);
  EXPECT_EQ(util_getBit(0x80000001u, 31), 1);
  EXPECT_EQ(util_getBit(0x80000001u, 32), 1);  // modulo 32
  EXPECT_EQ(util_getBit(0x80000001u, 1), 0);
  // Bits count from the lowest: 1010 0101 with bit 1 set is 0xA7, with bit 7 cleared 0x27, and
  // setting bit 0, already up, changes nothing.
  unsigned char b = 0xA5;
  util_setBit(&b, 1, 1);
  EXPECT_EQ(b, 0xA7);
  util_setBit(&b, 7, 0);
  EXPECT_EQ(b, 0x27);
  util_setBit(&b, 0, 1);
  EXPECT_EQ(b, 0x27);
}

TEST(Util, StringHelpers) {
  // Room for four characters and the closing zero, so eight letters are cut to "abcd".
  char dst[5];
  util_copyStringWithTruncation(dst, "abcdefgh", sizeof dst);
  EXPECT_STREQ(dst, "abcd");
  util_copyStringWithTruncation(dst, "ab", sizeof dst);
  EXPECT_STREQ(dst, "ab");

  const char buf[] = {'x', 'a', 'b', 'c', 0, 'a', 'b', 'c', 'd'};
  EXPECT_EQ(memstr(buf, "abc", sizeof buf), buf + 1);
  EXPECT_EQ(memstr(buf, "abcd", sizeof buf), buf + 5);  // past a zero byte in the buffer
  // "bcd" sits at positions 6 to 8, and a length of 8 ends at position 7.
  EXPECT_EQ(memstr(buf, "bcd", 8), nullptr);            // would run past the length
  EXPECT_EQ(memstr(buf, "abcdefghijk", sizeof buf), nullptr);

  char s[64] = "a-b-c";
  EXPECT_EQ(StrReplace(s, "-", "--"), s);
  // Inserted text is not searched again; each original dash is replaced just once.
  EXPECT_STREQ(s, "a--b--c");
  StrReplace(s, "--", "");
  EXPECT_STREQ(s, "abc");
  StrReplace(s, "", "x");  // an empty pattern changes nothing
  EXPECT_STREQ(s, "abc");

  // The shifted text needs 3 + 5 + 1 = 9 bytes, so the array must be larger than the string
  // itself.
  char t[16] = "hello";
  char* shifted = StrShift(t, 3);
  EXPECT_EQ(shifted, t + 3);
  EXPECT_STREQ(shifted, "hello");
}

TEST(Util, FileRoundTripAndFailures) {
  zeph::test::TempDir dir;
  const std::string path = (dir / "data.bin").string();
  const unsigned char data[5] = {0, 1, 2, 0xFF, 0x80};
  ASSERT_EQ(util_writeToFile(path.c_str(), data, sizeof data), 0);
  unsigned char back[8] = {};
  EXPECT_EQ(util_readFromFile(back, sizeof back, path.c_str()), 5);
  EXPECT_EQ(std::memcmp(back, data, 5), 0);

  // The helpers report failures on standard output, so it is captured around the three failing
  // reads.
  testing::internal::CaptureStdout();
  // A file of 5 bytes is refused for a buffer of 4, not cut short, and the result is 0.
  EXPECT_EQ(util_readFromFile(back, 4, path.c_str()), 0);
  EXPECT_EQ(util_readFromFile(back, 8, (dir / "missing").c_str()), 0);
  EXPECT_EQ(util_readFromFile(nullptr, 8, path.c_str()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("buf length is not enough (buf length 4, data size 5)!"), std::string::npos);
  EXPECT_NE(out.find("Cannot open file"), std::string::npos);
  EXPECT_NE(out.find("buf is NULL!"), std::string::npos);
  // Missing parent directories are not created.
  EXPECT_EQ(util_writeToFile((dir / "no/such/dir").c_str(), data, 1), -1);
}

TEST(Util, PrintfStderrRewritesI64) {
  zeph::log::CaptureSink capture;
  // The result counts the newline: "v=-5 u=7 ok" is 11 characters plus 1, while the captured line
  // comes without it.
  EXPECT_EQ(printf_stderr("v=%I64d u=%I64u %s\n", static_cast<long long>(-5),
                          static_cast<unsigned long long>(7), "ok"),
            12);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "v=-5 u=7 ok");
}

}  // namespace
