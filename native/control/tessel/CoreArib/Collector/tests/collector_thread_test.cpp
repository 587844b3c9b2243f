// The collectors under threads: readers of the broadcast time, the present/following events
// and the programme table's cells, and a thread that follows and drops another service and
// observes the bus, all while new versions of every table keep arriving.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "collector_test_util.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitScheduleCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/CProgramTable.h"

namespace collector_test {
namespace {

// The version stays below 10 so that its BCD and binary forms agree, which the check of the minute
// byte relies on.
constexpr uint16_t kService = 0x0400;
constexpr int kVersions = 5;
constexpr int kSegments = 8;

// Version v of the guide: present/following, the first day's schedule, a TOT.
std::vector<std::string> Round(int v) {
  // A round is 15 specs: two present/following sections, twelve schedule sections and one TOT.
  std::vector<std::string> out;
  out.push_back(
      EitJson(0x4E, kService, 0, 1, 1, v, {{100 + v, {2024, 1, 1, 12, v, 0}, {1, 0, 0}, "現在"}}));
  out.push_back(
      EitJson(0x4E, kService, 1, 1, 1, v, {{200 + v, {2024, 1, 1, 13, v, 0}, {1, 0, 0}, "次"}}));
  for (int s = 0; s < kSegments; ++s) {
    // Segments alternate between one and two events, and each changes size from one version to the
    // next. Segment 3 in version 4 has two: sections 24 and 25, segment-last 25, event ids 4030
    // and 4031, starting at 09:00 and 09:01. The hour s * 3 puts the events into the three-hour
    // cell s.
    const int count = 1 + (s + v) % 2;
    for (int k = 0; k < count; ++k)
      out.push_back(
          EitJson(0x50, kService, s * 8 + k, (kSegments - 1) * 8 + 1, s * 8 + count - 1, v,
                  {{1000 * v + s * 10 + k, {2024, 1, 1, s * 3, k, 0}, {0, 30, 0}, "番組"}}));
  }
  out.push_back(R"({"kind":"tot","jst_time":[2024,1,1,12,)" + std::to_string(v) + ",0]}");
  return out;
}

void Note(void*, IUNotification*) {}

// Two readers and one churning thread run while five versions are injected one after another. Once
// they have joined, the time, both present/following events and every cell must show the last
// version.
TEST(CollectorThreads, ReadersWhileEveryTableIsRefilled) {
  std::vector<std::string> specs;
  std::vector<size_t> firsts;
  for (int v = 0; v < kVersions; ++v) {
    // Index of each version's first spec: 0, 15, 30, 45 and 60.
    firsts.push_back(specs.size());
    for (auto& s : Round(v)) specs.push_back(s);
  }
  // One section per spec in the same order, as the injection loop uses one index for both.
  const auto sections = section_test::GenMany(specs);

  Engine engine;
  auto* tot = engine.get<ICoreAribTotReceiver>(CCoreAribTotReceiver::kType);
  auto* eit = engine.get<ICoreAribEitCollector>(CCoreAribEitCollector::kType);
  auto* schedule = engine.get<ICoreAribEitScheduleCollector>(CCoreAribEitScheduleCollector::kType);
  CProgramTable table;
  ASSERT_EQ(
      table.initialize(0, 0x7FE0, kService, eTesselProgramTableDuration_FIRST, false, nullptr), 0u);
  ASSERT_EQ(tot->startReceive(), 0u);
  ASSERT_EQ(eit->startCollection(kService, false), 0u);
  ASSERT_EQ(schedule->start(table.getTesselProgramTable(), false), 0u);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  auto reader = [&] {
    CEPGEvent e;
    e.initialize();
    while (!stop) {
      // Results are ignored in this loop, since a reader may run before the first version has
      // arrived.
      CCoreAribDateTimeInformation now;
      tot->getLatestDateTimeInformation(&now);
      eit->createCurrentEventInformation(kService, &e);
      eit->createNextEventInformation(kService, &e);
      uint32_t count = 0;
      eit->getFollowingNextEventInformation(kService, count);
      for (uint32_t cell = 0; cell < kSegments; ++cell) {
        ITesselProgramSegment* segment = table.getTesselProgramTable()->getSegmentFor(cell);
        // The handler clears and refills the lists under this lock; without it an event could be
        // deleted while its id is read. The cell number must name the same segment in both
        // lookups, or the lock would not cover the list walked.
        segment->lock();
        for (CEpgContent* c : zeph::section::listElements<CEpgContent>(
                 table
                     .getEpgSegment(eTesselProgramTableDate_0,
                                    static_cast<eTesselProgramTableTimeInterval>(cell))
                     ->basicContents()))
          reads += c->getEvent()->getEventId() != 0;
        segment->unlock();
      }
    }
    e.finalize();
  };
  // Another service comes and goes; observers come and go on both centers.
  auto churn = [&] {
    // Uses service 0x0401, so the collection of kService that the final checks depend on is left
    // alone.
    while (!stop) {
      eit->startCollection(0x0401, false);
      eit->getNotificationCenter()->addObserver(&Note, nullptr, 0);
      tot->getNotificationCenter()->addObserver(&Note, nullptr, 0);
      eit->stopCollection(0x0401);
      eit->getNotificationCenter()->removeObserver(&Note, nullptr, 0);
      tot->getNotificationCenter()->removeObserver(&Note, nullptr, 0);
    }
  };
  std::thread readers[] = {std::thread(reader), std::thread(reader), std::thread(churn)};
  for (int v = 0; v < kVersions; ++v) {
    const size_t end = v + 1 < kVersions ? firsts[v + 1] : sections.size();
    // The PID follows from the spec's text: 0x14 for a TOT, 0x12 for an EIT.
    for (size_t i = firsts[v]; i < end; ++i)
      engine.fake.injectSection(specs[i].find("\"tot\"") != std::string::npos ? 0x14 : 0x12,
                                sections[i]);
    engine.settle();  // a version replaced before delivery would drop its events
  }
  // Set after the last version has settled, so the readers overlap with every refill. The joins
  // come before the checks, which therefore read the lists without a lock.
  stop = true;
  for (auto& t : readers) t.join();

  // The last version everywhere.
  const int last = kVersions - 1;
  CEPGEvent e;
  ASSERT_EQ(e.initialize(), 0u);
  ASSERT_EQ(eit->createCurrentEventInformation(kService, &e), 0u);
  EXPECT_EQ(e.getEventId(), 100 + last);
  ASSERT_EQ(eit->createNextEventInformation(kService, &e), 0u);
  EXPECT_EQ(e.getEventId(), 200 + last);
  e.finalize();
  CCoreAribDateTimeInformation now;
  ASSERT_EQ(tot->getLatestDateTimeInformation(&now), 0u);
  // Byte 3 is the minute, which Round() sets to the version, so 4 is expected.
  EXPECT_EQ(now.bytes[3], 0x00 + last);
  for (int s = 0; s < kSegments; ++s) {
    std::vector<int> ids;
    for (CEpgContent* c : zeph::section::listElements<CEpgContent>(
             table
                 .getEpgSegment(eTesselProgramTableDate_0,
                                static_cast<eTesselProgramTableTimeInterval>(s))
                 ->basicContents()))
      ids.push_back(c->getEvent()->getEventId());
    // Segment 0 must hold 4000 alone and segment 1 must hold 4010 and 4011. Version 3 had two
    // events in segment 0, so a list that was not cleared would show up here.
    std::vector<int> want;
    for (int k = 0; k < 1 + (s + last) % 2; ++k) want.push_back(1000 * last + s * 10 + k);
    EXPECT_EQ(ids, want) << s;
  }

  // Stopped before the table is finalised, because the handler writes through its pointer to the
  // table. The engine is declared before the table and so outlives it.
  EXPECT_EQ(schedule->stop(table.getTesselProgramTable()), 0u);
  EXPECT_EQ(eit->stopCollection(kService), 0u);
  EXPECT_EQ(tot->stopReceive(), 0u);
  table.finalize();
}

}  // namespace
}  // namespace collector_test
