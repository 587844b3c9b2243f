// The channel record: copies of ids and names by count and length, comparison without the
// signal level, the terrestrial service type from service and network ids, and clear.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/base/CUList.h"

// Writes the counts and lengths directly, as a damaged stored record carries them.
struct CTesselChannelTestAccess {
  // The fields are written past the setters, which cut such values to 12 ids and 20 name bytes.
  // Only this way can a record claim, for example, 200 ids while its array holds 12.
  static void setCounts(CTesselChannel& c, unsigned char affiliations, unsigned char tsName,
                        unsigned char serviceName) {
    c.affiliation_id_num_ = affiliations;
    c.ts_name_length_ = tsName;
    c.service_name_length_ = serviceName;
  }
};

namespace {

// The caller must pass at least n readable bytes. They are compared as whole vectors, so bytes
// behind a record's count or length can be checked too.
std::vector<unsigned char> Bytes(const unsigned char* p, size_t n) { return {p, p + n}; }

// The record's own comparison (a == b between two records is ambiguous in C++20's rewritten
// candidates).
bool Same(const CTesselChannel& a, const CTesselChannel& b) { return a.operator==(b); }

// Each field set here gets a value that differs from its cleared one, such as branch number 0
// against 0xFFFFFFFF. A field that clear(), a copy or the comparison left out would therefore show
// in the tests that start from this record.
CTesselChannel Filled() {
  CTesselChannel c;
  c.setSignalIntensity(55);
  c.setNetworkID(0x7FE0);
  c.setTransportStreamID(0x7FE0);
  c.setServiceID(0x0400);
  c.setServiceType(TesselServiceType_DigitalTV);
  c.setBroadcasterID(3);
  c.setTerrestrialBroadcasterID(0x10);
  const unsigned char ids[] = {1, 2, 3};
  c.setAffiliationId(ids, 3);
  c.setSiPrimeTsID(0x7FE1);
  c.set3DigitalNumber(11);
  c.setBranchNumber(0);
  c.setRemoteControlNumber(1);
  c.setPhysicalFrequency(557142857);
  // Names are counted bytes, so the lengths 5 and 11 leave out the terminating zero of the
  // literals.
  c.setTSName(reinterpret_cast<const unsigned char*>("TOKYO"), 5);
  c.setServiceName(reinterpret_cast<const unsigned char*>("SERVICE-ONE"), 11);
  return c;
}

TEST(TesselChannel, ClearAndNewRecordHoldTheClearedValues) {
  CTesselChannel c = Filled();
  c.clear();
  const CTesselChannel fresh;
  // A cleared record and a newly constructed one go through the same checks, so the two starting
  // states cannot drift apart. The cast gives both list elements one pointer type, which the
  // braced list needs.
  for (const CTesselChannel* r : {static_cast<const CTesselChannel*>(&c), &fresh}) {
    EXPECT_EQ(r->getSignalIntensity(), 0xFFFFFFFFu);
    EXPECT_EQ(r->getNetworkID(), 0xFFFF);
    EXPECT_EQ(r->getTransportStreamID(), 0xFFFF);
    // The service id clears to 0, while the network and transport stream ids around it clear to
    // all ones.
    EXPECT_EQ(r->getServiceID(), 0);
    EXPECT_EQ(r->getServiceType(), TesselServiceType_Unknown);
    EXPECT_EQ(r->getBroadcasterID(), 0xFF);
    EXPECT_EQ(r->getTerrestrialBroadcasterID(), 0xFFFF);
    EXPECT_EQ(r->getAffiliationIdNum(), 0);
    // All 12 slots are read although the count is 0: unused ids hold 0xFF, whereas the cleared
    // names below hold zeros.
    EXPECT_EQ(Bytes(r->getAffiliationId(), 12), std::vector<unsigned char>(12, 0xFF));
    EXPECT_EQ(r->getSiPrimeTsID(), 0xFFFF);
    EXPECT_EQ(r->get3DigitalNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(r->getBranchNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(r->getRemoteControlNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(r->getPhysicalFrequency(), 0xFFFFFFFFu);
    EXPECT_EQ(r->getTsNameLength(), 0);
    EXPECT_EQ(Bytes(r->getTSName(), 20), std::vector<unsigned char>(20, 0));
    EXPECT_EQ(r->getServiceNameLength(), 0);
    EXPECT_EQ(Bytes(r->getServiceName(), 20), std::vector<unsigned char>(20, 0));
  }
}

TEST(TesselChannel, CopiesTakeIdsAndNamesByCountAndLengthAndFillEmptyOnesWith0xFF) {
  const CTesselChannel src = Filled();
  // The destination's other bytes show what was copied and what was left.
  CTesselChannel dst;
  const unsigned char x[20] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                               0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  // Full-length values put 0xAA in all 20 or 12 places first. A byte that is still 0xAA after the
  // assignment was not written by it.
  dst.setTSName(x, 20);
  dst.setServiceName(x, 20);
  dst.setAffiliationId(x, 12);
  dst = src;
  EXPECT_EQ(dst.getTsNameLength(), 5);
  // The expected name is the five copied bytes followed by fifteen untouched 0xAA bytes. A copy of
  // the whole array would fail here.
  std::vector<unsigned char> ts(20, 0xAA);
  std::memcpy(ts.data(), "TOKYO", 5);
  EXPECT_EQ(Bytes(dst.getTSName(), 20), ts);
  std::vector<unsigned char> ids(12, 0xAA);
  ids[0] = 1, ids[1] = 2, ids[2] = 3;
  EXPECT_EQ(Bytes(dst.getAffiliationId(), 12), ids);
  // The signal level needs its own check because the comparison ignores it; Same() would still
  // hold if the assignment dropped it.
  EXPECT_EQ(dst.getSignalIntensity(), 55u);
  EXPECT_TRUE(Same(dst, src));

  // Length 0: the destination's bytes become 0xFF, in a copy and in an assignment alike.
  CTesselChannel empty = src;
  // A null pointer is accepted together with length 0.
  empty.setTSName(nullptr, 0);
  empty.setAffiliationId(nullptr, 0);
  // The target starts with a real name and real ids, so the 0xFF bytes found later must come from
  // the assignment itself.
  CTesselChannel assigned = Filled();
  assigned = empty;
  const CTesselChannel constructed(empty);
  for (const CTesselChannel* got : {static_cast<const CTesselChannel*>(&assigned), &constructed}) {
    EXPECT_EQ(Bytes(got->getTSName(), 20), std::vector<unsigned char>(20, 0xFF));
    EXPECT_EQ(Bytes(got->getAffiliationId(), 12), std::vector<unsigned char>(12, 0xFF));
    // The service name kept its length of 11 and is copied as usual, which shows that the 0xFF
    // fill is decided for each array separately.
    EXPECT_EQ(std::memcmp(got->getServiceName(), "SERVICE-ONE", 11), 0);
  }
}

TEST(TesselChannel, CountsAndLengthsBeyondTheArraysAreCutToThem) {
  unsigned char many[40];
  // The values 1 to 40 are distinct and not zero, so a shifted, repeated or missing byte shows up
  // in the comparisons.
  for (int i = 0; i < 40; ++i) many[i] = static_cast<unsigned char>(i + 1);
  CTesselChannel c;
  c.setAffiliationId(many, 30);
  c.setTSName(many, 255);
  // 21 is one more than the array holds and tests the exact limit, while 30 and 255 lie well past
  // theirs.
  c.setServiceName(many, 21);
  EXPECT_EQ(c.getAffiliationIdNum(), 12);
  EXPECT_EQ(c.getTsNameLength(), 20);
  EXPECT_EQ(c.getServiceNameLength(), 20);

  // A damaged record whose counts pass its arrays: a copy takes no more than the arrays hold
  // (under ASan nothing beyond them is read or written either).
  CTesselChannel damaged = c;
  // Only the counts are damaged; the arrays still hold the right bytes. Copies with their counts
  // cut back to 12, 20 and 20 must therefore equal the intact record c.
  CTesselChannelTestAccess::setCounts(damaged, 200, 255, 21);
  const CTesselChannel constructed(damaged);
  CTesselChannel assigned;
  assigned = damaged;
  for (const CTesselChannel* copy : {&constructed, static_cast<const CTesselChannel*>(&assigned)}) {
    EXPECT_EQ(copy->getAffiliationIdNum(), 12);
    EXPECT_EQ(copy->getTsNameLength(), 20);
    EXPECT_EQ(copy->getServiceNameLength(), 20);
    EXPECT_EQ(Bytes(copy->getAffiliationId(), 12), Bytes(many, 12));
    EXPECT_EQ(Bytes(copy->getTSName(), 20), Bytes(many, 20));
    EXPECT_EQ(Bytes(copy->getServiceName(), 20), Bytes(many, 20));
    EXPECT_TRUE(Same(*copy, c));
  }
}

TEST(TesselChannel, EqualityIgnoresSignalLevelAndBytesBeyondTheLengthsButNothingElse) {
  const CTesselChannel a = Filled();
  CTesselChannel b = Filled();
  b.setSignalIntensity(1);
  EXPECT_TRUE(Same(a, b));
  // Ordering has to agree with equality: records that differ only in signal level are neither less
  // nor greater.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
  // Each field on its own makes the records differ.
  using Change = void (*)(CTesselChannel&);
  // Lambdas without captures convert to plain function pointers, so they fit in one array. Two of
  // them hand a record's own getter result back to its setter with a smaller count, so that only
  // the count changes and not the bytes.
  const Change changes[] = {
      [](CTesselChannel& c) { c.setNetworkID(1); },
      [](CTesselChannel& c) { c.setTransportStreamID(1); },
      [](CTesselChannel& c) { c.setServiceID(1); },
      [](CTesselChannel& c) { c.setServiceType(TesselServiceType_Data); },
      [](CTesselChannel& c) { c.setBroadcasterID(9); },
      [](CTesselChannel& c) { c.setTerrestrialBroadcasterID(9); },
      [](CTesselChannel& c) {
        const unsigned char ids[] = {1, 2, 4};
        c.setAffiliationId(ids, 3);
      },
      [](CTesselChannel& c) { c.setAffiliationId(c.getAffiliationId(), 2); },
      [](CTesselChannel& c) { c.setSiPrimeTsID(9); },
      [](CTesselChannel& c) { c.set3DigitalNumber(9); },
      [](CTesselChannel& c) { c.setBranchNumber(9); },
      [](CTesselChannel& c) { c.setRemoteControlNumber(9); },
      [](CTesselChannel& c) { c.setPhysicalFrequency(9); },
      [](CTesselChannel& c) { c.setTSName(reinterpret_cast<const unsigned char*>("TOKYA"), 5); },
      [](CTesselChannel& c) { c.setServiceName(c.getServiceName(), 10); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // Every change starts from a new record, so a difference cannot be left over from the change
    // before it.
    CTesselChannel c = Filled();
    changes[i](c);
    EXPECT_FALSE(Same(a, c)) << "change " << i;
  }
  // Bytes past the TS name length do not count.
  CTesselChannel longer = Filled();
  longer.setTSName(reinterpret_cast<const unsigned char*>("TOKYOXYZ"), 8);
  longer.setTSName(reinterpret_cast<const unsigned char*>("TOKYO"), 5);
  EXPECT_TRUE(Same(a, longer));
  // Another kind of content is never equal.
  CUList list;
  // The cast to the shared interface picks the comparison that takes any content, where the kind
  // has to be told apart before fields are compared.
  EXPECT_FALSE(a.operator==(static_cast<const IUContainerContent&>(list)));
}

TEST(TesselChannel, TerrestrialServiceTypeFromServiceAndNetworkIds) {
  // The two-bit field maps 3 to type 2, 0 to type 1, and both 1 and 2 to type 3; type 0 means no
  // result. For example 0x0590 >> 7 is 0x0B, whose low two bits are 3, giving type 2.
  struct Case {
    unsigned short network;
    unsigned short service;
    TesselStandard standard;
    unsigned int type;
  };
  // Service ids 0x0590, 0x0400, 0x0480, 0x0500 carry 3, 0, 1, 2 in bits 7-8; standard 1
  // reads bits 3-4 whatever the network; networks other than 0x7xxx are not terrestrial.
  const Case cases[] = {
      {0x7FE0, 0x0590, 0, 2}, {0x7FE0, 0x0400, 0, 1}, {0x7FE0, 0x0480, 0, 3},
      {0x7FE0, 0x0500, 0, 3}, {0x0004, 0x0590, 0, 0}, {0x6FFF, 0x0590, 0, 0},
      {0x0004, 0x0018, 1, 2}, {0x0004, 0x0008, 1, 3}, {0x0004, 0x0000, 1, 1},
      {0x7FE0, 0x0590, 2, 0},
  };
  for (const Case& k : cases) {
    CTesselChannel c;
    // Only these two ids are set and the rest stays cleared, so the result can depend on nothing
    // but them and the standard.
    c.setNetworkID(k.network);
    c.setServiceID(k.service);
    EXPECT_EQ(c.getTerrestrialServiceType(k.standard), k.type)
        << std::hex << k.network << " " << k.service << " standard " << k.standard;
    // The one-segment answer must be true for type 2 alone, which ties both methods to the same
    // rule.
    EXPECT_EQ(c.isOneSegmentBroadcast(k.standard), k.type == 2);
  }
}

TEST(TesselChannel, RecordsLiveInListsAndAreFoundByValue) {
  CUList list;
  ASSERT_EQ(list.initialize(true), 0u);
  ASSERT_EQ(list.addObjectAtLast(new CTesselChannel(Filled())), 0u);
  // The probe is a separate object from the stored one, so a match shows that the list compares by
  // value and not by address.
  CTesselChannel probe = Filled();
  probe.setSignalIntensity(0);
  EXPECT_TRUE(list.findObject(&probe));
  // One changed bit in the service id, 0x0400 to 0x0401, is enough for the search to miss.
  probe.setServiceID(0x0401);
  EXPECT_FALSE(list.findObject(&probe));
}

}  // namespace
