// The service list builder as a table of builds: records added in order with their signal,
// key, three-digit number and name, and the list each build gives (services, branch numbers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceListBuilder.h"
#include "native/control/tessel/CoreArib/tests/component_test_util.h"

namespace {

using Builder = core_arib_test::Held<CCoreAribServiceListBuilder, ICoreAribServiceListBuilder>;

// One record to feed in, written in the tables as a brace list, so the field order here must match
// every row. Service and stream ids are kept as plain unsigned and narrowed in Make().
struct In {
  unsigned service, ts, signal, key, three_digit;
  const char* name;
  TesselServiceType type;
};

// What a build is judged by. The defaulted comparison covers all three fields and lets whole
// vectors be compared at once, order included. The signal also tells which of several records with
// one service id was kept.
struct Out {
  unsigned service, branch, signal;
  bool operator==(const Out&) const = default;
};

// Found by googletest when a comparison fails. The service id is printed in hex and the stream is
// set back to decimal before the rest: Sid(25, 8) on branch 0 with signal 50 prints as {6408 b0
// s50}.
std::ostream& operator<<(std::ostream& os, const Out& o) {
  return os << "{" << std::hex << o.service << std::dec << " b" << o.branch << " s" << o.signal
            << "}";
}

// Every record starts on branch 0, so any other branch in a result was given by the build. An
// empty name is passed as a valid pointer with length 0, not as null.
CTesselChannel Make(const In& in) {
  CTesselChannel c;
  c.setServiceID(static_cast<unsigned short>(in.service));
  c.setTransportStreamID(static_cast<unsigned short>(in.ts));
  c.setSignalIntensity(in.signal);
  c.setRemoteControlNumber(in.key);
  c.set3DigitalNumber(in.three_digit);
  c.setServiceType(in.type);
  c.setBranchNumber(0);
  c.setServiceName(reinterpret_cast<const unsigned char*>(in.name),
                   static_cast<unsigned>(std::strlen(in.name)));
  return c;
}

constexpr auto TV = TesselServiceType_DigitalTV;
constexpr auto ENG = TesselServiceType_Engineering;
// Area codes used twice: in the service ids through Sid() and as the codes given to setup().
// Sid(25, 1) is 25 * 1024 + 1 = 0x6401.
constexpr unsigned kViewer = 25, kWide = 1;
// A service id of an area (its top six bits).
constexpr unsigned Sid(unsigned area, unsigned low) { return (area << 10) | low; }

TEST(CoreAribServiceListBuilder, BuildsByBroadcastType) {
  struct Case {
    const char* name;
    TesselBroadcastType type;
    std::vector<In> in;
    std::vector<Out> want;
  };
  // The wanted lists keep the order in which each service id was first added. In the second case
  // three services share key 4 and number 41, and the branches go 0 to the viewer's area 25, 1 to
  // the wide area 1 and 2 to area 7; without the viewer's area the remaining two move up to 0 and
  // 1.
  const std::vector<Case> cases = {
      {"the stronger signal stays",
       TesselBroadcastType_TERRESTRIAL,
       {{Sid(kViewer, 1), 1, 40, 4, 41, "", TV},
        {Sid(kViewer, 1), 2, 55, 4, 41, "", TV},
        {Sid(kViewer, 1), 3, 55, 4, 41, "", TV}},
       {{Sid(kViewer, 1), 0, 55}}},
      {"viewer's area, wide area, another stream",
       TesselBroadcastType_TERRESTRIAL,
       {{Sid(kViewer, 8), 1, 50, 4, 41, "", TV},
        {Sid(kWide, 8), 2, 50, 4, 41, "", TV},
        {Sid(7, 8), 3, 50, 4, 41, "", TV}},
       {{Sid(kViewer, 8), 0, 50}, {Sid(kWide, 8), 1, 50}, {Sid(7, 8), 2, 50}}},
      {"no service of the viewer's area",
       TesselBroadcastType_TERRESTRIAL,
       {{Sid(kWide, 8), 2, 50, 4, 41, "", TV}, {Sid(7, 8), 3, 50, 4, 41, "", TV}},
       {{Sid(kWide, 8), 0, 50}, {Sid(7, 8), 1, 50}}},
      // Two 041 services of branch 1 on keys 4 and 6, none of branch 0: renumbered 1 and 2,
      // the stronger first; the engineering service takes the branch of its stream's bucket.
      {"rebranching of 041",
       TesselBroadcastType_TERRESTRIAL,
       {{Sid(kViewer, 9), 1, 50, 4, 51, "", TV},
        {Sid(kWide, 1), 2, 30, 4, 41, "", TV},
        {Sid(kViewer, 2), 1, 50, 6, 61, "", TV},
        {Sid(kWide, 2), 3, 60, 6, 41, "", TV},
        {Sid(kWide, 3), 2, 60, 4, 41, "", ENG}},
       {{Sid(kViewer, 9), 0, 50},
        {Sid(kWide, 1), 2, 30},
        {Sid(kViewer, 2), 0, 50},
        {Sid(kWide, 2), 1, 60},
        {Sid(kWide, 3), 2, 60}}},
      {"BS keeps the first",
       TesselBroadcastType_BS,
       {{0x101, 1, 10, 0, 101, "A", TV},
        {0x101, 2, 90, 0, 101, "B", TV},
        {0x102, 1, 0, 0, 102, "", TV}},
       {{0x101, 0, 10}, {0x102, 0, 0}}},
      {"mobile multimedia prefers a name",
       TesselBroadcastType_MOBILE_MULTIMEDIA,
       {{0x8001, 1, 10, 0, 1, "A", TV},
        {0x8001, 1, 20, 0, 1, "", TV},
        {0x8002, 1, 30, 0, 2, "", TV},
        {0x8002, 1, 40, 0, 2, "B", TV}},
       {{0x8001, 0, 10}, {0x8002, 0, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    // The type has to come before setup(), which answers kWrongState while no type is selected.
    ASSERT_EQ(b->setBroadcastType(c.type), 0u);
    // The wide area's code is the first of the two, the viewer's the second.
    ASSERT_EQ(b->setup(true, static_cast<eAreaCode>(kWide), static_cast<eAreaCode>(kViewer)), 0u);
    for (const In& in : c.in) {
      // The record dies at the end of each pass, before buildup() runs, so the result cannot
      // depend on the caller's object after add() returns.
      CTesselChannel record = Make(in);
      // Success is also the answer for a record that the finished list leaves out, such as the
      // second BS record with signal 90.
      EXPECT_EQ(b->add(&record), 0u);
    }
    IUList* list = nullptr;
    ASSERT_EQ(b->buildup(&list), 0u);
    ASSERT_NE(list, nullptr);
    std::vector<Out> got;
    for (const CTesselChannel* r : zeph::section::listElements<CTesselChannel>(list))
      got.push_back({r->getServiceID(), r->getBranchNumber(), r->getSignalIntensity()});
    EXPECT_EQ(got, c.want);
  }
}

TEST(CoreAribServiceListBuilder, Refusals) {
  Builder b;
  CTesselChannel record = Make({1, 1, 1, 1, 1, "", TV});
  EXPECT_EQ(b->add(&record), zeph::core::kWrongState) << "no delegate selected";
  // An unknown type selects nothing, which is why the setup() after it still answers kWrongState.
  EXPECT_EQ(b->setBroadcastType(static_cast<TesselBroadcastType>(4)), 0xC0030004u);
  EXPECT_EQ(b->setup(true, eAreaCode_None, eAreaCode_None), zeph::core::kWrongState);
  ASSERT_EQ(b->setBroadcastType(TesselBroadcastType_TERRESTRIAL), 0u);
  // A terrestrial build needs the wide area's code; BS below is set up without either code.
  EXPECT_EQ(b->setup(true, eAreaCode_None, static_cast<eAreaCode>(25)), 0xC0030004u);
  // With both codes present the false first argument alone is refused, under a different code.
  EXPECT_EQ(b->setup(false, static_cast<eAreaCode>(1), static_cast<eAreaCode>(25)), 0xC0030002u);
  ASSERT_EQ(b->setBroadcastType(TesselBroadcastType_BS), 0u);
  EXPECT_EQ(b->add(&record), 0xC0030004u) << "not set up";
  ASSERT_EQ(b->setup(true, eAreaCode_None, eAreaCode_None), 0u);
  EXPECT_EQ(b->add(&record), 0u);
  // A null output pointer is accepted, and the build still ends the set-up state: the next add()
  // gets the same answer as before setup().
  ASSERT_EQ(b->buildup(nullptr), 0u);
  EXPECT_EQ(b->add(&record), 0xC0030004u) << "after buildup";
}

}  // namespace
