// Sharing, late subscribers, time-outs on a test clock, unsubscription from any thread and
// the PMT's change of PID, on the fake layer with injected sections.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "native/control/PD/common/IPDLayer.h"
#include "native/control/tessel/CoreArib/SectionServer/SectionResult.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "platform/sync/clock.h"
#include "section_test_util.h"

namespace section_server_test {
namespace {

using Obs = RecordingObserver;
namespace sec = zeph::section;

// Every section the tests use, made by one run of the generator.
const std::vector<Bytes>& GeneratedEventSections() {
  static const std::vector<Bytes> all = [] {
    std::vector<std::string> specs;
    for (int v = 0; v < 32; ++v)
      specs.push_back(R"({"kind":"pat","transport_stream_id":1,"version":)" + std::to_string(v) +
                      R"(,"programs":[[1,256]]})");
    for (int v = 0; v < 32; ++v)
      specs.push_back(R"({"kind":"nit","network_id":1,"transport_streams":[],"version":)" +
                      std::to_string(v) + "}");
    for (int p = 1; p <= 2; ++p)
      specs.push_back(R"({"kind":"pmt","program_number":)" + std::to_string(p) + R"(,"pcr_pid":)" +
                      std::to_string(0x100 + p) + R"(,"version":3,"streams":[]})");
    for (int sec = 0; sec < 8; ++sec)
      specs.push_back(R"({"kind":"tot","jst_time":[2024,3,9,21,0,)" + std::to_string(sec) + "]}");
    return section_test::GenMany(specs);
  }();
  return all;
}
Bytes PatSection(int version) { return GeneratedEventSections()[version]; }
Bytes NitSection(int version) { return GeneratedEventSections()[32 + version]; }
Bytes PmtSection(int program) { return GeneratedEventSections()[64 + program - 1]; }
Bytes TotSection(int second) { return GeneratedEventSections()[66 + second]; }

TEST(SectionServer, ObserversShareOneFilterAndALateSubscriberGetsTheHeldSectionAlone) {
  // Time stands still: a stalled machine's time-out would let the repeat through.
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride use(clock);
  Obs first, second, late;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PAT, &first, 0), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PAT, &second, 3), 0u);
  ASSERT_EQ(engine.fake.liveFilters().size(), 1u);
  const Bytes pat = PatSection(2);
  engine.fake.injectSection(0, pat);
  engine.fake.injectSection(0, pat);  // unchanged: dropped
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PAT, &late, 0), 0u);
  engine.drain();
  EXPECT_EQ(first.count(Obs::kUpdate), 1u);
  EXPECT_EQ(second.count(Obs::kUpdate), 1u);
  ASSERT_EQ(late.count(Obs::kUpdate), 1u);
  EXPECT_EQ(late.events()[0].section, pat);
  EXPECT_EQ(engine.fake.liveFilters().size(), 1u);
  EXPECT_EQ(engine.manager(TesselSectionType_PAT)->getRefCount(), 3u);
  for (Obs* o : {&first, &second, &late})
    EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_PAT, o, 0), 0u);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_PAT, &first, 0), sec::kBadIndex);
  EXPECT_TRUE(engine.fake.liveFilters().empty());
}

TEST(FilterObserverProxy, SharedFilterStopsWithItsLastUserOnly) {
  // One proxy driven as two managers of a type would drive it.
  zeph::fakepd::FakePdLayer fake;
  IPDStreamer* streamer = nullptr;
  fake.queryIPDStreamer(&streamer);
  CFilterObserverProxy proxy;
  ASSERT_EQ(proxy.initialize(), 0u);
  ASSERT_EQ(proxy.setPDLayer(&fake), 0u);
  unsigned char match[16] = {0x4E}, mask[16] = {0xFF}, mode[16] = {0xFF};
  IPDSectionFilter *a = nullptr, *b = nullptr;
  ASSERT_EQ(proxy.createFilter(nullptr, match, mask, mode, TesselSectionType_EIT_PF_ACTUAL, &a),
            0u);
  ASSERT_EQ(proxy.startFilter(a, 0x12, false), 0u);
  ASSERT_EQ(proxy.createFilter(nullptr, match, mask, mode, TesselSectionType_EIT_PF_ACTUAL, &b),
            0u);
  ASSERT_EQ(proxy.startFilter(b, 0x12, false), 0u);
  EXPECT_EQ(a, b);
  streamer->start();
  ASSERT_EQ(fake.liveFilters().size(), 1u);
  // The first manager leaves: the other keeps receiving.
  EXPECT_EQ(proxy.stopFilter(a), 0u);
  EXPECT_EQ(proxy.destroyFilter(a), 0u);
  auto live = fake.liveFilters();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_TRUE(live[0].started);
  EXPECT_TRUE(live[0].attached);
  // The last one stops and destroys it.
  EXPECT_EQ(proxy.stopFilter(b), 0u);
  live = fake.liveFilters();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_FALSE(live[0].attached);
  EXPECT_EQ(proxy.destroyFilter(b), 0u);
  EXPECT_TRUE(fake.liveFilters().empty());
  streamer->stop();
  EXPECT_EQ(proxy.unsetPDLayer(), 0u);
  proxy.finalize();
  streamer->release();
}

// Waits until the manager's time-out thread has begun a wait after `seen` and is parked on
// the test clock.
void Settle(CSectionManager* m, zeph::sync::TestClock& clock, uint64_t* seen) {
  for (int i = 0; i < 10000 && m->timeoutWaitsBegun() <= *seen; ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  *seen = m->timeoutWaitsBegun();
  clock.awaitWaiters(1);
}

// Advances the test clock a period at a time, up to `steps` times, until the k-th time-out has
// been delivered (each step's wait for it up to await_ms), settling after each step. A restart of
// the wait that comes after a settle makes the period it follows not a silent one.
bool StepUntilTimeout(CSectionManager* m, zeph::sync::TestClock& clock, uint64_t* seen, Obs& o,
                      size_t k, std::chrono::milliseconds period, int steps, int await_ms) {
  bool timed_out = false;
  for (int step = 0; step < steps && !timed_out; ++step) {
    clock.advance(period);
    timed_out = o.await(Obs::kTimeout, k, await_ms);
    Settle(m, clock, seen);
  }
  return timed_out;
}

TEST(SectionManager, TimeoutOncePerPeriodThenRecoveryAndUpdateOnTheSameVersion) {
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride use(clock);
  Obs o;
  Engine engine;
  engine.fake.setSectionTimeout(200);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PAT, &o, 0), 0u);
  auto* m = static_cast<CSectionManager*>(engine.manager(TesselSectionType_PAT));
  EXPECT_EQ(m->timeoutMs(), 200u);
  uint64_t seen = 1;  // the wait without limit before the filter existed
  Settle(m, clock, &seen);
  const Bytes pat = PatSection(4);
  engine.fake.injectSection(0, pat);
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  Settle(m, clock, &seen);
  // One second without a section: five periods, five timeouts.
  for (size_t k = 1; k <= 5; ++k) {
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(o.await(Obs::kTimeout, k));
    Settle(m, clock, &seen);
  }
  EXPECT_EQ(o.count(Obs::kTimeout), 5u);
  engine.fake.injectSection(0, pat);  // the version already held
  ASSERT_TRUE(o.await(Obs::kUpdate, 2));
  auto events = o.events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[6].kind, Obs::kRecovery);
  EXPECT_EQ(events[7].kind, Obs::kUpdate);
  EXPECT_EQ(events[7].section, pat);
  for (size_t k = 1; k <= 5; ++k) {
    EXPECT_EQ(events[k].ext, 0);
    EXPECT_EQ(events[k].number, 0);
  }
  // A repeat without a time-out between is dropped again.
  engine.fake.injectSection(0, pat);
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  EXPECT_EQ(o.count(Obs::kUpdate), 2u);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_PAT, &o, 0), 0u);
}

TEST(SectionManager, TotDeliversEveryTableAndTimesOutWithoutRecovery) {
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride use(clock);
  Obs o;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_TOT, &o, 0), 0u);
  auto* m = static_cast<CSectionManager*>(engine.manager(TesselSectionType_TOT));
  EXPECT_EQ(m->timeoutMs(), 10000u);
  m->setTimeout(300);  // the fixed ten seconds, shortened for the test
  uint64_t seen = 1;
  Settle(m, clock, &seen);
  const Bytes tot = TotSection(5);
  engine.fake.injectSection(0x14, tot);
  engine.fake.injectSection(0x14, tot);  // the same table again is delivered again
  ASSERT_TRUE(o.await(Obs::kUpdate, 2));
  Settle(m, clock, &seen);
  for (size_t k = 1; k <= 2; ++k) {
    // The second copy's restart of the wait may come after the settle: step on until the
    // time-out comes.
    ASSERT_TRUE(StepUntilTimeout(m, clock, &seen, o, k, std::chrono::milliseconds(300), 5, 10000));
    EXPECT_EQ(o.count(Obs::kTimeout), k);
  }
  engine.fake.injectSection(0x14, TotSection(6));
  ASSERT_TRUE(o.await(Obs::kUpdate, 3));
  EXPECT_EQ(o.count(Obs::kRecovery), 0u);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_TOT, &o, 0), 0u);
}

TEST(SectionServer, UnsubscribingInsideACallbackDoesNotBlock) {
  Obs o, other;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PAT, &o, 0), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_NIT, &other, 0), 0u);
  std::atomic<uint32_t> result{0xFFFFFFFF};
  // On the first update only: on a starved machine the PAT's time-out may be delivered first.
  o.setHook([&](const Obs::Event& e) {
    if (e.kind == Obs::kUpdate && result == 0xFFFFFFFF)
      result = engine.server.unsubscribe(TesselSectionType_PAT, &o, 0);
  });
  engine.fake.injectSection(0, PatSection(1));
  engine.fake.injectSection(0, PatSection(2));
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  ASSERT_TRUE(engine.fake.waitIdle(5000));
  engine.drain();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(o.count(Obs::kUpdate), 1u);  // the second, queued behind, was removed
  EXPECT_TRUE(engine.server.proxy(TesselSectionType_PAT)->findManager(0) == nullptr);
  EXPECT_EQ(engine.fake.liveFilters().size(), 1u);  // the NIT's
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_NIT, &other, 0), 0u);
}

TEST(SectionServer, UnsubscribeOnAnotherThreadWaitsForTheDeliveryInProgress) {
  Obs o, keeper;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PAT, &o, 0), 0u);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PAT, &keeper, 0), 0u);
  std::atomic<bool> entered{false}, release{false}, finished{false}, returned{false};
  o.setHook([&](const Obs::Event& e) {
    if (e.kind != Obs::kUpdate) return;  // a time-out on a starved machine
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  engine.fake.injectSection(0, PatSection(1));
  while (!entered) std::this_thread::yield();
  std::thread remover([&] {
    EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_PAT, &o, 0), 0u);
    EXPECT_TRUE(finished);  // no delivery to it runs once the call is back
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for an early return
  EXPECT_FALSE(returned);
  release = true;
  remover.join();
  engine.fake.injectSection(0, PatSection(2));
  ASSERT_TRUE(keeper.await(Obs::kUpdate, 2));
  engine.drain();
  EXPECT_EQ(o.count(Obs::kUpdate), 1u);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_PAT, &keeper, 0), 0u);
}

TEST(SectionServer, TwoThreadsUnsubscribingAtOnceSeeNoDeliveryAfterTheirCall) {
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    Obs a, b;
    Engine engine;
    std::atomic<bool> a_gone{false}, b_gone{false};
    std::atomic<int> late{0};
    a.setHook([&](const Obs::Event&) { late += a_gone ? 1 : 0; });
    b.setHook([&](const Obs::Event&) { late += b_gone ? 1 : 0; });
    ASSERT_EQ(engine.server.subscribe(TesselSectionType_PAT, &a, 0), 0u);
    ASSERT_EQ(engine.server.subscribe(TesselSectionType_NIT, &b, 0), 0u);
    // Sections keep coming while both leave.
    for (int v = 0; v < 20; ++v) {
      engine.fake.injectSection(0, PatSection(v % 32));
      engine.fake.injectSection(0x10, NitSection(v % 32));
    }
    std::thread ta([&] {
      engine.server.unsubscribe(TesselSectionType_PAT, &a, 0);
      a_gone = true;
    });
    std::thread tb([&] {
      engine.server.unsubscribe(TesselSectionType_NIT, &b, 0);
      b_gone = true;
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(engine.fake.waitIdle(5000));
    engine.drain();
    EXPECT_EQ(late, 0);
  }
}

TEST(PmtManager, ANewPidForgetsTheHeldSectionAndItsVersion) {
  // Time stands still: a time-out between the two PMTs would add events of its own.
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride use(clock);
  Obs o, late;
  Engine engine;
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PMT, &o, 0), 0u);
  EXPECT_TRUE(engine.fake.liveFilters().empty());  // no filter before a PID
  ASSERT_EQ(engine.server.setPmtPid(0x1F0), 0u);
  const Bytes first = PmtSection(1), second = PmtSection(2);
  engine.fake.injectSection(0x1F0, first);
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  ASSERT_EQ(engine.server.setPmtPid(0x1F1), 0u);
  auto live = engine.fake.liveFilters();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].pid, 0x1F1);
  // A subscriber arriving now is not handed the previous service's PMT.
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PMT, &late, 0), 0u);
  engine.drain();
  EXPECT_EQ(late.count(Obs::kUpdate), 0u);
  // The new service's PMT has the same version_number and is taken.
  engine.fake.injectSection(0x1F1, second);
  ASSERT_TRUE(o.await(Obs::kUpdate, 2));
  ASSERT_TRUE(late.await(Obs::kUpdate, 1));
  EXPECT_EQ(o.events()[1].section, second);
  const CPmt* pmt = nullptr;
  ASSERT_EQ(engine.manager(TesselSectionType_PMT)->getSection(&pmt), 0u);
  EXPECT_EQ(pmt->getPCRPID(), 0x102);
  for (Obs* x : {&o, &late}) EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_PMT, x, 0), 0u);
}

// The new service's PMT is late: its time-out comes, and the new PMT (of the old one's version)
// then recovers and updates.
TEST(PmtManager, ATimeOutAfterANewPidIsRecoveredByTheNewPmt) {
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride use(clock);
  Obs o;
  Engine engine;
  engine.fake.setSectionTimeout(200);
  ASSERT_EQ(engine.server.subscribe(TesselSectionType_PMT, &o, 0), 0u);
  ASSERT_EQ(engine.server.setPmtPid(0x1F0), 0u);
  auto* m = static_cast<CSectionManager*>(engine.manager(TesselSectionType_PMT));
  engine.fake.injectSection(0x1F0, PmtSection(1));
  ASSERT_TRUE(o.await(Obs::kUpdate, 1));
  ASSERT_EQ(engine.server.setPmtPid(0x1F1), 0u);
  uint64_t seen = 0;
  Settle(m, clock, &seen);
  ASSERT_TRUE(StepUntilTimeout(m, clock, &seen, o, 1, std::chrono::milliseconds(200), 50, 500));
  engine.fake.injectSection(0x1F1, PmtSection(2));
  ASSERT_TRUE(o.await(Obs::kUpdate, 2));
  const auto events = o.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, Obs::kRecovery);
  EXPECT_EQ(events.back().kind, Obs::kUpdate);
  EXPECT_EQ(events.back().section, PmtSection(2));
  const CPmt* pmt = nullptr;
  ASSERT_EQ(engine.manager(TesselSectionType_PMT)->getSection(&pmt), 0u);
  EXPECT_EQ(pmt->getPCRPID(), 0x102);
  EXPECT_EQ(engine.server.unsubscribe(TesselSectionType_PMT, &o, 0), 0u);
}

// A demultiplexer whose stop lets one more section of the stopped filter through first, as a
// section already on its way when the stop comes.
class InFlightDemuxer : public IPDSectionDemuxer {
 public:
  struct Filter : IPDSectionFilter {
    explicit Filter(IPDFilterObserver* o) : observer(o) {}
    IPDFilterObserver* observer;
  };
  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }
  uint32_t getRefCount() const override { return 1; }
  uint32_t getCrcCheckCapability(bool* capable) override {
    *capable = false;
    return 0;
  }
  uint32_t createFilter(IPDFilterObserver* observer, const unsigned char*, const unsigned char*,
                        const unsigned char*, TesselSectionType, IPDSectionFilter** out) override {
    filters.push_back(std::make_unique<Filter>(observer));
    *out = filters.back().get();
    return 0;
  }
  uint32_t destroyFilter(IPDSectionFilter*) override { return 0; }
  uint32_t startFilter(IPDSectionFilter*, unsigned short, bool) override { return 0; }
  uint32_t stopFilter(IPDSectionFilter* f) override {
    if (!in_flight.empty()) {
      static_cast<Filter*>(f)->observer->update(f, in_flight.data(), section_test::Len(in_flight));
      in_flight.clear();
    }
    return 0;
  }
  uint32_t setPcrPid(unsigned short) override { return 0; }
  uint32_t getSectionTimeout(unsigned int& ms) override {
    ms = 60000;
    return 0;
  }
  uint32_t deliver(const Bytes& s) {
    Filter* f = filters.back().get();
    return f->observer->update(f, s.data(), section_test::Len(s));
  }

  std::vector<std::unique_ptr<Filter>> filters;
  Bytes in_flight;
};

class InFlightLayer : public IPDLayer {
 public:
  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }
  uint32_t getRefCount() const override { return 1; }
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override {
    *out = &demuxer;
    return 0;
  }
  uint32_t queryIPDStreamer(IPDStreamer**) override { return kMissing; }
  uint32_t queryIPDRecorder(IPDRecorder**) override { return kMissing; }
  uint32_t queryIPDVideoDecoder(TesselMediaType, IPDVideoDecoder**) override { return kMissing; }
  uint32_t queryIPDAudioDecoder(TesselMediaType, IPDAudioDecoder**) override { return kMissing; }
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder**) override { return kMissing; }
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder**) override { return kMissing; }
  uint32_t queryIPDTuner(IPDTuner**) override { return kMissing; }
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl**) override { return kMissing; }
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl**) override { return kMissing; }
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl**) override { return kMissing; }

  static constexpr uint32_t kMissing = 0xC0010002;
  InFlightDemuxer demuxer;
};

// The previous service's PMT still arriving while the old filter stops is forgotten with the
// section held: the new service's PMT of the same version is taken.
TEST(PmtManager, APmtOfTheOldPidArrivingAsItStopsIsForgottenToo) {
  CEventDispatcher dispatcher;
  ASSERT_EQ(dispatcher.initialize(), 0u);
  InFlightLayer layer;
  Obs o;
  {
    CPmtManager m(&dispatcher);
    ASSERT_EQ(m.initialize(false), 0u);
    ASSERT_EQ(m.addObserver(&o), 0u);
    ASSERT_EQ(m.setPDLayer(&layer), 0u);
    ASSERT_EQ(m.setPid(0x1F0), 0u);
    const Bytes first = PmtSection(1), second = PmtSection(2);
    ASSERT_EQ(layer.demuxer.deliver(first), 0u);
    layer.demuxer.in_flight = first;
    ASSERT_EQ(m.setPid(0x1F1), 0u);
    ASSERT_EQ(layer.demuxer.deliver(second), 0u);
    IEventObserver marker;
    dispatcher.removeEventAtEventObserver(&marker);
    const auto events = o.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().section, second);
    const CPmt* pmt = nullptr;
    ASSERT_EQ(m.getSection(&pmt), 0u);
    EXPECT_EQ(pmt->getPCRPID(), 0x102);
    EXPECT_EQ(m.removeObserver(&o), 0u);
    m.unsetPDLayer();
    m.finalize();
  }
  dispatcher.finalize();
}

}  // namespace
}  // namespace section_server_test
