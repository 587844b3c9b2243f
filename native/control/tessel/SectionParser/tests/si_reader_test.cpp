// SI table, download message and BXML readers on the boundaries their checks draw.
#include <gtest/gtest.h>

#include <functional>

#include "native/control/tessel/SectionParser/SectionParser.h"
#include "tsgen_helper.h"

namespace section_test {
namespace {

using SiCheck = int (*)(const unsigned char*, unsigned, int*);

// One row of the validity table: a section is generated from spec, altered by mutate if that is
// set, passed to check, and its verdict compared with expected.
struct SiValidityCase {
  const char* name;
  SiCheck check;
  std::string spec;
  // Gets a private copy of the generated section. A mutation has to call FixCrc itself, or the
  // checker may reject the section for its CRC instead of the field under test; the bad crc row
  // leaves that call out on purpose.
  std::function<void(Bytes&)> mutate;  // applied after generation
  // The verdict the checker writes through its int pointer, 0 for valid and -1 for invalid. It is
  // separate from the return value, which has to be 0 in every row.
  int expected;
};

const char* kEvent = R"({"event_id":1,"start":[2024,3,9,0,0,0],"duration":[1,0,0]})";

// Builds the spec of a one-event EIT in which nothing but table_id varies, so rows that differ in
// table_id alone show which tables the checker accepts. The id goes into the JSON in decimal: 0x4E
// becomes 78.
std::string Eit(int tableId) {
  return std::string(R"({"kind":"eit","service_id":1,"transport_stream_id":2,)") +
         R"("original_network_id":3,"table_id":)" + std::to_string(tableId) + R"(,"events":[)" +
         kEvent + "]}";
}

// Sets section_length (12 bits) and pads or cuts the section to match, CRC rewritten.
void SetSectionLength(Bytes& s, unsigned sl) {
  // section_length counts the bytes after the first three, hence sl + 3: 1022 gives a 1025-byte
  // section, 10 gives 13. Added bytes are 0xFF.
  s.resize(sl + 3, 0xFF);
  // Keeps the flag bits in the upper half of the byte and replaces the top four length bits. For
  // 1022 (0x3FE) the low half becomes 3 and the next byte 0xFE. sl must stay below 4096, or its
  // excess bits would spill into the flags.
  s[1] = static_cast<uint8_t>((s[1] & 0xF0) | (sl >> 8));
  s[2] = static_cast<uint8_t>(sl);
  // Has to come last, since the CRC covers the length bytes just written and its position follows
  // from the new size.
  FixCrc(s);
}

TEST(SiValidity, TableOfCases) {
  const char* tot = R"({"kind":"tot","jst_time":[2024,3,9,21,0,5],"descriptors":[]})";
  const char* sdt =
      R"({"kind":"sdt","transport_stream_id":1,"original_network_id":2,"services":[]})";
  const SiValidityCase cases[] = {
      {"eit present/following", EIT_checkValidity, Eit(0x4E), nullptr, 0},
      {"eit schedule 0x58", EIT_checkValidity, Eit(0x58), nullptr, 0},
      {"eit of another stream 0x4F", EIT_checkValidity, Eit(0x4F), nullptr, -1},
      {"eit other schedule 0x60", EIT_checkValidity, Eit(0x60), nullptr, -1},
      {"eit bad crc", EIT_checkValidity, Eit(0x4E), [](Bytes& s) { s[20] ^= 1; }, -1},
      {"tot", TOT_checkValidity, tot, nullptr, 0},
      {"tot long form", TOT_checkValidity, tot,
       [](Bytes& s) {
         // Sets section_syntax_indicator, which a TOT carries as 0. The CRC is then made right
         // again, so the flag is what the checker has to object to.
         s[1] |= 0x80;
         FixCrc(s);
       },
       -1},
      {"tot section_length 10", TOT_checkValidity, tot, [](Bytes& s) { SetSectionLength(s, 10); },
       -1},
      {"sdt without services", SDT_checkValidity, sdt, nullptr, 0},
      {"sdt section_length 1022", SDT_checkValidity, sdt,
       [](Bytes& s) { SetSectionLength(s, 1022); }, -1},
      {"sdt section number above last", SDT_checkValidity,
       R"({"kind":"sdt","transport_stream_id":1,"original_network_id":2,"services":[],
           "section_number":2,"last_section_number":1})",
       nullptr, -1},
      {"sdt other stream 0x46", SDT_checkValidity,
       R"({"kind":"sdt","transport_stream_id":1,"original_network_id":2,"services":[],
           "table_id":70})",
       nullptr, 0},
      {"nit actual", NIT_checkValidity, R"({"kind":"nit","network_id":1,"transport_streams":[]})",
       nullptr, 0},
      {"nit not current", NIT_checkValidity,
       R"({"kind":"nit","network_id":1,"transport_streams":[],"current_next":0})", nullptr, -1},
      {"bit", BIT_checkValidity, R"({"kind":"bit","original_network_id":1,"broadcasters":[]})",
       nullptr, 0},
      {"bit as nbit", NBIT_checkValidity,
       R"({"kind":"bit","original_network_id":1,"broadcasters":[]})", nullptr, -1},
      {"ldt too short", LDT_checkValidity,
       R"({"kind":"ldt","original_service_id":1,"transport_stream_id":2,
           "original_network_id":3,"descriptions":[]})",
       nullptr, -1},
      {"sdtt without contents", SDTT_checkValidity,
       R"({"kind":"sdtt","table_id_ext":1,"transport_stream_id":2,"original_network_id":3,
           "service_id":4,"contents":[]})",
       nullptr, 0},
  };
  // All specs are generated in one call, and the results are matched to the rows by index, so
  // specs must keep the order of cases.
  std::vector<std::string> specs;
  for (const auto& c : cases) specs.push_back(c.spec);
  auto made = GenMany(specs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    Bytes s = made[i];
    // An empty std::function tests false, so rows with nullptr check the section as generated.
    if (cases[i].mutate) cases[i].mutate(s);
    // 99 is neither verdict, so a checker that returns 0 without writing its result fails the
    // comparison below.
    int result = 99;
    ASSERT_EQ(cases[i].check(s.data(), Len(s), &result), 0) << cases[i].name;
    EXPECT_EQ(result, cases[i].expected) << cases[i].name;
  }
}

TEST(SiReaders, ServiceCountsAndLimits) {
  auto made = GenMany({R"({"kind":"sdt","transport_stream_id":1,"original_network_id":2,
                           "services":[]})",
                       R"({"kind":"sdt","transport_stream_id":1,"original_network_id":2,
                           "services":[{"service_id":5,"descriptors":[
                              {"kind":"service","service_type":1,"provider":"P","name":"N"}]}]})"});
  // Starts at a value the section cannot yield, so the zero expected below must have been written
  // by the reader.
  unsigned count = 99;
  ASSERT_EQ(SDT_getNumberOfServiceLoopEntities(made[0].data(), Len(made[0]), &count), 0);
  EXPECT_EQ(count, 0u);
  Bytes big = made[0];
  SetSectionLength(big, 1022);
  EXPECT_EQ(SDT_getNumberOfServiceLoopEntities(big.data(), Len(big), &count), -1);

  // The service's descriptor loop claims two more bytes than the section holds.
  Bytes s = made[1];
  // Byte 15 is the 11 bytes ahead of the service loop plus 4 into the first service entry. The two
  // extra bytes fall inside the CRC, so a reader that took the CRC for payload would accept this
  // length.
  s[15] = static_cast<uint8_t>(s[15] + 2);  // descriptors_loop_length, low byte
  FixCrc(s);
  EXPECT_EQ(SDT_getNumberOfServiceLoopEntities(s.data(), Len(s), &count), -1);
  const unsigned char* d = nullptr;
  unsigned dl = 0;
  // The lookup refuses even descriptor 0, which is itself whole, because the loop around it does
  // not fit.
  EXPECT_EQ(SDT_getServiceLoopDescriptor(s.data(), Len(s), 0, 0, &d, &dl), -1);
}

TEST(SiReaders, DescriptorCountAndNthStopAtAnOverrunningDescriptor) {
  // A TOT loop: a whole descriptor, then one claiming 200 bytes with 3 left.
  Bytes s = Gen(R"({"kind":"tot","jst_time":[2024,3,9,21,0,5],"descriptors":[
      {"kind":"raw_descriptor","tag":88,"body":"hex:0102"},"hex:58c8010203"]})");
  unsigned count = 0, dl = 0;
  const unsigned char* d = nullptr;
  EXPECT_EQ(TOT_getNumberOfDescriptors(s.data(), Len(s), &count), -1);
  // The lookup walks no further than the index asked for, so the broken second descriptor spoils
  // the count but not this call. The length 4 includes the tag and length bytes as well as the two
  // body bytes.
  ASSERT_EQ(TOT_getDescriptor(s.data(), Len(s), 0, &d, &dl), 0);
  EXPECT_EQ(dl, 4u);
  EXPECT_EQ(TOT_getDescriptor(s.data(), Len(s), 1, &d, &dl), -1);

  // A single trailing byte is ignored by the count.
  Bytes t = Gen(R"({"kind":"tot","jst_time":[2024,3,9,21,0,5],"descriptors":[
      {"kind":"raw_descriptor","tag":88,"body":"hex:0102"},"hex:58"]})");
  ASSERT_EQ(TOT_getNumberOfDescriptors(t.data(), Len(t), &count), 0);
  EXPECT_EQ(count, 1u);

  // Descriptors start at offsets 0, 2, 4 and 7; the one at 7 claims 200 bytes with 2 left. Tag -1
  // matches any descriptor, and the index counts matching ones from zero, so index 2 of any tag
  // and index 1 of tag 0x4D both land on offset 4.
  const Bytes loop = {0x4D, 0, 0x54, 0, 0x4D, 1, 9, 0x50, 200, 1, 2};
  ASSERT_EQ(getDescriptorFromDescriptors(loop.data(), Len(loop), -1, 2, &d, &dl), 0);
  EXPECT_EQ(d, loop.data() + 4);
  ASSERT_EQ(getDescriptorFromDescriptors(loop.data(), Len(loop), 0x4D, 1, &d, &dl), 0);
  EXPECT_EQ(d, loop.data() + 4);
  EXPECT_EQ(dl, 3u);
  // Index 3 is the overrunning descriptor itself; the call below has to step over it looking for a
  // third 0x4D. Both fail.
  EXPECT_EQ(getDescriptorFromDescriptors(loop.data(), Len(loop), -1, 3, &d, &dl), -1);
  EXPECT_EQ(getDescriptorFromDescriptors(loop.data(), Len(loop), 0x4D, 2, &d, &dl), -1);
}

TEST(SiReaders, NbitCountStopsAtAnEntryThatDoesNotFit) {
  auto made = GenMany({R"({"kind":"nbit","original_network_id":1,"informations":[
      {"information_id":1,"key_ids":[1],"descriptors":[]},
      {"information_id":2,"key_ids":[],"descriptors":["hex:0103010203"]}]})"});
  Bytes s = made[0];
  unsigned count = 0;
  ASSERT_EQ(NBIT_getNumberOfInformationLoopEntities(s.data(), Len(s), &count), 0);
  EXPECT_EQ(count, 2u);
  // 8 header bytes, 9 for the first entry (7 fixed and one 2-byte key id), then the low length
  // byte at offset 6 of the second. Nine bytes is the 5-byte descriptor plus the 4-byte CRC, so
  // this would fit exactly if the CRC were counted as payload.
  s[8 + 9 + 6] = 0x09;  // the second entry's descriptors_loop_length: 9 bytes, 5 remain
  FixCrc(s);
  // Unlike the SDT service count, which fails on an overrunning loop, this one succeeds and
  // reports the entries before it. Index 1 is then out of range for the field readers too.
  ASSERT_EQ(NBIT_getNumberOfInformationLoopEntities(s.data(), Len(s), &count), 0);
  EXPECT_EQ(count, 1u);
  unsigned short id = 0;
  EXPECT_EQ(NBIT_getInformationID(s.data(), Len(s), 1, &id), -1);
}

TEST(DsmccReaders, Boundaries) {
  auto made = GenMany({R"({"kind":"dii","transaction_id":1,"download_id":2,"block_size":4066,
                           "modules":[{"module_id":7,"module_info":"hex:0102"},
                                      {"module_id":8,"module_info":"hex:0304"}]})",
                       R"({"kind":"ddb","download_id":2,"module_id":7,"module_version":1,
                           "block_number":0,"data":"hex:00"})"});
  Bytes dii = made[0];
  int result = 99;
  ASSERT_EQ(DII_checkValidity(dii.data(), Len(dii), &result), 0);
  EXPECT_EQ(result, 0);
  // The second module's info runs past the message end: invalid, but module 0 still reads.
  Bytes cut = dii;
  // Drops the last three bytes, so module 1's info length becomes the second byte from the end,
  // with one info byte after it. Claiming 40 there overruns the message.
  cut.resize(cut.size() - 3);
  cut[cut.size() - 2] = 40;  // moduleInfoLength of module 1
  ASSERT_EQ(DII_checkValidity(cut.data(), Len(cut), &result), 0);
  EXPECT_EQ(result, -1);
  unsigned short v = 0;
  ASSERT_EQ(DII_getModuleId(cut.data(), Len(cut), 0, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(DII_getModuleId(dii.data(), Len(dii), 2, &v), -1);
  // An empty buffer is a successful call with an invalid verdict here, whereas DDB_checkValidity
  // at the end of this test fails the call itself.
  ASSERT_EQ(DII_checkValidity(dii.data(), 0, &result), 0);
  EXPECT_EQ(result, -1);
  Bytes notDii = dii;
  // Low byte of messageId: 0x1002 marks a DII, and 0x1003 belongs to a DDB.
  notDii[3] = 0x03;
  ASSERT_EQ(DII_checkValidity(notDii.data(), Len(notDii), &result), 0);
  EXPECT_EQ(result, -1);

  Bytes ddb = made[1];
  ASSERT_EQ(DDB_checkValidity(ddb.data(), Len(ddb), &result), 0);
  EXPECT_EQ(result, 0);
  Bytes huge = ddb;
  // Grows the buffer alone, filled with zeros; the header still states the small message.
  huge.resize(4097);
  ASSERT_EQ(DDB_checkValidity(huge.data(), Len(huge), &result), 0);
  EXPECT_EQ(result, -1);
  Bytes shortMessage = ddb;
  shortMessage[10] = 0;
  // The block fields after the header (module id, version, a reserved byte, block number) take 6
  // bytes, so 5 is one short. Subtracting 6 from it unsigned would wrap to a huge block length, so
  // the data reader has to fail as well.
  shortMessage[11] = 5;  // messageLength 5 with adaptationLength 0
  ASSERT_EQ(DDB_checkValidity(shortMessage.data(), Len(shortMessage), &result), 0);
  EXPECT_EQ(result, -1);
  const unsigned char* p = nullptr;
  unsigned n = 0;
  EXPECT_EQ(DDB_getBlockData(shortMessage.data(), Len(shortMessage), &p, &n), -1);
  EXPECT_EQ(DDB_checkValidity(ddb.data(), 0, &result), -1);
}

TEST(BxmlReaders, CarouselInformationPosition) {
  unsigned char v = 0;
  short version = 0;
  // Entry point with the default version: carousel information at byte 2, no BML version.
  const Bytes defaultVersion = {0x20, 0x40, 0xAB, 0x80};
  ASSERT_EQ(AdditionalAribBxmlInfo_getAdditionalAribCarouselInfo(defaultVersion.data(), 4, &v), 0);
  EXPECT_EQ(v, 0xAB);
  // Both flags sit in the byte after the carousel information, here 0x80: the top bit is on-demand
  // retrieval, set, and the next is file storable, clear.
  ASSERT_EQ(AdditionalAribBxmlInfo_getOndemandRetrievalFlag(defaultVersion.data(), 4, &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(AdditionalAribBxmlInfo_getFileStorableFlag(defaultVersion.data(), 4, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(AdditionalAribBxmlInfo_getBmlMajorVersion(defaultVersion.data(), 4, &version), -1);
  // No entry point: byte 1; both flags clear: byte 6.
  const Bytes noEntry = {0x00, 0x11, 0x40};
  ASSERT_EQ(AdditionalAribBxmlInfo_getAdditionalAribCarouselInfo(noEntry.data(), 3, &v), 0);
  EXPECT_EQ(v, 0x11);
  // The auto-start flag exists only with an entry point, so the reader fails instead of returning
  // 0.
  EXPECT_EQ(AdditionalAribBxmlInfo_getAutoStartFlag(noEntry.data(), 3, &v), -1);
  // With the default-version bit clear, bytes 2-3 hold major version 1 and bytes 4-5 minor version
  // 2, which moves the carousel information to byte 6.
  const Bytes plain = {0x20, 0x00, 0, 1, 0, 2, 0x77, 0x40};
  ASSERT_EQ(AdditionalAribBxmlInfo_getAdditionalAribCarouselInfo(plain.data(), 8, &v), 0);
  EXPECT_EQ(v, 0x77);
  ASSERT_EQ(AdditionalAribBxmlInfo_getBmlMinorVersion(plain.data(), 8, &version), 0);
  EXPECT_EQ(version, 2);
  // Transmission format 1 fails all three carousel readers.
  const Bytes format1 = {0x40, 0x00, 0x00, 0x00};
  EXPECT_EQ(AdditionalAribBxmlInfo_getAdditionalAribCarouselInfo(format1.data(), 4, &v), -1);
  EXPECT_EQ(AdditionalAribBxmlInfo_getOndemandRetrievalFlag(format1.data(), 4, &v), -1);
  EXPECT_EQ(AdditionalAribBxmlInfo_getFileStorableFlag(format1.data(), 4, &v), -1);
}

TEST(DescriptorReaders, Boundaries) {
  unsigned char v = 0;
  const unsigned char* p = nullptr;
  // A component descriptor of dl 6 has an empty text.
  const Bytes comp = {0x50, 6, 0xF1, 0xB3, 0, 'j', 'p', 'n'};
  // An empty text is a success with a null pointer and length 0, so callers must check the length
  // before using the pointer.
  ASSERT_EQ(ComponentDescriptor_getTextCharacter(comp.data(), Len(comp), &p, &v), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(v, 0);
  // length_of_items 26 covers two whole items (12 bytes each) and part of a third.
  const Bytes ext = {0x4E, 31,  0x00, 'j', 'p', 'n', 26,  4, 'D', 'E', 'S', 'C',
                     6,    'i', 't',  'e', 'm', ' ', '1', 4, 'D', 'E', 'S', 'C',
                     6,    'i', 't',  'e', 'm', ' ', '2', 2, 'X', 'Y', 0};
  // The two items use 24 of the 26 bytes. The remaining two are a description length of 2 and a
  // single character, so the third item is left out of the count without an error.
  ASSERT_EQ(ExtendedEventDescriptor_getLoopCount(ext.data(), Len(ext), &v), 0);
  EXPECT_EQ(v, 2);
  const Bytes noItems = {0x4E, 6, 0x00, 'j', 'p', 'n', 0, 0};
  ASSERT_EQ(ExtendedEventDescriptor_getLoopCount(noItems.data(), Len(noItems), &v), 0);
  EXPECT_EQ(v, 0);
  // No items is a valid count of 0, but asking for item 0 is an error.
  EXPECT_EQ(ExtendedEventDescriptor_getItemChar(noItems.data(), Len(noItems), 0, &p, &v), -1);
  // The stream identifier and CA readers check their tag.
  const Bytes sid = {0x52, 1, 0x30};
  ASSERT_EQ(StreamIdentifierDescriptor_getComponentTag(sid.data(), 3, &v), 0);
  EXPECT_EQ(v, 0x30);
  const Bytes notSid = {0x53, 1, 0x30};
  EXPECT_EQ(StreamIdentifierDescriptor_getComponentTag(notSid.data(), 3, &v), -1);
  int result = 0;
  // The descriptor needs 3 bytes, 2 plus its length of 1, and is given 2: the call succeeds with
  // an invalid verdict. With size 0 the call itself fails.
  ASSERT_EQ(Descriptor_checkValidity(sid.data(), 2, &result), 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Descriptor_checkValidity(sid.data(), 0, &result), -1);
}

}  // namespace
}  // namespace section_test
