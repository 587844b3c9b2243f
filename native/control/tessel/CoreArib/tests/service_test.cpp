// Service selection on the section server and the fake layer: the state machine driven by
// PATs, PMTs, time-outs and recoveries as a table of cases, the parental decision on both
// output controls, and the component's lifecycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_test_util.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/CoreArib/SectionServer/CPsiTables.h"
#include "native/control/tessel/SectionParser/tests/tsgen_helper.h"
#include "platform/sync/clock.h"
#include "service_cases.h"
#include "service_test_util.h"

namespace core_arib_test {
namespace {

using zeph::fakepd::PdObject;
namespace core = zeph::core;
using Service = Held<CCoreAribService, ICoreAribService>;
// Time stands still for the section managers: the tests raise time-outs themselves, and a
// slow machine must not raise one between two sections.
struct StillClock {
  // The override is built from the clock, so the clock must be declared first. Members are
  // destroyed in reverse order, which ends the override while its clock still exists.
  zeph::sync::TestClock clock;
  zeph::sync::ClockOverride use{clock};
};

// A service component on a streaming section server, observed from setPDLayer on.
struct ServiceRig : StillClock, ServerRig {
  // The bases are built before the members, so the clock already stands still and the server
  // already has its layer when the service takes the server's address. On the way out the service
  // is destroyed before the server is taken down.
  Service service{&server};
  NoteRecorder notes;

  explicit ServiceRig(bool layer = true) {
    ICoreAribService* s = service.operator->();
    // Registered before setPDLayer so that its change to state 1 is recorded too. Keys 0 to 3
    // cover the note types the tests expect, and the probe stores the state as it is while the
    // note is being posted.
    notes.observe(s->getNotificationCenter(), 4, [s] { return s->getCurrentState(); });
    if (layer) {
      EXPECT_EQ(service.impl()->setPDLayer(&fake), 0u);
    }
  }
  ~ServiceRig() {
    // Undoes play and the constructor in reverse. Results are not checked, because a test may
    // already have taken these steps itself, and a repeated call may be refused.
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
    // An ASSERT that fails here leaves only play(), not the calling test, which then goes on with
    // a service that was not started.
    ASSERT_EQ(service->setService(&channel, &info), 0u);
    ASSERT_EQ(service->submit(), 0u);
    ASSERT_EQ(service->start(), 0u);
    // Waits for events still on their way, so that none of them slips into the notes after take()
    // has emptied the list.
    settle();
    notes.take();
  }
};

TEST(CoreAribService, LifecycleNotifiesEachStateAndGivesBackTheLayersObjects) {
  ServiceRig rig(false);
  ICoreAribService* s = rig.service.operator->();
  EXPECT_EQ(s->getCurrentState(), 0);
  EXPECT_EQ(s->submit(), core::kWrongState);
  ASSERT_EQ(rig.service.impl()->setPDLayer(&rig.fake), 0u);
  EXPECT_EQ(rig.service.impl()->setPDLayer(&rig.fake), core::kWrongState);  // twice
  EXPECT_EQ(s->getCurrentState(), 1);
  CTesselChannel channel;
  channel.setServiceID(1024);
  EXPECT_EQ(s->setService(nullptr, nullptr), core::kNullArgument);
  ASSERT_EQ(s->setService(&channel, nullptr), 0u);
  EXPECT_EQ(s->start(), core::kWrongState);
  ASSERT_EQ(s->submit(), 0u);
  // submit already opens the PAT filter, for table_id 0 on PID 0, before start has been called.
  EXPECT_EQ(rig.filterPids(0x00), (std::vector<uint16_t>{0}));
  // While submitted there is a notification center but no current service; after start it is the
  // other way round. Observers must therefore be added before start, as the rig does.
  EXPECT_NE(s->getNotificationCenter(), nullptr);
  EXPECT_EQ(s->getCurrentService(), nullptr);
  ASSERT_EQ(s->start(), 0u);
  EXPECT_TRUE(s->isRunning());
  EXPECT_EQ(s->getNotificationCenter(), nullptr);
  EXPECT_EQ(s->getCurrentService()->getServiceID(), 1024);
  // The PAT leaves the state at 3, as its note {1, 0, 3} shows. The PMT then brings state 4 and
  // the PCR PID 511, which must reach the layer as well.
  rig.send(0, Section(kPatA));
  rig.send(0x1F0, Section(kPmt400));
  EXPECT_EQ(s->getCurrentState(), 4);
  EXPECT_EQ(s->getNotificationCenter(), nullptr);
  EXPECT_EQ(s->getCurrentService()->getServiceID(), 1024);
  EXPECT_EQ(s->getPcrPid(), 511);
  EXPECT_EQ(rig.fake.pcrPid(), 511);
  EXPECT_EQ(s->stop(), 0u);
  EXPECT_EQ(rig.fake.pcrPid(), 0xFFFF);
  EXPECT_FALSE(s->isRunning());
  EXPECT_EQ(s->unsubmit(), 0u);
  EXPECT_TRUE(rig.fake.liveFilters().empty());
  EXPECT_EQ(rig.service.impl()->unsetPDLayer(), 0u);
  EXPECT_EQ(rig.service.impl()->unsetPDLayer(), core::kWrongState);
  // Each row is the type, the value and the state read during the post. The rate and PMT notes
  // still carry state 3, so they go out before the change to 4.
  const std::vector<Note> expected = {
      {0, 0, 1},                        // setPDLayer
      {0, 0, 2},                        // submit
      {0, 0, 3},                        // start
      {1, 0, 3},                        // PAT taken
      {3, 0, 3}, {2, 0, 3}, {0, 0, 4},  // PMT: rate, PMT, Playing
      {0, 0, 2},                        // stop
      {0, 0, 1},                        // unsubmit
      {0, 0, 0},                        // unsetPDLayer
  };
  EXPECT_EQ(rig.notes.take(), expected);
  // The section server's demultiplexer and the stream's reference are all that remain.
  EXPECT_EQ(rig.fake.getRefCount(), 1u + 35u + 1u);
}

TEST(CoreAribService, SetPDLayerWithoutADemuxerFailsAndMissingOutputsAreNoFailure) {
  ServiceRig rig(false);
  rig.fake.setMissing(PdObject::kSectionDemuxer, true);
  EXPECT_EQ(rig.service.impl()->setPDLayer(&rig.fake), 0xC0010002u);
  // The failed call must leave state 0, since the same service is given the layer again below and
  // has to accept it.
  EXPECT_EQ(rig.service->getCurrentState(), 0);
  rig.fake.setMissing(PdObject::kSectionDemuxer, false);
  rig.fake.setMissing(PdObject::kAudioOutControl, true);
  rig.fake.setMissing(PdObject::kVideoOutControl, true);
  EXPECT_EQ(rig.service.impl()->setPDLayer(&rig.fake), 0u);
  EXPECT_EQ(rig.service->getCurrentState(), 1);
  EXPECT_EQ(rig.service->setPcrPid(0x100), 0u);
}

class ServiceStates : public ::testing::TestWithParam<Case> {};

TEST_P(ServiceStates, NotificationsStateAndFilters) {
  const Case& c = GetParam();
  ServiceRig rig;
  rig.play(c.sid, c.frequency, c.one_segment, c.given_pid);
  RunSteps(
      rig.service.impl(), c, [&](uint16_t pid, const Bytes& section) { rig.send(pid, section); },
      [&] { rig.settle(); });
  EXPECT_EQ(rig.notes.take(), c.expected);
  EXPECT_EQ(rig.service->getCurrentState(), c.final_state);
  EXPECT_EQ(rig.service->getError(), 0u);
  // Table_id 2 is the PMT, so this compares the PIDs still filtered for PMTs once the steps are
  // over, in the order the fake lists them.
  EXPECT_EQ(rig.filterPids(0x02), c.pmt_filters);
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceStates, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest needs each generated name to be unique and made of
                           // letters, digits and underscores only.
                           return CaseName(info.param);
                         });

TEST(CoreAribService, PatServicesKeepTheFirst48ProgramNumbers) {
  ServiceRig rig;
  rig.play(1024, 473142857, 0, 0);
  rig.send(0, Section(kPat60));
  unsigned short numbers[48] = {};
  // count goes in as 0 and comes back as 48, so it is not read as a capacity; the array must have
  // room for all 48 numbers.
  unsigned int count = 0;
  ASSERT_EQ(rig.service->getServicesInPAT(numbers, &count), 0u);
  ASSERT_EQ(count, 48u);
  for (unsigned i = 0; i < 48; ++i) EXPECT_EQ(numbers[i], 0x100 + i);
  // A new PAT replaces the list rather than adding to it: the count falls from 48 to 3, and the
  // array slots from 3 on no longer mean anything.
  rig.send(0, Section(kPatBack));
  ASSERT_EQ(rig.service->getServicesInPAT(numbers, &count), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(numbers[0], 0);  // the network entry counts
  EXPECT_EQ(numbers[1], 1024);
  EXPECT_EQ(numbers[2], 1032);
  EXPECT_EQ(rig.service->getServicesInPAT(nullptr, &count), core::kNullArgument);
}

TEST(CoreAribService, FindServiceInPatWithoutServiceIdTakesTheFirstPidOfTheWantedKind) {
  struct Row {
    const char* programs;
    uint8_t one_segment;
    unsigned short program, pid;
  };
  // In the second row the flag is clear, so PID 0x1F0 (496) wins over the earlier 0x1FC8 (8136).
  // In the third the flag is set, and 0x1FC9 (8137) wins over 0x1F0. Program 0 is the network
  // entry and is passed over, which leaves the last row with program 0 and PID 0x1FFF.
  const Row rows[] = {
      // Only a one-segment PMT PID and the one-segment flag clear: the last entry stays.
      {"[[0,16],[1424,8136]]", 0, 1424, 0x1FC8},
      {"[[0,16],[1424,8136],[1024,496]]", 0, 1024, 0x1F0},
      {"[[0,16],[1024,496],[1425,8137]]", 1, 1425, 0x1FC9},
      {"[[0,16]]", 0, 0, 0x1FFF},
  };
  std::vector<std::string> specs;
  for (const Row& r : rows) specs.push_back(Pat(0, r.programs));
  const auto sections = section_test::GenMany(specs);
  for (size_t i = 0; i < std::size(rows); ++i) {
    ServiceRig rig;
    rig.play(0, 473142857, rows[i].one_segment, 0);
    const Bytes& bytes = sections[i];
    const unsigned char* data = bytes.data();
    const unsigned int length = static_cast<unsigned>(bytes.size());
    CPat pat(&data, &length);
    // Both start at 0, so the 0x1FFF expected for the last row must have been written by
    // findServiceInPAT.
    unsigned short program = 0, pid = 0;
    rig.service.impl()->findServiceInPAT(&pat, 0, &program, &pid);
    EXPECT_EQ(program, rows[i].program) << rows[i].programs;
    EXPECT_EQ(pid, rows[i].pid) << rows[i].programs;
  }
}

// ---- the parental decision on both output controls

TEST(CoreAribService, ParentalDecisionOnBothOutputControls) {
  struct Row {
    const char* name;
    int pmt;  // -1: stay Idle
    unsigned char restriction;
    bool suspend;
    bool shown;
  };
  const Row rows[] = {
      {"restriction 12 while idle blocks (rate unknown)", -1, 12, false, false},
      {"rate 13 over restriction 12 blocks", kPmtRate13, 12, false, false},
      {"rate 12 within restriction 12 shows", kPmtRate12, 12, false, true},
      {"rate 0 always shows", kPmtRate0, 5, false, true},
      {"restriction 0 shows every rate up to 17", kPmtRate5, 0, false, true},
      {"rate 18 blocks", kPmtRate18, 0, false, false},
      {"an unknown restriction blocks a rated programme", kPmtRate5, 0xFF, false, false},
      {"suspended shows what the restriction blocks", kPmtRate13, 12, true, true},
  };
  for (const Row& r : rows) {
    ServiceRig rig;
    rig.play(1024, 473142857, 0, 0);
    // submit decided with rate 0: shown
    EXPECT_EQ(rig.fake.videoDisplayMask() & 4, 4u) << r.name;
    if (r.pmt < 0) {
      // stop leads back to state 2, where no rate is known. suspendParentalControl is refused
      // there, yet setRestrictionRate below is accepted and hides both outputs.
      ASSERT_EQ(rig.service->stop(), 0u);
      ASSERT_EQ(rig.service->getCurrentState(), 2);
      EXPECT_EQ(rig.service->suspendParentalControl(true), core::kWrongState);
    } else {
      rig.send(0, Section(kPatA));
      rig.send(0x1F0, Section(static_cast<SectionId>(r.pmt)));
      ASSERT_EQ(rig.service->getCurrentState(), 4) << r.name;
    }
    // The restriction is set after the PMT, so the decision has to be made again in this call from
    // the rate already stored: 13 over 12 hides, 12 within 12 shows.
    EXPECT_EQ(rig.service->setRestrictionRate(r.restriction), 0u);
    if (r.suspend) {
      EXPECT_EQ(rig.service->suspendParentalControl(true), 0u);
      bool suspended = false;
      EXPECT_EQ(rig.service->isSuspendedParentalControl(&suspended), 0u);
      EXPECT_TRUE(suspended);
    }
    EXPECT_EQ((rig.fake.videoDisplayMask() & 4) != 0, r.shown) << r.name;
    EXPECT_EQ((rig.fake.audioDisplayMask() & 4) != 0, r.shown) << r.name;
    unsigned char rate = 0;
    if (r.pmt >= 0) {
      EXPECT_EQ(rig.service->getParentalRate(&rate), 0u);
    } else {
      EXPECT_EQ(rig.service->getParentalRate(&rate), core::kWrongState);
    }
    if (r.suspend) {
      // Lifting the suspension decides again from the stored rate and restriction.
      EXPECT_EQ(rig.service->suspendParentalControl(false), 0u);
      EXPECT_EQ(rig.fake.videoDisplayMask() & 4, 0u) << r.name;
    }
  }
}

TEST(CoreAribService, ParentalRateIsNotifiedWithEachPmt) {
  ServiceRig rig;
  rig.play(1024, 473142857, 0, 0);
  rig.send(0, Section(kPatA));
  rig.send(0x1F0, Section(kPmtRate13));
  // The second PMT arrives in state 4 with no PAT in between. Its rate must still be posted as a
  // type 3 note and replace the stored 13 with 5.
  rig.send(0x1F0, Section(kPmtRate5));
  const auto notes = rig.notes.take();
  std::vector<uint32_t> rates;
  for (const Note& n : notes)
    if (n.type == 3) rates.push_back(n.value);
  EXPECT_EQ(rates, (std::vector<uint32_t>{13, 5}));
  unsigned char rate = 0;
  EXPECT_EQ(rig.service->getParentalRate(&rate), 0u);
  EXPECT_EQ(rate, 5);
}

}  // namespace
}  // namespace core_arib_test
