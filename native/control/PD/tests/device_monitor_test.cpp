// The device monitor: segment judgment over a scripted tuner, antenna warnings, the states it
// accepts, and its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "native/control/PD/LocalTuner/SLClient/ILocalTunerClient.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/TesselPdLayer/DeviceMonitor.h"
#include "native/control/PD/common/TesselPdLayer/TesselPdLayer.h"
#include "native/control/PD/tests/pd_fixture.h"

namespace zeph::pd::testing {
namespace {

// A tuner client that answers a script of raw levels, the last one repeating.
class LevelScript : public ILocalTunerClient {
 public:
  std::vector<int32_t> levels;
  std::atomic<size_t> reads{0};
  uint32_t GetSignalLevel(TunerSignalLevel& level) override {
    size_t i = reads++;
    level =
        TunerSignalLevel{levels.empty() ? 127 : levels[std::min(i, levels.size() - 1)], 0, 0, 50};
    return 0;
  }
  uint32_t Init() override { return 0; }
  uint32_t Terminate() override { return 0; }
  uint32_t GetSyncState(bool&) override { return 0; }
  uint32_t GetSignalLevel(uint32_t&) override { return 0; }
  uint32_t SetChannel(bool, const LocalTunerChannel&) override { return 0; }
  uint32_t GetAntennaLevelDetail(uint32_t, uint8_t*, uint32_t*) override { return 0; }
  uint32_t SetRS(bool) override { return 0; }
  uint32_t SetLog(bool) override { return 0; }
  uint32_t SetAntenna(RDefs_AntennaType) override { return 0; }
  uint32_t SetExtLNA(RDefs_LNAMode) override { return 0; }
  uint32_t GetAntenna(RDefs_AntennaType*) override { return 0; }
  uint32_t GetExtLNA(RDefs_LNAMode*) override { return 0; }
  uint32_t GetExternalAntennaExisting(bool*) override { return 0; }
  uint32_t SetTunerOptionalObject(void*) override { return 0; }
};

// Ends the process when a test hangs (a lock held while posting would do that).
struct Watchdog {
  std::atomic<bool> done{false};
  std::thread thread;
  explicit Watchdog(int seconds) {
    thread = std::thread([this, seconds] {
      for (int i = 0; i < seconds * 100 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        ADD_FAILURE() << "deadlock";
        std::abort();
      }
    });
  }
  ~Watchdog() {
    done = true;
    thread.join();
  }
};

int32_t StateOfCode(uint32_t code) { return code == 1 ? 13 : code == 2 ? 12 : code == 3 ? 11 : 10; }

TEST(DeviceMonitor, FallingThenRisingLevelProposesEachMoveOnceOnTime) {
  Watchdog watchdog(60);
  DeviceMonitor monitor;
  LevelScript tuner;
  NoteSink sink;
  monitor.enableSegmentJudgment(true);
  monitor.setLocalTunerClient(&tuner);
  ASSERT_EQ(monitor.setObserver(&sink), 0u);
  ASSERT_EQ(monitor.setObserver(&sink), zeph::receiver::kBadParameter);
  monitor.selectChannel();
  ASSERT_EQ(monitor.setSegmentState(13, true, true), 0u);
  // Judging on, but the thread kept idle: the test runs each judgment itself.
  ASSERT_EQ(monitor.startMonitor(nullptr, DeviceMonitor::MONITOR_SEGMENT), 0u);
  ASSERT_EQ(monitor.setSegmentState(13, true, false), 0u);

  struct Proposal {
    uint32_t judged, current;
    int step;  // judgments since the last state change
  };
  std::vector<Proposal> got;
  int step = 0;
  // Falling: readings of 10 until one segment only; then rising readings of 30.
  for (int i = 0; i < 400 && (got.size() < 6); ++i) {
    tuner.levels = {got.size() < 3 ? 10 : 30};
    tuner.reads = 0;
    ++step;
    // The receiver's answer to a proposal arrives on another thread, as from its note queue.
    size_t before = sink.notes().size();
    monitor.runSegmentJudgment();
    auto notes = sink.notes();
    if (notes.size() == before) continue;
    ASSERT_EQ(notes.size(), before + 1);
    const note_msg_t& n = notes.back();
    EXPECT_EQ(n.kind, 38u);
    EXPECT_EQ(n.type, 100u);
    got.push_back({n.param1, n.param2, step});
    std::thread receiver([&] { monitor.setSegmentState(StateOfCode(n.param1), true, true); });
    receiver.join();
    step = 0;
  }
  // Towards one segment from 5,000 ms (the 26th judgment), back from 10,000 ms (the 51st);
  // rising readings lift the average to 20 after 13 of them, well before.
  std::vector<Proposal> want = {{2, 1, 26}, {3, 2, 26}, {4, 3, 26},
                                {3, 4, 51}, {2, 3, 51}, {1, 2, 51}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].judged, want[i].judged) << i;
    EXPECT_EQ(got[i].current, want[i].current) << i;
    EXPECT_EQ(got[i].step, want[i].step) << i;
  }
  // Settled on full segment only: strong readings propose nothing more.
  for (int i = 0; i < 60; ++i) monitor.runSegmentJudgment();
  EXPECT_EQ(sink.notes().size(), 6u);
  EXPECT_EQ(monitor.term(), 0u);
}

TEST(DeviceMonitor, NotesArePostedWithoutTheJudgmentLock) {
  Watchdog watchdog(60);
  DeviceMonitor monitor;
  LevelScript tuner;
  tuner.levels = {0};
  // An observer whose queue hands the note to another thread that needs the monitor.
  struct Handoff : IReceiverObserver {
    DeviceMonitor* monitor;
    std::atomic<int> notes{0};
    void notify(const note_msg_t*) override {
      std::thread other([this] { monitor->sendMBErrorNum(1); });
      other.join();
      ++notes;
    }
  } observer;
  observer.monitor = &monitor;
  monitor.enableSegmentJudgment(true);
  monitor.setLocalTunerClient(&tuner);
  monitor.setObserver(&observer);
  monitor.selectChannel();
  monitor.setSegmentState(13, true, true);
  monitor.startMonitor(nullptr, DeviceMonitor::MONITOR_SEGMENT);
  for (int i = 0; i < 26; ++i) monitor.runSegmentJudgment();
  EXPECT_EQ(observer.notes.load(), 1);
  // A negative raw level counts as 0, not as a huge C/N.
  EXPECT_EQ(segmentJudgmentFigure(TunerSignalLevel{-5, 0, 0, 0}), 0u);
  EXPECT_EQ(segmentJudgmentFigure(TunerSignalLevel{35, 0, 0, 0}), 35u);
}

TEST(DeviceMonitor, NegativeLevelsLookWeak) {
  DeviceMonitor monitor;
  LevelScript tuner;
  tuner.levels = {-40};
  NoteSink sink;
  monitor.enableSegmentJudgment(true);
  monitor.setLocalTunerClient(&tuner);
  monitor.setObserver(&sink);
  monitor.selectChannel();
  monitor.setSegmentState(13, true, true);
  monitor.startMonitor(nullptr, DeviceMonitor::MONITOR_SEGMENT);
  for (int i = 0; i < 26; ++i) monitor.runSegmentJudgment();
  ASSERT_EQ(sink.notes().size(), 1u);
  EXPECT_EQ(sink.notes()[0].param1, 2u);
}

TEST(DeviceMonitor, StatesKindsAndUnavailableReadings) {
  DeviceMonitor monitor;
  LevelScript tuner;
  tuner.levels = {127};  // not available: no step is taken
  NoteSink sink;
  EXPECT_EQ(monitor.setSegmentState(5, false, false), 0u);  // judgment not enabled
  monitor.enableSegmentJudgment(true);
  for (int32_t s : {2, 5, 9, 14, -1})
    EXPECT_EQ(monitor.setSegmentState(s, false, false), zeph::receiver::kBadParameter);
  EXPECT_EQ(monitor.stopMonitor(DeviceMonitor::MONITOR_SEGMENT), zeph::receiver::kBusy);
  monitor.setLocalTunerClient(&tuner);
  monitor.setObserver(&sink);
  monitor.selectChannel();
  monitor.setSegmentState(13, true, true);
  monitor.startMonitor(nullptr, DeviceMonitor::MONITOR_SEGMENT);
  for (int i = 0; i < 40; ++i) monitor.runSegmentJudgment();
  EXPECT_TRUE(sink.notes().empty());
  // One segment only and full segment only are never judged.
  tuner.levels = {0};
  monitor.setSegmentState(1, true, true);
  for (int i = 0; i < 40; ++i) monitor.runSegmentJudgment();
  EXPECT_TRUE(sink.notes().empty());
  EXPECT_EQ(monitor.currentCode(), 15);
}

TEST_F(ScriptedTest, WeakAntennaSequences) {
  Layer l;
  ASSERT_EQ(l.init(Param(258, 1)), 0u);
  ScriptedStream* graph = graphs().last();
  struct Case {
    std::vector<uint32_t> levels;
    std::vector<uint32_t> types;  // notes posted, by type
  } cases[] = {
      {{10, 10, 10, 10, 10}, {}},
      {{10, 10, 10, 10, 10, 45}, {100}},
      {{10, 10, 10, 10, 10, 10, 10}, {100, 100}},
      {{10, 10, 10, 10, 10, 10, 46}, {100, 101}},
      {{10, 10, 10, 46}, {}},
      // after a good reading the count starts again: the sixth weak one warns
      {{10, 10, 10, 10, 10, 46, 10, 10, 10, 10, 10, 10}, {100}},
  };
  for (const Case& c : cases) {
    DeviceMonitor monitor;
    NoteSink sink;
    monitor.setObserver(&sink);
    monitor.startMonitor(l.layer, DeviceMonitor::MONITOR_ANTENNA);
    monitor.stopMonitor(DeviceMonitor::MONITOR_ANTENNA);  // the test runs each reading itself
    for (uint32_t level : c.levels) {
      graph->tuner->level = level;
      monitor.runAntennaMonitor();
    }
    std::vector<uint32_t> types;
    for (auto& n : sink.notes()) {
      EXPECT_EQ(n.kind, 1u);
      EXPECT_EQ(n.param1, 0xE202u);
      types.push_back(n.type);
    }
    EXPECT_EQ(types, c.types);
  }
}

// The full-segment receiver of the composite receiver, which starts showing the full segment
// only and is told no state until the first change: a strong signal keeps it there, a weak one
// proposes the one segment behind it.
TEST_F(ScriptedTest, CompositeReceiverJudgesFromFullSegmentOnly) {
  struct Case {
    int32_t level;
    std::vector<std::pair<uint32_t, uint32_t>> proposals;  // {judged, current}
  } cases[] = {
      {60, {}},
      {10, {{2, 1}}},
  };
  for (const Case& c : cases) {
    Watchdog watchdog(60);
    TesselPdLayer pd;
    ControlSettingLoader loader;
    ASSERT_EQ(pd.init(Param(259, 1), loader), 0u);
    DeviceMonitor& monitor = pd.deviceMonitor();
    EXPECT_EQ(monitor.currentCode(), 1) << c.level;
    LevelScript tuner;
    tuner.levels = {c.level};
    NoteSink sink;
    monitor.setLocalTunerClient(&tuner);
    ASSERT_EQ(monitor.setObserver(&sink), 0u);
    ASSERT_EQ(pd.selectChannel(), 0u);
    ASSERT_EQ(pd.startMonitor(), 0u);
    // Twelve seconds of judgments: long enough for a move either way.
    for (int i = 0; i < 60; ++i) monitor.runSegmentJudgment();
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const note_msg_t& n : sink.notes()) got.push_back({n.param1, n.param2});
    EXPECT_EQ(got, c.proposals) << c.level;
    monitor.setObserver(nullptr);
    EXPECT_EQ(pd.term(), 0u);
  }
}

TEST(DeviceMonitor, ThreadJudgesWhileStartedAndEndsOnTerm) {
  Watchdog watchdog(60);
  DeviceMonitor monitor;
  LevelScript tuner;
  tuner.levels = {30};
  monitor.enableSegmentJudgment(true);
  monitor.setLocalTunerClient(&tuner);
  monitor.selectChannel();
  monitor.setSegmentState(13, false, false);
  ASSERT_EQ(monitor.startMonitor(nullptr, DeviceMonitor::MONITOR_SEGMENT), 0u);
  for (int i = 0; i < 1000 && tuner.reads.load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(tuner.reads.load(), 3u);
  EXPECT_EQ(monitor.term(), 0u);
  size_t reads = tuner.reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tuner.reads.load(), reads);
}

}  // namespace
}  // namespace zeph::pd::testing
