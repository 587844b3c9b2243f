// The NBIT managers: tables of several sections assembled in order, every entry of every
// section readable through CNbit, and another network's table started over.
#include <gtest/gtest.h>

#include "native/control/tessel/CoreArib/SectionServer/CNbitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "section_test_util.h"

namespace section_server_test {
namespace {

using Obs = RecordingObserver;

// Section `number` of three carries entries 10*number+1 and 10*number+2 with keys.
std::string Nbit(int network, int version, int number, int table_id = 0xC5) {
  std::string entries;
  for (int e = 1; e <= 2; ++e) {
    const int id = 10 * number + e;
    // Keys are derived from the entry id, so a key read from the wrong entry shows up at once:
    // section 1 has entries 11 and 12, and entry 12 has keys 1200 and 1201.
    entries += std::string(e > 1 ? "," : "") + R"({"information_id":)" + std::to_string(id) +
               R"(,"information_type":2,"description_body_location":1,"user_defined":255,)"
               R"("key_ids":[)" +
               std::to_string(id * 100) + "," + std::to_string(id * 100 + 1) +
               R"(],"descriptors":[{"kind":"board_information","title":"T","text":"B"}]})";
  }
  // The last section number is fixed at 2, so a table is complete only with sections 0, 1 and 2.
  return R"({"kind":"nbit","original_network_id":)" + std::to_string(network) + R"(,"table_id":)" +
         std::to_string(table_id) + R"(,"version":)" + std::to_string(version) +
         R"(,"section_number":)" + std::to_string(number) +
         R"(,"last_section_number":2,"informations":[)" + entries + "]}";
}

const std::vector<Bytes>& GeneratedNbits() {
  static const std::vector<Bytes> all = section_test::GenMany({
      Nbit(0x7FE0, 3, 0), Nbit(0x7FE0, 3, 1), Nbit(0x7FE0, 3, 2),  // 0-2
      Nbit(0x7FE8, 3, 0),                                          // 3: another network
      Nbit(0x7FE0, 3, 0, 0xC6),                                    // 4: a reference table
  });
  return all;
}

TEST(NbitManager, SectionsAssembleInOrderAndEveryEntryIsRead) {
  Obs o, reference, late;
  Engine engine;
  // The key 5 matches no network in the data, yet this observer gets the events of network 0x7FE0
  // and is later unsubscribed with key 0. For this type the key does not select a table.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_NBIT_MESSAGE, &o, 5), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_NBIT_REFERENCE, &reference, 0), 0u);
  EXPECT_EQ(engine.fake.liveFilters().size(), 2u);  // a filter of its own each
  const auto& g = GeneratedNbits();
  engine.fake.injectSection(0x25, g[1]);  // before section 0: not taken
  engine.fake.injectSection(0x25, g[0]);
  engine.fake.injectSection(0x25, g[1]);
  engine.fake.injectSection(0x25, g[4]);
  engine.fake.injectSection(0x25, g[2]);
  engine.fake.injectSection(0x25, g[2]);  // complete already: nothing
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  auto events = o.events();
  // Sections 0, 1 and 2 give a partial each, and the last one is followed by an update. The early
  // section 1 and the repeated section 2 add nothing. This differs from the LDT manager, where the
  // completing section raises only the update.
  ASSERT_EQ(events.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i].kind, Obs::kPartial) << i;
  EXPECT_EQ(events[3].kind, Obs::kUpdate);
  EXPECT_EQ(events[3].ext, 0x7FE0);
  // The reference table shares the PID and has the same network and version, but its table_id
  // keeps it apart. Only its section 0 was sent, so it stays at one partial.
  EXPECT_EQ(reference.count(Obs::kPartial), 1u);

  ISectionManager* m = engine.manager(TesselSectionType_NBIT_MESSAGE);
  const CNbit* nbit = nullptr;
  // The result is 4 although a usable table is handed out, so a nonzero value from this call must
  // not be taken as failure.
  ASSERT_EQ(m->getSection(&nbit), 4u);
  EXPECT_EQ(nbit->getOriginalNetworkID(), 0x7FE0);
  // One CNbit covers the whole table: the entry index runs on across the three sections of two
  // entries each.
  ASSERT_EQ(nbit->getNumberOfLoopEntities(), 6u);
  for (unsigned n = 0; n < 6; ++n) {
    LoopHandle h = kFreshLoopHandle;
    ASSERT_EQ(nbit->getLoopHandle(n, &h), 0u);
    // Maps the running index back to section and entry. For n = 3, n / 2 is section 1 and n % 2 is
    // 1, giving 10 + 1 + 1 = 12.
    const unsigned id = 10 * (n / 2) + n % 2 + 1;
    EXPECT_EQ(nbit->getInformationID(&h), id);
    EXPECT_EQ(nbit->getInformationType(&h), 2);
    EXPECT_EQ(nbit->getDescriptionBodyLocation(&h), 1);
    ASSERT_EQ(nbit->getNumberOfKeys(&h), 2);
    for (unsigned k = 0; k < 2; ++k) {
      LoopHandle key = kFreshLoopHandle;
      // Keys form a loop inside an entry, so reading one takes two handles: that of the entry and
      // that of the key.
      ASSERT_EQ(nbit->getKeyLoopHandle(&h, k, &key), 0u);
      EXPECT_EQ(nbit->getKeyID(&h, &key), id * 100 + k);
    }
    LoopHandle key = kFreshLoopHandle;
    EXPECT_EQ(nbit->getKeyLoopHandle(&h, 2, &key), zeph::section::kBadIndex);
    CBoardInformationDescriptor board;
    EXPECT_EQ(nbit->getDescriptor(&h, &board, 0), 0u);
    // An index past the last descriptor gives kNotHeld here, whereas an index past the last key or
    // entry gives kBadIndex.
    EXPECT_EQ(nbit->getDescriptor(&h, &board, 1), zeph::section::kNotHeld);
  }
  LoopHandle h = kFreshLoopHandle;
  EXPECT_EQ(nbit->getLoopHandle(6, &h), zeph::section::kBadIndex);

  // A later subscriber hears of the complete table at once, and only it.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_NBIT_MESSAGE, &late, 0), 0u);
  ASSERT_TRUE(late.await(Obs::kUpdate, 1));
  engine.drain();
  ASSERT_EQ(late.events().size(), 1u);
  EXPECT_EQ(late.events()[0].ext, 0x7FE0);
  // The replay to the new subscriber must not reach the observer that already had the update.
  EXPECT_EQ(o.events().size(), 4u);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_NBIT_MESSAGE, &late, 0), 0u);

  // After a retune, another network's table of the same version starts over.
  engine.fake.injectSection(0x25, g[3]);
  // The version is still 3, so only the changed network id can make the manager drop the complete
  // table. Three partials came earlier, and this section adds the fourth.
  ASSERT_TRUE(o.await(Obs::kPartial, 4));
  engine.drain();
  // Only section 0 of the new table is held, so no table is handed out until the other two arrive.
  EXPECT_EQ(m->getSection(&nbit), zeph::section::kNullArgument);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_NBIT_MESSAGE, &o, 0), 0u);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_NBIT_REFERENCE, &reference, 0), 0u);
  // Each type had its own filter, and both must be gone once their last observers have
  // unsubscribed.
  EXPECT_TRUE(engine.fake.liveFilters().empty());
}

}  // namespace
}  // namespace section_server_test
