// The EIT managers: present/following and schedule segments per service on the shared filter,
// their update and partial events, and every event read through CEit compared with
// libdvbpsi's decode of the same section.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "dvbpsi_decode.h"
#include "native/control/tessel/CoreArib/SectionServer/CEitManager.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "section_test_util.h"

namespace section_server_test {
namespace {

using Obs = RecordingObserver;
namespace sec = zeph::section;

struct EitSpec {
  int service, table_id, number, last, segment_last, version, events;
};

std::string Eit(const EitSpec& s) {
  std::string events;
  for (int i = 0; i < s.events; ++i) {
    const int hour = (s.number / 8) % 8 * 3 + s.number % 8;
    const int day = 9 + (s.table_id & 1) * 4 + s.number / 64;
    const int id = (s.table_id & 0xF) * 4096 + s.number * 8 + i;
    events += std::string(i ? "," : "") + R"({"event_id":)" + std::to_string(id) +
              R"(,"start":[2024,3,)" + std::to_string(day) + "," + std::to_string(hour) + "," +
              std::to_string(i * 20) + R"(,0],"duration":[0,20,)" + std::to_string(s.version) +
              R"(],"running_status":)" + std::to_string(i % 5) + R"(,"free_ca_mode":)" +
              std::to_string(i & 1) +
              R"(,"descriptors":[{"kind":"short_event","language":"jpn","name":"E)" +
              std::to_string(id) + "v" + std::to_string(s.version) +
              R"(","text":"text"},{"kind":"component","stream_content":1,"component_type":179,)"
              R"("component_tag":0}]})";
  }
  return R"({"kind":"eit","service_id":)" + std::to_string(s.service) +
         R"(,"transport_stream_id":32736,"original_network_id":32737,"table_id":)" +
         std::to_string(s.table_id) + R"(,"section_number":)" + std::to_string(s.number) +
         R"(,"last_section_number":)" + std::to_string(s.last) +
         R"(,"segment_last_section_number":)" + std::to_string(s.segment_last) +
         R"(,"last_table_id":81,"version":)" + std::to_string(s.version) + R"(,"events":[)" +
         events + "]}";
}

// The events of a section as CEit reads them, in libdvbpsi's terms.
std::vector<dvbpsi_decode::Event> ReadEvents(const CEit* eit) {
  std::vector<dvbpsi_decode::Event> out;
  for (unsigned i = 0; i < eit->getNumberOfLoopEntities(); ++i) {
    LoopHandle h = kFreshLoopHandle;
    EXPECT_EQ(eit->getLoopHandle(i, &h), 0u);
    dvbpsi_decode::Event e;
    e.id = eit->getEventId(&h);
    unsigned char n = 0;
    if (const unsigned char* t = eit->getStartTime(&h, &n); t && n == 5)
      for (int k = 0; k < 5; ++k) e.start = (e.start << 8) | t[k];
    if (const unsigned char* t = eit->getDuration(&h, &n); t && n == 3)
      for (int k = 0; k < 3; ++k) e.duration = (e.duration << 8) | t[k];
    e.running = eit->getRunningStatus(&h);
    e.free_ca = eit->getFreeCAMode(&h);
    unsigned int count = 0;
    EXPECT_EQ(eit->getLengthOfDescriptorsLoopInEvent(&h, &count), 0);
    for (unsigned k = 0; k < count; ++k) {
      const unsigned char* d = nullptr;
      unsigned int length = 0;
      EXPECT_TRUE(eit->getDescriptorSet(&h, k, &d, &length));
      e.descriptors.emplace_back(d, d + length);
    }
    out.push_back(e);
  }
  return out;
}

// A section held by a manager equals the input and reads as libdvbpsi decodes the input.
void ExpectReadsAsDvbpsi(const CEit* eit, const Bytes& input) {
  ASSERT_NE(eit, nullptr);
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  ASSERT_EQ(eit->getSectionData(&data, &length), 0u);
  EXPECT_EQ(Bytes(data, data + length), input);
  const auto expected = dvbpsi_decode::DecodeEitSection(input);
  ASSERT_TRUE(expected.decoded);
  EXPECT_EQ(eit->getServiceId(), expected.service);
  EXPECT_EQ(eit->getTransportStreamId(), expected.ts);
  EXPECT_EQ(eit->getOriginalNetworkId(), expected.onid);
  EXPECT_EQ(eit->getLastTableId(), expected.last_table_id);
  EXPECT_EQ(eit->getTableId(), expected.table_id);
  EXPECT_EQ(eit->getVersionNumber(), expected.version);
  EXPECT_EQ(ReadEvents(eit), expected.events);
}

// The sections a manager's shadow hands out.
std::vector<const CEit*> Held(ISectionManager* m, unsigned int* held) {
  std::vector<const CEit*> slots(8, nullptr);
  const CEit** array = slots.data();
  EXPECT_EQ(m->getSection(&array, held), 0u);
  return slots;
}

TEST(EitManager, PresentFollowingOfTwoServicesShareOneFilter) {
  const std::vector<EitSpec> specs = {
      {0x400, 0x4E, 0, 1, 1, 0, 2}, {0x400, 0x4E, 1, 1, 1, 0, 1},  // 0, 1: A v0
      {0x401, 0x4E, 0, 1, 1, 0, 1}, {0x401, 0x4E, 1, 1, 1, 0, 1},  // 2, 3: B v0
      {0x401, 0x4E, 0, 1, 1, 1, 1},                                // 4: B v1, section 0
      {0x401, 0x4E, 0, 1, 1, 2, 2}, {0x401, 0x4E, 1, 1, 1, 2, 1},  // 5, 6: B v2
      {0x402, 0x4E, 0, 0, 0, 0, 1},                                // 7: C, one section
  };
  std::vector<std::string> json;
  for (auto& s : specs) json.push_back(Eit(s));
  const auto sections = section_test::GenMany(json);

  Obs a, b, late;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_EIT_PF_ACTUAL, &a, 0x400), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_EIT_PF_ACTUAL, &b, 0x401), 0u);
  size_t filters = 0;
  for (auto& f : engine.fake.liveFilters()) filters += f.pid == 0x12;
  EXPECT_EQ(filters, 1u);
  // A partial event names a section; one that a new version has emptied by the time the event
  // is delivered is dropped, so each version is delivered before the next arrives.
  for (const auto& batch : {std::vector<int>{0, 2, 0, 1, 3, 1, 7}, {4}, {5, 6, 6}}) {
    for (int i : batch) engine.fake.injectSection(0x12, sections[i]);
    ASSERT_TRUE(engine.fake.waitIdle(5000));
    engine.drain();
  }

  using K = Obs::Kind;
  auto kinds = [](Obs& o) {
    std::vector<std::pair<K, int>> out;
    for (auto& e : o.events()) out.push_back({e.kind, e.number});
    return out;
  };
  // Update while the segment is incomplete, partial once complete; repeats raise nothing; a
  // new version (B's v1, then v2 before v1 completed) empties the segment and starts again.
  EXPECT_EQ(kinds(a), (std::vector<std::pair<K, int>>{{K::kUpdate, 0}, {K::kPartial, 1}}));
  EXPECT_EQ(
      kinds(b),
      (std::vector<std::pair<K, int>>{
          {K::kUpdate, 0}, {K::kPartial, 1}, {K::kUpdate, 0}, {K::kUpdate, 0}, {K::kPartial, 1}}));
  for (auto& e : b.events()) EXPECT_EQ(e.ext, 0x401);

  ISectionManager* mb = engine.server.proxy(TesselSectionType_EIT_PF_ACTUAL)->findManager(0x401);
  ASSERT_NE(mb, nullptr);
  unsigned int held = 0;
  auto slots = Held(mb, &held);
  EXPECT_EQ(held, 2u);
  ExpectReadsAsDvbpsi(slots[0], sections[5]);
  ExpectReadsAsDvbpsi(slots[1], sections[6]);
  LoopHandle h = kFreshLoopHandle;
  ASSERT_EQ(slots[0]->getLoopHandle(1, &h), 0u);
  EXPECT_EQ(slots[0]->getLoopHandle(2, &h), sec::kBadIndex);
  CShortEventDescriptor name;
  ASSERT_TRUE(slots[0]->bindDescriptor(&h, 0, &name));
  uint8_t n = 0;
  const unsigned char* text = name.getEventName(&n);
  EXPECT_EQ(section_test::Str(text, n), "E" + std::to_string(14 * 4096 + 1) + "v2");
  CComponentDescriptor component;
  ASSERT_TRUE(slots[0]->bindDescriptor(&h, 0, &component));
  EXPECT_EQ(component.getComponentType(), 179);
  CAudioComponentDescriptor audio;
  EXPECT_FALSE(slots[0]->bindDescriptor(&h, 0, &audio));
  const unsigned char* set = nullptr;
  unsigned int set_length = 0;
  ASSERT_TRUE(slots[0]->getDescriptorSet(&h, 1, &set, &set_length));
  const unsigned char* found = nullptr;
  unsigned int found_length = 0;
  EXPECT_TRUE(
      slots[0]->findDescriptorInDescriptorSet(&h, 0, set, set_length, 0x50, &found, &found_length));
  EXPECT_EQ(found, set);
  EXPECT_FALSE(
      slots[0]->findDescriptorInDescriptorSet(&h, 1, set, set_length, 0x50, &found, &found_length));

  // A later subscriber hears at once that the segment is complete.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_EIT_PF_ACTUAL, &late, 0x401), 0u);
  ASSERT_TRUE(late.await(Obs::kPartial, 1));
  engine.drain();
  EXPECT_EQ(kinds(late), (std::vector<std::pair<K, int>>{{K::kPartial, 1}}));
  for (auto [o, key] : {std::pair{&a, 0x400}, {&b, 0x401}, {&late, 0x401}})
    EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_EIT_PF_ACTUAL, o, key), 0u);
}

// Eight days for two services (tables 0x50 and 0x51, 32 segments each), segments of one to
// three sections, shuffled and partly repeated; one segment changes version while it is being
// collected, another after it was complete.
TEST(EitScheduleManager, EightDaysCompleteEachSegmentOncePerVersion) {
  const int services[2] = {0x400, 0x401};
  const int tables[2] = {0x50, 0x51};
  auto sections_in = [](int segment) { return 3 - segment % 3; };
  std::vector<EitSpec> specs;
  std::vector<size_t> early, batch;  // indexes of specs
  for (int service : services) {
    for (int table : tables) {
      const int last = 31 * 8 + sections_in(31) - 1;
      for (int segment = 0; segment < 32; ++segment) {
        const int count = sections_in(segment);
        const int seg_last = segment * 8 + count - 1;
        const bool mid = service == 0x400 && table == 0x50 && segment == 6;
        const bool after = service == 0x401 && table == 0x51 && segment == 9;
        const int version = mid || after ? 1 : 0;
        for (int k = 0; k < count; ++k) {
          if (mid && k < 2) {  // v0 without its last section, before everything else
            early.push_back(specs.size());
            specs.push_back({service, table, segment * 8 + k, last, seg_last, 0, 2});
          }
          if (after) {  // a complete v0 before everything else
            early.push_back(specs.size());
            specs.push_back({service, table, segment * 8 + k, last, seg_last, 0, 2});
          }
          batch.push_back(specs.size());
          specs.push_back({service, table, segment * 8 + k, last, seg_last, version, 1 + k});
        }
      }
    }
  }
  std::vector<std::string> json;
  for (auto& s : specs) json.push_back(Eit(s));
  const auto sections = section_test::GenMany(json);

  std::mt19937 rng(19);
  std::vector<size_t> order = batch;
  for (size_t i = 0; i < batch.size(); i += 5) order.push_back(batch[i]);  // repeats
  std::shuffle(order.begin(), order.end(), rng);

  Obs o;
  Engine engine;
  for (int service : services)
    for (TesselSectionType type : {TesselSectionType(8), TesselSectionType(9)})
      ASSERT_EQ(engine.server.subscribe(type, &o, static_cast<unsigned short>(service)), 0u);
  // The early versions are delivered before the batch replaces them (an event whose section
  // was replaced meanwhile is dropped).
  for (size_t i : early) engine.fake.injectSection(0x12, sections[i]);
  ASSERT_TRUE(engine.fake.waitIdle(10000));
  engine.drain();
  for (size_t i : order) engine.fake.injectSection(0x12, sections[i]);
  ASSERT_TRUE(engine.fake.waitIdle(10000));
  engine.drain();

  auto head = [&](int service, int table) {
    auto type = static_cast<TesselSectionType>(table == 0x50 ? 8 : 9);
    return static_cast<CEitScheduleManager*>(
        engine.server.proxy(type)->findManager(static_cast<unsigned short>(service)));
  };
  // Exactly one partial per segment and version, from that segment's manager.
  std::map<ISectionManager*, int> partials;
  for (auto& e : o.events()) {
    if (e.kind != Obs::kPartial) continue;
    ++partials[e.manager];
    EXPECT_EQ(static_cast<CEitManager*>(e.manager)->getSegmentIndex(), e.number / 8);
  }
  EXPECT_EQ(partials.size(), 2u * 2u * 32u);
  for (int service : services) {
    for (int table : tables) {
      CEitScheduleManager* chain = head(service, table);
      ASSERT_NE(chain, nullptr);
      for (int segment = 0; segment < 32; ++segment) {
        const bool after = service == 0x401 && table == 0x51 && segment == 9;
        EXPECT_EQ(partials[chain->segmentManager(static_cast<unsigned char>(segment))],
                  after ? 2 : 1)
            << service << " " << table << " " << segment;
      }
    }
  }

  // Every held section reads as libdvbpsi decodes the input.
  for (size_t i : batch) {
    const EitSpec& s = specs[i];
    SCOPED_TRACE(::testing::Message() << s.service << " " << s.table_id << " " << s.number);
    CEitScheduleManager* m =
        head(s.service, s.table_id)->segmentManager(static_cast<unsigned char>(s.number / 8));
    ASSERT_NE(m, nullptr);
    unsigned int held = 0;
    auto slots = Held(m, &held);
    EXPECT_EQ(held, unsigned(sections_in(s.number / 8)));
    ExpectReadsAsDvbpsi(slots[s.number % 8], sections[i]);
  }
  // Section 0x1A: segment 3, slot 2.
  unsigned int held = 0;
  auto slots = Held(head(0x400, 0x50)->segmentManager(3), &held);
  EXPECT_EQ(slots[2]->getSectionNumber(), 0x1A);
  EXPECT_EQ(head(0x400, 0x50)->segmentManager(32), nullptr);

  for (int service : services)
    for (TesselSectionType type : {TesselSectionType(8), TesselSectionType(9)})
      EXPECT_EQ(engine.server.unsubscribe(type, &o, static_cast<unsigned short>(service)), 0u);
}

// A slot holds one whole section (4096 bytes) and no more: a longer one is refused whole by
// every kind of EIT manager, whatever its header says.
TEST(EitManager, RefusesWhatDoesNotFitASlot) {
  const auto section =
      section_test::Gen(Eit({0x400, 0x4E, 0, 0, 0, 0, 1}));  // serves every type with 0x4E
  CEventDispatcher dispatcher;
  ASSERT_EQ(dispatcher.initialize(), 0u);
  CEitManager pf(&dispatcher, 0, TesselSectionType_EIT_PF_ACTUAL, 0x400);
  CLEitManager l(&dispatcher, 0, TesselSectionType_L_EIT, 0x400);
  CEitScheduleManager schedule(&dispatcher, 0, TesselSectionType_EIT_SCHEDULE_FIRST, 0x400);
  for (CEitManager* m : std::initializer_list<CEitManager*>{&pf, &l, &schedule}) {
    ASSERT_EQ(m->initialize(false), 0u);
    for (const unsigned size : {4097u, 4100u, 4096u}) {
      Bytes padded = section;
      padded.resize(size, 0xFF);
      EXPECT_EQ(m->update(nullptr, padded.data(), size), size > 4096 ? sec::kBadSection : sec::kOk)
          << size;
    }
    m->finalize();
  }
  dispatcher.finalize();
}

}  // namespace
}  // namespace section_server_test
