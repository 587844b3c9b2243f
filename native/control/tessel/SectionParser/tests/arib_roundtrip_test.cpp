// Round trip through the repository's generator (tools/tsgen) for the ARIB tables (BIT, NBIT,
// LDT, CDT, SDTT, EIT schedule), the ARIB descriptors 0xC0 and above, and DSM-CC download
// messages: every field read back equals what went into the spec.
#include <gtest/gtest.h>

#include <functional>

#include "native/control/tessel/SectionParser/SectionParser.h"
#include "tsgen_helper.h"

namespace section_test {
namespace {

using Ptr = const unsigned char*;
// Puts the index parameters in a non-deduced context, so A and B come from the reader's own
// signature and the argument converts to them. Without it, a literal such as 1 would be deduced as
// int and clash with a reader that takes an unsigned index.
template <typename A>
using Id = std::type_identity_t<A>;

// Reads one value through a reader (with zero, one or two indices); the reader must succeed.
template <typename T>
T Get(int (*f)(Ptr, unsigned, T*), const Bytes& b) {
  // Starts from zero, so a failed reader yields a known value. The failure is recorded with EXPECT
  // because ASSERT macros need a function that returns void, and this one has to return v. The
  // caller's comparison still runs after a failure.
  T v{};
  EXPECT_EQ(f(b.data(), Len(b), &v), 0);
  return v;
}
// The overload is picked by the reader's signature: one index here, two in the next. T, the type
// of the out-parameter, is also deduced from the signature, so callers don't name types.
template <typename T, typename A>
T Get(int (*f)(Ptr, unsigned, A, T*), const Bytes& b, Id<A> a) {
  T v{};
  EXPECT_EQ(f(b.data(), Len(b), a, &v), 0);
  return v;
}
template <typename T, typename A, typename B>
T Get(int (*f)(Ptr, unsigned, A, B, T*), const Bytes& b, Id<A> a, Id<B> c) {
  T v{};
  EXPECT_EQ(f(b.data(), Len(b), a, c, &v), 0);
  return v;
}
// True when the reader fails and leaves its out-parameter alone.
template <typename T>
bool Fails(int (*f)(Ptr, unsigned, T*), const Bytes& b) {
  // Accepts exactly -1. Some readers return 1 for a field that the descriptor's type does not
  // carry, and those are checked by direct calls instead.
  T v{};
  return f(b.data(), Len(b), &v) == -1 && v == T{};
}
template <typename T, typename A>
bool Fails(int (*f)(Ptr, unsigned, A, T*), const Bytes& b, Id<A> a) {
  // The reader's call stands left of &&, so v is compared after the reader has run, and it must
  // still hold its starting zero.
  T v{};
  return f(b.data(), Len(b), a, &v) == -1 && v == T{};
}
template <typename T, typename A, typename B>
bool Fails(int (*f)(Ptr, unsigned, A, B, T*), const Bytes& b, Id<A> a, Id<B> c) {
  T v{};
  return f(b.data(), Len(b), a, c, &v) == -1 && v == T{};
}
// An area reader's bytes.
template <typename L>
std::string Area(int (*f)(Ptr, unsigned, Ptr*, L*), const Bytes& b) {
  // L is deduced because the area readers report lengths in different types, such as unsigned,
  // unsigned short and DrU8. The result is a std::string that owns its bytes, so it can outlive b
  // and be compared with text or with Hex.
  Ptr p = nullptr;
  L n{};
  EXPECT_EQ(f(b.data(), Len(b), &p, &n), 0);
  return Str(p, n);
}
template <typename L, typename A>
std::string Area(int (*f)(Ptr, unsigned, A, Ptr*, L*), const Bytes& b, Id<A> a) {
  Ptr p = nullptr;
  L n{};
  EXPECT_EQ(f(b.data(), Len(b), a, &p, &n), 0);
  return Str(p, n);
}
template <typename L, typename A, typename B>
std::string Area(int (*f)(Ptr, unsigned, A, B, Ptr*, L*), const Bytes& b, Id<A> a, Id<B> c) {
  Ptr p = nullptr;
  L n{};
  EXPECT_EQ(f(b.data(), Len(b), a, c, &p, &n), 0);
  return Str(p, n);
}
// The n-th descriptor of an area as its own buffer.
Bytes Nth(const std::string& loop, int n) {
  // Copies the descriptor out of the loop, tag and length bytes included, since the descriptor
  // readers expect a buffer that starts at the tag. The -1 in the tag position lets n count
  // descriptors whatever their tag: in the nit case index 1 is the system_management entry behind
  // one with tag 64.
  const unsigned char* d = nullptr;
  unsigned dl = 0;
  EXPECT_EQ(getDescriptorFromDescriptors(reinterpret_cast<const unsigned char*>(loop.data()),
                                         static_cast<unsigned>(loop.size()), -1, n, &d, &dl),
            0);
  // When nothing was found, d is still null and the result is an empty buffer, so the readers
  // called on it next are handed length 0.
  return d ? Bytes(d, d + dl) : Bytes();
}
int Valid(int (*check)(const unsigned char*, unsigned, int*), const Bytes& s) {
  // The check reports twice: its return code says whether it ran, and result holds the verdict,
  // with 0 expected for a good section. Starting at 99 exposes a check that returns 0 without
  // writing a verdict.
  int result = 99;
  EXPECT_EQ(check(s.data(), Len(s), &result), 0);
  return result;
}
// Builds the string from a range and not from a C string, so zero bytes count: Hex({0, 2, 0, 0})
// has four characters.
std::string Hex(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// One entry of the table below. The spec is the generator's JSON, and check receives the bytes
// made from it, which are a whole section or a single descriptor depending on the spec's "kind".
struct Case {
  const char* name;
  std::string spec;
  // Returns void, as the ASSERT macros inside the lambdas require. A failed ASSERT there leaves
  // that lambda alone, and the loop goes on to the next case.
  std::function<void(const Bytes&)> check;
};

// The position in this array ties a spec to its output, because the test generates the specs in
// this order and hands result i to check i. A new case needs nothing beyond its entry here.
const Case kCases[] = {
    {"bit", R"({"kind":"bit","original_network_id":32736,"broadcast_view_propriety":1,
        "first_descriptors":[{"kind":"si_parameter","parameter_version":3,"update_time":49273,
          "tables":[[64,"hex:0a"],[80,"hex:40080001ffff80030000"],[88,"hex:4002"],[200,"hex:0e10"]]}],
        "broadcasters":[{"broadcaster_id":1,"descriptors":[
            {"kind":"extended_broadcaster","broadcaster_type":1,"terrestrial_broadcaster_id":4660,
             "affiliation_ids":[1,2],"broadcasters":[[32736,1],[32737,5]],"private_data":"hex:aa"},
            {"kind":"si_prime_ts","parameter_version":1,"update_time":49273,"network_id":32736,
             "transport_stream_id":32737}]},
          {"broadcaster_id":2,"descriptors":[]}]})",
     [](const Bytes& s) {
       EXPECT_EQ(Valid(BIT_checkValidity, s), 0);
       EXPECT_EQ(Get(BIT_getOriginalNetworkId, s), 32736);
       EXPECT_EQ(Get(BIT_getBroadcastViewPropriety, s), 1);
       EXPECT_EQ(Get(BIT_getNumberOfFirstLoopDescriptors, s), 1u);
       ASSERT_EQ(Get(BIT_getNumberOfBroadcasterLoopEntities, s), 2u);
       // Reaching broadcaster 1 means stepping over the two descriptors of broadcaster 0, as
       // entries vary in length.
       EXPECT_EQ(Get(BIT_getBroadcasterId, s, 1), 2);
       EXPECT_EQ(Get(BIT_getNumberOfBroadcasterLoopDescriptors, s, 0), 2u);
       EXPECT_EQ(Get(BIT_getNumberOfBroadcasterLoopDescriptors, s, 1), 0u);
       // Indices start at 0, so with two broadcasters index 2 is the first one past the end and
       // must be refused.
       EXPECT_TRUE(Fails(BIT_getBroadcasterId, s, 2));

       // Unpacks in steps: section to descriptor loop, loop to descriptor, and below that
       // descriptor to table description. Each stage hands plain bytes to the next group of
       // readers.
       Bytes sp = Nth(Area(BIT_getFirstLoopDescriptors, s), 0);
       EXPECT_EQ(Get(SIParameterDescriptor_getParameterVersion, sp), 3);
       EXPECT_EQ(Get(SIParameterDescriptor_getUpdateTime, sp), 49273);
       ASSERT_EQ(Get(SIParameterDescriptor_getNumberOfTableIdLoops, sp), 4u);
       // The spec lists tables 64, 80, 88 and 200 with descriptions of different lengths, so index
       // 3 is right only if the three before it are skipped by their own lengths.
       EXPECT_EQ(Get(SIParameterDescriptor_getTableId, sp, 3), 200);
       // The table-specific readers take the description bytes alone, not the descriptor, and Area
       // returns a string, so the bytes are copied into a buffer first.
       Bytes nit = [&] {
         std::string t = Area(SIParameterDescriptor_getTableDescription, sp, 0);
         return Bytes(t.begin(), t.end());
       }();
       // The byte 0x0a must read as 10, so the cycle is taken as a plain binary number.
       EXPECT_EQ(Get(SIParameterDescriptor_NIT_getTableCycle, nit), 10);
       std::string e = Area(SIParameterDescriptor_getTableDescription, sp, 1);
       Bytes eit(e.begin(), e.end());
       // The last argument is not a zero-based position here. Asking for 1 finds the entry that
       // begins 0x40 and gives its next byte, 0x08. Asking for 2 finds the entry that begins 0x80
       // and gives 0x03. These numbers equal the top two bits of 0x40 and 0x80.
       EXPECT_EQ(Get(SIParameterDescriptor_EIT_getEitScheduleRange, eit, 1), 8);
       EXPECT_EQ(Get(SIParameterDescriptor_EIT_getEitScheduleRange, eit, 2), 3);
       EXPECT_TRUE(Fails(SIParameterDescriptor_EIT_getEitScheduleRange, eit, 3));
       std::string c = Area(SIParameterDescriptor_getTableDescription, sp, 3);
       Bytes cdt(c.begin(), c.end());
       // This cycle takes two bytes, 0x0e then 0x10, high byte first, which is 3600. The NIT cycle
       // above takes a single byte.
       EXPECT_EQ(Get(SIParameterDescriptor_CDT_getTableCycle, cdt), 0x0E10);

       std::string loop = Area(BIT_getBroadcasterLoopDescriptors, s, 0);
       Bytes eb = Nth(loop, 0);
       EXPECT_EQ(Get(ExtendedBroadcasterDescriptor_getBroadcasterType, eb), 1);
       // 4660 is 0x1234, so swapped bytes would show as a different number.
       EXPECT_EQ(Get(ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId, eb), 4660);
       EXPECT_EQ(Get(ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop, eb), 2);
       EXPECT_EQ(Get(ExtendedBroadcasterDescriptor_getNumberOfBroadcasterIdLoop, eb), 2);
       EXPECT_EQ(Get(ExtendedBroadcasterDescriptor_getAffiliationId, eb, 1), 2);
       // Other fields follow the two affiliation ids in the descriptor, so there are bytes to read
       // at index 2. The refusal has to come from the affiliation count, not from running out of
       // data.
       EXPECT_TRUE(Fails(ExtendedBroadcasterDescriptor_getAffiliationId, eb, 2));
       // The network and broadcaster pairs come after the affiliation ids, so their position
       // depends on the affiliation count, here 2.
       EXPECT_EQ(Get(ExtendedBroadcasterDescriptor_getOriginalNetworkId, eb, 1), 32737);
       EXPECT_EQ(Get(ExtendedBroadcasterDescriptor_getBroadcasterId, eb, 1), 5);
       EXPECT_EQ(Area(ExtendedBroadcasterDescriptor_getPrivateDataByte, eb), Hex({0xAA}));
       Bytes prime = Nth(loop, 1);
       EXPECT_EQ(Get(SIPrimeDescriptor_getNetworkID, prime), 32736);
       EXPECT_EQ(Get(SIPrimeDescriptor_getTSID, prime), 32737);
     }},
    {"extended broadcaster of another type answers only its type",
     R"({"kind":"extended_broadcaster","broadcaster_type":3,"private_data":"hex:0102030405"})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(ExtendedBroadcasterDescriptor_getBroadcasterType, d), 3);
       // The five private bytes would be enough to read 0x0102 as a terrestrial id, so it is the
       // type, 3 and not 1, that must make these readers fail.
       EXPECT_TRUE(Fails(ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId, d));
       EXPECT_TRUE(Fails(ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop, d));
       EXPECT_TRUE(Fails(ExtendedBroadcasterDescriptor_getAffiliationId, d, 0));
     }},
    {"nbit", R"({"kind":"nbit","original_network_id":32736,"table_id":198,"informations":[
        {"information_id":1,"information_type":2,"description_body_location":1,"user_defined":255,
         "key_ids":[258,772],"descriptors":[{"kind":"board_information","title":"TITLE","text":"BODY"}]},
        {"information_id":2,"information_type":1,"description_body_location":3,"key_ids":[],
         "descriptors":[]}]})",
     [](const Bytes& s) {
       EXPECT_EQ(Valid(NBIT_checkValidity, s), 0);
       EXPECT_EQ(Get(NBIT_getTableId, s), 198);
       EXPECT_EQ(Get(NBIT_getOriginalNetworkId, s), 32736);
       ASSERT_EQ(Get(NBIT_getNumberOfInformationLoopEntities, s), 2u);
       // Entry 1 lies behind the two keys and the descriptor of entry 0, so this also proves that
       // both variable parts are stepped over.
       EXPECT_EQ(Get(NBIT_getInformationID, s, 1), 2);
       EXPECT_EQ(Get(NBIT_getInformationType, s, 0), 2);
       EXPECT_EQ(Get(NBIT_getDescriptionBodyLocation, s, 0), 1);
       EXPECT_EQ(Get(NBIT_getDescriptionBodyLocation, s, 1), 3);
       EXPECT_EQ(Get(NBIT_getNumberOfKeys, s, 0), 2);
       // 772 is 0x0304 and its neighbour 258 is 0x0102, so a wrong key index or byte order gives a
       // different value.
       EXPECT_EQ(Get(NBIT_getKeyID, s, 0, 1), 772);
       // The entry's descriptors follow its keys, so key 2 must be refused by the key count
       // although more bytes are there.
       EXPECT_TRUE(Fails(NBIT_getKeyID, s, 0, 2));
       EXPECT_EQ(Get(NBIT_getNumberOfDescriptor, s, 0), 1);
       // An entry without descriptors is a success with count 0, not an error.
       EXPECT_EQ(Get(NBIT_getNumberOfDescriptor, s, 1), 0);
       Bytes bi = Nth(Area(NBIT_getContentsLoopDescriptors, s, 0), 0);
       EXPECT_EQ(Area(BoardInformationDescriptor_getTitleInfo, bi), "TITLE");
       EXPECT_EQ(Area(BoardInformationDescriptor_getTextInfo, bi), "BODY");
       EXPECT_TRUE(Fails(NBIT_getInformationID, s, 2));
     }},
    {"ldt", R"({"kind":"ldt","original_service_id":1024,"transport_stream_id":32737,
        "original_network_id":32736,"descriptions":[
          {"description_id":1,"descriptors":[{"kind":"short_event","language":"jpn","name":"L",
                                              "text":"linked"}]},
          {"description_id":2,"descriptors":[]}]})",
     [](const Bytes& s) {
       EXPECT_EQ(Valid(LDT_checkValidity, s), 0);
       EXPECT_EQ(Get(LDT_getOriginalServiceId, s), 1024);
       EXPECT_EQ(Get(LDT_getTransportStreamId, s), 32737);
       EXPECT_EQ(Get(LDT_getOriginalNetworkId, s), 32736);
       ASSERT_EQ(Get(LDT_getNumberOfDescriptionIdLoopEntities, s), 2u);
       // Found by skipping the short_event descriptor inside description 1.
       EXPECT_EQ(Get(LDT_getDescriptionId, s, 1), 2);
       Bytes se = Nth(Area(LDT_getDescriptionIdLoopDescriptors, s, 0), 0);
       EXPECT_EQ(Area(ShortEventDescriptor_getText, se), "linked");
       // An empty loop must be reported as success with length 0, because Area itself expects the
       // reader to return 0.
       EXPECT_EQ(Area(LDT_getDescriptionIdLoopDescriptors, s, 1), "");
     }},
    {"cdt logo", R"({"kind":"cdt","download_data_id":66,"original_network_id":32736,
        "descriptors":[{"kind":"raw_descriptor","tag":13,"body":"hex:0102"}],
        "module":{"logo_type":5,"logo_id":511,"logo_version":291,"data":"hex:89504e470001"}})",
     [](const Bytes& s) {
       EXPECT_EQ(Valid(CDT_checkValidity, s), 0);
       EXPECT_EQ(Get(CDT_getDownloadDataId, s), 66);
       EXPECT_EQ(Get(CDT_getOriginalNetworkId, s), 32736);
       // The spec gives no data_type; the generator fills in 1 for a module described as a logo.
       // The case with data_type 2 below shows that the logo readers depend on this value.
       EXPECT_EQ(Get(CDT_getDataType, s), 1);
       // The length counts whole descriptors: tag 0x0D, length 2 and two body bytes make 4.
       EXPECT_EQ(Get(CDT_getDescriptorsLoopLength, s), 4);
       EXPECT_EQ(Area(CDT_getDescriptor, s), Hex({0x0D, 2, 1, 2}));
       EXPECT_EQ(Get(CDT_getLogoType, s), 5);
       EXPECT_EQ(Get(CDT_getLogoId, s), 0x1FF);
       EXPECT_EQ(Get(CDT_getLogoVersion, s), 291);
       EXPECT_EQ(Area(CDT_getLogoData, s), Hex({0x89, 0x50, 0x4E, 0x47, 0x00, 0x01}));
       const unsigned char* m = nullptr;
       unsigned short ml = 0;
       ASSERT_EQ(CDT_getDataModuleByte(s.data(), Len(s), &m, &ml), 0);
       // The module starts after 8 bytes of section header, 2 of original_network_id, 1 of data
       // type, 2 of loop length and the 4 descriptor bytes: 17. Comparing pointers also proves
       // that the reader points into the section and does not hand out a copy.
       EXPECT_EQ(m, s.data() + 17);
       // Logo type 1 byte, logo id 2, version 2 and data size 2, then the 6 data bytes, give 13.
       // The section's CRC is not counted.
       EXPECT_EQ(ml, 13);
     }},
    {"cdt without descriptors or logo data",
     R"({"kind":"cdt","download_data_id":1,"original_network_id":2,"descriptors":[],
         "module":{"logo_type":1,"logo_id":2,"logo_version":3,"data":""}})",
     [](const Bytes& s) {
       // p and n start as something other than null and 0, so the expectations below hold only if
       // the reader writes both for an empty loop.
       const unsigned char* p = s.data();
       unsigned n = 9;
       ASSERT_EQ(CDT_getDescriptor(s.data(), Len(s), &p, &n), 0);
       EXPECT_EQ(p, nullptr);
       EXPECT_EQ(n, 0u);
       unsigned short dl = 9;
       ASSERT_EQ(CDT_getLogoData(s.data(), Len(s), &p, &dl), 0);
       EXPECT_EQ(p, nullptr);
       EXPECT_EQ(dl, 0);
       const unsigned char* m = nullptr;
       ASSERT_EQ(CDT_getDataModuleByte(s.data(), Len(s), &m, &dl), 0);
       // The same sum as in the previous case without the 4 descriptor bytes: 8 + 2 + 1 + 2 = 13.
       EXPECT_EQ(m, s.data() + 13);
     }},
    {"cdt of another data type has no logo",
     R"({"kind":"cdt","download_data_id":1,"original_network_id":2,"data_type":2,
         "module":"hex:0100020003000101"})",
     [](const Bytes& s) {
       // The module bytes would parse as a logo of type 1, id 2, version 3 with one data byte. The
       // section is valid, and data type 2 alone has to make the logo readers refuse.
       EXPECT_EQ(Valid(CDT_checkValidity, s), 0);
       EXPECT_TRUE(Fails(CDT_getLogoType, s));
       EXPECT_TRUE(Fails(CDT_getLogoId, s));
       EXPECT_TRUE(Fails(CDT_getLogoVersion, s));
     }},
    {"sdtt", R"({"kind":"sdtt","table_id_ext":65281,"transport_stream_id":32737,
        "original_network_id":32736,"service_id":1024,"contents":[
          {"group":1,"target_version":291,"new_version":292,"download_level":1,
           "version_indicator":2,"schedule_timeshift_information":3,
           "schedules":[[[2024,3,10,3,0,0],[0,30,0]],[[2024,3,11,4,5,6],[1,0,0]]],
           "descriptors":[{"kind":"download_content","reboot":1,"add_on":0,
              "component_size":65536,"download_id":287454020,"time_out_value_dii":600,
              "leak_rate":4194303,"component_tag":80,"compatibility":"hex:00010203",
              "modules":[{"module_id":1,"module_size":4096,"module_info":"hex:0102"},
                         {"module_id":2,"module_size":7,"module_info":""}],
              "private_data":"hex:09","text":"DL"}]},
          {"group":2,"target_version":1,"new_version":2,"schedules":[],"descriptors":[]}]})",
     [](const Bytes& s) {
       EXPECT_EQ(Valid(SDTT_checkValidity, s), 0);
       EXPECT_EQ(Get(SDTT_getTableIdExt, s), 65281);
       EXPECT_EQ(Get(SDTT_getTransportStreamId, s), 32737);
       EXPECT_EQ(Get(SDTT_getOriginalNetworkId, s), 32736);
       EXPECT_EQ(Get(SDTT_getServiceId, s), 1024);
       ASSERT_EQ(Get(SDTT_getNumberOfContents, s), 2u);
       EXPECT_EQ(Get(SDTT_getGroup, s, 0), 1);
       EXPECT_EQ(Get(SDTT_getTargetVersion, s, 0), 291);
       EXPECT_EQ(Get(SDTT_getNewVersion, s, 0), 292);
       EXPECT_EQ(Get(SDTT_getDownloadLevel, s, 0), 1);
       EXPECT_EQ(Get(SDTT_getVersionIndicator, s, 0), 2);
       EXPECT_EQ(Get(SDTT_getScheduleTimeShiftInformation, s, 0), 3);
       // A schedule is a 5-byte start time plus a 3-byte duration, so two of them take 16 bytes.
       EXPECT_EQ(Get(SDTT_getScheduleDescriptionLength, s, 0), 16);
       ASSERT_EQ(Get(SDTT_getNumberOfSchedules, s, 0), 2u);
       // Schedule 1 starts at content byte 16: MJD 60380 (2024-03-11) and 04:05:06.
       EXPECT_EQ(Area(SDTT_getStartTime, s, 0, 1), Hex({0xEB, 0xDC, 0x04, 0x05, 0x06}));
       EXPECT_EQ(Area(SDTT_getDuration, s, 0, 1), Hex({0x01, 0x00, 0x00}));
       // Fails has no form for readers that return an area, so the index one past the last
       // schedule is tried with a direct call.
       Ptr p = nullptr;
       unsigned n = 0;
       EXPECT_EQ(SDTT_getStartTime(s.data(), Len(s), 0, 2, &p, &n), -1);
       // Content 1 sits behind the schedules and descriptors of content 0. It has neither itself,
       // and its schedule count of 0 is a success.
       EXPECT_EQ(Get(SDTT_getGroup, s, 1), 2);
       EXPECT_EQ(Get(SDTT_getNumberOfSchedules, s, 1), 0u);
       EXPECT_TRUE(Fails(SDTT_getGroup, s, 2));

       Bytes dc = Nth(Area(SDTT_getContentsLoopDescriptors, s, 0), 0);
       EXPECT_EQ(Get(DownloadContentDescriptor_getReboot, dc), 1);
       EXPECT_EQ(Get(DownloadContentDescriptor_getAddOn, dc), 0);
       // The spec names none of these three flags. They follow from its compatibility, modules and
       // text entries, and the readers use them to find which optional parts are present.
       EXPECT_EQ(Get(DownloadContentDescriptor_getCompatibilityFlag, dc), 1);
       EXPECT_EQ(Get(DownloadContentDescriptor_getModuleInfoFlag, dc), 1);
       EXPECT_EQ(Get(DownloadContentDescriptor_getTextInfoFlag, dc), 1);
       EXPECT_EQ(Get(DownloadContentDescriptor_getComponentSize, dc), 65536u);
       EXPECT_EQ(Get(DownloadContentDescriptor_getDownloadId, dc), 287454020u);
       EXPECT_EQ(Get(DownloadContentDescriptor_getTimeOutValueDii, dc), 600u);
       // 4194303 is 0x3FFFFF, the largest value of a 22-bit field, so a dropped high bit or a
       // shift by the wrong amount would show.
       EXPECT_EQ(Get(DownloadContentDescriptor_getLeakRate, dc), 4194303u);
       EXPECT_EQ(Get(DownloadContentDescriptor_getComponentTag, dc), 80);
       // The area includes its own two length bytes: 0 and 4, then the four bytes from the spec.
       EXPECT_EQ(Area(DownloadContentDescriptor_getCompatibilityDescriptor, dc),
                 Hex({0, 4, 0, 1, 2, 3}));
       // The module count has no fixed place. It follows the component tag at byte 19 when there
       // is no compatibility block, and here 2 + 4 bytes of that block push it to 25.
       ASSERT_EQ(Get(DownloadContentDescriptor_getNumOfModules, dc), 2);
       EXPECT_EQ(dc[25], 0);  // num_of_modules at bytes 25-26 behind a 4-byte compatibility
       EXPECT_EQ(dc[26], 2);
       // Module 1 is reached by adding the length of module 0's info, 2 bytes, to the fixed part
       // of its entry.
       EXPECT_EQ(Get(DownloadContentDescriptor_getModuleId, dc, 1), 2);
       EXPECT_EQ(Get(DownloadContentDescriptor_getModuleSize, dc, 0), 4096u);
       EXPECT_EQ(Area(DownloadContentDescriptor_getModuleInfo, dc, 0), Hex({1, 2}));
       EXPECT_TRUE(Fails(DownloadContentDescriptor_getModuleId, dc, 2));
       // Private data comes after the module list, so its position is right only if both modules
       // were walked, including the one with empty info.
       EXPECT_EQ(Area(DownloadContentDescriptor_getPrivateData, dc), Hex({9}));
       // The spec sets no language for the text, so this value comes from the generator's default.
       EXPECT_EQ(Get(DownloadContentDescriptor_getISO639LanguageCode, dc), kJpn);
       EXPECT_EQ(Area(DownloadContentDescriptor_getTextInfo, dc), "DL");
     }},
    {"sdtt content whose schedules claim more than its description is refused",
     R"({"kind":"sdtt","table_id_ext":1,"transport_stream_id":2,"original_network_id":3,
         "service_id":4,"contents":[{"schedules":[[[2024,3,10,3,0,0],[0,30,0]]],
         "descriptors":[],"content_description_length":4,"schedule_description_length":8}]})",
     [](const Bytes& s) {
       // The two length fields are still read back as they stand, 8 and 4, even though they
       // contradict each other. The readers that rely on them to find data are the ones that must
       // refuse.
       EXPECT_EQ(Get(SDTT_getScheduleDescriptionLength, s, 0), 8);
       EXPECT_EQ(Get(SDTT_getContentDescriptionLength, s, 0), 4);
       const unsigned char* p = nullptr;
       unsigned n = 0;
       // The descriptor loop would begin after 8 schedule bytes, past the end of a 4-byte
       // description, so there is no valid start to return.
       EXPECT_EQ(SDTT_getContentsLoopDescriptors(s.data(), Len(s), 0, &p, &n), -1);
       // The schedule's 8 bytes really are in the section, so this fails because the lengths
       // disagree and not because data is short.
       EXPECT_EQ(SDTT_getStartTime(s.data(), Len(s), 0, 0, &p, &n), -1);
       EXPECT_TRUE(Fails(SDTT_getNumberOfSchedules, s, 0));
     }},
    {"nit with terrestrial descriptors", R"({"kind":"nit","network_id":32736,
        "network_descriptors":[{"kind":"raw_descriptor","tag":64,"body":"NET"},
          {"kind":"system_management","broadcasting_flag":0,"broadcasting_identifier":3,
           "additional_broadcasting_identification":1,"additional_info":"hex:0102"}],
        "transport_streams":[{"transport_stream_id":32736,"original_network_id":32736,
          "descriptors":[
            {"kind":"terrestrial_delivery_system","area_code":1445,"guard_interval":2,
             "transmission_mode":3,"frequencies":[3210,3211]},
            {"kind":"ts_information","remote_control_key_id":5,"ts_name":"TSNAME",
             "transmission_types":[[15,[1024,1025]],[175,[1448]]]}]}]})",
     [](const Bytes& s) {
       EXPECT_EQ(Valid(NIT_checkValidity, s), 0);
       std::string net = Area(NIT_getNetworkLoopDescriptors, s);
       // Index 1, because the raw descriptor with tag 64 comes first in the network loop.
       Bytes sm = Nth(net, 1);
       EXPECT_EQ(Get(SystemManagementDescriptor_getBroadcastingFlag, sm), 0);
       EXPECT_EQ(Get(SystemManagementDescriptor_getBroadcastingIdentifier, sm), 3);
       EXPECT_EQ(Get(SystemManagementDescriptor_getAdditionalBroadcastingIdentification, sm), 1);
       EXPECT_EQ(Area(SystemManagementDescriptor_getAdditionalIdentificationInfo, sm), Hex({1, 2}));
       std::string ts = Area(NIT_getTSLoopDescriptors, s, 0);
       Bytes td = Nth(ts, 0);
       // Area code, guard interval and transmission mode share 16 bits as 12 + 2 + 2. 1445 is
       // 0x5A5, and with 2 and 3 behind it the pair of bytes is 0x5A5B, so a wrong mask in one
       // reader picks up bits of its neighbour.
       EXPECT_EQ(Get(TerrestrialDeliverySystemDescriptor_getAreaCode, td), 1445);
       EXPECT_EQ(Get(TerrestrialDeliverySystemDescriptor_getGuardInterval, td), 2);
       EXPECT_EQ(Get(TerrestrialDeliverySystemDescriptor_getTransmissionMode, td), 3);
       ASSERT_EQ(Get(TerrestrialDeliverySystemDescriptor_getNumberOfFrequencies, td), 2u);
       EXPECT_EQ(Get(TerrestrialDeliverySystemDescriptor_getFrequency, td, 1), 3211);
       // The descriptor has no frequency count; the number follows from its length at two bytes a
       // frequency. Index 2 therefore lies just past the descriptor's end.
       EXPECT_TRUE(Fails(TerrestrialDeliverySystemDescriptor_getFrequency, td, 2));
       Bytes ti = Nth(ts, 1);
       EXPECT_EQ(Get(TsInformationDescriptor_getRemoteControlKeyId, ti), 5);
       EXPECT_EQ(Area(TsInformationDescriptor_getTsName, ti), "TSNAME");
       ASSERT_EQ(Get(TsInformationDescriptor_getTransmissionTypeCount, ti), 2);
       EXPECT_EQ(Get(TsInformationDescriptor_getTransmissionTypeInfo, ti, 1), 175);
       EXPECT_EQ(Get(TsInformationDescriptor_getNumOfService, ti, 0), 2);
       EXPECT_EQ(Get(TsInformationDescriptor_getServiceId, ti, 0, 1), 1025);
       // The first index picks the transmission type, the second the service within it. Type 1
       // starts after the two services of type 0.
       EXPECT_EQ(Get(TsInformationDescriptor_getServiceId, ti, 1, 0), 1448);
       // Service index 1 exists for type 0 but not for type 1, so the bound must be taken from the
       // chosen type's own count.
       EXPECT_TRUE(Fails(TsInformationDescriptor_getServiceId, ti, 1, 1));
       EXPECT_TRUE(Fails(TsInformationDescriptor_getNumOfService, ti, 2));
     }},
    {"sdt with logo transmission and EIT flags", R"({"kind":"sdt","transport_stream_id":1,
        "original_network_id":2,"services":[
          {"service_id":1024,"eit_user_defined_flags":5,"eit_schedule_flag":1,
           "eit_present_following_flag":0,"running_status":4,"free_ca_mode":1,"descriptors":[
             {"kind":"logo_transmission","logo_transmission_type":1,"logo_id":511,
              "logo_version":291,"download_data_id":66},
             {"kind":"logo_transmission","logo_transmission_type":2,"logo_id":7},
             {"kind":"logo_transmission","logo_transmission_type":3,"logo_char":"LOGO"}]}]})",
     [](const Bytes& s) {
       EXPECT_EQ(Valid(SDT_checkValidity, s), 0);
       unsigned char flags = Get(SDT_getEITUserDefinedFlags, s, 0);
       EXPECT_EQ(flags, 5);
       // The three flag readers split the byte already read and don't take the section. Starting
       // at 9 makes an unwritten flag spoil the sum below.
       unsigned char h = 9, m = 9, l = 9;
       ASSERT_EQ(SDT_getHEITFlag(flags, &h), 0);
       ASSERT_EQ(SDT_getMEITFlag(flags, &m), 0);
       ASSERT_EQ(SDT_getLEITFlag(flags, &l), 0);
       // 5 is binary 101, so H is 1, M is 0 and L is 1: 4 + 0 + 1 = 5. Weighting the flags checks
       // all three bits at once.
       EXPECT_EQ(h * 4 + m * 2 + l, 5);
       EXPECT_EQ(Get(SDT_getEITScheduleFlag, s, 0), 1);
       EXPECT_EQ(Get(SDT_getEITPresentFollowingFlag, s, 0), 0);
       EXPECT_EQ(Get(SDT_getRunningStatus, s, 0), 4);
       EXPECT_EQ(Get(SDT_getFreeCAMode, s, 0), 1);
       std::string loop = Area(SDT_getServiceLoopDescriptors, s, 0);
       Bytes t1 = Nth(loop, 0), t2 = Nth(loop, 1), t3 = Nth(loop, 2);
       EXPECT_EQ(Get(LogoTransmissionDescriptor_getLogoTransmissionType, t1), 1);
       // 511 is nine one-bits, the full width of the logo id, so a mask that is too narrow would
       // show.
       EXPECT_EQ(Get(LogoTransmissionDescriptor_getLogoId, t1), 511);
       EXPECT_EQ(Get(LogoTransmissionDescriptor_getLogoVersion, t1), 291);
       EXPECT_EQ(Get(LogoTransmissionDescriptor_getDownloadDataId, t1), 66);
       EXPECT_EQ(Get(LogoTransmissionDescriptor_getLogoId, t2), 7);
       // Type 2 carries a logo id but no version or download id, and type 3 carries characters in
       // place of an id. The readers answer 1 for such a field, distinct from the -1 of a failure,
       // and must leave v untouched, which the marker value proves after all three calls.
       unsigned short v = 0xABCD;
       EXPECT_EQ(LogoTransmissionDescriptor_getLogoVersion(t2.data(), Len(t2), &v), 1);
       EXPECT_EQ(LogoTransmissionDescriptor_getDownloadDataId(t2.data(), Len(t2), &v), 1);
       EXPECT_EQ(LogoTransmissionDescriptor_getLogoId(t3.data(), Len(t3), &v), 1);
       EXPECT_EQ(v, 0xABCD);
       EXPECT_EQ(Area(LogoTransmissionDescriptor_getLogoChar, t3), "LOGO");
       const unsigned char* p = nullptr;
       DrU8 n = 0;
       // The reverse case: type 1 has no characters, so the answer is again 1.
       EXPECT_EQ(LogoTransmissionDescriptor_getLogoChar(t1.data(), Len(t1), &p, &n), 1);
     }},
    {"audio component multilingual",
     R"({"kind":"audio_component","stream_content":2,"component_type":3,"component_tag":16,
         "stream_type":15,"simulcast_group_tag":255,"main_component_flag":1,
         "quality_indicator":3,"sampling_rate":7,"language":"jpn","language2":"eng",
         "text":"STEREO"})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(AudioComponentDescriptor_getStreamContent, d), 2);
       EXPECT_EQ(Get(AudioComponentDescriptor_getComponentType, d), 3);
       EXPECT_EQ(Get(AudioComponentDescriptor_getComponentTag, d), 16);
       EXPECT_EQ(Get(AudioComponentDescriptor_getStreamType, d), 15);
       EXPECT_EQ(Get(AudioComponentDescriptor_getSimulcastGroupTag, d), 255);
       // The spec doesn't set this flag; it follows from the presence of language2.
       EXPECT_EQ(Get(AudioComponentDescriptor_getEsMultiLingualFlag, d), 1);
       EXPECT_EQ(Get(AudioComponentDescriptor_getMainComponentFlag, d), 1);
       EXPECT_EQ(Get(AudioComponentDescriptor_getQualityIndicator, d), 3);
       EXPECT_EQ(Get(AudioComponentDescriptor_getSamplingRate, d), 7);
       EXPECT_EQ(Get(AudioComponentDescriptor_getISO639LanguageCode, d), kJpn);
       // A language code is its three ASCII letters packed high byte first: e is 0x65, n is 0x6E,
       // g is 0x67.
       EXPECT_EQ(Get(AudioComponentDescriptor_getISO639LanguageCode2, d), 0x656E67u);
       EXPECT_EQ(Area(AudioComponentDescriptor_getTextCharacter, d), "STEREO");
     }},
    {"audio component single language",
     R"({"kind":"audio_component","stream_content":2,"component_type":1,"component_tag":17,
         "stream_type":15,"simulcast_group_tag":1,"main_component_flag":0,
         "quality_indicator":1,"sampling_rate":3,"language":"jpn","text":"MONO"})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(AudioComponentDescriptor_getEsMultiLingualFlag, d), 0);
       // A missing second language is a success with all bits set. A real code fills 24 bits, so
       // it can't be mistaken for this value.
       EXPECT_EQ(Get(AudioComponentDescriptor_getISO639LanguageCode2, d), 0xFFFFFFFFu);
       const unsigned char* p = nullptr;
       DrU8 n = 0;
       ASSERT_EQ(AudioComponentDescriptor_getTextCharacter(d.data(), Len(d), &p, &n), 0);
       // Two header bytes, six bytes of fields and flags and one 3-byte language code put the text
       // at 11. A second language code would move it to 14.
       EXPECT_EQ(p, d.data() + 11);
       EXPECT_EQ(Str(p, n), "MONO");
     }},
    {"hierarchical transmission",
     R"({"kind":"hierarchical_transmission","quality_level":1,"reference_pid":4097})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(HierarchicalTransmissionDescriptor_getQualityLevel, d), 1);
       // 4097 is 0x1001, so the 13-bit PID needs bits from both of its bytes.
       EXPECT_EQ(Get(HierarchicalTransmissionDescriptor_getReferencePID, d), 4097);
     }},
    {"target region", R"({"kind":"target_region","region_spec_type":1,
         "prefecture_bitmap":"hex:80000000000001"})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(TargetRegionDescriptor_getSpecType, d), 1);
       const unsigned char* p = nullptr;
       ASSERT_EQ(TargetRegionDescriptor_getBsPrefectureSpec(d.data(), Len(d), &p), 0);
       // The reader returns a pointer and no length, because the bitmap is always 7 bytes.
       EXPECT_EQ(Str(p, 7), Hex({0x80, 0, 0, 0, 0, 0, 1}));
       // Tag, length, the region type byte and 7 bitmap bytes need 10 bytes. A stated length of 9
       // is one short, so the reader must refuse although the buffer itself is complete.
       EXPECT_EQ(TargetRegionDescriptor_getBsPrefectureSpec(d.data(), 9, &p), -1);
     }},
    {"caption data content", R"({"kind":"data_content","data_component_id":8,
         "entry_component":48,"selector":{"kind":"caption_selector",
           "languages":[[0,0,"jpn"],[1,0,"eng"],[2,0,"kor"]]},
         "component_refs":"hex:3031","language":"jpn","text":"CAPTION"})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(DataContentDescriptor_getDataComponentID, d), 8);
       EXPECT_EQ(Get(DataContentDescriptor_getEntryComponent, d), 48);
       // One count byte plus three languages of 4 bytes each, a tag and mode byte and a 3-letter
       // code: 1 + 3 * 4 = 13.
       EXPECT_EQ(Get(DataContentDescriptor_getSelectorLength, d), 13);
       EXPECT_EQ(Get(DataContentDescriptor_getNumOfComponentRef, d), 2);
       // The reference bytes 0x30 and 0x31 are the ASCII characters 0 and 1, so they compare as
       // text.
       EXPECT_EQ(Area(DataContentDescriptor_getComponentRef, d), "01");
       EXPECT_EQ(Get(DataContentDescriptor_getISO639LanguageCode, d), kJpn);
       EXPECT_EQ(Area(DataContentDescriptor_getTextCharacter, d), "CAPTION");
       std::string selStr = Area(DataContentDescriptor_getSelectorByte, d);
       // The language readers work on the selector bytes alone, so the selector is copied into a
       // buffer of its own. Given the whole descriptor, they would take its tag for the language
       // count.
       Bytes sel(selStr.begin(), selStr.end());
       EXPECT_EQ(Get(DataContentDescriptor_getNumOfLanguages, sel), 3);
       EXPECT_EQ(Get(DataContentDescriptor_getLanguageTag, sel, 1), 1);
       EXPECT_EQ(Get(DataContentDescriptor_getISO639LanguageCodeOfCaption, sel, 1), 0x656E67u);
       EXPECT_EQ(Get(DataContentDescriptor_getISO639LanguageCodeOfCaption, sel, 2), 0x6B6F72u);
     }},
    {"bml data content", R"({"kind":"data_content","data_component_id":12,
         "entry_component":64,"selector":{"kind":"data_selector","document_resolution":5,
           "associated_contents_flag":1,"content_id":305419896,"content_version":4660},
         "language":"jpn","text":""})",
     [](const Bytes& d) {
       std::string selStr = Area(DataContentDescriptor_getSelectorByte, d);
       Bytes sel(selStr.begin(), selStr.end());
       EXPECT_EQ(Get(DataContentDescriptor_getDocumentResolution, sel), 5);
       // Not set in the spec: it follows from the content_id given there, and tells the readers
       // that the id and version are present.
       EXPECT_EQ(Get(DataContentDescriptor_getContentIdFlag, sel), 1);
       EXPECT_EQ(Get(DataContentDescriptor_getAssociatedContentsFlag, sel), 1);
       EXPECT_EQ(Get(DataContentDescriptor_getContentId, sel), 305419896u);
       EXPECT_EQ(Get(DataContentDescriptor_getContentVersion, sel), 4660);
       EXPECT_EQ(Area(DataContentDescriptor_getTextCharacter, d), "");
     }},
    {"download content without compatibility or modules",
     R"({"kind":"download_content","reboot":0,"add_on":1,"component_size":10,"download_id":7,
         "time_out_value_dii":1,"leak_rate":1,"component_tag":1,"modules":[],
         "private_data":"","text":""})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(DownloadContentDescriptor_getCompatibilityFlag, d), 0);
       const unsigned char* p = nullptr;
       unsigned short n = 0;
       // A missing compatibility block is a failure, unlike the missing private data and text
       // below, which are successes with a null pointer.
       EXPECT_EQ(DownloadContentDescriptor_getCompatibilityDescriptor(d.data(), Len(d), &p, &n),
                 -1);
       EXPECT_EQ(Get(DownloadContentDescriptor_getNumOfModules, d), 0);
       EXPECT_EQ(d[19], 0);  // num_of_modules right after the component tag
       DrU8 len = 9;
       ASSERT_EQ(DownloadContentDescriptor_getPrivateData(d.data(), Len(d), &p, &len), 0);
       EXPECT_EQ(p, nullptr);
       EXPECT_EQ(len, 0);
       ASSERT_EQ(DownloadContentDescriptor_getTextInfo(d.data(), Len(d), &p, &len), 0);
       EXPECT_EQ(p, nullptr);
     }},
    {"event group of other networks",
     R"({"kind":"event_group","group_type":4,"events":[[1024,4660]],
         "other_network_events":[[32737,32738,1032,153],[1,2,3,4]]})",
     [](const Bytes& d) {
       // Type 4 is what makes the second event loop exist. The next case uses type 1 with 8
       // private bytes, exactly the size of one such entry, and must still count 0.
       EXPECT_EQ(Get(EventGroupDescriptor_getGroupType, d), 4);
       EXPECT_EQ(Get(EventGroupDescriptor_getEventCount, d), 1);
       EXPECT_EQ(Get(EventGroupDescriptor_getServiceId, d, 0), 1024);
       EXPECT_EQ(Get(EventGroupDescriptor_getEventId, d, 0), 4660);
       ASSERT_EQ(Get(EventGroupDescriptor_getOtherNetworkEventCount, d), 2u);
       // The loop begins after the descriptor's own events, one here at 4 bytes. Its entries are 8
       // bytes: network, transport stream, service and event id.
       EXPECT_EQ(Get(EventGroupDescriptor_getOtherNetworkEvent_OriginalNetworkId, d, 0), 32737);
       EXPECT_EQ(Get(EventGroupDescriptor_getOtherNetworkEvent_TransportStreamId, d, 0), 32738);
       EXPECT_EQ(Get(EventGroupDescriptor_getOtherNetworkEvent_ServiceId, d, 0), 1032);
       EXPECT_EQ(Get(EventGroupDescriptor_getOtherNetworkEvent_EventId, d, 1), 4);
       EXPECT_TRUE(Fails(EventGroupDescriptor_getOtherNetworkEvent_EventId, d, 2));
     }},
    {"event group of one network has no other-network events",
     R"({"kind":"event_group","group_type":1,"events":[[1,2]],"private_data":"hex:0102030405060708"})",
     [](const Bytes& d) { EXPECT_EQ(Get(EventGroupDescriptor_getOtherNetworkEventCount, d), 0u); }},
    {"ldt linkage", R"({"kind":"ldt_linkage","original_service_id":1024,
         "transport_stream_id":32737,"original_network_id":32736,
         "descriptions":[[1,2,0],[3,15,9]]})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(LDTLinkageDescriptor_getOriginalServiceId, d), 1024);
       EXPECT_EQ(Get(LDTLinkageDescriptor_getTransportStreamId, d), 32737);
       EXPECT_EQ(Get(LDTLinkageDescriptor_getOriginalNetworkId, d), 32736);
       ASSERT_EQ(Get(LDTLinkageDescriptor_getNumberOfDescriptionIdLoop, d), 2u);
       EXPECT_EQ(Get(LDTLinkageDescriptor_getDescriptionId, d, 1), 3);
       // 15 fills the four bits of the type, and the entry's last value, 9, has a byte of its own,
       // so bits taken from the wrong place would show.
       EXPECT_EQ(Get(LDTLinkageDescriptor_getDescriptionType, d, 1), 15);
       // 12 bytes hold the 2-byte header, the three 2-byte ids and one 4-byte entry. The
       // descriptor's length byte still covers both entries, so the count has to respect the
       // length passed in.
       EXPECT_EQ(
           Get(LDTLinkageDescriptor_getNumberOfDescriptionIdLoop, Bytes(d.begin(), d.begin() + 12)),
           1u);
       EXPECT_TRUE(Fails(LDTLinkageDescriptor_getDescriptionId, d, 2));
     }},
    {"data component with BXML information",
     R"({"kind":"data_component","data_component_id":12,"additional_info":"hex:3380000200050000c0"})",
     [](const Bytes& d) {
       EXPECT_EQ(Get(DataComponentDescriptor_getDataComponentId, d), 12);
       std::string infoStr = Area(DataComponentDescriptor_getAdditionalDataComponentInfo, d);
       // The additional information is parsed on its own, starting at its first byte. 0x33 is 00 1
       // 1 0011 in binary, which gives format 0, entry point 1, auto start 1 and resolution 3. The
       // buffer is nine bytes long, which is why the last check of this case fails.
       Bytes info(infoStr.begin(), infoStr.end());
       EXPECT_EQ(Get(AdditionalAribBxmlInfo_getTransmissionFormat, info), 0);
       EXPECT_EQ(Get(AdditionalAribBxmlInfo_getEntoryPointFlag, info), 1);
       EXPECT_EQ(Get(AdditionalAribBxmlInfo_getAutoStartFlag, info), 1);
       EXPECT_EQ(Get(AdditionalAribBxmlInfo_getDocumentResolution, info), 3);
       EXPECT_EQ(Get(AdditionalAribBxmlInfo_getUseXml, info), 1);
       EXPECT_EQ(Get(AdditionalAribBxmlInfo_getDefaultVersionFlag, info), 0);
       EXPECT_EQ(Get(AdditionalAribBxmlInfo_getBmlMajorVersion, info), 2);
       EXPECT_EQ(Get(AdditionalAribBxmlInfo_getBmlMinorVersion, info), 5);
       // use_xml without default version: the carousel information begins at byte 10.
       EXPECT_TRUE(Fails(AdditionalAribBxmlInfo_getAdditionalAribCarouselInfo, info));
     }},
};

TEST(AribRoundTrip, TablesAndDescriptors) {
  std::vector<std::string> specs;
  for (const auto& c : kCases) specs.push_back(c.spec);
  // Generates all specs in one call, so made[i] belongs to kCases[i].
  auto made = GenMany(specs);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Adds the case name to each failure reported in this round, since the checks inside the
    // lambdas don't name their case.
    SCOPED_TRACE(kCases[i].name);
    // Stands before the check because the lambdas index into the bytes directly. This ASSERT is in
    // the test body, so an empty result ends the whole test and not just this case.
    ASSERT_FALSE(made[i].empty());
    kCases[i].check(made[i]);
  }
}

// A segment covers three hours and a table holds 32 of them. The 15:00 and 15:30 events therefore
// belong to segment 15 / 3 = 5, and segment 33 becomes segment 1 of the next table.
TEST(AribRoundTrip, EitScheduleSegments) {
  // Segments 0 and 5 of the first table, and segment 33 (second table, segment 1).
  auto made = GenMany({R"({"kind":"eit_schedule","service_id":1024,"transport_stream_id":1,
      "original_network_id":2,"version":7,"segments":{
        "0":[{"event_id":1,"start":[2024,3,9,0,0,0],"duration":[1,0,0]}],
        "5":[{"event_id":2,"start":[2024,3,9,15,0,0],"duration":[0,30,0]},
             {"event_id":3,"start":[2024,3,9,15,30,0],"duration":[0,30,0]}],
        "33":[]}})"});
  // The sections come concatenated; split them by section_length.
  std::vector<Bytes> sections;
  const Bytes& all = made[0];
  // Requires three more bytes before reading, because the length sits in the second and third byte
  // of a section.
  for (size_t pos = 0; pos + 3 <= all.size();) {
    // The length is the low 12 bits of those two bytes and counts what comes after them, hence + 3
    // for the whole section. That also keeps n at 3 or more, so the loop always moves on.
    size_t n = (((all[pos + 1] & 0x0F) << 8) | all[pos + 2]) + 3;
    sections.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(pos),
                          all.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  // Must be fatal: the code below indexes sections 0 to 2 without further checks.
  ASSERT_EQ(sections.size(), 3u);
  const uint8_t tables[] = {0x50, 0x50, 0x51};
  // A segment owns eight section numbers, so its first section is the segment within the table
  // times 8: 0, 5 * 8 = 40, and 1 * 8 = 8 in the second table.
  const uint8_t numbers[] = {0, 40, 8};
  // The last section number is per table: both sections of 0x50 say 40, while 0x51 counts for
  // itself and says 8.
  const uint8_t lasts[] = {40, 40, 8};
  // Segment 33 has no events but still gets a section, with an empty event loop.
  const unsigned events[] = {1, 2, 0};
  for (size_t i = 0; i < 3; ++i) {
    const Bytes& s = sections[i];
    EXPECT_EQ(Valid(EIT_checkValidity, s), 0);
    EXPECT_EQ(Get(EIT_getTableId, s), tables[i]);
    EXPECT_EQ(Get(EIT_getVersionNumber, s), 7);
    EXPECT_EQ(Get(EIT_getSectionNumber, s), numbers[i]);
    EXPECT_EQ(Get(EIT_getLastSectionNumber, s), lasts[i]);
    // Every segment here fits in one section, so its last section is the section itself.
    EXPECT_EQ(Get(EIT_getSegmentLastSectionNumber, s), numbers[i]);
    // Sections of table 0x50 must also name 0x51, the last table of the whole schedule.
    EXPECT_EQ(Get(EIT_getLastTableId, s), 0x51);
    EXPECT_EQ(Get(EIT_getNumberOfEventLoopEntities, s), events[i]);
  }
  // 2024-03-09 15:30:00 as MJD 60378 and BCD.
  EXPECT_EQ(Area(EIT_getStartTime, sections[1], 1), Hex({0xEB, 0xDA, 0x15, 0x30, 0x00}));
  // Event index 1 of segment 5 is event_id 3. Its 30 minutes are BCD, so the byte is 0x30 and not
  // 0x1E.
  EXPECT_EQ(Area(EIT_getDuration, sections[1], 1), Hex({0x00, 0x30, 0x00}));
}

TEST(AribRoundTrip, DownloadMessages) {
  auto made = GenMany({
      R"({"kind":"dii","transaction_id":2147483650,"download_id":287454020,"block_size":4066,
          "tc_download_scenario":60000,"compatibility":"hex:0000","private_data":"hex:abcd",
          "adaptation":"hex:0102",
          "modules":[{"module_id":0,"module_size":8000,"module_version":1,"module_info":"hex:010203"},
                     {"module_id":1,"module_size":10,"module_version":2,"module_info":""}]})",
      R"({"kind":"ddb","download_id":287454020,"module_id":1,"module_version":2,
          "block_number":3,"data":"block data"})",
  });
  const Bytes& dii = made[0];
  EXPECT_EQ(Valid(DII_checkValidity, dii), 0);
  // 2147483650 is 0x80000002. The top bit is set, so a reader that went through a signed int would
  // be caught by sign or overflow.
  EXPECT_EQ(Get(DII_getTransactionId, dii), 2147483650u);
  // The 12 fixed header bytes plus the 2 adaptation bytes. The readers below must start from this
  // length and not from a constant 12.
  EXPECT_EQ(Get(DII_getDsmccMessageHeaderLength, dii), 14u);
  // With adaptationLength 2 the downloadId sits at bytes 14-17.
  EXPECT_EQ(dii[14], 0x11);
  EXPECT_EQ(Get(DII_getDownloadId, dii), 287454020u);
  EXPECT_EQ(Get(DII_getBlockSize, dii), 4066);
  EXPECT_EQ(Get(DII_getTCDownloadScenario, dii), 60000u);
  // As in the download descriptor, the area starts with its two length bytes, here 0 and 2,
  // followed by the spec's two zero bytes.
  EXPECT_EQ(Area(DII_getCompatibilityDescriptor, dii), Hex({0, 2, 0, 0}));
  ASSERT_EQ(Get(DII_getNumberOfModules, dii), 2);
  // Module 1 lies behind the 3 info bytes of module 0, so the walk has to use each module's own
  // info length.
  EXPECT_EQ(Get(DII_getModuleId, dii, 1), 1);
  EXPECT_EQ(Get(DII_getModuleSize, dii, 0), 8000u);
  EXPECT_EQ(Get(DII_getModuleVersion, dii, 1), 2);
  EXPECT_EQ(Area(DII_getModuleInfo, dii, 0), Hex({1, 2, 3}));
  EXPECT_EQ(Area(DII_getModuleInfo, dii, 1), "");
  EXPECT_TRUE(Fails(DII_getModuleId, dii, 2));
  // Private data follows the module list, so finding it means walking both modules, the second one
  // with empty info.
  EXPECT_EQ(Area(DII_getPrivateData, dii), Hex({0xAB, 0xCD}));

  // The download id, module id 1 and version 2 repeat those of the second module in the DII above,
  // the values by which a receiver matches a block to its announcement.
  const Bytes& ddb = made[1];
  EXPECT_EQ(Valid(DDB_checkValidity, ddb), 0);
  EXPECT_EQ(Get(DDB_getDownloadId, ddb), 287454020u);
  EXPECT_EQ(Get(DDB_getModuleId, ddb), 1);
  EXPECT_EQ(Get(DDB_getModuleVersion, ddb), 2);
  EXPECT_EQ(Get(DDB_getBlockNumber, ddb), 3);
  // A block has no length field of its own; its size follows from the message length. Getting
  // exactly these ten characters shows that neither header bytes nor trailing bytes are included.
  EXPECT_EQ(Area(DDB_getBlockData, ddb), "block data");
}

}  // namespace
}  // namespace section_test
