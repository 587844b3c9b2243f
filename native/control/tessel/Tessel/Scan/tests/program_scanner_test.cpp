// The programme scanner on the engine layer over the fake: passes over registered services
// with their notifications, tables filled as libdvbpsi decodes the generated schedule, a
// stream without lock, stop during a dwell and loops of start and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/tests/collector_test_util.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "native/control/tessel/Tessel/Scan/CTesselProgramScanner.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/CTesselProgramTable.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace layer_test {
namespace {

namespace layer = zeph::layer;
using Bytes = std::vector<uint8_t>;
using Notes = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr unsigned kFa = 473142857, kFb = 479142857, kFc = 485142857;
constexpr int kSegments = 16;  // two days: what a data service's judge waits for

// The EIT schedule sections (table 0x50) of a data service: one section of one event per
// segment of two days.
std::vector<std::string> ScheduleSpecs(int service) {
  std::vector<std::string> specs;
  for (int s = 0; s < kSegments; ++s) {
    collector_test::Ev ev{(service & 0xFF) * 64 + s,
                          {2024, 1, 1 + s / 8, (s % 8) * 3, 0, 0},
                          {1, 0, 0},
                          "番組" + std::to_string(s)};
    specs.push_back(
        collector_test::EitJson(0x50, service, s * 8, (kSegments - 1) * 8, s * 8, 0, {ev}));
  }
  return specs;
}

// A stream of the services' schedules with a TOT of 2024-01-01 01:30 (the judges wait from
// segment 0 on).
Bytes ScheduleStream(const std::vector<int>& services) {
  std::string eit;
  for (int sid : services)
    for (const std::string& s : ScheduleSpecs(sid)) eit += (eit.empty() ? "" : ",") + s;
  return zeph::fakepd::testing::Tsgen(
      {"mux",
       R"({"bitrate":4000000,"duration_ms":500,"streams":[)"
       R"({"pid":20,"interval_ms":50,"sections":[{"kind":"tot","jst_time":[2024,1,1,1,30,0]}]},)"
       R"({"pid":18,"interval_ms":2,"sections":[)" +
           eit + "]}]}"});
}

// A table's receiver: the table marks a segment collected once someone heard of it.
class Listener : public ITesselProgramTableObserver {
 public:
  bool operator==(IUContainerContent const& other) const override { return this == &other; }
  void notify(ITesselProgramSegment*, eTesselProgramTableEvent, ITesselProgramTable*) override {}
  void clearTable() override {}
};

struct Table {
  ITesselProgramTable* table = nullptr;
  CTesselChannel channel;
  Listener listener;
  Table(unsigned short ts, unsigned short sid, unsigned frequency) {
    EXPECT_EQ(
        TesselProgramTableAllocate(0, ts, sid, eTesselProgramTableDuration_FIRST, false, &table),
        0u);
    channel.setTransportStreamID(ts);
    channel.setServiceID(sid);
    channel.setServiceType(TesselServiceType_Data);
    channel.setPhysicalFrequency(frequency);
    table->addObserver(&listener);
  }
  ~Table() {
    table->removeObserver(&listener);
    TesselProgramTableDeallocate(table);
  }
  // Event ids per segment, section 0.
  std::vector<std::vector<uint16_t>> ids() {
    std::vector<std::vector<uint16_t>> out;
    for (int s = 0; s < kSegments; ++s) {
      ITesselProgramSegment* seg = table->getSegmentFor(static_cast<uint32_t>(s));
      seg->lock();
      std::vector<uint16_t> list;
      for (const CEPGEvent* e :
           zeph::section::listElements<CEPGEvent>(seg->getSectionAt(0)->events()))
        list.push_back(e->getEventId());
      seg->unlock();
      out.push_back(list);
    }
    return out;
  }
};

// What libdvbpsi reads from the generated sections of a service.
std::vector<std::vector<uint16_t>> DecodedIds(int service) {
  std::vector<std::vector<uint16_t>> out;
  for (const Bytes& section : section_test::GenMany(ScheduleSpecs(service))) {
    std::vector<uint16_t> list;
    for (auto& e : dvbpsi_decode::DecodeEitSection(section).events) list.push_back(e.id);
    out.push_back(list);
  }
  return out;
}

struct ScanRig : LayerRig {
  CTesselProgramScanner* scanner;
  ScanRig() : scanner(layer->getProgramScanner()) {
    CTesselProgramScanner::Timing t;
    t.stepMs = 50;
    t.tuneWaitMs = 50;
    CTesselProgramScanner::setTiming(t);
  }
  ~ScanRig() { CTesselProgramScanner::setTiming({}); }
  // The scanner's notifications up to the end of the pass.
  Notes pass() {
    EXPECT_TRUE(notes.await(37));
    Notes out;
    for (const Note& n : notes.take())
      if (n.type >= 34 && n.type <= 37) {
        out.emplace_back(n.type, n.value);
        EXPECT_EQ(n.sender, static_cast<const void*>(static_cast<ITesselProgramScanner*>(scanner)));
      }
    return out;
  }
};

TEST(TesselProgramScanner, APassWithoutTablesEndsAtOnce) {
  ScanRig rig;
  ASSERT_NE(rig.scanner, nullptr);
  EXPECT_EQ(rig.scanner->start(30), 0);
  EXPECT_EQ(rig.pass(), (Notes{{34, 0xC004000A}, {37, 0}}));
  EXPECT_EQ(rig.scanner->start(30), layer::kAlreadyStarted);
  EXPECT_EQ(rig.scanner->stop(), 0);
  eTesselStatus status;
  rig.layer->getEngineStatus()->getTesselStatus(&status);
  EXPECT_EQ(status, eTesselStatus_Idle);
  EXPECT_EQ(rig.scanner->cancelCurrentScanningService(), layer::kNotSupported);
  unsigned char date[5];
  unsigned int length = 4;
  EXPECT_EQ(rig.scanner->getStreamDateTimeInJst(date, &length), layer::kNullArgument);
  length = 5;
  EXPECT_EQ(rig.scanner->getStreamDateTimeInJst(date, &length), layer::kWrongState);
  EXPECT_EQ(rig.scanner->registerTableFor(nullptr, nullptr), layer::kMissing);
}

TEST(TesselProgramScanner, ScansEachStreamOnceAndFillsItsTables) {
  ScanRig rig;
  rig.fake.setStream(kFa, ScheduleStream({0x408, 0x409}));
  rig.fake.setStream(kFb, ScheduleStream({0x418}));
  rig.fake.setLoop(true);
  Table a1(0x7FE0, 0x408, kFa), b(0x7FE1, 0x418, kFb), a2(0x7FE0, 0x409, kFa);
  for (Table* t : {&a1, &b, &a2})
    ASSERT_EQ(rig.scanner->registerTableFor(&t->channel, t->table), 0);
  EXPECT_EQ(rig.scanner->getCountOfRegistered(), 3u);
  EXPECT_EQ(rig.scanner->getRegisteredTableAt(1), b.table);
  // Registered first, third, second: the first stream comes again after the second.
  EXPECT_EQ(rig.scanner->start(3000), 0);
  EXPECT_EQ(rig.pass(), (Notes{{35, 0}, {36, 0}, {35, 0}, {36, 0}, {35, 0}, {36, 0}, {37, 0}}));
  EXPECT_EQ(rig.scanner->stop(), 0);
  for (Table* t : {&a1, &a2, &b}) {
    SCOPED_TRACE(t->channel.getServiceID());
    EXPECT_EQ(t->ids(), DecodedIds(t->channel.getServiceID()));
  }
  // In registration order by stream: two scans.
  ASSERT_EQ(rig.scanner->unregisterTable(b.table), 0);
  ASSERT_EQ(rig.scanner->registerTableFor(&b.channel, b.table), 0);
  EXPECT_EQ(rig.scanner->start(3000), 0);
  EXPECT_EQ(rig.pass(), (Notes{{35, 0}, {36, 0}, {35, 0}, {36, 0}, {37, 0}}));
  EXPECT_EQ(rig.scanner->stop(), 0);
  EXPECT_EQ(rig.scanner->unregisterAllTables(), 0);
  EXPECT_EQ(rig.scanner->getCountOfRegistered(), 0u);
}

TEST(TesselProgramScanner, AStreamWithoutLockIsReportedAndSkipped) {
  ScanRig rig;
  rig.fake.setStream(kFc, ScheduleStream({0x428}), false);
  rig.fake.setStream(kFb, ScheduleStream({0x418}));
  rig.fake.setLoop(true);
  Table c(0x7FE2, 0x428, kFc), b(0x7FE1, 0x418, kFb);
  ASSERT_EQ(rig.scanner->registerTableFor(&c.channel, c.table), 0);
  ASSERT_EQ(rig.scanner->registerTableFor(&b.channel, b.table), 0);
  EXPECT_EQ(rig.scanner->start(3000), 0);
  const Notes notes = rig.pass();
  EXPECT_EQ(rig.scanner->stop(), 0);
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0], (std::pair<uint32_t, uint32_t>{35, 0xC0042020}));
  EXPECT_EQ(notes[1].first, 36u);
  EXPECT_EQ(notes[2], (std::pair<uint32_t, uint32_t>{35, 0}));
  // Two tries on the stream without lock, then the next one.
  int tries = 0;
  for (const auto& t : rig.fake.tunedChannels()) tries += t.channel.frequency == kFc;
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(b.ids(), DecodedIds(0x418));
}

// A dwell waits a minute per step; stop ends it at once, also in a loop of starts and stops.
TEST(TesselProgramScanner, StopEndsADwellAndStartsAndStopsMayAlternate) {
  ScanRig rig;
  CTesselProgramScanner::Timing t;
  t.stepMs = 60000;
  CTesselProgramScanner::setTiming(t);
  rig.fake.setStream(kFa, ScheduleStream({0x408}));
  rig.fake.setLoop(true);
  Table a(0x7FE0, 0x409, kFa);  // a service the stream has no schedule of: never complete
  ASSERT_EQ(rig.scanner->registerTableFor(&a.channel, a.table), 0);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(rig.scanner->start(3000), 0);
    if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto stopped = std::async(std::launch::async, [&] { return rig.scanner->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "stop waits for the dwell";
    EXPECT_EQ(stopped.get(), 0);
    CTesselChannel* channel = reinterpret_cast<CTesselChannel*>(1);
    EXPECT_EQ(rig.scanner->getCurrentScanningChannel(nullptr, &channel), 0);
    EXPECT_EQ(channel, nullptr);
  }
  const Notes notes = rig.pass();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), (std::pair<uint32_t, uint32_t>{35, 0}));
}

}  // namespace
}  // namespace layer_test
