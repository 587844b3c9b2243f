/*
 * Feeds hand-built byte buffers to the caption readers and checks both what they extract and what
 * they refuse, layer by layer from the PES packet down to DRCS patterns. The extracting readers
 * tested here return 0 for success, 1 when the item is legitimately absent and -1 for malformed
 * input or an index out of range, with the value in an out parameter. The validity checks work
 * differently: their return value tells that the check ran, and the verdict (0 good, -1 bad) comes
 * back separately. The tests share no state, and most buffers come from the caption_test builders.
 */
#include <gtest/gtest.h>

#include "caption_test_util.h"
#include "native/control/tessel/caption/decoder/CaptionDataReaders.h"
#include "native/control/tessel/lib/base/KV_Crc.h"

namespace {

using caption_test::Bytes;
using caption_test::Hex;

// The readers take a 32-bit length while a vector reports size_t, hence the narrowing in one
// place.
uint32_t Len(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

// PTS 0x123456789 (33 bits) and DTS 0x012345678 with the prefixes given.
Bytes PesWithStamps(uint8_t flags, uint8_t pts_prefix, uint8_t dts_prefix) {
  // Packs a 33-bit stamp into five bytes as 3, 15 and 15 bits, with a marker bit of 1 closing each
  // group. 0x123456789 with prefix 3 becomes 39 8D 15 CF 13: the top three bits are 4, which
  // shifted past the marker give the 8 in 0x39.
  auto stamp = [](uint8_t prefix, uint64_t v) {
    return Bytes{static_cast<uint8_t>(prefix << 4 | ((v >> 29) & 0x0E) | 1),
                 static_cast<uint8_t>(v >> 22), static_cast<uint8_t>(((v >> 14) & 0xFE) | 1),
                 static_cast<uint8_t>(v >> 7), static_cast<uint8_t>(((v << 1) & 0xFE) | 1)};
  };
  // The length 13 counts the three bytes after it plus ten header bytes. Both stamps are stored
  // whatever the flags say, so with flags 2 a reader has to trust the flags and not the header
  // length of 10.
  Bytes out = {0, 0, 1, 0xBD, 0, 13, 0x80, static_cast<uint8_t>(flags << 6), 10};
  Bytes p = stamp(pts_prefix, 0x123456789ull);
  Bytes d = stamp(dts_prefix, 0x012345678ull);
  out.insert(out.end(), p.begin(), p.end());
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

// The PTS prefix must agree with the flags: 3 when a DTS follows, 2 when the PTS stands alone.
TEST(CaptionReaders, PesTimeStamps) {
  Bytes good = PesWithStamps(3, 0x3, 0x1);
  uint64_t pts = 0, dts = 0;
  EXPECT_EQ(PES_getPTS(good.data(), Len(good), &pts), 0);
  EXPECT_EQ(pts, 0x123456789ull);
  EXPECT_EQ(PES_getDTS(good.data(), Len(good), &dts), 0);
  EXPECT_EQ(dts, 0x012345678ull);
  // Starts at the failing value, so a check that left it untouched could not pass for a good
  // verdict.
  int verdict = -1;
  ASSERT_EQ(PES_checkValidity(good.data(), Len(good), &verdict), 0);
  EXPECT_EQ(verdict, 0);
  // Only the PTS prefix is wrong here, yet the DTS with its correct prefix 1 is refused as well.
  Bytes bad = PesWithStamps(3, 0x2, 0x1);
  EXPECT_EQ(PES_getPTS(bad.data(), Len(bad), &pts), -1);
  EXPECT_EQ(PES_getDTS(bad.data(), Len(bad), &dts), -1);
  ASSERT_EQ(PES_checkValidity(bad.data(), Len(bad), &verdict), 0);
  EXPECT_EQ(verdict, -1);
  // Flags 2 announce no DTS. That is absence rather than damage, so the DTS reader answers 1 and
  // not -1.
  Bytes only_pts = PesWithStamps(2, 0x2, 0x1);
  EXPECT_EQ(PES_getPTS(only_pts.data(), Len(only_pts), &pts), 0);
  EXPECT_EQ(PES_getDTS(only_pts.data(), Len(only_pts), &dts), 1);
  // Cut inside the PTS.
  EXPECT_EQ(PES_getPTS(good.data(), 12, &pts), -1);
}

// Stream id 0xBE is padding: it carries neither payload nor stamps, so both readers answer 1 while
// the packet itself still counts as valid.
TEST(CaptionReaders, PesPayloadAndPadding) {
  Bytes padding = {0, 0, 1, 0xBE, 0, 3, 0xFF, 0xFF, 0xFF};
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  uint64_t pts = 0;
  EXPECT_EQ(PES_getPayload(padding.data(), Len(padding), &payload, &length), 1);
  EXPECT_EQ(PES_getPTS(padding.data(), Len(padding), &pts), 1);
  int verdict = -1;
  PES_checkValidity(padding.data(), Len(padding), &verdict);
  EXPECT_EQ(verdict, 0);
  // Padding must consist of 0xFF bytes; one other value among them turns the verdict.
  padding[7] = 0x00;
  PES_checkValidity(padding.data(), Len(padding), &verdict);
  EXPECT_EQ(verdict, -1);
  // This packet has a PTS and no DTS, which is why the header data length below is 5, the size of
  // one stamp.
  Bytes pes = caption_test::Pes({0x80, 0xFF, 0xF0, 0x42}, 900000);
  ASSERT_EQ(PES_getPayload(pes.data(), Len(pes), &payload, &length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(payload[3], 0x42);
  ASSERT_EQ(PES_getPTS(pes.data(), Len(pes), &pts), 0);
  EXPECT_EQ(pts, 900000u);
  uint8_t header = 0;
  EXPECT_EQ(PES_getHeaderDataLength(pes.data(), Len(pes), &header), 0);
  EXPECT_EQ(header, 5);
  // Header length pointing past the buffer.
  pes[8] = 200;
  EXPECT_EQ(PES_getPayload(pes.data(), Len(pes), &payload, &length), -1);
  // The second byte is 1, so the 00 00 01 start code is broken and not even the stream id may be
  // read.
  Bytes no_prefix = {0, 1, 1, 0xBD, 0, 0};
  uint8_t id = 0;
  EXPECT_EQ(PES_getStreamId(no_prefix.data(), 6, &id), -1);
}

TEST(CaptionReaders, DataGroupCrc) {
  // The payload is a small statement: 3F, a three-byte loop length of 7, then one data unit of
  // five header bytes and two text bytes. The group appends its CRC as the last two bytes, which
  // the comparison below leaves out.
  Bytes group = caption_test::DataGroup(0x01, Hex("3F 00 00 07 1F 20 00 00 02 41 42"));
  // The independent bitwise CRC and the table-driven one agree.
  EXPECT_EQ(KV_ComputeCrc16(0, group.data(), Len(group) - 2),
            caption_test::Crc16(Bytes(group.begin(), group.end() - 2)));
  int verdict = -1;
  ASSERT_EQ(DataGroup_checkValidity(group.data(), Len(group), &verdict), 0);
  EXPECT_EQ(verdict, 0);
  // Flips one bit in each byte in turn, header and stored CRC included. A CRC detects a single
  // flipped bit wherever it falls, so no position may slip through.
  for (size_t i = 0; i < group.size(); ++i) {
    Bytes broken = group;
    broken[i] ^= 0x10;
    DataGroup_checkValidity(broken.data(), Len(broken), &verdict);
    EXPECT_EQ(verdict, -1) << "byte " << i;
  }
  // One byte short cuts the stored CRC in half.
  DataGroup_checkValidity(group.data(), Len(group) - 1, &verdict);
  EXPECT_EQ(verdict, -1);
  uint8_t id = 0;
  ASSERT_EQ(DataGroup_getDataGroupId(group.data(), Len(group), &id), 0);
  EXPECT_EQ(id, 1);
}

TEST(CaptionReaders, ManagementLanguages) {
  using caption_test::Language;
  // Two languages with different display modes, so finding the second record depends on measuring
  // the first one correctly.
  Bytes tmd0 =
      caption_test::ManagementData({Language{0, 0x0C, "jpn", 8}, Language{1, 0x0A, "eng", 9}}, {});
  Bytes tmd2 = caption_test::ManagementData({Language{}}, {}, 2);
  uint8_t count = 0;
  ASSERT_EQ(CaptionManagementData_getNumberOfLanguages(tmd0.data(), Len(tmd0), &count), 0);
  EXPECT_EQ(count, 2);
  // The language count sits at byte 1 for TMD 0 but at byte 6 for TMD 2, where five more bytes
  // come before it.
  EXPECT_EQ(tmd0[1], 2);
  ASSERT_EQ(CaptionManagementData_getNumberOfLanguages(tmd2.data(), Len(tmd2), &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(tmd2[6], 1);
  const uint8_t* record = nullptr;
  uint32_t record_length = 0;
  ASSERT_EQ(
      CaptionManagementData_getLanguageData(tmd0.data(), Len(tmd0), 0, &record, &record_length), 0);
  EXPECT_EQ(record_length, 6u);  // DMF 1100 carries a DC byte
  uint32_t code = 0;
  ASSERT_EQ(CaptionManagementData_getLanguageISO639Code(record, record_length, &code), 0);
  // The three letters packed high byte first: 'j' 0x6A, 'p' 0x70, 'n' 0x6E.
  EXPECT_EQ(code, 0x6A706Eu);
  uint8_t tag = 9;
  ASSERT_EQ(CaptionManagementData_getLanguageTag(tmd0.data(), Len(tmd0), 1, &tag), 0);
  EXPECT_EQ(tag, 1);
  ASSERT_EQ(
      CaptionManagementData_getLanguageData(tmd0.data(), Len(tmd0), 1, &record, &record_length), 0);
  uint8_t format = 0;
  ASSERT_EQ(CaptionManagementData_getLanguageFormat(record, record_length, &format), 0);
  EXPECT_EQ(format, 9);
  EXPECT_EQ(
      CaptionManagementData_getLanguageData(tmd0.data(), Len(tmd0), 2, &record, &record_length),
      -1);
  // The record running past the buffer.
  EXPECT_EQ(CaptionManagementData_getLanguageData(tmd0.data(), 8, 1, &record, &record_length), -1);
  // Deliberately invalid start values, not to be dereferenced. With no data units the reader still
  // succeeds, and it has to overwrite both with null and 0.
  const uint8_t* area = reinterpret_cast<const uint8_t*>(1);
  uint32_t area_length = 9;
  ASSERT_EQ(CaptionManagementData_getDataUnit(tmd0.data(), Len(tmd0), &area, &area_length), 0);
  EXPECT_EQ(area, nullptr);
  EXPECT_EQ(area_length, 0u);
}

TEST(CaptionReaders, StatementDataUnits) {
  // The last three bytes look like the start of a unit but are too short for its five-byte header.
  // They are tolerated and not counted, so the count is 2.
  Bytes units = caption_test::Cat({caption_test::DataUnit(0x20, Hex("41 42")),
                                   caption_test::DataUnit(0x30, Hex("00")), Hex("1F 20 00")});
  uint32_t count = 0;
  ASSERT_EQ(CaptionData_getNumberOfDataUnitLoops(units.data(), Len(units), &count), 0);
  EXPECT_EQ(count, 2u);
  const uint8_t* unit = nullptr;
  uint32_t unit_length = 0;
  ASSERT_EQ(CaptionData_getDataUnitData(units.data(), Len(units), 1, &unit, &unit_length), 0);
  // The unit is returned with its header: five bytes plus one data byte.
  EXPECT_EQ(unit_length, 6u);
  EXPECT_EQ(unit[1], 0x30);
  EXPECT_EQ(CaptionData_getDataUnitData(units.data(), Len(units), 2, &unit, &unit_length), -1);
  Bytes broken = units;
  broken[7] = 0x1E;  // second unit without its separator
  EXPECT_EQ(CaptionData_getNumberOfDataUnitLoops(broken.data(), Len(broken), &count), -1);
  // Unlike the short tail above, this header is complete but announces 9 bytes where 1 follows, so
  // the whole area is refused.
  Bytes long_unit = Hex("1F 20 00 00 09 41");
  EXPECT_EQ(CaptionData_getNumberOfDataUnitLoops(long_unit.data(), Len(long_unit), &count), -1);
  Bytes statement = caption_test::StatementData(units, Hex("01 02 03 04 05"));
  const uint8_t* stm = nullptr;
  ASSERT_EQ(CaptionData_getSTM(statement.data(), Len(statement), &stm), 0);
  EXPECT_EQ(stm[4], 5);
  const uint8_t* area = nullptr;
  uint32_t area_length = 0;
  ASSERT_EQ(CaptionData_getDataUnit(statement.data(), Len(statement), &area, &area_length), 0);
  EXPECT_EQ(area_length, Len(units));
  Bytes plain = caption_test::StatementData(units);
  EXPECT_EQ(CaptionData_getSTM(plain.data(), Len(plain), &stm), -1);
}

TEST(CaptionReaders, DrcsStructure) {
  // The first three results fit log2(depth + 2): 2, 4 and 8 levels need 1, 2 and 3 bits. For 254
  // the expected answer is 0, not 8.
  EXPECT_EQ(DrcsDataStructure_convertDepthToBitsPixel(0), 1);
  EXPECT_EQ(DrcsDataStructure_convertDepthToBitsPixel(2), 2);
  EXPECT_EQ(DrcsDataStructure_convertDepthToBitsPixel(6), 3);
  EXPECT_EQ(DrcsDataStructure_convertDepthToBitsPixel(254), 0);
  // 16 x 18 pixels at 2 bits each are 576 bits, or 72 bytes.
  Bytes pattern(72, 0x5A);
  // A geometric font first (mode 0010), then a 16 x 18 pattern of depth 2, then a second code.
  Bytes first = Hex("41 21 02 02 07 08 00 03 AA BB CC 11 02 10 12");
  first.insert(first.end(), pattern.begin(), pattern.end());
  Bytes drcs =
      caption_test::Cat({Hex("02"), first, caption_test::DrcsCode(0x4122, 0, 8, 2, Hex("FF 00"))});
  const uint32_t n = Len(drcs);
  uint8_t depth = 0, width = 0, height = 0, set = 0, value = 0;
  EXPECT_EQ(DrcsDataStructure_getDepth(drcs.data(), n, 0, 0, &depth), -1);  // geometric
  // Reaching font 1 means stepping over the geometric font by its own length field of 3, since it
  // has no width or height to compute a size from.
  ASSERT_EQ(DrcsDataStructure_getDepth(drcs.data(), n, 0, 1, &depth), 0);
  ASSERT_EQ(DrcsDataStructure_getWidth(drcs.data(), n, 0, 1, &width), 0);
  ASSERT_EQ(DrcsDataStructure_getHeight(drcs.data(), n, 0, 1, &height), 0);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 18);
  const uint8_t* p = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(DrcsDataStructure_getPatternData(drcs.data(), n, 0, 1, &p, &length), 0);
  EXPECT_EQ(length, 72u);
  ASSERT_EQ(DrcsDataStructure_getSetOfCharacterCode(drcs.data(), n, 1, &set), 0);
  ASSERT_EQ(DrcsDataStructure_getValueOfCharacterCode(drcs.data(), n, 1, &value), 0);
  EXPECT_EQ(set, 0x41);
  EXPECT_EQ(value, 0x22);
  ASSERT_EQ(DrcsDataStructure_getPatternData(drcs.data(), n, 1, 0, &p, &length), 0);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(p[0], 0xFF);
  // Dropping the final byte leaves the last pattern with 1 of its 2 bytes, so it is refused
  // instead of shortened.
  EXPECT_EQ(DrcsDataStructure_getPatternData(drcs.data(), n - 1, 1, 0, &p, &length), -1);
  EXPECT_EQ(DrcsDataStructure_getPatternData(drcs.data(), n, 2, 0, &p, &length), -1);
}

TEST(CaptionReaders, SynchronizedPesData) {
  int verdict = -1;
  // The low four bits of the third byte give the count of header bytes to skip: F1 skips the 00
  // and leaves AA as data.
  Bytes ok = Hex("80 FF F1 00 AA");
  SynchronizedPesData_checkValidity(ok.data(), Len(ok), &verdict);
  EXPECT_EQ(verdict, 0);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(SynchronizedPesData_getSynchronizedPesDataByte(ok.data(), Len(ok), &data, &length), 0);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(data[0], 0xAA);
  Bytes other = Hex("82 FF F0 AA");
  SynchronizedPesData_checkValidity(other.data(), Len(other), &verdict);
  EXPECT_EQ(verdict, -1);
  // F5 announces five header bytes but one is there. The data reader reports this as 1 and resets
  // the pointer left by the earlier call to null.
  Bytes cut = Hex("81 FF F5 00");
  SynchronizedPesData_checkValidity(cut.data(), Len(cut), &verdict);
  EXPECT_EQ(verdict, -1);
  EXPECT_EQ(SynchronizedPesData_getSynchronizedPesDataByte(cut.data(), Len(cut), &data, &length),
            1);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
