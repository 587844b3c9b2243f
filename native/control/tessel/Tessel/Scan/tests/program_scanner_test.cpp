// The programme scanner on the engine layer over the fake: passes over registered services
// with their notifications, tables filled as libdvbpsi decodes the generated schedule, a
// stream without lock, stop during a dwell and loops of start and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "native/control/tessel/CoreArib/Collector/tests/collector_test_util.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/SectionServer/tests/dvbpsi_decode.h"
#include "native/control/tessel/Tessel/Scan/CTesselProgramScanner.h"
#include "native/control/tessel/Tessel/Scan/tests/schedule_tables.h"
#include "native/control/tessel/Tessel/System/TesselLayerResult.h"
#include "native/control/tessel/Tessel/System/tests/layer_rig.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/CTesselProgramTable.h"
#include "tools/fake-pd/testing/fake_pd_testing.h"

namespace layer_test {
namespace {

namespace layer = zeph::layer;
using namespace schedule_test;
using Bytes = std::vector<uint8_t>;
using Notes = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr unsigned kFa = 473142857, kFb = 479142857, kFc = 485142857;

// A stream of EIT schedule sections with a TOT of `tot` ([y, m, d, h, min, s]) sent first, and
// LDT sections when given.
Bytes Stream(const std::vector<std::string>& eit, const std::string& tot,
             const std::vector<std::string>& ldt = {}) {
  std::string streams = R"({"pid":20,"interval_ms":50,"sections":[{"kind":"tot","jst_time":)" +
                        tot +
                        "}]},"
                        R"({"pid":18,"interval_ms":2,"sections":[)" +
                        Join(eit) + "]}";
  if (!ldt.empty()) streams += R"(,{"pid":37,"interval_ms":20,"sections":[)" + Join(ldt) + "]}";
  return zeph::fakepd::testing::Tsgen(
      {"mux", R"({"bitrate":4000000,"duration_ms":500,"streams":[)" + streams + "]}"});
}

// A stream of the services' schedules with a TOT of 2024-01-01 01:30 (the judges wait from
// segment 0 on).
Bytes ScheduleStream(const std::vector<int>& services) {
  std::vector<std::string> eit;
  for (int sid : services)
    for (const std::string& s : ScheduleSpecs(sid)) eit.push_back(s);
  return Stream(eit, "[2024,1,1,1,30,0]");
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
  ProgramTable a1(0x7FE0, 0x408, kFa), b(0x7FE1, 0x418, kFb), a2(0x7FE0, 0x409, kFa);
  for (ProgramTable* t : {&a1, &b, &a2})
    ASSERT_EQ(rig.scanner->registerTableFor(&t->channel, t->table), 0);
  EXPECT_EQ(rig.scanner->getCountOfRegistered(), 3u);
  EXPECT_EQ(rig.scanner->getRegisteredTableAt(1), b.table);
  // Registered first, third, second: the first stream comes again after the second.
  EXPECT_EQ(rig.scanner->start(3000), 0);
  EXPECT_EQ(rig.pass(), (Notes{{35, 0}, {36, 0}, {35, 0}, {36, 0}, {35, 0}, {36, 0}, {37, 0}}));
  EXPECT_EQ(rig.scanner->stop(), 0);
  for (ProgramTable* t : {&a1, &a2, &b}) {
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
  ProgramTable c(0x7FE2, 0x428, kFc), b(0x7FE1, 0x418, kFb);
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
  ProgramTable a(0x7FE0, 0x409, kFa);  // a service the stream has no schedule of: never complete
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

// Just past midnight the broadcast day changes: the stream's scan starts afresh once, and the
// tables hold the new day's schedule, the old day's events gone.
TEST(TesselProgramScanner, MidnightRestartsTheStreamsScanOnceForTheNewDay) {
  ScanRig rig;
  // Before midnight only one segment of the remaining ones comes: the table stays incomplete.
  rig.fake.setStream(kFa, Stream(ScheduleSpecs(0x408, 1, 0, 7, 7), "[2024,1,1,23,59,50]"));
  rig.fake.setLoop(true);
  ProgramTable a(0x7FE0, 0x408, kFa);
  ASSERT_EQ(rig.scanner->registerTableFor(&a.channel, a.table), 0);
  ASSERT_EQ(rig.scanner->start(3000), 0);
  ASSERT_TRUE(a.listener.awaitHeard());
  EXPECT_EQ(a.listener.clears(), 0);
  // The TOT, sent before the new schedule, says 00:00:35 from now on.
  const auto newDay = ScheduleSpecs(0x408, 2, 1);
  rig.fake.setStream(kFa, Stream(newDay, "[2024,1,2,0,0,35]"));
  EXPECT_EQ(rig.pass(), (Notes{{35, 0}, {36, 0}, {37, 0}}));
  EXPECT_EQ(rig.scanner->stop(), 0);
  EXPECT_EQ(a.listener.clears(), 1)
      << "one restart, though every TOT of the dwell is past midnight";
  int tunes = 0;
  for (const auto& t : rig.fake.tunedChannels()) tunes += t.channel.frequency == kFa;
  EXPECT_EQ(tunes, 4) << "two tries for the scan and two for its restart";
  EXPECT_EQ(a.ids(), DecodedIds(newDay));
}

// On CS the events that name linked descriptions get extended events made of the LDT's
// descriptors, and a segment whose every link was found is reported extended.
TEST(TesselProgramScanner, LinkedDescriptionsBecomeExtendedEventsOnCs) {
  ScanRig rig;
  constexpr int kSid = 0x408;
  // Descriptions: id -> the texts of their extended event descriptors.
  const std::vector<std::pair<int, std::vector<std::string>>> descriptions = {
      {1, {"A1", "A2"}}, {2, {"B1"}}, {3, {"C1", "C2", "C3"}}, {4, {"UNUSED"}}};
  auto descriptor = [](const std::string& text) {
    return R"({"kind":"extended_event","items":[["D",")" + text + R"("]]})";
  };
  std::vector<std::string> ldtDescriptions;
  for (const auto& [id, texts] : descriptions) {
    std::vector<std::string> ds;
    for (const std::string& t : texts) ds.push_back(descriptor(t));
    ldtDescriptions.push_back(R"({"description_id":)" + std::to_string(id) + R"(,"descriptors":[)" +
                              Join(ds) + "]}");
  }
  const std::string ldt = R"({"kind":"ldt","original_service_id":1032,"transport_stream_id":32736,)"
                          R"("original_network_id":32736,"descriptions":[)" +
                          Join(ldtDescriptions) + "]}";
  // Segment s's event links these descriptions; 9 is not in the LDT.
  const std::vector<std::vector<int>> links = {{1, 2}, {3}, {9}};
  std::vector<std::string> eit;
  for (int s = 0; s < kSegments; ++s) {
    std::string linkage;
    if (s < static_cast<int>(links.size())) {
      std::vector<std::string> ids;
      for (int id : links[s]) ids.push_back("[" + std::to_string(id) + ",0,0]");
      linkage = R"(,{"kind":"ldt_linkage","original_service_id":1032,)"
                R"("transport_stream_id":32736,"original_network_id":32736,"descriptions":[)" +
                Join(ids) + "]}";
    }
    const std::string event = R"({"event_id":)" + std::to_string(100 + s) + R"(,"start":[2024,1,)" +
                              std::to_string(1 + s / 8) + "," + std::to_string((s % 8) * 3) +
                              R"(,0,0],"duration":[1,0,0],"running_status":1,"descriptors":[)"
                              R"({"kind":"short_event","language":"jpn","name":"N","text":""})" +
                              linkage + "]}";
    eit.push_back(R"({"kind":"eit","service_id":1032,"transport_stream_id":32736,)"
                  R"("original_network_id":32736,"table_id":80,"section_number":)" +
                  std::to_string(s * 8) +
                  R"(,"last_section_number":120,)"
                  R"("segment_last_section_number":)" +
                  std::to_string(s * 8) + R"(,"last_table_id":80,"events":[)" + event + "]}");
  }
  rig.fake.setStream(kFa, Stream(eit, "[2024,1,1,1,30,0]", {ldt}));
  rig.fake.setLoop(true);
  ProgramTable a(0x7FE0, kSid, kFa, TesselBroadcastType_CS, true);
  ASSERT_EQ(rig.scanner->registerTableFor(&a.channel, a.table), 0);
  ASSERT_EQ(rig.scanner->start(3000), 0);
  EXPECT_EQ(rig.pass(), (Notes{{35, 0}, {36, 0}, {37, 0}}));
  EXPECT_EQ(rig.scanner->stop(), 0);

  // The generator's bytes of every description's descriptors.
  std::vector<std::string> specs;
  for (const auto& d : descriptions)
    for (const std::string& t : d.second) specs.push_back(descriptor(t));
  const std::vector<Bytes> generated = section_test::GenMany(specs);
  auto expected = [&](int id) {
    std::vector<Bytes> out;
    size_t k = 0;
    for (const auto& d : descriptions)
      for (size_t i = 0; i < d.second.size(); ++i, ++k)
        if (d.first == id) out.push_back(generated[k]);
    return out;
  };
  for (int s = 0; s < kSegments; ++s) {
    SCOPED_TRACE(s);
    // The extended events of the segment's first section: event id and descriptor bytes.
    std::vector<std::pair<uint16_t, std::vector<Bytes>>> got, want;
    if (s < 2)
      for (int id : links[s]) want.emplace_back(100 + s, expected(id));
    ITesselProgramSegment* seg = a.table->getSegmentFor(static_cast<uint32_t>(s));
    seg->lock();
    for (uint32_t sec = 1; sec < 8; ++sec)
      EXPECT_EQ(seg->getSectionAt(sec)->extensions()->getSize(), 0u);
    for (const CEPGEvent* e :
         zeph::section::listElements<CEPGEvent>(seg->getSectionAt(0)->extensions())) {
      EXPECT_EQ(e->getServiceId(), kSid);
      EXPECT_EQ(e->getPresence(), CEPGEvent::kPresenceEvent);
      std::vector<Bytes> bytes;
      for (uint32_t n = 0; n < e->getExtendedEventCount(); ++n) {
        CDescriptor* d = nullptr;
        const unsigned char* p = nullptr;
        unsigned int length = 0;
        if (e->getDescriptorFromTag(0x4E, n, &d) == 0 && d && d->getPrivateData(&p, &length) == 0)
          bytes.emplace_back(p, p + length);
      }
      got.emplace_back(e->getEventId(), bytes);
    }
    seg->unlock();
    EXPECT_EQ(got, want);
  }
  // Segments 0 and 1 found every description they name; segment 2 lacks one.
  EXPECT_EQ(a.listener.extended(), (std::vector<uint32_t>{0, 1}));
}

}  // namespace
}  // namespace layer_test
