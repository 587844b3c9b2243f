// Private section, PAT and PMT readers: validity checks, loop walking and PMT utilities.
#include <gtest/gtest.h>

#include <functional>

#include "native/control/tessel/SectionParser/SectionParser.h"
#include "tsgen_helper.h"

namespace section_test {
namespace {

// Feeds generated and deliberately damaged sections to the C readers and compares what comes back.
// JSON specs go through Gen or GenMany to become section bytes, which are then passed to the
// readers by pointer and length. A validity check answers twice: its return value says whether it
// could run, and the int behind the pointer says whether the section is valid (0) or not (-1).
// Several tests share kPat and kPmt, so changing either spec moves expected indices, PIDs and
// lengths in more than one place. The configuration hook outlives a single call, so the test that
// installs it also removes it.
int Check(int (*check)(const unsigned char*, unsigned, int*), const Bytes& s) {
  // 99 is neither verdict, so a check that returns 0 without writing a result fails the caller's
  // comparison.
  int result = 99;
  EXPECT_EQ(check(s.data(), Len(s), &result), 0);
  return result;
}

// Entry 0 is program number 0, which in a PAT carries the network PID (16). Entry 1 maps program
// 1024 to PID 496. The Pat test relies on this order.
const char* kPat = R"({"kind":"pat","transport_stream_id":32736,"programs":[[0,16],[1024,496]]})";

// One row of the table: which checker to run, the spec to build, optional damage and the expected
// verdict. Because the damage is done after the CRC was computed, changing a covered byte can get
// a section refused for its CRC instead of for the rule the row is about.
struct ValidityCase {
  const char* name;
  int (*check)(const unsigned char*, unsigned, int*);
  std::string spec;
  std::function<void(Bytes&)> mutate;  // applied after generation (CRC not fixed)
  int expected;
};

// Rows meant to break one rule leave the rest of the section plausible. The PAT body of 10 bytes
// is two four-byte entries with two bytes left over. The overrunning PMT entry declares f00a, so
// 10 descriptor bytes, while just the two bytes 52 01 follow.
TEST(PsiValidity, TableOfCases) {
  // For the long form of length 8, the resize to 11 bytes (3 + 8) makes the buffer agree with the
  // declared length. What remains wrong is the length itself: five extension header bytes and a
  // four-byte CRC need at least 9.
  const ValidityCase cases[] = {
      {"pat ok", PAT_checkValidity, kPat, nullptr, 0},
      {"pat bad crc", PAT_checkValidity, kPat, [](Bytes& s) { s.back() ^= 1; }, -1},
      {"pat section 1 of 1", PAT_checkValidity,
       R"({"kind":"pat","transport_stream_id":1,"programs":[[1,256]],"section_number":1})", nullptr,
       -1},
      {"pat not current", PAT_checkValidity,
       R"({"kind":"pat","transport_stream_id":1,"programs":[[1,256]],"current_next":0})", nullptr,
       -1},
      {"pat body of 10 bytes", PAT_checkValidity,
       R"({"kind":"section","table_id":0,"table_id_ext":1,"private_indicator":0,
           "body":"hex:00010100000002020000"})",
       nullptr, -1},
      {"pat network pid only", PAT_checkValidity,
       R"({"kind":"pat","transport_stream_id":1,"programs":[[0,16]]})", nullptr, 0},
      {"pat zero bit set", PAT_checkValidity,
       R"({"kind":"pat","transport_stream_id":1,"programs":[[1,256]],"private_indicator":1})",
       nullptr, -1},
      {"pat wrong table", PAT_checkValidity,
       R"({"kind":"section","table_id":2,"table_id_ext":1,"private_indicator":0,
           "body":"hex:0001e100"})",
       nullptr, -1},
      {"pmt ok", PMT_checkValidity,
       R"({"kind":"pmt","program_number":1,"pcr_pid":256,"streams":[{"stream_type":2,"pid":257}]})",
       nullptr, 0},
      {"pmt no streams", PMT_checkValidity,
       R"({"kind":"pmt","program_number":1,"pcr_pid":256,"streams":[]})", nullptr, 0},
      {"pmt zero bit set", PMT_checkValidity,
       R"({"kind":"pmt","program_number":1,"pcr_pid":256,"streams":[],"private_indicator":1})",
       nullptr, -1},
      {"pmt es entry overruns", PMT_checkValidity,
       R"({"kind":"section","table_id":2,"table_id_ext":1,"private_indicator":0,
           "body":"hex:e100f00002e101f00a5201"})",
       nullptr, -1},
      {"private short form no crc", PrivateSection_checkValidity,
       R"({"kind":"section","table_id":112,"long_form":false,"crc":false,"body":"hex:c0791234"})",
       nullptr, 0},
      {"private long form length 8", PrivateSection_checkValidity,
       R"({"kind":"section","table_id":64,"body":"","crc":false,"section_length":8})",
       [](Bytes& s) { s.resize(11); }, -1},
      {"private section number above last", PrivateSection_checkValidity,
       R"({"kind":"section","table_id":64,"body":"hex:00","section_number":2,
           "last_section_number":1})",
       nullptr, -1},
      {"private bad crc", PrivateSection_checkValidity,
       R"({"kind":"section","table_id":64,"body":"hex:00","bad_crc":true})", nullptr, -1},
      {"private length past buffer", PrivateSection_checkValidity,
       R"({"kind":"section","table_id":64,"body":"hex:00"})", [](Bytes& s) { s.pop_back(); }, -1},
  };
  // The specs are generated in one batch, and results are matched to rows by index, so GenMany has
  // to return one section per spec in the same order.
  std::vector<std::string> specs;
  for (const auto& c : cases) specs.push_back(c.spec);
  auto made = GenMany(specs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    Bytes s = made[i];
    // Rows without damage hold an empty std::function, and calling an empty one throws, hence the
    // test first.
    if (c.mutate) c.mutate(s);
    EXPECT_EQ(Check(c.check, s), c.expected) << c.name;
  }
}

// Bad arguments make the PAT and PMT checks return -1 and leave the result alone, which the 7
// still being there proves. PrivateSection_checkValidity behaves differently for length 0: the
// call succeeds and the verdict is -1. Callers that look at one of the two answers depend on this
// difference.
TEST(PsiValidity, NullAndEmptyArguments) {
  Bytes s = Gen(kPat);
  int result = 7;
  EXPECT_EQ(PAT_checkValidity(nullptr, Len(s), &result), -1);
  EXPECT_EQ(PAT_checkValidity(s.data(), Len(s), nullptr), -1);
  EXPECT_EQ(PAT_checkValidity(s.data(), 0, &result), -1);
  EXPECT_EQ(PMT_checkValidity(s.data(), 0, &result), -1);
  EXPECT_EQ(result, 7);
  // These two report an empty buffer as an invalid section.
  EXPECT_EQ(PrivateSection_checkValidity(s.data(), 0, &result), 0);
  EXPECT_EQ(result, -1);
}

// The limit applies to the buffer length passed in, not to the section inside it. The same small
// PMT is valid with 0xFF padding up to 1024 bytes and refused at 1025, so trailing bytes after the
// section are tolerated below the limit.
TEST(PsiValidity, PmtRefusesBuffersAbove1024Bytes) {
  Bytes s = Gen(R"({"kind":"pmt","program_number":1,"pcr_pid":256,"streams":[]})");
  Bytes big = s;
  big.resize(1025, 0xFF);
  EXPECT_EQ(Check(PMT_checkValidity, s), 0);
  EXPECT_EQ(Check(PMT_checkValidity, big), -1);
  big.resize(1024);
  EXPECT_EQ(Check(PMT_checkValidity, big), 0);
}

TEST(PsiValidity, ConfigHookRelaxesTheZeroBit) {
  Bytes s =
      Gen(R"({"kind":"pat","transport_stream_id":1,"programs":[[1,256]],"private_indicator":1})");
  // The lambda answers 1 for the one workaround key and hands back the caller's default for other
  // keys, which is why "other" yields 5. The two null arguments leave string lookups without a
  // hook, so "x" falls back to "dflt".
  ConfigInterface_init(nullptr, nullptr, [](void*, const char* key, int def) {
    return std::string(key) == "pat.workaround.ignore_0_check" ? 1 : def;
  });
  EXPECT_EQ(Check(PAT_checkValidity, s), 0);
  EXPECT_EQ(ConfigInterface_getInteger("other", 5), 5);
  EXPECT_STREQ(ConfigInterface_getString("x", "dflt"), "dflt");
  // Without this call the relaxed zero-bit check would stay in force for later tests in the
  // process, and the "pat zero bit set" row could then pass as valid.
  ConfigInterface_destroy();
  EXPECT_EQ(Check(PAT_checkValidity, s), -1);
}

// The section is 15 bytes: 3 up to the length field, then 12 counted by it, made of 5 extension
// header bytes, 3 body bytes and 4 CRC bytes. That gives the expected section length of 12 and
// puts the CRC at bytes 11 to 14.
TEST(PrivateSection, HeaderAndBody) {
  Bytes s = Gen(R"({"kind":"section","table_id":66,"table_id_ext":4660,"version":21,
                    "section_number":2,"last_section_number":3,"body":"hex:aabbcc"})");
  unsigned char u8 = 0;
  unsigned short u16 = 0;
  unsigned u32 = 0;
  const unsigned char* p = nullptr;
  ASSERT_EQ(PrivateSection_getTableId(s.data(), Len(s), &u8), 0);
  EXPECT_EQ(u8, 66);
  ASSERT_EQ(PrivateSection_getSectionSyntaxIndicator(s.data(), Len(s), &u8), 0);
  EXPECT_EQ(u8, 1);
  ASSERT_EQ(PrivateSection_getPrivateSectionLength(s.data(), Len(s), &u16), 0);
  EXPECT_EQ(u16, 12);
  ASSERT_EQ(PrivateSection_getTableIdExtension(s.data(), Len(s), &u16), 0);
  EXPECT_EQ(u16, 4660);
  ASSERT_EQ(PrivateSection_getVersionNumber(s.data(), Len(s), &u8), 0);
  EXPECT_EQ(u8, 21);
  ASSERT_EQ(PrivateSection_getCurrentNextIndicator(s.data(), Len(s), &u8), 0);
  EXPECT_EQ(u8, 1);
  ASSERT_EQ(PrivateSection_getSectionNumber(s.data(), Len(s), &u8), 0);
  EXPECT_EQ(u8, 2);
  ASSERT_EQ(PrivateSection_getLastSectionNumber(s.data(), Len(s), &u8), 0);
  EXPECT_EQ(u8, 3);
  ASSERT_EQ(PrivateSection_getPrivateData(s.data(), Len(s), &p, &u32), 0);
  EXPECT_EQ(Str(p, u32), "\xaa\xbb\xcc");
  ASSERT_EQ(PrivateSection_getCRC32(s.data(), Len(s), &u32), 0);
  // The CRC is stored big-endian. The first byte is made unsigned before shifting, since a value
  // of 0x80 or more shifted by 24 does not fit a signed int.
  EXPECT_EQ(u32, (unsigned(s[11]) << 24) | (s[12] << 16) | (s[13] << 8) | s[14]);

  // Short form: no extension header, body from byte 3, no CRC reader.
  Bytes t = Gen(R"({"kind":"section","table_id":112,"long_form":false,"crc":false,
                    "body":"hex:0102"})");
  ASSERT_EQ(PrivateSection_getPrivateData(t.data(), Len(t), &p, &u32), 0);
  // The reader hands out a pointer into the caller's buffer and not a copy, so p is good only
  // while t lives unchanged.
  EXPECT_EQ(p, t.data() + 3);
  EXPECT_EQ(u32, 2u);
  EXPECT_EQ(PrivateSection_getTableIdExtension(t.data(), Len(t), &u16), -1);
  EXPECT_EQ(PrivateSection_getCRC32(t.data(), Len(t), &u32), -1);

  // Long form of section_length 9: an empty body.
  Bytes e = Gen(R"({"kind":"section","table_id":64,"body":""})");
  // An empty body is a success with length 0, not an error: 9 counted bytes minus 5 of header and
  // 4 of CRC leave nothing.
  ASSERT_EQ(PrivateSection_getPrivateData(e.data(), Len(e), &p, &u32), 0);
  EXPECT_EQ(u32, 0u);
}

// The count includes the network entry for program 0, and indices start at 0, so index 1 is
// program 1024. With two entries, 2 is the first index past the end.
TEST(Pat, Entries) {
  Bytes s = Gen(kPat);
  unsigned count = 0;
  unsigned short v = 0;
  ASSERT_EQ(PAT_getNumberOfLoopEntities(s.data(), Len(s), &count), 0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(PAT_getTransportStreamId(s.data(), Len(s), &v), 0);
  EXPECT_EQ(v, 32736);
  ASSERT_EQ(PAT_getProgramNumber(s.data(), Len(s), 1, &v), 0);
  EXPECT_EQ(v, 1024);
  ASSERT_EQ(PAT_getPID(s.data(), Len(s), 1, &v), 0);
  EXPECT_EQ(v, 496);
  v = 77;
  EXPECT_EQ(PAT_getPID(s.data(), Len(s), 2, &v), -1);
  EXPECT_EQ(PAT_getPID(s.data(), Len(s), -1, &v), -1);
  EXPECT_EQ(v, 77);  // nothing written on failure
}

// A PMT of four streams as a one-segment service carries them.
const char* kPmt = R"({"kind":"pmt","program_number":1024,"pcr_pid":511,
  "program_descriptors":[{"kind":"ca","ca_system_id":5,"ca_pid":2305,"private_data":"hex:01"},
                         {"kind":"ca","ca_system_id":15,"ca_pid":2306,"private_data":"hex:0c"}],
  "streams":[
    {"stream_type":27,"pid":385,"descriptors":[{"kind":"stream_identifier","component_tag":129}]},
    {"stream_type":15,"pid":387,"descriptors":[{"kind":"stream_identifier","component_tag":131}]},
    {"stream_type":6,"pid":392,"descriptors":[]},
    {"stream_type":15,"pid":388,"descriptors":[{"kind":"stream_identifier","component_tag":132}]},
    {"stream_type":13,"pid":400,"descriptors":[{"kind":"stream_identifier","component_tag":128},
      {"kind":"data_component","data_component_id":12,"additional_info":"hex:3380000200050000"}]}]})";

// Descriptor lengths include the two bytes of tag and length: the CA descriptor is 2 + 2 (system
// id) + 2 (PID) + 1 private byte = 7. The ES loop has five entries, so index 4 is the stream of
// type 13 and index 5 must fail.
TEST(Pmt, LoopsAndDescriptors) {
  Bytes s = Gen(kPmt);
  unsigned count = 0, len = 0;
  unsigned short v = 0;
  unsigned char st = 0;
  const unsigned char* d = nullptr;
  ASSERT_EQ(Check(PMT_checkValidity, s), 0);
  ASSERT_EQ(PMT_getPCRPID(s.data(), Len(s), &v), 0);
  EXPECT_EQ(v, 511);
  ASSERT_EQ(PMT_getNumberOfProgramLoopDescriptors(s.data(), Len(s), &count), 0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(PMT_getProgramLoopDescriptor(s.data(), Len(s), 1, &d, &len), 0);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(d[0], 0x09);
  ASSERT_EQ(PMT_getNumberOfESLoopEntities(s.data(), Len(s), &count), 0);
  ASSERT_EQ(count, 5u);
  ASSERT_EQ(PMT_getStreamType(s.data(), Len(s), 4, &st), 0);
  EXPECT_EQ(st, 13);
  ASSERT_EQ(PMT_getElementaryPID(s.data(), Len(s), 4, &v), 0);
  EXPECT_EQ(v, 400);
  EXPECT_EQ(PMT_getStreamType(s.data(), Len(s), 5, &st), -1);
  ASSERT_EQ(PMT_getNumberOfESLoopDescriptors(s.data(), Len(s), 4, &count), 0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(PMT_getESLoopDescriptor(s.data(), Len(s), 4, 1, &d, &len), 0);
  EXPECT_EQ(d[0], 0xFD);
  EXPECT_EQ(PMT_getESLoopDescriptor(s.data(), Len(s), 4, 2, &d, &len), -1);
  // Entry 2 has no descriptors, and this is reported as success with count 0. A damaged loop is
  // reported as -1 instead, as the next test shows.
  ASSERT_EQ(PMT_getNumberOfESLoopDescriptors(s.data(), Len(s), 2, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST(Pmt, DescriptorLoopThatOverrunsCountsMinusOne) {
  // The ES loop is 5 bytes long but its second descriptor claims 9.
  Bytes s = Gen(R"({"kind":"section","table_id":2,"table_id_ext":1,"private_indicator":0,
                    "body":"hex:e100f00002e101f0055201000009"})");
  unsigned count = 0, len = 0;
  const unsigned char* d = nullptr;
  // Counting walks the whole loop: 52 01 00 uses three of the five bytes, then 00 09 asks for nine
  // more that are not there, so the count fails. Fetching by index still works for the descriptor
  // before the damage.
  EXPECT_EQ(PMT_getNumberOfESLoopDescriptors(s.data(), Len(s), 0, &count), -1);
  ASSERT_EQ(PMT_getESLoopDescriptor(s.data(), Len(s), 0, 0, &d, &len), 0);
  EXPECT_EQ(PMT_getESLoopDescriptor(s.data(), Len(s), 0, 1, &d, &len), -1);
}

TEST(PmtUtil, ComponentLookups) {
  Bytes s = Gen(kPmt);
  unsigned char tag = 0;
  unsigned short v = 0;
  int index = -1;
  short version = 0;
  ASSERT_EQ(PMTUtil_getComponentTag(s.data(), Len(s), 1, &tag), 0);
  EXPECT_EQ(tag, 131);
  EXPECT_EQ(PMTUtil_getComponentTag(s.data(), Len(s), 2, &tag), -1);
  // Stream type and component tag must both match: entry 1 also has type 15, but its tag is 131,
  // so the lookup goes on to entry 3 with PID 388.
  ASSERT_EQ(PMTUtil_getEsPid(s.data(), Len(s), 15, 132, &v), 0);
  EXPECT_EQ(v, 388);
  EXPECT_EQ(PMTUtil_getEsPid(s.data(), Len(s), 15, 200, &v), -1);
  // An entry without stream_identifier counts as component tag 0.
  ASSERT_EQ(PMTUtil_getESIndex(s.data(), Len(s), 0, &index), 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(PMTUtil_existDataEntryComponent(s.data(), Len(s)), 1);
  ASSERT_EQ(PMTUtil_getDataComponentId(s.data(), Len(s), 128, &v), 0);
  EXPECT_EQ(v, 12);
  // The major version is read from the additional info 33 80 00 02 00 05 00 00, where the bytes 00
  // 02 give 2.
  ASSERT_EQ(PMTUtil_getBmlMajorVersion(s.data(), Len(s), 128, &version), 0);
  EXPECT_EQ(version, 2);
  const unsigned char* d = nullptr;
  int len = 0;
  // The system id selects among several CA descriptors; 15 is the second one in the program loop,
  // whose private byte is 0x0c.
  ASSERT_EQ(PMTUtil_getCaDescriptor(s.data(), Len(s), 15, &d, &len), 0);
  EXPECT_EQ(len, 7);
  const unsigned char* priv = nullptr;
  DrU8 privLength = 0;
  ASSERT_EQ(CaDescriptor_getPrivateDataByte(d, static_cast<unsigned>(len), &priv, &privLength), 0);
  EXPECT_EQ(privLength, 1);
  EXPECT_EQ(priv[0], 0x0C);  // the rating byte of a mobile-multimedia service
  EXPECT_EQ(PMTUtil_getCaDescriptor(s.data(), Len(s), 7, &d, &len), -1);
  ASSERT_EQ(GetDescriptorAtIndexFromPmt(s.data(), Len(s), 4, 0xFD, &d, &len), 0);
  // Two header bytes, two of data component id and eight of additional info make 12.
  EXPECT_EQ(len, 12);

  std::vector<unsigned char> tags;
  // The tags arrive through a plain function pointer, so the lambda cannot capture and gets the
  // vector through the user pointer. Entries of type 15 are reported in loop order, and the other
  // stream types are left out.
  ASSERT_EQ(getAudioListFromPmt(
                s.data(), Len(s),
                [](void* user, unsigned char t) {
                  static_cast<std::vector<unsigned char>*>(user)->push_back(t);
                },
                &tags),
            0);
  EXPECT_EQ(tags, (std::vector<unsigned char>{131, 132}));
}

// The second entry would match type 15 and tag 16, yet the search gives up at the first one, which
// has the right type and no stream_identifier. The audio list fails for the same PMT.
// PMTUtil_getESIndex differs, since it takes a missing tag as 0.
TEST(PmtUtil, EsPidStopsAtAnUntaggedEntryOfTheWantedType) {
  Bytes s = Gen(R"({"kind":"pmt","program_number":1,"pcr_pid":256,"streams":[
      {"stream_type":15,"pid":300,"descriptors":[]},
      {"stream_type":15,"pid":301,"descriptors":[{"kind":"stream_identifier","component_tag":16}]}]})");
  unsigned short v = 0;
  EXPECT_EQ(PMTUtil_getEsPid(s.data(), Len(s), 15, 16, &v), -1);
  std::vector<unsigned char> tags;
  EXPECT_EQ(getAudioListFromPmt(
                s.data(), Len(s),
                [](void* user, unsigned char t) {
                  static_cast<std::vector<unsigned char>*>(user)->push_back(t);
                },
                &tags),
            -1);
  EXPECT_EQ(PMTUtil_existDataEntryComponent(s.data(), Len(s)), 0);
}

}  // namespace
}  // namespace section_test
