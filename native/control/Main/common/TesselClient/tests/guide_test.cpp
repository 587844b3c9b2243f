// The receiver's programme guide on the engine's live stream over the fake layer: the live
// stream wrapper registers the programme scanner's tables, the engine fills them from the
// generated EIT schedule of two services, and the programme lists by service and by
// three-hour window hold what libdvbpsi reads from the same sections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "native/control/Main/common/TesselClient/LiveRecordStream.h"
#include "native/control/Main/common/TesselClient/ProgramScanner.h"
#include "native/control/tessel/Tessel/Scan/CTesselProgramScanner.h"
#include "native/control/tessel/Tessel/Scan/tests/schedule_tables.h"
#include "native/control/tessel/Tessel/Stream/tests/stream_rig.h"
#include "native/control/tessel/Tessel/System/ITesselPreferenceManager.h"

namespace stream_test {
namespace {

using namespace schedule_test;

constexpr unsigned kF1 = 473142857;
constexpr uint16_t kServices[] = {0x400, 0x401};
constexpr int64_t kDayOne = 1704034800;  // 2024-01-01 00:00 in Japan (Python's datetime)

// Two services of one stream with their PAT and PMTs, a TOT of 2024-01-01 01:30 and both
// services' schedules (table 0x50), one one-hour event per three-hour segment over two days.
Bytes GuideStream(const std::vector<std::string>& eit) {
  return zeph::fakepd::testing::Tsgen(
      {"mux",
       R"({"bitrate":4000000,"duration_ms":500,"streams":[)"
       R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat",)"
       R"("transport_stream_id":32736,"programs":[[0,16],[1024,496],[1025,497]]}]},)"
       R"({"pid":496,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1024,)"
       R"("pcr_pid":273,"streams":[{"stream_type":2,"pid":273}]}]},)"
       R"({"pid":497,"interval_ms":100,"sections":[{"kind":"pmt","program_number":1025,)"
       R"("pcr_pid":289,"streams":[{"stream_type":2,"pid":289}]}]},)"
       R"({"pid":20,"interval_ms":100,"sections":[{"kind":"tot","jst_time":[2024,1,1,1,30,0]}]},)"
       R"({"pid":18,"interval_ms":2,"sections":[)" +
           Join(eit) + "]}]}"});
}

// One event as libdvbpsi reads it: id, start (16-bit MJD, BCD time) and BCD duration.
struct Expected {
  uint16_t id;
  uint64_t start;
  uint32_t duration;
  // Seconds since 1970 of the start, read as Japan's time.
  int64_t seconds() const {
    auto bcd = [](uint64_t v) { return static_cast<int64_t>((v >> 4) * 10 + (v & 0xF)); };
    const int64_t mjd = static_cast<int64_t>(start >> 24);
    return (mjd - 40587) * 86400 + bcd((start >> 16) & 0xFF) * 3600 +
           bcd((start >> 8) & 0xFF) * 60 + bcd(start & 0xFF) - 9 * 3600;
  }
};

std::vector<Expected> Decoded(const std::vector<std::string>& specs) {
  std::vector<Expected> out;
  for (const Bytes& section : section_test::GenMany(specs))
    for (auto& e : dvbpsi_decode::DecodeEitSection(section).events)
      out.push_back({e.id, e.start, e.duration});
  return out;
}

// The engine's fields of a listed event in libdvbpsi's form.
Expected Listed(const CEPGEvent& e) {
  const unsigned char* s = e.getStartTime();
  const unsigned char* d = e.getDuration();
  uint64_t start = 0;
  for (int i = 0; i < 5; ++i) start = start << 8 | s[i];
  return {e.getEventId(), start, static_cast<uint32_t>(d[0] << 16 | d[1] << 8 | d[2])};
}

std::vector<Expected> List(ProgramScanner& scanner, uint16_t sid, uint32_t maximum = 0,
                           uint64_t until = 0, uint64_t from = 0) {
  std::vector<Expected> out;
  ProgramScanner::_EpgEvents* list = nullptr;
  EXPECT_EQ(scanner.getProgramList(0, &list, sid, maximum, until, from), 0u);
  if (!list) return out;
  for (uint32_t i = 0; i < list->count; ++i) out.push_back(Listed(*list->events[i]));
  ProgramScanner::clearEpgEvents(list);
  delete list;
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.id == b.id && a.start == b.start && a.duration == b.duration;
}
std::ostream& operator<<(std::ostream& o, const Expected& e) {
  return o << "{" << e.id << " " << std::hex << e.start << " " << e.duration << std::dec << "}";
}

TEST(ReceiverGuide, ListsByServiceAndSegmentHoldTheGeneratedSchedule) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  std::vector<std::string> eit;
  std::vector<Expected> expected[2];
  for (int k = 0; k < 2; ++k) {
    const auto specs = ScheduleSpecs(kServices[k]);
    expected[k] = Decoded(specs);
    ASSERT_EQ(expected[k].size(), static_cast<size_t>(kSegments));
    eit.insert(eit.end(), specs.begin(), specs.end());
  }
  StreamRig rig;
  std::vector<CTesselChannel> channels;
  for (uint16_t sid : kServices) {
    channels.push_back(MakeRecord({0x7FE0, 0x7FE0, sid, TesselServiceType_DigitalTV, 11, 0, kF1}));
  }
  rig.storeList(TesselBroadcastType_TERRESTRIAL,
                {{0x7FE0, 0x7FE0, 0x400, TesselServiceType_DigitalTV, 11, 0, kF1},
                 {0x7FE0, 0x7FE0, 0x401, TesselServiceType_DigitalTV, 12, 0, kF1}});
  rig.fake.setStream(kF1, GuideStream(eit));
  rig.fake.setLoop(true);

  ITesselPreferenceManager* preferences = nullptr;
  ASSERT_EQ(rig.layer->queryPreferenceManager(&preferences), 0);
  ProgramScanner scanner;
  ASSERT_EQ(scanner.init(rig.layer->getProgramScanner(), preferences), 0u);
  ReceiverInitParam param;
  param.sourceType = 258;
  param.fullSegment = 1;
  LiveRecordStream live(param);
  StreamLock lock;
  ASSERT_EQ(live.init(rig.live, &lock), 0u);
  TesselChannelSelectInfo info;
  info.kind = zeph::layer::kSelectServiceId;
  info.broadcastType = TesselBroadcastType_TERRESTRIAL;
  info.key = 0x400;
  ASSERT_EQ(live.selectChannel(&info), 0u);
  ASSERT_EQ(live.startLive(true), 0u);
  ASSERT_EQ(live.startReceiveCurrentNextEventInfo(0x400), 0u);
  ASSERT_EQ(live.startReceiveScheduleEventInfo(channels.data(), 2, &scanner), 0u);
  EXPECT_TRUE(live.isStartedScheduleEvent());

  // The lists fill as the engine takes the schedule in (each list up to its first gap).
  for (int i = 0; i < 2000; ++i) {
    if (List(scanner, 0x400).size() == kSegments && List(scanner, 0x401).size() == kSegments) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(kServices[k]);
    EXPECT_EQ(List(scanner, kServices[k]), expected[k]);
    // By three-hour window: the events that start in it.
    for (int s = 0; s < kSegments; ++s) {
      const int64_t from = kDayOne + s * 3 * 3600, until = from + 3 * 3600 - 1;
      std::vector<Expected> want;
      for (const Expected& e : expected[k])
        if (e.seconds() >= from && e.seconds() <= until) want.push_back(e);
      ASSERT_EQ(want.size(), 1u) << s;
      EXPECT_EQ(
          List(scanner, kServices[k], 0, static_cast<uint64_t>(until), static_cast<uint64_t>(from)),
          want)
          << s;
      EXPECT_EQ(ProgramScanner::timeToDaySegment(static_cast<uint64_t>(want[0].seconds()), true),
                static_cast<uint32_t>(s % 8));
    }
    // A window over a day and a half, cut to five events.
    const auto five = List(scanner, kServices[k], 5, kDayOne + 36 * 3600, kDayOne + 6 * 3600);
    EXPECT_EQ(five, std::vector<Expected>(expected[k].begin() + 2, expected[k].begin() + 7));
    ProgramScanner::Programs* programs = scanner.getPrograms(0);
    EXPECT_EQ(scanner.getServiceIndex(programs, kServices[k]), static_cast<uint32_t>(k));
  }
  EXPECT_EQ(scanner.getServiceIndex(scanner.getPrograms(0), 0x402), 0xFFFFFFFFu);

  // Stopping the live stream takes the tables back from the engine and empties them, and a
  // schedule start racing the stop (a network note on another thread) is refused once the
  // stream is stopped, so no table is left registered on a stopped stream.
  // The racer starts the schedule as the receiver's network note does: when none is started.
  std::atomic<bool> stopped{false};
  std::thread racer([&] {
    while (!stopped.load()) {
      if (!live.isStartedScheduleEvent())
        live.startReceiveScheduleEventInfo(channels.data(), 2, &scanner);
      std::this_thread::yield();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(live.stopLive(), 0u);
  stopped = true;
  racer.join();
  EXPECT_FALSE(live.isStartedScheduleEvent());
  ProgramScanner::_EpgEvents* list = nullptr;
  EXPECT_EQ(scanner.getProgramList(0, &list, 0x400, 0, 0, 0), zeph::receiver::kBadParameter);
  live.term();
  scanner.term();
  preferences->release();
}

}  // namespace
}  // namespace stream_test
