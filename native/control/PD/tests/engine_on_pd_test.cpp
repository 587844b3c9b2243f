// The ARIB engine's section server and service selection on each platform-device layer: the
// product layer over the scripted stream engine and the fake layer take the same cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native/control/PD/tests/pd_subjects.h"
#include "native/control/tessel/CoreArib/SectionServer/CFilterObserverProxy.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiTables.h"
#include "native/control/tessel/CoreArib/SectionServer/CSectionServer.h"
#include "native/control/tessel/CoreArib/SectionServer/tests/section_test_util.h"
#include "native/control/tessel/CoreArib/tests/component_test_util.h"
#include "native/control/tessel/CoreArib/tests/service_cases.h"
#include "platform/sync/clock.h"

namespace zeph::pd::testing {
namespace {

using Obs = section_server_test::RecordingObserver;
using core_arib_test::Case;
using core_arib_test::kCases;
using core_arib_test::Note;
using core_arib_test::NoteRecorder;

// Time stands still for the section managers: the tests raise time-outs themselves, and a slow
// machine must not raise one between two sections.
struct StillClock {
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride use{clock};
};

// The engine's section server on a subject's layer, streaming, its time standing still (a
// stalled machine's section time-out would otherwise show as an event of its own).
struct EngineRig : StillClock {
  std::unique_ptr<Subject> subject;
  CSectionServer server;
  IPDStreamer* streamer = nullptr;

  explicit EngineRig(SubjectFactory make) : subject(make()) {
    EXPECT_EQ(server.initialize(), 0u);
    EXPECT_EQ(server.setPDLayer(subject->layer()), 0u);
    EXPECT_EQ(subject->layer()->queryIPDStreamer(&streamer), 0u);
    streamer->start();
  }
  ~EngineRig() {
    streamer->stop();
    server.unsetPDLayer();
    server.finalize();
    streamer->release();
  }
  // Sends a section on `pid` and returns once its events have been delivered.
  void send(uint16_t pid, const Bytes& section) {
    subject->send(pid, section);
    drain();
  }
  // Returns once every event stacked so far has been delivered.
  void drain() {
    IEventObserver marker;
    server.removeEventAtEventObserver(&marker);
  }
};

const std::vector<Bytes>& Generated() {
  static const std::vector<Bytes> all = section_test::GenMany({
      R"({"kind":"pat","transport_stream_id":1,"version":2,"programs":[[1,256]]})",
      R"({"kind":"pmt","program_number":1,"pcr_pid":257,"version":3,"streams":[]})",
      R"({"kind":"pmt","program_number":2,"pcr_pid":258,"version":3,"streams":[]})",
  });
  return all;
}

class EngineSections : public ::testing::TestWithParam<SubjectFactory> {};

TEST_P(EngineSections, ObserversShareOneFilterAndALateSubscriberGetsTheHeldSectionAlone) {
  EngineRig rig(GetParam());
  Obs first, second, late;
  ASSERT_EQ(rig.server.subscribe(TesselSectionType_PAT, &first, 0), 0u);
  ASSERT_EQ(rig.server.subscribe(TesselSectionType_PAT, &second, 3), 0u);
  EXPECT_EQ(rig.subject->sectionPids(TesselSectionType_PAT), std::vector<uint16_t>{0});
  const Bytes& pat = Generated()[0];
  rig.send(0, pat);
  rig.send(0, pat);  // unchanged: dropped
  ASSERT_EQ(rig.server.subscribe(TesselSectionType_PAT, &late, 0), 0u);
  rig.drain();
  EXPECT_EQ(first.count(Obs::kUpdate), 1u);
  EXPECT_EQ(second.count(Obs::kUpdate), 1u);
  ASSERT_EQ(late.count(Obs::kUpdate), 1u);
  EXPECT_EQ(late.events()[0].section, pat);
  for (Obs* o : {&first, &second, &late})
    EXPECT_EQ(rig.server.unsubscribe(TesselSectionType_PAT, o, 0), 0u);
  EXPECT_EQ(rig.subject->settledPids(TesselSectionType_PAT, {}), std::vector<uint16_t>{});
}

TEST_P(EngineSections, ANewPmtPidMovesTheFilterAndForgetsTheHeldSection) {
  EngineRig rig(GetParam());
  Obs o, late;
  ASSERT_EQ(rig.server.subscribe(TesselSectionType_PMT, &o, 0), 0u);
  EXPECT_TRUE(rig.subject->sectionPids(TesselSectionType_PMT).empty());  // no PID yet
  ASSERT_EQ(rig.server.setPmtPid(0x1F0), 0u);
  EXPECT_EQ(rig.subject->sectionPids(TesselSectionType_PMT), std::vector<uint16_t>{0x1F0});
  rig.send(0x1F0, Generated()[1]);
  ASSERT_EQ(o.count(Obs::kUpdate), 1u);
  ASSERT_EQ(rig.server.setPmtPid(0x1F1), 0u);
  EXPECT_EQ(rig.subject->settledPids(TesselSectionType_PMT, {0x1F1}), std::vector<uint16_t>{0x1F1});
  rig.send(0x1F0, Generated()[1]);  // the old PID is no longer read
  ASSERT_EQ(rig.server.subscribe(TesselSectionType_PMT, &late, 0), 0u);
  rig.drain();
  EXPECT_EQ(late.count(Obs::kUpdate), 0u);
  // The new service's PMT has the same version_number and is taken.
  rig.send(0x1F1, Generated()[2]);
  ASSERT_EQ(o.count(Obs::kUpdate), 2u);
  EXPECT_EQ(late.count(Obs::kUpdate), 1u);
  EXPECT_EQ(o.events()[1].section, Generated()[2]);
  for (Obs* x : {&o, &late}) EXPECT_EQ(rig.server.unsubscribe(TesselSectionType_PMT, x, 0), 0u);
  EXPECT_EQ(rig.subject->settledPids(TesselSectionType_PMT, {}), std::vector<uint16_t>{});
}

// The proxy that shares one platform filter among its users, counting the sections the filter
// hands it.
struct CountingProxy : CFilterObserverProxy {
  std::atomic<int> sections{0};
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override {
    ++sections;
    return CFilterObserverProxy::update(filter, data, length);
  }
};

// Every user of the shared filter stops it (so the platform filter stops), one starts it again
// before any destroys it: the platform filter delivers again, whether it was stopped and
// started while the stream ran or while it did not.
TEST_P(EngineSections, ASharedFilterStoppedByAllItsUsersDeliversWhenStartedAgain) {
  for (bool streaming : {true, false}) {
    SCOPED_TRACE(streaming ? "streaming" : "not streaming");
    std::unique_ptr<Subject> subject = GetParam()();
    IPDStreamer* streamer = nullptr;
    ASSERT_EQ(subject->layer()->queryIPDStreamer(&streamer), 0u);
    auto* proxy = new CountingProxy();
    ASSERT_EQ(proxy->initialize(), 0u);
    ASSERT_EQ(proxy->setPDLayer(subject->layer()), 0u);
    unsigned char match[16] = {}, mask[16] = {}, mode[16] = {};
    mask[0] = 0xFF;
    mode[0] = 0xFF;
    IPDSectionFilter *a = nullptr, *b = nullptr;
    ASSERT_EQ(proxy->createFilter(proxy, match, mask, mode, TesselSectionType_PAT, &a), 0u);
    ASSERT_EQ(proxy->createFilter(proxy, match, mask, mode, TesselSectionType_PAT, &b), 0u);
    ASSERT_EQ(a, b);  // one platform filter
    if (streaming) streamer->start();
    ASSERT_LE(proxy->startFilter(a, 0, true), 0x3FFFFFFFu);
    ASSERT_LE(proxy->startFilter(b, 0, true), 0x3FFFFFFFu);
    const Bytes& pat = Generated()[0];
    int expected = 0;
    if (streaming) {
      subject->send(0, pat);
      EXPECT_EQ(proxy->sections.load(), ++expected);
    }
    proxy->stopFilter(a);
    proxy->stopFilter(b);
    ASSERT_LE(proxy->startFilter(a, 0, true), 0x3FFFFFFFu);
    if (!streaming) streamer->start();
    subject->send(0, pat);
    EXPECT_EQ(proxy->sections.load(), ++expected);
    EXPECT_EQ(subject->sectionPids(TesselSectionType_PAT), std::vector<uint16_t>{0});
    proxy->stopFilter(a);
    proxy->destroyFilter(a);
    proxy->destroyFilter(b);
    streamer->stop();
    EXPECT_EQ(subject->settledPids(TesselSectionType_PAT, {}), std::vector<uint16_t>{});
    proxy->unsetPDLayer();
    proxy->finalize();
    proxy->release();
    streamer->release();
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, EngineSections, Subjects(),
                         [](const ::testing::TestParamInfo<SubjectFactory>& info) {
                           return SubjectName(info.index);
                         });

// ---- service selection

using Service = core_arib_test::Held<CCoreAribService, ICoreAribService>;

// A service component on the rig's section server, observed from setPDLayer on.
struct ServiceRig : EngineRig {
  Service service{&server};
  NoteRecorder notes;

  explicit ServiceRig(SubjectFactory make) : EngineRig(make) {
    ICoreAribService* s = service.operator->();
    notes.observe(s->getNotificationCenter(), 4, [s] { return s->getCurrentState(); });
    EXPECT_EQ(service.impl()->setPDLayer(subject->layer()), 0u);
  }
  ~ServiceRig() {
    service->stop();
    service->unsubmit();
    service.impl()->unsetPDLayer();
  }
  // setService, submit and start; the notifications up to here are dropped.
  void play(unsigned short sid, uint32_t frequency, uint8_t one_segment, uint16_t pmt_pid) {
    CTesselChannel channel;
    channel.setServiceID(sid);
    channel.setPhysicalFrequency(frequency);
    AdditionalChannelInformation info{one_segment, pmt_pid};
    ASSERT_EQ(service->setService(&channel, &info), 0u);
    ASSERT_EQ(service->submit(), 0u);
    ASSERT_EQ(service->start(), 0u);
    drain();
    notes.take();
  }
};

class EngineServiceStates
    : public ::testing::TestWithParam<std::tuple<SubjectFactory, const Case*>> {};

TEST_P(EngineServiceStates, NotificationsStateAndFilters) {
  const Case& c = *std::get<1>(GetParam());
  ServiceRig rig(std::get<0>(GetParam()));
  rig.play(c.sid, c.frequency, c.one_segment, c.given_pid);
  core_arib_test::RunSteps(
      rig.service.impl(), c, [&](uint16_t pid, const Bytes& section) { rig.send(pid, section); },
      [&] { rig.drain(); });
  EXPECT_EQ(rig.notes.take(), c.expected);
  EXPECT_EQ(rig.service->getCurrentState(), c.final_state);
  EXPECT_EQ(rig.service->getError(), 0u);
  EXPECT_EQ(rig.subject->settledPids(TesselSectionType_PMT, c.pmt_filters), c.pmt_filters);
}

std::vector<const Case*> AllCases() {
  std::vector<const Case*> all;
  for (const Case& c : kCases) all.push_back(&c);
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Layers, EngineServiceStates, ::testing::Combine(Subjects(), ::testing::ValuesIn(AllCases())),
    [](const ::testing::TestParamInfo<std::tuple<SubjectFactory, const Case*>>& info) {
      return SubjectName(info.index / std::size(kCases)) + "_" +
             core_arib_test::CaseName(*std::get<1>(info.param));
    });

class EngineService : public ::testing::TestWithParam<SubjectFactory> {};

// Playing gives the PMT's PCR PID to the stream below; stopping takes it back.
TEST_P(EngineService, PlayingSetsThePcrPidAndStoppingClearsIt) {
  ServiceRig rig(GetParam());
  rig.play(1024, 473142857, 0, 0);
  rig.send(0, core_arib_test::Section(core_arib_test::kPatA));
  rig.send(0x1F0, core_arib_test::Section(core_arib_test::kPmt400));
  ASSERT_EQ(rig.service->getCurrentState(), 4);
  EXPECT_EQ(rig.subject->pcrPid(), 511);
  EXPECT_EQ(rig.service->stop(), 0u);
  EXPECT_EQ(rig.subject->pcrPid(), 0xFFFF);
  EXPECT_EQ(rig.service->unsubmit(), 0u);
  EXPECT_EQ(rig.subject->settledPids(TesselSectionType_PAT, {}), std::vector<uint16_t>{});
  EXPECT_EQ(rig.subject->settledPids(TesselSectionType_PMT, {}), std::vector<uint16_t>{});
}

INSTANTIATE_TEST_SUITE_P(Layers, EngineService, Subjects(),
                         [](const ::testing::TestParamInfo<SubjectFactory>& info) {
                           return SubjectName(info.index);
                         });

}  // namespace
}  // namespace zeph::pd::testing
