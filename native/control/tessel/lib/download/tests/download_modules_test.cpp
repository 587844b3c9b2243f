// The download records and the module readers: fields of modules built here, walks that
// leave the module (the entry is not read at all), a truncation sweep, and SDTT triggers made
// by the generator.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/base/TesselResult.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "native/control/tessel/lib/download/CDownloadData.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace tessel = zeph::tessel;

// Builds module bytes with the high byte first. Each method returns the builder, so a record can
// be written as one chain in the order of its fields; counts and lengths are not added by
// themselves, the caller writes them.
struct Builder {
  Bytes b;
  // Keeps the low 8 bits only. u16 relies on this for its second byte: u16(0x1AB) appends 0x01,
  // then 0xAB.
  Builder& u8(unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Builder& u16(unsigned v) { return u8(v >> 8).u8(v); }
  // u24(0x123456) appends 0x12, then 0x3456 as two bytes.
  Builder& u24(unsigned v) { return u8(v >> 16).u16(v & 0xFFFF); }
  Builder& bytes(const Bytes& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // The terminating zero is not written, so a length byte has to be appended before the text.
  Builder& text(const char* s) {
    while (*s) u8(static_cast<unsigned char>(*s++));
    return *this;
  }
};

// The ASSERT macros need a void function, and a failure leaves only Fill: the calling test goes on
// with the module as it is.
template <class M>
void Fill(M& m, const Bytes& bytes) {
  ASSERT_EQ(m.initialize(static_cast<uint32_t>(bytes.size())), 0u);
  // data() of an empty vector may be null, so a module of no bytes is initialized but not copied
  // into.
  if (!bytes.empty()) {
    ASSERT_EQ(m.copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0), 0u);
  }
}

// A null pointer and an empty span both become an empty vector. Tests that must tell them apart
// check the pointer itself.
Bytes Span(const unsigned char* p, uint32_t n) { return p ? Bytes(p, p + n) : Bytes{}; }
// The bytes an accessor with a length out-parameter gives.
template <class F>
Bytes Got(F accessor) {
  uint32_t n = 0;
  // The accessor runs in a statement of its own, so that n is written before Span reads it.
  const unsigned char* p = accessor(&n);
  return Span(p, n);
}

TEST(DownloadedModule, CopyRefusesBytesThatDoNotFit) {
  CDownloadedModule m;
  const unsigned char src[4] = {1, 2, 3, 4};
  EXPECT_EQ(m.copy(src, 1, 0), tessel::kErrorNoMemory);  // nothing allocated yet
  // The two bytes the next copy leaves alone must read as zero at the end, so a fresh module is
  // expected to be cleared.
  ASSERT_EQ(m.initialize(6), 0u);
  // Offset 2 plus 4 bytes ends exactly at 6, the last position that fits; the next line starts one
  // later and must fail.
  EXPECT_EQ(m.copy(src, 4, 2), 0u);
  EXPECT_EQ(m.copy(src, 4, 3), tessel::kErrorNoMemory);
  // Offset plus length wraps to 0 in 32 bits, so a bounds check that simply adds the two would let
  // this copy through.
  EXPECT_EQ(m.copy(src, 1, 0xFFFFFFFFu), tessel::kErrorNoMemory);
  // Also shows that the refused copies wrote nothing.
  EXPECT_EQ(Span(m.getData(), m.getSize()), (Bytes{0, 0, 1, 2, 3, 4}));
}

// Layout: the service count, 6 bytes of ids per service, a 16-bit length, then type, logo id,
// version, data size and the data. The bits above the 9-bit logo id and the 12-bit version are set
// on purpose: 0x1AB is stored as 0xFFAB, and the reader has to mask it.
Bytes CdtLogoModule(int services, const Bytes& logo) {
  Builder b;
  b.u8(services);
  for (int i = 0; i < services; ++i) b.u16(0x7FE0 + i).u16(0x7FE1 + i).u16(0x400 + i);
  b.u16(9 + static_cast<unsigned>(logo.size()));
  b.u8(5)
      .u16(0xFE00 | 0x1AB)
      .u16(0xF000 | 0x123)
      .u16(static_cast<unsigned>(logo.size()))
      .bytes(logo);
  return b.b;
}

TEST(LogoDataModuleT, ServicesAndLogoFields) {
  const Bytes logo = {0xAA, 0xBB, 0xCC};
  CLogoDataModuleT m(3);
  Fill(m, CdtLogoModule(2, logo));
  EXPECT_EQ(m.getNumberOfServices(), 2);
  // Each id of service i is a base plus i, so index 1 shows that the reader steps 6 bytes per
  // service and does not return the first entry again.
  EXPECT_EQ(m.getOriginalNetworkId(1), 0x7FE1);
  EXPECT_EQ(m.getTransportStreamId(1), 0x7FE2);
  EXPECT_EQ(m.getServiceId(0), 0x400);
  // With N = 2 the count, 12 bytes of ids and the 2-byte length take 15 bytes. The 7 bytes of logo
  // fields follow, which puts the data at 22.
  EXPECT_EQ(m.getData()[15], 5) << "logo type at 6N + 3";
  EXPECT_EQ(m.getLogoType(), 5);
  EXPECT_EQ(m.getLogoId(), 0x1AB);
  EXPECT_EQ(m.getLogoVersion(), 0x123);
  uint32_t size = 0;
  const unsigned char* data = m.getLogoData(&size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data - m.getData(), 22) << "logo data at 6N + 10";
  EXPECT_EQ(Span(data, size), logo);
}

// A carousel logo module of the given entries {logo id, services, data size}.
Bytes CarouselLogoModule(const std::vector<std::array<unsigned, 3>>& entries) {
  // The header is 3 bytes: the type and a 16-bit entry count. An entry takes 5 + 6 * services +
  // data size bytes, so the start of each entry is known only after walking those before it.
  Builder b;
  b.u8(2).u16(static_cast<unsigned>(entries.size()));
  for (const auto& e : entries) {
    b.u16(0xFE00 | e[0]).u8(e[1]);
    for (unsigned j = 0; j < e[1]; ++j) b.u16(0x10 + j).u16(0x20 + j).u16(0x30 + j);
    b.u16(e[2]);
    // The data starts with the low byte of the logo id and counts up, so the bytes tell which
    // entry they came from: entry 0x103 begins with 0x03.
    for (unsigned i = 0; i < e[2]; ++i) b.u8(e[0] + i);
  }
  return b.b;
}

TEST(LogoDataModuleS, EntriesAndAWalkThatLeavesTheModule) {
  // The entries take 22, 51 and 6 bytes and therefore start at 3, 25 and 76. One of them has no
  // services, which leaves its size field right behind its count.
  Bytes bytes = CarouselLogoModule({{0x101, 2, 5}, {0x102, 1, 40}, {0x103, 0, 1}});
  CLogoDataModuleS m(11);
  Fill(m, bytes);
  EXPECT_EQ(m.getLogoType(), 2);
  EXPECT_EQ(m.getNumberOfLoop(), 3);
  EXPECT_EQ(m.getLoopHeadOffset(0), 3u);
  EXPECT_EQ(m.getLoopHeadOffset(1), 3u + 5 + 12 + 5);
  EXPECT_EQ(m.getLogoId(1), 0x102);
  EXPECT_EQ(m.getNumberOfServices(0), 2);
  EXPECT_EQ(m.getServiceId(0, 1), 0x31);
  EXPECT_EQ(m.getTransportStreamId(1, 0), 0x20);
  uint32_t size = 0;
  EXPECT_EQ(Got([&](uint32_t* o) { return m.getLogoData(2, o); }), Bytes{0x03});

  // The second entry passes the end: its successor is not found, and nothing after the
  // first entry is read (least of all the module's header as an entry).
  bytes.resize(3 + 22 + 10);
  // 35 bytes remain and the second entry starts at 25. Its id, count and one service end at 34, so
  // only the first byte of its data size is left and the start of the third entry cannot be worked
  // out.
  CLogoDataModuleS cut(11);
  Fill(cut, bytes);
  // The start of the second entry is still found, since it depends on the complete first entry
  // alone.
  EXPECT_EQ(cut.getLoopHeadOffset(1), 25u);
  // Offset 0 means that there is no such entry; a real one cannot start there because the header
  // does. The accessors below must turn it into 0 or null.
  EXPECT_EQ(cut.getLoopHeadOffset(2), 0u);
  EXPECT_EQ(cut.getLogoId(2), 0);
  EXPECT_EQ(cut.getNumberOfServices(2), 0);
  EXPECT_EQ(cut.getOriginalNetworkId(2, 0), 0);
  EXPECT_EQ(cut.getLogoData(2, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(cut.getLogoData(1, &size), nullptr) << "the second entry's data is cut";
}

TEST(CommonTableDataModule, EntriesWithEmptyAndFullNames) {
  Builder b;
  // The entries start at 1, 4 and 12. Each is a code followed by two names, each behind its length
  // byte; the last one stops after its first name, at the module's end.
  b.u8(3).u8(0x01).u8(0).u8(0).u8(0x02).u8(2).text("AB").u8(3).text("CDE").u8(0x03).u8(1).text("F");
  CCommonTableDataModule m(8);
  Fill(m, b.b);
  EXPECT_EQ(m.getNumberOfLoop(), 3);
  EXPECT_EQ(m.getLoopHeadOffset(1), 4u) << "an entry with empty names takes 3 bytes";
  EXPECT_EQ(m.getTableCode(1), 0x02);
  uint32_t n = 0;
  EXPECT_EQ(Got([&](uint32_t* o) { return m.getLevel1Name(1, o); }), (Bytes{'A', 'B'}));
  EXPECT_EQ(Got([&](uint32_t* o) { return m.getLevel2Name(1, o); }), (Bytes{'C', 'D', 'E'}));
  // An empty name that is present gives a valid pointer and length 0. Null is kept for a name that
  // cannot be read.
  EXPECT_NE(m.getLevel1Name(0, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // The third entry's level-2 length is missing.
  EXPECT_EQ(Got([&](uint32_t* o) { return m.getLevel1Name(2, o); }), Bytes{'F'});
  EXPECT_EQ(m.getLevel2Name(2, &n), nullptr);
  // The count is 3, so index 3 would follow the cut entry, whose end is unknown.
  EXPECT_EQ(m.getLoopHeadOffset(3), 0u);
  EXPECT_EQ(m.getTableCode(3), 0);
}

TEST(KeywordTableDataModule, NamesOfTwoEntries) {
  CKeywordTableDataModule m(10);
  // The count is followed by a length of 2 with its name at offset 2, then a length of 1 at offset
  // 4 with its name at 5.
  Fill(m, {2, 2, 0x41, 0x42, 1, 0x43});
  uint32_t n = 0;
  const unsigned char* name = m.getNameChar(0, &n);
  EXPECT_EQ(name - m.getData(), 2);
  EXPECT_EQ(n, 2u);
  name = m.getNameChar(1, &n);
  EXPECT_EQ(name - m.getData(), 5);
  EXPECT_EQ(n, 1u);
  // Index 2 equals the count and would start at offset 6, the end of the module; index 3 lies
  // beyond even that.
  EXPECT_EQ(m.getNameChar(2, &n), nullptr);
  EXPECT_EQ(m.getNameChar(3, &n), nullptr);
}

// Takes 13 bytes in the module: transmitter and zip as 3 bytes each, the other seven fields as one
// byte each.
struct Detail {
  unsigned transmitter, zip, date, time, simul, old_ch, old_power, new_ch, new_power;
};
// Takes 5 bytes plus its details: a 16-bit start, an 8-bit duration and a 16-bit detail count.
struct Schedule {
  unsigned start, duration;
  std::vector<Detail> details;
};
// The expected values of one network entry. FrequencyModule writes them and the field test
// compares against them, so a change to the order or width of a field belongs in both places.
struct Network {
  unsigned network_id, ts_id, version, broadcaster;
  Bytes affiliations;
  std::vector<Schedule> schedules;
  unsigned unchanged;  // entries (transmitter i, zip 1000 + i, channel 13 + i % 40, power i % 7)
  const char* text;
};

Bytes FrequencyModule(const std::vector<Network>& networks) {
  Builder b;
  // A 6-byte header. The network count shares its 16 bits with four set upper bits: two networks
  // are stored as 0xF002 and must be read as 2.
  b.u8(23).u16(0).u8(7).u16(0xF000 | static_cast<unsigned>(networks.size()));
  for (const Network& n : networks) {
    b.u16(n.network_id).u16(n.ts_id).u8(n.version).u16(n.broadcaster);
    // The affiliation count has only the low four bits of its byte, so a test network can carry at
    // most 15: three are stored as 0xF3.
    b.u8(0xF0 | static_cast<unsigned>(n.affiliations.size())).bytes(n.affiliations);
    b.u8(static_cast<unsigned>(n.schedules.size()));
    for (const Schedule& s : n.schedules) {
      b.u16(s.start).u8(s.duration).u16(static_cast<unsigned>(s.details.size()));
      for (const Detail& d : s.details)
        b.u24(d.transmitter)
            .u24(d.zip)
            .u8(d.date)
            .u8(d.time)
            .u8(d.simul)
            .u8(d.old_ch)
            .u8(d.old_power)
            .u8(d.new_ch)
            .u8(d.new_power);
    }
    b.u16(n.unchanged);
    // Each unchanged transmitter takes 8 bytes, and its values follow from i, so the test can
    // compute what to expect without a table.
    for (unsigned i = 0; i < n.unchanged; ++i) b.u24(i).u24(1000 + i).u8(13 + i % 40).u8(i % 7);
    // The length is a single byte, so the text must not be longer than 255 characters.
    b.u8(static_cast<unsigned>(std::strlen(n.text))).text(n.text);
  }
  return b.b;
}

// The first network has 300 unchanged transmitters, more than an 8-bit count holds, and a schedule
// without details. The second has no affiliations, an empty text and two details in one schedule,
// so empty parts and steps between details are both covered.
const std::vector<Network> kNetworks = {
    {0x7FE0,
     0x7FE1,
     3,
     0x1234,
     {1, 2, 3},
     {{0xE001, 4, {{0x123456, 0x654321, 1, 2, 3, 4, 5, 6, 7}}}, {0xE002, 9, {}}},
     300,
     "first"},
    {0x7FE8,
     0x7FE9,
     4,
     0x0101,
     {},
     {{0xE003, 1, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}}}},
     1,
     ""},
};

TEST(TerrestrialFrequencyInformationModule, EveryFieldOfTwoNetworks) {
  CTerrestrialFrequencyInformationModule m(6);
  Fill(m, FrequencyModule(kNetworks));
  EXPECT_EQ(m.getAreaCode(), 23);
  EXPECT_EQ(m.getModuleDataVersion(), 7);
  EXPECT_EQ(m.getNumOfNetworkLoop(), 2);
  // The second entry lies behind all 300 unchanged transmitters of the first.
  const uint32_t second = 6 + 8 + 3 + 1 + (5 + 13) + 5 + 2 + 8 * 300 + 1 + 5;
  // The sum is 2449. Its 8 is the fixed start of a network with the affiliation count, (5 + 13)
  // and 5 are the two schedules, and the closing 1 + 5 is the length byte and the text "first".
  EXPECT_EQ(m.getNetworkLoopHeadOffset(1), second);
  for (unsigned n = 0; n < kNetworks.size(); ++n) {
    SCOPED_TRACE(n);
    const Network& e = kNetworks[n];
    EXPECT_EQ(m.getNetworkId(n), e.network_id);
    EXPECT_EQ(m.getTransportStreamId(n), e.ts_id);
    EXPECT_EQ(m.getVersionNumber(n), e.version);
    EXPECT_EQ(m.getTerrestrialBroadcasterId(n), e.broadcaster);
    // The counts are asserted, not just expected, so that a wrong one ends the test before the
    // loop below relies on it.
    ASSERT_EQ(m.getNumberOfAffiliationId(n), e.affiliations.size());
    for (unsigned a = 0; a < e.affiliations.size(); ++a)
      EXPECT_EQ(m.getAffiliationId(n, a), e.affiliations[a]);
    ASSERT_EQ(m.getNumOfSchedule(n), e.schedules.size());
    for (unsigned k = 0; k < e.schedules.size(); ++k) {
      const Schedule& s = e.schedules[k];
      EXPECT_EQ(m.getStartDate(n, k), s.start);
      EXPECT_EQ(m.getDuration(n, k), s.duration);
      ASSERT_EQ(m.getNumOfDetailInformation(n, k), s.details.size());
      for (unsigned d = 0; d < s.details.size(); ++d) {
        const Detail& x = s.details[d];
        const unsigned got[] = {m.getTransmitterId(n, k, d),        m.getZipCode(n, k, d),
                                m.getChangeDate(n, k, d),           m.getChangeTime(n, k, d),
                                m.getSimulDuration(n, k, d),        m.getOldPhysicalCh(n, k, d),
                                m.getOldTransmissionPower(n, k, d), m.getNewPhysicalCh(n, k, d),
                                m.getNewTransmissionPower(n, k, d)};
        const unsigned want[] = {x.transmitter, x.zip,       x.date,   x.time,     x.simul,
                                 x.old_ch,      x.old_power, x.new_ch, x.new_power};
        // Bytes narrows every value to 8 bits, which is enough for the seven one-byte fields. The
        // two 24-bit fields are therefore compared again in full below.
        EXPECT_EQ(Bytes(std::begin(got), std::end(got)), Bytes(std::begin(want), std::end(want)));
        EXPECT_EQ(got[0], x.transmitter);
        EXPECT_EQ(got[1], x.zip);
      }
    }
    ASSERT_EQ(m.getNumOfUnchangeTransmitter(n), e.unchanged);
    // Needs at least one unchanged transmitter, which both networks have. For the first, last is
    // 299, so the zip is 1299, the channel 13 + 19 = 32 and the power 5.
    const unsigned last = e.unchanged - 1;
    EXPECT_EQ(m.getTransmitterId(n, last), last);
    EXPECT_EQ(m.getZipCode(n, last), 1000 + last);
    EXPECT_EQ(m.getPhysicalCh(n, last), 13 + last % 40);
    EXPECT_EQ(m.getTransmissionPower(n, last), last % 7);
    // Starts at a value no text here has, so an accessor that leaves the length alone fails, above
    // all for the empty text.
    uint32_t length = 99;
    const unsigned char* text = m.getTextChar(n, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), e.text);
  }
  // Index 2 equals the count: both entries were walked in full, so the result is the offset behind
  // them and not 0.
  EXPECT_EQ(m.getNetworkLoopHeadOffset(2), m.getSize()) << "the walk ends at the module's end";
  EXPECT_EQ(m.getNetworkId(3), 0);
}

// Every module cut at every length: no read leaves the module (the sanitizers watch), and
// whatever an accessor gives comes from inside it.
TEST(DownloadModules, TruncationSweepReadsOnlyInside) {
  // Pairs the complete bytes of a module with a function that fills a fresh reader and calls its
  // accessors, so one loop can cut all four kinds.
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(const Bytes&)> read;
  };
  auto readT = [](const Bytes& b) {
    CLogoDataModuleT m;
    Fill(m, b);
    uint32_t size = 0;
    const unsigned char* d = m.getLogoData(&size);
    // Null is a correct answer for a cut module. Only a pointer that is given has to end within
    // the module.
    if (d) {
      EXPECT_LE(d + size, m.getData() + m.getSize());
    }
    // The results are dropped: the reads themselves are the check. Indices 2 and 3 lie past the
    // two services of the module.
    for (unsigned i = 0; i < 4; ++i) m.getServiceId(i);
    m.getLogoType();
    m.getLogoVersion();
  };
  auto readS = [](const Bytes& b) {
    CLogoDataModuleS m;
    Fill(m, b);
    for (unsigned k = 0; k < 4; ++k) {
      // Zero for a missing entry and the module's size for the end of the walk both pass; anything
      // larger would point outside.
      EXPECT_LE(m.getLoopHeadOffset(k), m.getSize());
      uint32_t size = 0;
      const unsigned char* d = m.getLogoData(k, &size);
      if (d) {
        EXPECT_LE(d + size, m.getData() + m.getSize());
      }
      m.getServiceId(k, 1);
    }
  };
  auto readCommon = [](const Bytes& b) {
    CCommonTableDataModule m;
    Fill(m, b);
    for (unsigned k = 0; k < 4; ++k) {
      uint32_t n = 0;
      const unsigned char* p = m.getLevel2Name(k, &n);
      if (p) {
        EXPECT_LE(p + n, m.getData() + m.getSize());
      }
      p = m.getLevel1Name(k, &n);
      if (p) {
        EXPECT_LE(p + n, m.getData() + m.getSize());
      }
    }
  };
  auto readFrequency = [](const Bytes& b) {
    CTerrestrialFrequencyInformationModule m;
    Fill(m, b);
    for (unsigned n = 0; n < 3; ++n) {
      for (unsigned k = 0; k < 3; ++k) {
        // A detail with index 1 exists only in the first schedule of the second network, so the
        // other calls ask for one that is not there.
        m.getNewTransmissionPower(n, k, 1);
        m.getStartDate(n, k);
      }
      // The last transmitter of the first network, the farthest step in its list. The second
      // network has just one, so the same index is past its count.
      m.getTransmitterId(n, 299);
      uint32_t length = 0;
      const unsigned char* t = m.getTextChar(n, &length);
      if (t) {
        EXPECT_LE(t + length, m.getData() + m.getSize());
      }
    }
  };
  const Case cases[] = {
      {"cdt logo", CdtLogoModule(2, Bytes(40, 7)), readT},
      {"carousel logo", CarouselLogoModule({{1, 2, 5}, {2, 1, 3}}), readS},
      {"common table", Builder().u8(2).u8(1).u8(2).text("AB").u8(1).text("C").u8(2).u8(0).u8(0).b,
       readCommon},
      {"frequency", FrequencyModule(kNetworks), readFrequency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ends are included: the empty module and the whole one. The full frequency module has
    // 2500 bytes, so that case alone makes 2501 readers.
    for (size_t n = 0; n <= c.bytes.size(); ++n)
      c.read(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

// SDTT triggers written by the generator, read through the trigger record.
TEST(DownloadTriggerInfo, FirstContentOfAGeneratedSdtt) {
  // The section has two contents. The first holds two download descriptors with a raw one between
  // them, the second has none, so the checks below can tell skipping a descriptor from running on
  // into the next content.
  const auto sections = section_test::GenMany(
      {R"({"kind":"sdtt","table_id_ext":65529,"transport_stream_id":32736,)"
       R"("original_network_id":32736,"service_id":1024,"contents":[)"
       R"({"group":1,"target_version":291,"new_version":292,"download_level":1,)"
       R"("version_indicator":2,"descriptors":[)"
       R"({"kind":"download_content","reboot":0,"add_on":0,"component_size":100,)"
       R"("download_id":7,"time_out_value_dii":1000,"leak_rate":10,"component_tag":64,)"
       R"("modules":[{"module_id":87,"module_size":300}]},)"
       R"({"kind":"raw_descriptor","tag":13,"body":"hex:0102"},)"
       R"({"kind":"download_content","reboot":0,"add_on":0,"component_size":5,)"
       R"("download_id":8,"time_out_value_dii":1,"leak_rate":1,"component_tag":65}]},)"
       R"({"group":2,"target_version":1,"new_version":2}]})"});
  // A generator that gave nothing ends the test here, before the section's bytes are used.
  ASSERT_FALSE(sections[0].empty());
  CDownloadTriggerInfo t(tessel::kDownloadTypeTrigger);
  ASSERT_EQ(t.assign(sections[0].data(), static_cast<uint32_t>(sections[0].size())), 0u);
  EXPECT_EQ(t.getServiceId(), 1024);
  // 291 belongs to the first content; the second would give 1.
  EXPECT_EQ(t.getTargetVersion(), 291);
  EXPECT_EQ(t.getNewVersion(), 292);
  EXPECT_EQ(t.getDownloadLevel(), 1);
  EXPECT_EQ(t.getVersionIndicator(), 2);
  CDownloadContentDescriptor d;
  ASSERT_EQ(t.getDownloadContentDescriptor(0, &d), 0u);
  EXPECT_EQ(d.getComponentTag(), 64);
  EXPECT_EQ(d.getModuleId(0), 87);
  EXPECT_EQ(d.getModuleSize(0), 300u);
  CDownloadContentDescriptor second;
  // The index counts download content descriptors only, so 1 is the third descriptor in the list.
  ASSERT_EQ(t.getDownloadContentDescriptor(1, &second), 0u) << "the other descriptor is skipped";
  EXPECT_EQ(second.getComponentTag(), 65);
  // The first content has no third one, and the search does not move on to the second content.
  EXPECT_EQ(t.getDownloadContentDescriptor(2, &second), tessel::kErrorDescriptorAbsent);
  EXPECT_EQ(t.getDownloadContentDescriptor(0, nullptr), tessel::kErrorDescriptorNull);

  // A record that was never assigned gives zero for its fields, and the same error for a
  // descriptor as a null output pointer does.
  CDownloadTriggerInfo empty;
  EXPECT_EQ(empty.getNewVersion(), 0);
  EXPECT_EQ(empty.getDownloadContentDescriptor(0, &d), tessel::kErrorDescriptorNull);
}

}  // namespace
