// The LDT manager: the linked descriptions of one transport stream, assembled per
// original_service_id and read through CLdt.
#include <gtest/gtest.h>

#include "native/control/tessel/CoreArib/SectionServer/CLdtManager.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "section_test_util.h"

namespace section_server_test {
namespace {

using Obs = RecordingObserver;

// Every section built here claims last_section_number 1, so a table counts as complete only after
// sections 0 and 1 have both arrived. The service argument becomes the original_service_id and ts
// the transport stream. The description id differs from call to call, so the tests can tell which
// section they are reading.
std::string Ldt(int service, int ts, int version, int number, int description) {
  return R"({"kind":"ldt","original_service_id":)" + std::to_string(service) +
         R"(,"transport_stream_id":)" + std::to_string(ts) +
         R"(,"original_network_id":32736,"version":)" + std::to_string(version) +
         R"(,"section_number":)" + std::to_string(number) +
         R"(,"last_section_number":1,"descriptions":[{"description_id":)" +
         std::to_string(description) +
         R"(,"descriptors":[{"kind":"extended_event","items":[["D","x"]]}]}]})";
}

// The sections are generated on the first call and shared by all tests as a const vector. A test
// that needs other header values must copy a section and patch the copy. The tests address entries
// by position, so add new ones at the end.
const std::vector<Bytes>& GeneratedLdts() {
  static const std::vector<Bytes> all = section_test::GenMany({
      Ldt(0x400, 0x7FE0, 0, 0, 1), Ldt(0x400, 0x7FE0, 0, 1, 2),  // 0, 1: one table
      Ldt(0x400, 0x7FE1, 0, 0, 9),                               // 2: another stream
      Ldt(0x400, 0x7FE0, 1, 1, 3),                               // 3: a new version
  });
  return all;
}

// A table whose last_section_number is 255 has 256 slots; each wrapper made for a held
// section is freed with the array (the leak check of the sanitizer run sees it).
TEST(LdtArray, SlotsFollowTheLastSectionNumberUpTo255) {
  // The counter is unsigned rather than a byte, so last + 1 reaches 256 for the final case instead
  // of wrapping to 0.
  for (const unsigned last : {0u, 1u, 254u, 255u}) {
    SCOPED_TRACE(last);
    CLdtArray array(0x400);
    ASSERT_EQ(array.init(static_cast<unsigned char>(last), 0), 0u);
    EXPECT_EQ(array.slots(), last + 1);
    Bytes section = GeneratedLdts()[0];
    // This puts the one section into the highest slot of the array. Its own last_section_number
    // byte still says 1, so the slot count and completeness checked below come from the value
    // given to init.
    section[6] = static_cast<unsigned char>(last);  // section_number
    ASSERT_EQ(array.insert(section.data(), static_cast<unsigned int>(section.size())), 0u);
    unsigned int length = 0;
    EXPECT_NE(array.section(static_cast<unsigned char>(last), &length), nullptr);
    EXPECT_EQ(length, section.size());
    EXPECT_NE(array.wrappers()[last], nullptr);
    // Only one section is ever inserted, so the array is complete just when it has a single slot.
    // With last = 1, slot 1 is filled but slot 0 is still empty.
    EXPECT_EQ(array.complete(), last == 0);
    array.fin();
    EXPECT_EQ(array.slots(), 0u);
  }
}

TEST(LdtManager, TwoSectionsGivePartialThenUpdateAndReadBackPerService) {
  Obs o, late;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_LDT, &o, 0x7FE0), 0u);
  engine.fake.injectSection(0x25, GeneratedLdts()[0]);
  // It has the same original_service_id, 0x400, but transport stream 0x7FE1. It must raise no
  // event and must not disturb the table being collected.
  engine.fake.injectSection(0x25, GeneratedLdts()[2]);  // not this stream's
  engine.fake.injectSection(0x25, GeneratedLdts()[0]);  // held already
  engine.fake.injectSection(0x25, GeneratedLdts()[1]);
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  // Waiting for the update alone is not enough for the exact count below. The fake is left to go
  // idle and the queue is drained first, so that a surplus event would be seen too.
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  auto events = o.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Obs::kPartial);
  // The event carries the original_service_id of the table, not the transport stream id 0x7FE0
  // used as the subscription key.
  EXPECT_EQ(events[0].ext, 0x400);
  EXPECT_EQ(events[1].kind, Obs::kPartial);  // the repeat of section 0
  // The section that completes the table raises an update only, with no partial of its own. That
  // gives three events for the four injected sections.
  EXPECT_EQ(events[2].kind, Obs::kUpdate);
  EXPECT_EQ(events[2].number, 0);

  ISectionManager* m = engine.server.proxy(TesselSectionType_LDT)->findManager(0x7FE0);
  const CLdt** ldts = nullptr;
  unsigned int count = 0;
  // The third argument picks the table by original_service_id. The result is an array of wrappers
  // indexed by section number, which is why entry n is compared with generated section n and holds
  // description id n + 1.
  ASSERT_EQ(m->getSection(&ldts, &count, 0x400), 0u);
  ASSERT_EQ(count, 2u);
  for (unsigned n = 0; n < 2; ++n) {
    ASSERT_NE(ldts[n], nullptr);
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(ldts[n]->getSectionData(&data, &length), 0u);
    EXPECT_EQ(Bytes(data, data + length), GeneratedLdts()[n]);
    EXPECT_EQ(ldts[n]->getTransportStreamId(), 0x7FE0);
    EXPECT_EQ(ldts[n]->getOriginalNetworkId(), 32736);
    ASSERT_EQ(ldts[n]->getNumberOfLoopEntities(), 1u);
    LoopHandle h = kFreshLoopHandle;
    ASSERT_EQ(ldts[n]->getLoopHandle(0, &h), 0u);
    EXPECT_EQ(ldts[n]->getDescriptionId(&h), n + 1);
    CExtendedEventDescriptor extended;
    EXPECT_EQ(ldts[n]->getDescriptor(&h, &extended, 0), 0u);
    // Each description holds one descriptor, so index 1 is past the end. CLdt reports that as
    // kBadSection.
    EXPECT_EQ(ldts[n]->getDescriptor(&h, &extended, 1), zeph::section::kBadSection);
  }
  // Asking for a service that was never received is not an error: the call returns 0 with a null
  // array and a count of 0. Callers have to check the pointer or the count as well as the result.
  EXPECT_EQ(m->getSection(&ldts, &count, 0x401), 0u);
  EXPECT_EQ(ldts, nullptr);
  EXPECT_EQ(count, 0u);

  // A later subscriber hears of the complete table; a new version starts over.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_LDT, &late, 0x7FE0), 0u);
  ASSERT_TRUE(late.await(Obs::kUpdate, 1));
  engine.fake.injectSection(0x25, GeneratedLdts()[3]);
  // Two partials came from the first version, so the third is the one for version 1. Section 1
  // arrives alone here, which leaves the new table incomplete and gives the event number 1.
  ASSERT_TRUE(o.await(Obs::kPartial, 3));
  engine.drain();
  EXPECT_EQ(o.events().back().number, 1);
  for (Obs* x : {&o, &late})
    EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_LDT, x, 0x7FE0), 0u);
}

// Arrays are never removed, so a broadcast of ever new original_service_ids, or of tables of
// 256 sections each, stops at the array count or the bytes held; known arrays still fill.
TEST(LdtManager, ArraysAndHeldBytesAreBounded) {
  // Patches a copy of section 0: bytes 3 and 4 take the original_service_id, high byte first, and
  // byte 7 the last_section_number. For example, service 0x0102 is stored as 0x01, 0x02. The CRC
  // covers these bytes, so it is computed again afterwards.
  auto variant = [](unsigned short service, uint8_t last) {
    Bytes s = GeneratedLdts()[0];
    s[3] = static_cast<uint8_t>(service >> 8);
    s[4] = static_cast<uint8_t>(service);
    s[7] = last;
    section_test::FixCrc(s);
    return s;
  };
  auto len = [](const Bytes& b) { return static_cast<unsigned int>(b.size()); };
  CEventDispatcher dispatcher;
  {
    CLdtManager m{&dispatcher, 0, TesselSectionType_LDT, 0x7FE0};
    ASSERT_EQ(m.initialize(true), 0u);
    // The number of 256-slot arrays that the byte limit allows. Each table below sends only one
    // section, yet the limit is reached, so an array counts with all its slots from the moment it
    // is created.
    const unsigned fit = CLdtManager::kMaxHeldBytes / (256 * CLdtArray::kSlotBytes);
    for (unsigned short id = 1; id <= fit; ++id) {
      const Bytes b = variant(id, 255);
      ASSERT_EQ(m.update(nullptr, b.data(), len(b)), 0u) << id;
    }
    const Bytes over = variant(static_cast<unsigned short>(fit + 1), 255);
    EXPECT_EQ(m.update(nullptr, over.data(), len(over)), zeph::section::kNoMemory);
    // Even a table of one slot is refused now. This expects the full-size arrays to leave no room
    // at all, so keep that in mind when changing either constant.
    const Bytes small = variant(static_cast<unsigned short>(fit + 2), 0);
    EXPECT_EQ(m.update(nullptr, small.data(), len(small)), zeph::section::kNoMemory);
    // Service 1 already has its array, so section 1 goes into a slot that is already accounted for
    // and is accepted although new tables are refused.
    Bytes again = variant(1, 255);
    again[6] = 1;  // section 1 of a held array
    section_test::FixCrc(again);
    EXPECT_EQ(m.update(nullptr, again.data(), len(again)), 0u);
    m.finalize();
  }
  {
    // A fresh manager starts with nothing held. One-slot tables keep the byte use low, so this
    // time the number of arrays is the limit that is hit. Ids run from 0 to kMaxArrays - 1, which
    // makes kMaxArrays itself the first id too many.
    CLdtManager m{&dispatcher, 0, TesselSectionType_LDT, 0x7FE0};
    ASSERT_EQ(m.initialize(true), 0u);
    for (unsigned id = 0; id < CLdtManager::kMaxArrays; ++id) {
      const Bytes b = variant(static_cast<unsigned short>(id), 0);
      ASSERT_EQ(m.update(nullptr, b.data(), len(b)), 0u) << id;
    }
    const Bytes one_more = variant(static_cast<unsigned short>(CLdtManager::kMaxArrays), 0);
    EXPECT_EQ(m.update(nullptr, one_more.data(), len(one_more)), zeph::section::kNoMemory);
    m.finalize();
  }
}

}  // namespace
}  // namespace section_server_test
