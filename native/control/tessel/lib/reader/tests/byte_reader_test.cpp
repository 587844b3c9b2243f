#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "native/control/tessel/lib/reader/ByteReader.h"

namespace {

using zeph::bytes::BitReader;
using zeph::bytes::ByteReader;

TEST(ByteReader, BigEndianFieldsAndTheStickyEnd) {
  const uint8_t d[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  ByteReader r(d, sizeof d);
  EXPECT_EQ(r.u8(), 0x12);
  EXPECT_EQ(r.u16(), 0x3456);
  EXPECT_EQ(r.u24(), 0x789ABCu);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_EQ(r.u16(), 0);  // one byte short: nothing is read, the reader is spent
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.u8(), 0);  // the byte that was there is not handed out after the failure
  EXPECT_FALSE(r.ok());
}

TEST(ByteReader, SubReadersSkipsAndEmptyInput) {
  const uint8_t d[] = {3, 0xAA, 0xBB, 0xCC, 0x01};
  ByteReader r(d, sizeof d);
  ByteReader body = r.sub(r.u8());
  EXPECT_EQ(body.u24(), 0xAABBCCu);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_TRUE(r.ok() && body.ok());

  ByteReader lying(d, 2);
  ByteReader over = lying.sub(lying.u8());  // declares 3 bytes, 1 is there
  EXPECT_FALSE(lying.ok());
  EXPECT_FALSE(over.ok());
  EXPECT_EQ(over.u8(), 0);

  ByteReader none(nullptr, 100);  // a null buffer has no bytes whatever its stated size
  EXPECT_EQ(none.remaining(), 0u);
  none.skip(0);
  EXPECT_TRUE(none.ok());
  none.skip(1);
  EXPECT_FALSE(none.ok());
}

TEST(BitReader, FieldsAcrossBytesAndTheStickyEnd) {
  const uint8_t d[] = {0b1010'1100, 0b0101'0011, 0xFF};
  BitReader r(d, sizeof d);
  EXPECT_EQ(r.bits(3), 0b101u);
  EXPECT_EQ(r.bits(7), 0b011'0001u);
  EXPECT_FALSE(r.byteAligned());
  r.alignToByte();
  EXPECT_EQ(r.bitPosition(), 16u);
  EXPECT_EQ(r.bits(0), 0u);
  EXPECT_EQ(r.bits(9), 0u);  // 8 left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.bitsLeft(), 0u);

  BitReader wide(d, sizeof d);
  EXPECT_EQ(wide.bits(65), 0u);
  EXPECT_FALSE(wide.ok());
}

// Writes Exp-Golomb codes as the standard defines them: zeros, a one, then the low bits.
struct BitWriter {
  std::vector<uint8_t> bytes;
  size_t bit = 0;
  void put(uint64_t v, unsigned n) {
    for (unsigned i = n; i-- > 0; ++bit) {
      if (bit / 8 >= bytes.size()) bytes.push_back(0);
      if ((v >> i) & 1) bytes[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    unsigned len = 0;
    while ((x >> len) > 1) ++len;
    put(0, len);
    put(x, len + 1);
  }
};

TEST(BitReader, ExpGolombCodes) {
  // codeNum 0..8 of the standard's table: 1, 010, 011, 00100, ...
  const uint8_t table[] = {0b1010'0110, 0b0100'0010, 0b1001'1000,
                           0b1110'0010, 0b0000'0100, 0b1000'0000};
  BitReader t(table, sizeof table);
  for (uint32_t want = 0; want < 9; ++want) EXPECT_EQ(t.ue(), want);
  EXPECT_TRUE(t.ok());

  std::mt19937 rng(7);
  std::vector<uint32_t> values = {0, 1, 2, 0xFFFFFFFEu, 0x7FFFFFFFu, 0x80000000u};
  for (int i = 0; i < 500; ++i) values.push_back(rng() >> (rng() % 32));
  BitWriter w;
  for (uint32_t v : values) w.ue(v);
  BitReader r(w.bytes.data(), w.bytes.size());
  for (uint32_t v : values) ASSERT_EQ(r.ue(), v);
  EXPECT_TRUE(r.ok());

  // se: 0, 1, -1, 2, -2 are codeNum 0..4.
  BitWriter s;
  for (uint32_t k : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFEu}) s.ue(k);
  BitReader sr(s.bytes.data(), s.bytes.size());
  for (int32_t want : {0, 1, -1, 2, -2, -2147483647}) EXPECT_EQ(sr.se(), want);

  // 32 leading zeros describe no 32-bit value; running out mid-code fails too.
  const uint8_t zeros[] = {0, 0, 0, 0, 0x80, 0};
  BitReader z(zeros, sizeof zeros);
  EXPECT_EQ(z.ue(), 0u);
  EXPECT_FALSE(z.ok());
  const uint8_t cut[] = {0b0000'0001};  // 7 zeros, a one, then nothing
  BitReader c(cut, sizeof cut);
  EXPECT_EQ(c.ue(), 0u);
  EXPECT_FALSE(c.ok());
}

}  // namespace
