// The TOT receiver and the present/following collector on the engine core: TOT times against
// the generator's input and libdvbpsi's decode, time-outs, and present, next and following
// events against libdvbpsi's decode of the same sections with titles read by libaribb24.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "collector_test_util.h"
#include "event_check.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/SectionServer/CFilterObserverProxy.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionManager.h"
#include "native/control/tessel/CoreArib/tests/component_test_util.h"
#include "tools/testsupport/libdvbpsi.h"

namespace collector_test {
namespace {

namespace core = zeph::core;
using section_test::Gen;
using section_test::GenMany;

// libdvbpsi's reading of a TOT section: the 40-bit UTC_time field (JST on ARIB streams).
uint64_t DvbpsiTotTime(const Bytes& section) {
  uint64_t time = 0;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* handle, uint8_t tid, uint16_t ext, void* data) {
        dvbpsi_tot_attach(
            handle, tid, ext,
            [](void* out, dvbpsi_tot_t* tot) {
              *static_cast<uint64_t*>(out) = tot->i_utc_time;
              dvbpsi_tot_delete(tot);
            },
            data);
      },
      &time);
  int cc = 0;
  dvbpsi_decode::Push(h, 0x14, section, cc);
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  return time;
}

Bytes Latest(ICoreAribTotReceiver* tot) {
  CCoreAribDateTimeInformation info;
  EXPECT_EQ(tot->getLatestDateTimeInformation(&info), 0u);
  return Bytes(info.bytes, info.bytes + 5);
}

TEST(TotReceiver, KeepsTheLatestTimeAndTellsOfAGap) {
  const auto tots = GenMany({R"({"kind":"tot","jst_time":[2024,1,1,12,34,56]})",
                             R"({"kind":"tot","jst_time":[2024,1,1,12,35,6]})"});
  Engine engine;
  auto* tot = engine.get<ICoreAribTotReceiver>(CCoreAribTotReceiver::kType);
  ASSERT_NE(tot, nullptr);
  EXPECT_EQ(Latest(tot), Bytes(5, 0xFF));
  EXPECT_EQ(tot->getLatestDateTimeInformation(nullptr), core::kNullPointer);
  EXPECT_EQ(tot->stopReceive(), core::kWrongState);
  Notes notes;
  EXPECT_TRUE(notes.attach(tot->getNotificationCenter(), {0, 1}));
  ASSERT_EQ(tot->startReceive(), 0u);
  EXPECT_EQ(tot->startReceive(), core::kWrongState);
  EXPECT_TRUE(tot->isRunning());
  // The fixed ten seconds without a TOT, shortened; the wait starts with the first TOT.
  auto* manager =
      static_cast<CSectionManager*>(engine.server->proxy(TesselSectionType_TOT)->findManager(0));
  ASSERT_NE(manager, nullptr);
  manager->setTimeout(150);

  engine.inject(0x14, tots[0]);
  ASSERT_TRUE(notes.awaitType(CCoreAribTotReceiver::NOTIFY_RECEIVED, 1));
  const Bytes first = Latest(tot);
  EXPECT_EQ(first, (Bytes{0xEB, 0x96, 0x12, 0x34, 0x56}));
  uint64_t field = 0;
  for (uint8_t b : first) field = (field << 8) | b;
  EXPECT_EQ(field, DvbpsiTotTime(tots[0]));
  EXPECT_EQ(notes.count(CCoreAribTotReceiver::NOTIFY_RECEIVED), 1u);

  // No TOT for a while: type 1, and the time stays.
  ASSERT_TRUE(notes.awaitType(CCoreAribTotReceiver::NOTIFY_TIMEOUT,
                              notes.count(CCoreAribTotReceiver::NOTIFY_TIMEOUT) + 1));
  EXPECT_EQ(Latest(tot), first);
  engine.inject(0x14, tots[1]);
  ASSERT_TRUE(notes.awaitType(CCoreAribTotReceiver::NOTIFY_RECEIVED, 2));
  EXPECT_EQ(Latest(tot), (Bytes{0xEB, 0x96, 0x12, 0x35, 0x06}));

  ASSERT_EQ(tot->stopReceive(), 0u);
  EXPECT_FALSE(tot->isRunning());
  EXPECT_EQ(engine.server->proxy(TesselSectionType_TOT)->findManager(0), nullptr);
  notes.detach(tot->getNotificationCenter(), {0, 1});
}

// Two services' present/following tables with Japanese titles.
struct PresentFollowing {
  static constexpr int kA = 0x0400, kB = 0x0401;
  std::vector<std::vector<Ev>> events = {
      {{0x10, {2024, 1, 1, 12, 0, 0}, {1, 0, 0}, "ニュース"}},        // A v0 present
      {{0x11, {2024, 1, 1, 13, 0, 0}, {0, 30, 0}, "天気予報"}},       // A v0 following
      {{0x20, {2024, 1, 1, 11, 45, 0}, {2, 15, 0}, "映画劇場"}},      // B present
      {{0x21, {2024, 1, 1, 14, 0, 0}, {0, 55, 30}, "音楽番組"}},      // B following
      {{0x12, {2024, 1, 1, 13, 0, 0}, {0, 30, 0}, "臨時ニュース"}},   // A v1 present
      {{0x13, {2024, 1, 1, 13, 30, 0}, {1, 30, 0}, "スポーツ中継"}},  // A v1 following
  };
  std::vector<Bytes> sections;
  PresentFollowing() {
    const int service[] = {kA, kA, kB, kB, kA, kA};
    const int version[] = {0, 0, 0, 0, 1, 1};
    std::vector<std::string> json;
    for (int i = 0; i < 6; ++i)
      json.push_back(EitJson(0x4E, service[i], i % 2, 1, 1, version[i], events[i]));
    sections = GenMany(json);
  }
};

// Current and next of a service equal the sections' decode; the titles read back.
void ExpectCurrentNext(ICoreAribEitCollector* c, const PresentFollowing& pf, uint16_t service,
                       int present, int following) {
  Events e(2);
  ASSERT_EQ(c->createCurrentEventInformation(service, &e[0]), 0u);
  ASSERT_EQ(c->createNextEventInformation(service, &e[1]), 0u);
  for (int k = 0; k < 2; ++k) {
    const int i = k ? following : present;
    const auto decoded = dvbpsi_decode::DecodeEitSection(pf.sections[i]);
    ASSERT_EQ(decoded.events.size(), 1u);
    ExpectEventIs(e[k], decoded.events[0], service);
    EXPECT_EQ(Title(e[k]), pf.events[i][0].title);
  }
}

void ExpectForgotten(ICoreAribEitCollector* c, uint16_t service) {
  Events e(1);
  e[0].setPresence(CEPGEvent::kPresenceEvent);
  EXPECT_EQ(c->createCurrentEventInformation(service, &e[0]), core::kNotFollowed);
  EXPECT_EQ(e[0].getPresence(), CEPGEvent::kPresenceNone);
  e[0].setPresence(CEPGEvent::kPresenceEvent);
  EXPECT_EQ(c->createNextEventInformation(service, &e[0]), core::kNotFollowed);
  EXPECT_EQ(e[0].getPresence(), CEPGEvent::kPresenceNone);
  EXPECT_EQ(c->createFollowingNextEventInformation(service, e.data(), 1), core::kNotFollowed);
}

TEST(EitCollector, PresentAndFollowingOfTwoServicesPerCompleteTable) {
  const PresentFollowing pf;
  const uint16_t A = pf.kA, B = pf.kB;
  Engine engine;
  auto* c = engine.get<ICoreAribEitCollector>(CCoreAribEitCollector::kType);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->isRunning());
  Notes notes;
  EXPECT_TRUE(notes.attach(c->getNotificationCenter(), {0, 1}));
  ASSERT_EQ(c->startCollection(A, false), 0u);
  ASSERT_EQ(c->startCollection(B, false), 0u);
  EXPECT_EQ(c->startCollection(A, false), core::kAlreadyFollowed);
  ExpectForgotten(c, A);

  using N = Notes::Note;
  engine.inject(0x12, pf.sections[0]);  // A: present only, incomplete
  ExpectForgotten(c, A);
  engine.inject(0x12, pf.sections[1]);
  ExpectCurrentNext(c, pf, A, 0, 1);
  uint32_t count = 99;
  EXPECT_EQ(c->getFollowingNextEventInformation(A, count), 0u);
  EXPECT_EQ(count, 0u);  // no third section in a present/following table
  engine.inject(0x12, pf.sections[2]);
  engine.inject(0x12, pf.sections[3]);
  engine.inject(0x12, pf.sections[3]);  // a repeat raises nothing
  ExpectCurrentNext(c, pf, B, 2, 3);
  EXPECT_EQ(notes.all(), (std::vector<N>{{1, A}, {0, A}, {1, B}, {0, B}}));

  // A new version of A empties A's records until it is complete; B keeps its own.
  notes.clear();
  engine.inject(0x12, pf.sections[4]);
  ExpectForgotten(c, A);
  count = 99;
  EXPECT_EQ(c->getFollowingNextEventInformation(A, count), 0u);
  EXPECT_EQ(count, 0u);
  ExpectCurrentNext(c, pf, B, 2, 3);
  engine.inject(0x12, pf.sections[5]);
  ExpectCurrentNext(c, pf, A, 4, 5);
  EXPECT_EQ(notes.all(), (std::vector<N>{{1, A}, {0, A}}));

  // A service no longer followed hears nothing and answers nothing.
  notes.clear();
  ASSERT_EQ(c->stopCollection(A), 0u);
  EXPECT_EQ(c->stopCollection(A), core::kNotFollowed);
  ExpectForgotten(c, A);
  EXPECT_EQ(c->getFollowingNextEventInformation(A, count), core::kNotFollowed);
  engine.inject(0x12, pf.sections[0]);
  engine.inject(0x12, pf.sections[1]);
  EXPECT_TRUE(notes.all().empty());
  ExpectCurrentNext(c, pf, B, 2, 3);
  ASSERT_EQ(c->stopCollection(B), 0u);
  notes.detach(c->getNotificationCenter(), {0, 1});
}

// A one-segment service's L-EIT: four sections, the third and fourth with the following
// events, handed out all at once or the third section's alone.
TEST(EitCollector, FollowingEventsOfAFourSectionTable) {
  constexpr uint16_t kService = 0x0599;  // bits 7 and 8 set: partial reception
  const std::vector<std::vector<Ev>> events = {
      {{1, {2024, 1, 1, 12, 0, 0}, {1, 0, 0}, "朝の情報"}},
      {{2, {2024, 1, 1, 13, 0, 0}, {1, 0, 0}, "昼の情報"}},
      {{3, {2024, 1, 1, 14, 0, 0}, {0, 30, 0}, "料理"},
       {4, {2024, 1, 1, 14, 30, 0}, {0, 30, 0}, "旅行"}},
      {{5, {2024, 1, 1, 15, 0, 0}, {2, 0, 0}, "夜の映画"}},
  };
  std::vector<std::string> json;
  for (int i = 0; i < 4; ++i) json.push_back(EitJson(0x4E, kService, i, 3, 3, 0, events[i]));
  const auto sections = GenMany(json);

  Engine engine;
  auto* c = engine.get<ICoreAribEitCollector>(CCoreAribEitCollector::kType);
  Notes notes;
  EXPECT_TRUE(notes.attach(c->getNotificationCenter(), {0}));
  ASSERT_EQ(c->startCollection(kService, false), 0u);
  for (const Bytes& s : sections) engine.inject(0x27, s);
  ASSERT_EQ(notes.count(0), 1u);

  uint32_t count = 0;
  ASSERT_EQ(c->getFollowingNextEventInformation(kService, count), 0u);
  EXPECT_EQ(count, 3u);
  Events e(4);
  ASSERT_EQ(c->createFollowingNextEventInformation(kService, e.data(), 3), 0u);
  std::vector<dvbpsi_decode::Event> expected;
  for (int i : {2, 3})
    for (auto& ev : dvbpsi_decode::DecodeEitSection(sections[i]).events) expected.push_back(ev);
  ASSERT_EQ(expected.size(), 3u);
  for (int k = 0; k < 3; ++k) ExpectEventIs(e[k], expected[k], kService);
  EXPECT_EQ(Title(e[2]), "夜の映画");
  // The third section's events alone; any other count is refused.
  for (auto [n, result] : std::vector<std::pair<uint32_t, uint32_t>>{
           {2, core::kOk}, {1, core::kNotFollowed}, {4, core::kNotFollowed}})
    EXPECT_EQ(c->createFollowingNextEventInformation(kService, e.data(), n), result) << n;

  // A new version complete with its first section: nothing of the old one's further events
  // stays behind.
  const Bytes single =
      Gen(EitJson(0x4E, kService, 0, 0, 0, 1, {{6, {2024, 1, 1, 16, 0, 0}, {1, 0, 0}, "特集"}}));
  engine.inject(0x27, single);
  ASSERT_EQ(notes.count(0), 2u);
  ASSERT_EQ(c->getFollowingNextEventInformation(kService, count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(c->createFollowingNextEventInformation(kService, e.data(), 1), core::kNotFollowed);
  ASSERT_EQ(c->createCurrentEventInformation(kService, &e[0]), 0u);
  EXPECT_EQ(Title(e[0]), "特集");
  EXPECT_EQ(c->createNextEventInformation(kService, &e[1]), core::kNotFollowed);
  ASSERT_EQ(c->stopCollection(kService), 0u);
  notes.detach(c->getNotificationCenter(), {0});
}

// The section types a service is followed in, seen as the filters the fake layer was given.
TEST(EitCollector, ChoosesTheTablesByStandardAndService) {
  struct Case {
    TesselStandard standard;
    uint16_t service;
    bool other;
    std::set<std::pair<uint16_t, uint8_t>> filters;  // PID, table_id
  };
  const Case cases[] = {
      {0, 0x0400, false, {{0x12, 0x4E}}},
      {0, 0x0400, true, {{0x12, 0x4F}}},
      {0, 0x0599, false, {{0x27, 0x4E}}},  // partial reception: L-EIT
      {0, 0x0599, true, {{0x27, 0x4E}}},
      {0, 0xFFF8, false, {{0x12, 0x4E}}},  // the bits, but above the range
      {0, 0xFFF8, true, {{0x12, 0x4F}}},
      {0, 0x0380, false, {{0x12, 0x4E}}},  // the bits, but below the range
      {2, 0x0400, false, {{0x12, 0x4E}, {0x26, 0x4E}, {0x27, 0x4E}}},  // N-, M- and W-EIT
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.standard << " " << k.service << " " << k.other);
    Engine engine(k.standard);
    auto* c = engine.get<ICoreAribEitCollector>(CCoreAribEitCollector::kType);
    ASSERT_EQ(c->startCollection(k.service, k.other), 0u);
    std::set<std::pair<uint16_t, uint8_t>> filters;
    for (auto& f : engine.fake.liveFilters())
      if (f.attached) filters.insert({f.pid, f.table_id});
    EXPECT_EQ(filters, k.filters);
    ASSERT_EQ(c->stopCollection(k.service), 0u);
    size_t left = 0;
    for (auto& f : engine.fake.liveFilters()) left += f.attached;
    EXPECT_EQ(left, 0u);
  }
}

TEST(EitCollector, AFailedSubscriptionLeavesNoRecord) {
  for (TesselStandard standard : {0, 2}) {
    Engine engine(standard, true);
    auto* c = engine.get<ICoreAribEitCollector>(CCoreAribEitCollector::kType);
    const uint32_t r = c->startCollection(0x0400, false);
    EXPECT_TRUE(core::failed(r)) << std::hex << r;
    EXPECT_EQ(c->startCollection(0x0400, false), r);  // not "already followed"
    EXPECT_EQ(c->stopCollection(0x0400), core::kNotFollowed);
    for (int t = 6; t <= 34; ++t) {
      if (auto* p = engine.server->proxy(static_cast<TesselSectionType>(t))) {
        EXPECT_EQ(p->findManager(0x0400), nullptr) << t;
      }
    }
  }
}

// A collector finalised while it still follows services ends their subscriptions.
TEST(EitCollector, FinEndsWhatIsStillFollowed) {
  const PresentFollowing pf;
  Engine engine;
  core_arib_test::Held<CCoreAribEitCollector, ICoreAribEitCollector> held(engine.server);
  ASSERT_EQ(held->startCollection(pf.kA, false), 0u);
  ASSERT_EQ(held->startCollection(0x0599, false), 0u);
  engine.inject(0x12, pf.sections[0]);
  engine.fake.injectSection(0x12, pf.sections[1]);
  ASSERT_EQ(held.component->fin(), 0u);
  engine.settle();
  EXPECT_EQ(engine.server->proxy(TesselSectionType_EIT_PF_ACTUAL)->findManager(pf.kA), nullptr);
  EXPECT_EQ(engine.server->proxy(TesselSectionType_L_EIT)->findManager(0x0599), nullptr);
  ASSERT_EQ(held.component->init(), 0u);  // Held finalises it again
}

TEST(EitUtility, FillsTheSectionsEventsAndClearsTheRest) {
  const Bytes section =
      Gen(EitJson(0x4E, 0x0400, 0, 0, 0, 3, {{7, {2024, 2, 29, 23, 59, 59}, {0, 0, 1}, "深夜便"}}));
  const unsigned char* data = section.data();
  unsigned int length = static_cast<unsigned int>(section.size());
  const CEit eit(&data, &length);
  Events e(3);
  for (int k = 0; k < 3; ++k) {
    e[k].setEventId(0xBEEF);
    e[k].setPresence(CEPGEvent::kPresenceEvent);
  }
  EXPECT_EQ(CoreAribEitUtility_getEPGEventsFromEit(&eit, e.data(), 3), 0u);
  ExpectEventIs(e[0], dvbpsi_decode::DecodeEitSection(section).events.at(0), 0x0400);
  EXPECT_EQ(Title(e[0]), "深夜便");
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(e[k].getPresence(), CEPGEvent::kPresenceNoEvent);
    EXPECT_EQ(e[k].getEventId(), 0u);
  }
  EXPECT_EQ(CoreAribEitUtility_getEPGEventsFromEit(nullptr, e.data(), 1), core::kNullPointer);
  EXPECT_EQ(CoreAribEitUtility_getEPGEventsFromEit(&eit, nullptr, 1), core::kNullPointer);
  EXPECT_EQ(CoreAribEitUtility_getEPGEventsFromEit(&eit, e.data(), 0), core::kNullPointer);
}

}  // namespace
}  // namespace collector_test
