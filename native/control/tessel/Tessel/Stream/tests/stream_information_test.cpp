// The stream information on the engine layer: the TOT's date against libdvbpsi's decode of
// the same section, present/next events of followed services against libdvbpsi's decode with
// titles read by libaribb24, one notification per complete table, a new version emptying the
// records, more following events than the records hold, the group, and objects still held
// after the layer's finalize.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/control/PD/common/IPDStreamer.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/Collector/tests/collector_test_util.h"
#include "native/control/tessel/CoreArib/Collector/tests/event_check.h"
#include "native/control/tessel/Tessel/Stream/CTesselStreamInformation.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "tools/testsupport/libdvbpsi.h"

namespace layer_test {
namespace {

namespace layer = zeph::layer;
using collector_test::EitJson;
using collector_test::Ev;
using collector_test::Events;
using collector_test::ExpectEventIs;
using collector_test::Title;
using Bytes = std::vector<uint8_t>;

// The layer with the fake's streamer running, for injected sections.
struct Rig : LayerRig {
  IPDStreamer* streamer = nullptr;
  CTesselStreamInformation* si;
  Rig() : si(layer->getStreamInformation()) {
    fake.queryIPDStreamer(&streamer);
    streamer->start();
  }
  ~Rig() {
    streamer->stop();
    streamer->release();
  }
  void inject(uint16_t pid, const Bytes& section) {
    fake.injectSection(pid, section);
    drain();
  }
  std::vector<uint32_t> values(uint32_t type) {
    std::vector<uint32_t> out;
    for (const Note& n : notes.take())
      if (n.type == type) out.push_back(n.value);
    return out;
  }
};

// libdvbpsi's 40-bit time field of a TOT section.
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

TEST(TesselStreamInformation, DateOfTheLatestTot) {
  const Bytes tot = section_test::Gen(R"({"kind":"tot","jst_time":[2024,1,1,12,34,56]})");
  Rig rig;
  unsigned char date[5] = {};
  EXPECT_EQ(rig.si->getDate(nullptr), layer::kNullArgument);
  ASSERT_EQ(rig.si->getDate(date), 0);
  EXPECT_EQ(Bytes(date, date + 5), Bytes(5, 0xFF));
  auto* receiver = Find<ICoreAribTotReceiver>(rig.factory(), 10);
  ASSERT_NE(receiver, nullptr);
  ASSERT_EQ(receiver->startReceive(), 0u);
  rig.inject(0x14, tot);
  const std::vector<Note> notes = rig.notes.take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].type, 23u);
  EXPECT_EQ(notes[0].value, 0xFFFFFFFFu);
  EXPECT_EQ(notes[0].sender,
            static_cast<const void*>(static_cast<ITesselStreamInformation*>(rig.si)));
  ASSERT_EQ(rig.si->getDate(date), 0);
  EXPECT_EQ(Bytes(date, date + 5), (Bytes{0xEB, 0x96, 0x12, 0x34, 0x56}));
  uint64_t field = 0;
  for (unsigned char b : date) field = field << 8 | b;
  EXPECT_EQ(field, DvbpsiTotTime(tot));
  receiver->stopReceive();
}

// Two services' present/following tables with Japanese titles, a third service followed by
// the collector but not in the group.
struct PresentFollowing {
  static constexpr uint16_t kA = 0x0400, kB = 0x0401, kC = 0x0402;
  std::vector<std::vector<Ev>> events = {
      {{0x10, {2024, 1, 1, 12, 0, 0}, {1, 0, 0}, "ニュース"}},        // A v0 present
      {{0x11, {2024, 1, 1, 13, 0, 0}, {0, 30, 0}, "天気予報"}},       // A v0 following
      {{0x20, {2024, 1, 1, 11, 45, 0}, {2, 15, 0}, "映画劇場"}},      // B present
      {{0x21, {2024, 1, 1, 14, 0, 0}, {0, 55, 30}, "音楽番組"}},      // B following
      {{0x12, {2024, 1, 1, 13, 0, 0}, {0, 30, 0}, "臨時ニュース"}},   // A v1 present
      {{0x13, {2024, 1, 1, 13, 30, 0}, {1, 30, 0}, "スポーツ中継"}},  // A v1 following
      {{0x30, {2024, 1, 1, 12, 0, 0}, {1, 0, 0}, "アニメ"}},          // C present
      {{0x31, {2024, 1, 1, 13, 0, 0}, {1, 0, 0}, "ドラマ"}},          // C following
  };
  std::vector<Bytes> sections;
  PresentFollowing() {
    const int service[] = {kA, kA, kB, kB, kA, kA, kC, kC};
    const int version[] = {0, 0, 0, 0, 1, 1, 0, 0};
    std::vector<std::string> json;
    for (int i = 0; i < 8; ++i)
      json.push_back(EitJson(0x4E, service[i], i % 2, 1, 1, version[i], events[i]));
    sections = section_test::GenMany(json);
  }
};

void ExpectCurrentNext(CTesselStreamInformation* si, const PresentFollowing& pf, uint16_t service,
                       int present, int following) {
  Events e(2);
  ASSERT_EQ(si->getCurrentEventInformation(service, &e[0]), 0);
  ASSERT_EQ(si->getNextEventInformation(service, &e[1]), 0);
  for (int k = 0; k < 2; ++k) {
    const int i = k ? following : present;
    const auto decoded = dvbpsi_decode::DecodeEitSection(pf.sections[i]);
    ASSERT_EQ(decoded.events.size(), 1u);
    ExpectEventIs(e[k], decoded.events[0], service);
    EXPECT_EQ(Title(e[k]), pf.events[i][0].title);
  }
}

void ExpectEmpty(CTesselStreamInformation* si, uint16_t service) {
  Events e(2);
  ASSERT_EQ(si->getCurrentEventInformation(service, &e[0]), 0);
  ASSERT_EQ(si->getNextEventInformation(service, &e[1]), 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(e[k].getPresence(), CEPGEvent::kPresenceNone);
    EXPECT_EQ(e[k].getEventId(), 0);
    EXPECT_EQ(e[k].getShortEventCount(), 0);
  }
}

TEST(TesselStreamInformation, PresentAndNextOfFollowedServicesPerCompleteTable) {
  const PresentFollowing pf;
  const uint16_t A = pf.kA, B = pf.kB, C = pf.kC;
  Rig rig;
  CTesselStreamInformation* si = rig.si;
  auto* eit = Find<ICoreAribEitCollector>(rig.factory(), 8);
  ASSERT_NE(eit, nullptr);
  for (uint16_t s : {A, B}) {
    EXPECT_FALSE(si->containsServiceInServiceGroup(s));
    ASSERT_EQ(si->addServiceToServiceGroup(s), 0);
    EXPECT_EQ(si->addServiceToServiceGroup(s), 0);  // one node
    EXPECT_TRUE(si->containsServiceInServiceGroup(s));
  }
  for (uint16_t s : {A, B, C}) ASSERT_EQ(eit->startCollection(s, false), 0u);
  ExpectEmpty(si, A);

  rig.inject(0x12, pf.sections[0]);  // A's present alone: incomplete
  EXPECT_TRUE(rig.values(20).empty());
  rig.inject(0x12, pf.sections[1]);
  EXPECT_EQ(rig.values(20), std::vector<uint32_t>{A});
  ExpectCurrentNext(si, pf, A, 0, 1);
  Events following(2);
  unsigned int count = 99;
  EXPECT_EQ(si->getFollowingNextEventInformation(A, following.data(), 2, &count), 0);
  EXPECT_EQ(count, 0u);  // a present/following table has no further events
  for (int i : {2, 3, 3}) rig.inject(0x12, pf.sections[i]);  // the repeat raises nothing
  EXPECT_EQ(rig.values(20), std::vector<uint32_t>{B});
  ExpectCurrentNext(si, pf, B, 2, 3);

  // A service outside the group: nothing posted, nothing answered.
  for (int i : {6, 7}) rig.inject(0x12, pf.sections[i]);
  EXPECT_TRUE(rig.values(20).empty());
  Events e(1);
  EXPECT_EQ(si->getCurrentEventInformation(C, &e[0]), layer::kNotExist);
  count = 99;
  EXPECT_EQ(si->getFollowingNextEventInformation(C, following.data(), 2, &count), layer::kNotExist);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(si->getCurrentEventInformation(A, nullptr), layer::kNullArgument);

  // A new version of A empties A's records until it is complete; B keeps its own.
  rig.inject(0x12, pf.sections[4]);
  EXPECT_TRUE(rig.values(20).empty());
  ExpectEmpty(si, A);
  ExpectCurrentNext(si, pf, B, 2, 3);
  rig.inject(0x12, pf.sections[5]);
  EXPECT_EQ(rig.values(20), std::vector<uint32_t>{A});
  ExpectCurrentNext(si, pf, A, 4, 5);

  EXPECT_EQ(si->removeServiceFromServiceGroup(A), 0);
  EXPECT_FALSE(si->containsServiceInServiceGroup(A));
  EXPECT_EQ(si->getCurrentEventInformation(A, &e[0]), layer::kNotExist);
  for (uint16_t s : {A, B, C}) eit->stopCollection(s);
}

// A one-segment service's table with eleven following events: the records keep the first
// eight.
TEST(TesselStreamInformation, FollowingEventsBeyondTheRecordsAreCut) {
  constexpr uint16_t kService = 0x0599;  // partial reception: four-section table
  std::vector<std::vector<Ev>> events = {
      {{1, {2024, 1, 1, 6, 0, 0}, {1, 0, 0}, "朝"}},
      {{2, {2024, 1, 1, 7, 0, 0}, {1, 0, 0}, "昼"}},
      {},
      {},
  };
  const char* titles[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "十一"};
  for (int i = 0; i < 11; ++i)
    events[i < 6 ? 2 : 3].push_back({10 + i, {2024, 1, 1, 8 + i, 0, 0}, {1, 0, 0}, titles[i]});
  std::vector<std::string> json;
  for (int i = 0; i < 4; ++i) json.push_back(EitJson(0x4E, kService, i, 3, 3, 0, events[i]));
  const auto sections = section_test::GenMany(json);

  Rig rig;
  auto* eit = Find<ICoreAribEitCollector>(rig.factory(), 8);
  ASSERT_EQ(rig.si->addServiceToServiceGroup(kService), 0);
  ASSERT_EQ(eit->startCollection(kService, false), 0u);
  for (const Bytes& s : sections) rig.inject(0x27, s);
  EXPECT_EQ(rig.values(20), std::vector<uint32_t>{kService});

  std::vector<dvbpsi_decode::Event> expected;
  for (int i : {2, 3})
    for (auto& ev : dvbpsi_decode::DecodeEitSection(sections[i]).events) expected.push_back(ev);
  ASSERT_EQ(expected.size(), 11u);
  Events out(10);
  unsigned int count = 0;
  ASSERT_EQ(rig.si->getFollowingNextEventInformation(kService, out.data(), 10, &count), 0);
  ASSERT_EQ(count, 8u);
  for (int k = 0; k < 8; ++k) {
    ExpectEventIs(out[k], expected[k], kService);
    EXPECT_EQ(Title(out[k]), titles[k]);
  }
  // A smaller array takes the first events; the count tells how many there are.
  Events two(2);
  ASSERT_EQ(rig.si->getFollowingNextEventInformation(kService, two.data(), 2, &count), 0);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(Title(two[1]), titles[1]);
  eit->stopCollection(kService);
}

TEST(TesselStreamInformation, ParentalControlAndServiceWithoutAndAfterFinalize) {
  Rig rig;
  CTesselStreamInformation* si = rig.si;
  EXPECT_EQ(si->getCurrentServiceId(), 0);  // the service is idle
  EXPECT_EQ(si->getTesselStandard(), 0);
  EXPECT_EQ(si->setRestrictionRate(10), 0);
  bool suspended = true;
  EXPECT_EQ(si->isSuspendedParentalControl(&suspended), 0);
  EXPECT_FALSE(suspended);
  ASSERT_EQ(si->addServiceToServiceGroup(0x400), 0);
  si->addRef();
  rig.layer->finalize();
  EXPECT_EQ(si->setRestrictionRate(10), layer::kMissing);
  unsigned char rate = 0;
  EXPECT_EQ(si->getParentalRate(&rate), layer::kMissing);
  EXPECT_FALSE(si->containsServiceInServiceGroup(0x400));
  Events e(1);
  EXPECT_EQ(si->getCurrentEventInformation(0x400, &e[0]), layer::kNotExist);
  EXPECT_EQ(si->release(), 0u);
}

}  // namespace
}  // namespace layer_test
