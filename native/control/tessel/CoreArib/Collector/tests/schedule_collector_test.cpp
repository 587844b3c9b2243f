// The EIT schedule collector on the engine core: eight days of basic and extended schedule for
// a TV and a data service filled into programme tables, every cell against libdvbpsi's decode
// of the sections it came from, one notification per segment, the completeness judge, and
// the BIT and SDT values passed to the programme scanner.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <tuple>

#include "collector_test_util.h"
#include "event_check.h"
#include "native/control/tessel/Core/CoreResult.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitScheduleCollector.h"
#include "native/control/tessel/CoreArib/SectionServer/CFilterObserverProxy.h"
#include "native/control/tessel/CoreArib/SectionServer/ListWalk.h"
#include "native/control/tessel/CoreArib/tests/component_test_util.h"
#include "native/control/tessel/lib/program/CProgramTable.h"
#include "native/control/tessel/lib/program/CTesselProgramTable.h"

namespace collector_test {
namespace {

namespace core = zeph::core;
using zeph::section::listElements;

constexpr uint16_t kTv = 0x0400, kData = 0x0408;
// 2024-01-01 13:30:00 (MJD 0xEB96): the first segment the judge waits for is 4.
constexpr unsigned char kAt1330[5] = {0xEB, 0x96, 0x13, 0x30, 0x00};
const char* const kTitles[] = {"ニュース", "天気", "映画", "音楽",
                               "料理",     "旅行", "教育", "時代劇"};

int SectionsIn(int segment) { return 1 + segment % 3; }

// One generated section of a schedule.
struct Sec {
  uint16_t service;
  int table_id;
  int segment;
  int number;  // within the segment
  Bytes bytes;
};

// Sections of the schedule tables of a service: segments [0, segments) of each table, each
// with SectionsIn(segment) sections of one or two events.
std::vector<Sec> Schedule(uint16_t service, const std::vector<int>& tables, int segments,
                          int version = 0, int sections = 0) {
  std::vector<Sec> out;
  std::vector<std::string> json;
  for (int table : tables) {
    const bool extended = table >= 0x58;
    const int last = (segments - 1) * 8 + (sections ? sections : SectionsIn(segments - 1)) - 1;
    for (int s = 0; s < segments; ++s) {
      const int count = sections ? sections : SectionsIn(s);
      for (int k = 0; k < count; ++k) {
        std::vector<Ev> events;
        for (int j = 0; j < 1 + k % 2; ++j) {
          const int day = (table & 1) * 4 + s / 8;
          const int id = (service & 0xF) * 4096 + (table & 1) * 2048 + s * 16 + k * 2 + j;
          events.push_back({id,
                            {2024, 1, 1 + day, (s % 8) * 3 + k % 3, j * 30, 0},
                            {0, 30, version},
                            kTitles[id % 8],
                            extended ? std::string("出演者") + kTitles[(id + 1) % 8] : ""});
        }
        json.push_back(EitJson(table, service, s * 8 + k, last, s * 8 + count - 1, version, events,
                               extended ? 0x59 : 0x51));
        out.push_back({service, table, s, k, {}});
      }
    }
  }
  const auto bytes = section_test::GenMany(json);
  for (size_t i = 0; i < out.size(); ++i) out[i].bytes = bytes[i];
  return out;
}

// Counts notify calls per (half, segment, event type).
class CountingObserver : public ITesselProgramTableObserver {
 public:
  bool operator==(IUContainerContent const& o) const override { return this == &o; }
  void notify(ITesselProgramSegment* segment, eTesselProgramTableEvent type,
              ITesselProgramTable*) override {
    std::lock_guard<std::mutex> g(mutex_);
    ++counts_[{segment->getSegmentDuration(), segment->getSegmentNumber(), type}];
  }
  void clearTable() override {}
  int count(int half, int number, int type) {
    std::lock_guard<std::mutex> g(mutex_);
    return counts_[{half, number, type}];
  }
  size_t size() {
    std::lock_guard<std::mutex> g(mutex_);
    return counts_.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::tuple<int, int, int>, int> counts_;
};

// A receiver-side table with its engine table observed and collected.
struct Guide {
  CProgramTable table;
  CountingObserver counter;
  ICoreAribEitScheduleCollector* collector;

  Guide(ICoreAribEitScheduleCollector* c, uint16_t service, eTesselProgramTableDuration duration,
        bool extension, int32_t serviceType)
      : collector(c) {
    EXPECT_EQ(table.initialize(0, 0x7FE0, service, duration, extension, nullptr), 0u);
    engine()->addObserver(&counter);
    impl()->judge().setServiceType(serviceType);
    EXPECT_EQ(collector->start(engine(), false), 0u);
  }
  ~Guide() {
    EXPECT_EQ(collector->stop(engine()), 0u);
    engine()->removeObserver(&counter);
    table.finalize();
  }
  ITesselProgramTable* engine() { return table.getTesselProgramTable(); }
  CTesselProgramTable* impl() { return static_cast<CTesselProgramTable*>(engine()); }
  bool complete() { return impl()->judge().IsComplete(impl(), kAt1330); }
};

// Every cell of the guide holds, in order, the events of the sections of its segment as
// libdvbpsi decodes them.
void ExpectCellsAre(Guide& g, const std::vector<Sec>& sections, bool extended) {
  std::map<std::pair<int, int>, std::vector<dvbpsi_decode::Event>> expected;
  for (const Sec& s : sections) {
    if ((s.table_id >= 0x58) != extended) continue;
    const int entry = (s.table_id & 1) * 32 + s.segment;
    for (auto& e : dvbpsi_decode::DecodeEitSection(s.bytes).events)
      expected[{entry / 8, entry % 8}].push_back(e);
  }
  for (uint32_t date = 0; date < 8; ++date) {
    for (uint32_t interval = 0; interval < 8; ++interval) {
      SCOPED_TRACE(::testing::Message()
                   << "cell " << date << "," << interval << " extended " << extended);
      ITesselProgramSegment* segment = g.engine()->getSegmentFor(date * 8 + interval);
      ASSERT_NE(segment, nullptr);
      segment->lock();
      CEpgSegment* cell =
          g.table.getEpgSegment(static_cast<eTesselProgramTableDate>(date),
                                static_cast<eTesselProgramTableTimeInterval>(interval));
      auto contents =
          listElements<CEpgContent>(extended ? cell->extendedContents() : cell->basicContents());
      const auto& want = expected[{date, interval}];
      EXPECT_EQ(contents.size(), want.size());
      for (size_t i = 0; i < contents.size() && i < want.size(); ++i) {
        ExpectEventIs(*contents[i]->getEvent(), want[i], g.table.getServiceId());
        EXPECT_EQ(Title(*contents[i]->getEvent()), kTitles[want[i].id % 8]);
      }
      segment->unlock();
    }
  }
}

TEST(EitScheduleCollector, EightDaysOfTvAndTwoOfDataFillEveryCell) {
  const auto tv = Schedule(kTv, {0x50, 0x51, 0x58, 0x59}, 32);
  const auto data = Schedule(kData, {0x50}, 16);
  Engine engine;
  auto* c = engine.get<ICoreAribEitScheduleCollector>(CCoreAribEitScheduleCollector::kType);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->isRunning());
  Guide tvGuide(c, kTv, eTesselProgramTableDuration_ALL, true, 0);         // TV: 8 days
  Guide dataGuide(c, kData, eTesselProgramTableDuration_FIRST, false, 2);  // data: 2 days
  EXPECT_TRUE(c->isRunning());

  // Segments 0 to 3 (before 13:30) last; the last segment each judge needs just before them.
  auto held_back = [](const Sec& s) { return s.segment < 4 && (s.table_id & 1) == 0; };
  auto last_needed = [](const Sec& s) {
    return s.service == kTv ? s.table_id == 0x51 && s.segment == 31 : s.segment == 15;
  };
  for (const auto* list : {&tv, &data})
    for (const Sec& s : *list)
      if (!held_back(s) && !last_needed(s)) engine.fake.injectSection(0x12, s.bytes);
  engine.settle();
  EXPECT_FALSE(tvGuide.complete());
  EXPECT_FALSE(dataGuide.complete());
  for (const auto* list : {&tv, &data})
    for (const Sec& s : *list)
      if (last_needed(s)) engine.fake.injectSection(0x12, s.bytes);
  engine.settle();
  EXPECT_TRUE(tvGuide.complete());
  EXPECT_TRUE(dataGuide.complete());
  for (const auto* list : {&tv, &data})
    for (const Sec& s : *list)
      if (held_back(s)) engine.fake.injectSection(0x12, s.bytes);
  engine.settle();
  EXPECT_TRUE(tvGuide.complete());

  ExpectCellsAre(tvGuide, tv, false);
  ExpectCellsAre(tvGuide, tv, true);
  ExpectCellsAre(dataGuide, data, false);
  // One notification per segment and kind; the data guide follows no extended table.
  for (int half : {1, 2})
    for (int n = 0; n < 32; ++n)
      for (int type : {0, 1}) EXPECT_EQ(tvGuide.counter.count(half, n, type), 1) << half << n;
  for (int n = 0; n < 16; ++n) EXPECT_EQ(dataGuide.counter.count(1, n, 0), 1) << n;
  EXPECT_EQ(dataGuide.counter.size(), 16u);
  EXPECT_EQ(dataGuide.impl()->judge().getCollectStatus(eTesselProgramTableDuration_FIRST, false),
            0xFFFFu);
}

// A segment that comes again with fewer sections loses the events of the sections it no
// longer has.
TEST(EitScheduleCollector, AShorterSegmentEmptiesTheSectionsItNoLongerHas) {
  const auto six = Schedule(kTv, {0x50}, 6, 0, 6);
  const auto three = Schedule(kTv, {0x50}, 6, 1, 3);
  Engine engine;
  auto* c = engine.get<ICoreAribEitScheduleCollector>(CCoreAribEitScheduleCollector::kType);
  Guide guide(c, kTv, eTesselProgramTableDuration_FIRST, false, 0);
  for (const Sec& s : six)
    if (s.segment == 5) engine.fake.injectSection(0x12, s.bytes);
  engine.settle();
  ITesselProgramSegment* segment =
      guide.engine()->getSegmentFor(eTesselProgramTableDuration_FIRST, 5);
  EXPECT_EQ(segment->getSectionAt(5)->events()->getSize(), 2u);
  for (const Sec& s : three)
    if (s.segment == 5) engine.fake.injectSection(0x12, s.bytes);
  engine.settle();
  EXPECT_EQ(guide.counter.count(1, 5, 0), 2);
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(segment->getSectionAt(i)->events()->getSize(), i < 3 ? 1u + i % 2 : 0u) << i;
  std::vector<Sec> expected;
  for (const Sec& s : three)
    if (s.segment == 5) expected.push_back(s);
  ExpectCellsAre(guide, expected, false);
}

TEST(EitScheduleCollector, RefusesWhatItCannotCollect) {
  Engine engine;
  auto* c = engine.get<ICoreAribEitScheduleCollector>(CCoreAribEitScheduleCollector::kType);
  EXPECT_EQ(c->start(nullptr, false), core::kNullPointer);
  for (uint32_t duration : {0u, 4u}) {
    CTesselProgramTable bad(0, 0x7FE0, kTv, static_cast<eTesselProgramTableDuration>(duration),
                            false);
    EXPECT_EQ(c->start(&bad, false), core::kNotFollowed) << duration;
  }
  for (int32_t type : {1, 4, -1})
    EXPECT_EQ(c->setBroadcastType(TesselBroadcastType(type)), core::kNotFollowed);
  ASSERT_EQ(c->setBroadcastType(TesselBroadcastType_TERRESTRIAL), 0u);
  CTesselProgramTable table(0, 0x7FE0, kTv, eTesselProgramTableDuration_ALL, true);
  EXPECT_EQ(c->start(&table, true), core::kNotFollowed);  // no other networks on terrestrial
  ASSERT_EQ(c->start(&table, false), 0u);
  EXPECT_EQ(c->setBroadcastType(TesselBroadcastType_BS), core::kWrongState);
  ASSERT_EQ(c->stop(&table), 0u);
  EXPECT_EQ(c->stop(&table), 0u);  // none left
  ASSERT_EQ(c->setBroadcastType(TesselBroadcastType_BS), 0u);
  ASSERT_EQ(c->start(&table, true), 0u);  // tables 0x60, 0x61, 0x68, 0x69
  std::set<uint8_t> ids;
  for (auto& f : engine.fake.liveFilters())
    if (f.attached && f.pid == 0x12) ids.insert(f.table_id);
  EXPECT_EQ(ids, (std::set<uint8_t>{0x60, 0x61, 0x68, 0x69}));
  ASSERT_EQ(c->stop(&table), 0u);
}

// The live stream starts its tables' collection at every new channel list without a stop
// between: one stop still ends it; and the guide's tables may be freed before the collector is
// finalised.
TEST(EitScheduleCollector, ATableStartedTwiceIsCollectedOnceAndOneStopEndsIt) {
  Engine engine;
  core_arib_test::Held<CCoreAribEitScheduleCollector, ICoreAribEitScheduleCollector> held(
      engine.server);
  ASSERT_EQ(held->setBroadcastType(TesselBroadcastType_TERRESTRIAL), 0u);
  auto attached = [&] {
    int n = 0;
    for (auto& f : engine.fake.liveFilters()) n += f.attached && f.pid == 0x12;
    return n;
  };
  {
    CTesselProgramTable table(0, 0x7FE0, kTv, eTesselProgramTableDuration_ALL, true);
    ASSERT_EQ(held->start(&table, false), 0u);
    const int once = attached();
    EXPECT_GT(once, 0);
    ASSERT_EQ(held->start(&table, false), 0u);
    EXPECT_EQ(attached(), once);
    ASSERT_EQ(held->stop(&table), 0u);
    EXPECT_EQ(attached(), 0);
    EXPECT_FALSE(held.component->isRunning());
    // Collected again, and left so when the table goes.
    ASSERT_EQ(held->start(&table, false), 0u);
  }
  // The table is gone: finalising ends its subscriptions without touching it.
  ASSERT_EQ(held.component->fin(), 0u);
  ASSERT_EQ(held.component->init(), 0u);
}

// What the programme scanner hears of the BIT and the SDT.
class JudgeObserver : public ITableJudgeConditionObserver {
 public:
  void updateCollectDay(uint8_t tv, uint8_t audio, uint8_t data) override {
    std::lock_guard<std::mutex> g(mutex);
    days.push_back({tv, audio, data});
  }
  void updateEitScheduleFlag(uint16_t service, bool flag) override {
    std::lock_guard<std::mutex> g(mutex);
    flags.push_back({service, flag});
  }
  std::mutex mutex;
  std::vector<std::vector<int>> days;
  std::vector<std::pair<int, bool>> flags;
};

TEST(EitScheduleCollector, PassesBitRangesAndSdtFlags) {
  const auto sections = section_test::GenMany({
      // SI parameters: schedule days 7, 2 and 1 for TV, audio and data.
      R"({"kind":"bit","original_network_id":32736,"broadcasters":[],"first_descriptors":[)"
      R"({"kind":"si_parameter","parameter_version":1,"update_time":0,"tables":[[80,"hex:4007000080020000c0010000"]]}]})",
      R"({"kind":"bit","original_network_id":32736,"broadcasters":[],"version":2})",
      R"({"kind":"sdt","transport_stream_id":32736,"original_network_id":32736,"services":[)"
      R"({"service_id":1024,"eit_schedule_flag":1},{"service_id":1032,"eit_schedule_flag":0}]})",
  });
  Engine engine;
  auto* c = engine.get<ICoreAribEitScheduleCollector>(CCoreAribEitScheduleCollector::kType);
  // The BIT is held before the collector asks for it: it is delivered at once on subscribing.
  IEventObserver other;
  ASSERT_EQ(engine.server->subscribe(TesselSectionType_BIT, &other, 0), 0u);
  engine.inject(0x24, sections[0]);
  JudgeObserver judge;
  EXPECT_EQ(c->startOtherSection(nullptr), core::kNullPointer);
  ASSERT_EQ(c->startOtherSection(&judge), 0u);
  EXPECT_EQ(c->startOtherSection(&judge), core::kWrongState);
  engine.settle();
  engine.inject(0x24, sections[1]);  // no SI parameters: nobody is told
  engine.inject(0x11, sections[2]);
  {
    std::lock_guard<std::mutex> g(judge.mutex);
    EXPECT_EQ(judge.days, (std::vector<std::vector<int>>{{7, 2, 1}}));
    EXPECT_EQ(judge.flags, (std::vector<std::pair<int, bool>>{{0x400, true}, {0x408, false}}));
  }
  ASSERT_EQ(c->stopOtherSection(), 0u);
  EXPECT_EQ(c->stopOtherSection(), 0u);
  engine.inject(0x11, sections[2]);
  EXPECT_EQ(judge.flags.size(), 2u);
  EXPECT_EQ(engine.server->unsubscribe(TesselSectionType_BIT, &other, 0), 0u);
}

// A collector finalised while it fills a table and passes BIT and SDT ends its subscriptions.
TEST(EitScheduleCollector, FinEndsItsSubscriptions) {
  const auto tv = Schedule(kTv, {0x50}, 2);
  Engine engine;
  core_arib_test::Held<CCoreAribEitScheduleCollector, ICoreAribEitScheduleCollector> held(
      engine.server);
  CTesselProgramTable table(0, 0x7FE0, kTv, eTesselProgramTableDuration_ALL, true);
  JudgeObserver judge;
  ASSERT_EQ(held->start(&table, false), 0u);
  ASSERT_EQ(held->startOtherSection(&judge), 0u);
  for (const Sec& s : tv) engine.fake.injectSection(0x12, s.bytes);
  ASSERT_EQ(held.component->fin(), 0u);
  engine.settle();
  for (int type : {4, 8, 9, 10, 11, 17}) {
    const unsigned short key = type == 4 || type == 17 ? 0 : kTv;
    EXPECT_EQ(engine.server->proxy(static_cast<TesselSectionType>(type))->findManager(key), nullptr)
        << type;
  }
  ASSERT_EQ(held.component->init(), 0u);  // Held finalises it again
}

}  // namespace
}  // namespace collector_test
