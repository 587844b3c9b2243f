// The playback control on a test clock with a fake player: the repeated skip's presses, what
// they show and the one seek a second after the last press, the seek bar, the poll (one
// position and one duration query a second, nothing else), nothing after `dispose`; the time
// information's derived values; the self-restoring value's timers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/common/Model/Playback/AutoRestoreObject.h"
#include "app/common/Model/Playback/PlayControl.h"
#include "platform/foundation/executor.h"
#include "platform/sync/clock.h"

namespace zeph::app {
namespace {

using std::chrono::milliseconds;

std::string num(double x) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", x);
  return s;
}

// A player at a position of a recording of a length; a seek moves the position.
class FakePlayer : public PlayInterface {
 public:
  double position = 0;
  double length = 0;
  int32_t answer = 0;
  std::vector<std::string> calls;  // "position", "duration", "seek X", "pause", "resume"
  std::function<double()> clock;   // seconds of the test, for the seeks' times
  std::vector<std::string> seeks;  // "X@T"

  int32_t pause() override {
    calls.push_back("pause");
    return answer;
  }
  int32_t resume() override {
    calls.push_back("resume");
    return answer;
  }
  double currentPosition() override {
    calls.push_back("position");
    return position;
  }
  double duration() override {
    calls.push_back("duration");
    return length;
  }
  int32_t seek(double s) override {
    calls.push_back("seek " + num(s));
    seeks.push_back(num(s) + "@" + num(clock()));
    if (answer == 0) position = s;
    return answer;
  }
};

class PlayControlTest : public ::testing::Test {
 protected:
  double seconds() const { return std::chrono::duration<double>(main.now()).count() - start; }
  std::shared_ptr<PlayControl> make(double position, double length, double shown = -1) {
    player->position = position;
    player->length = length;
    player->clock = [this] { return seconds(); };
    start = std::chrono::duration<double>(main.now()).count();
    auto info = TimeInfo::initWithStartOffsetSec(0, length, shown >= 0 ? shown : position);
    return PlayControl::initWithMediaContent(info, player);
  }

  sync::TestClock clock;
  sync::ClockOverride useClock{clock};
  foundation::ManualExecutor main{clock};
  foundation::ScopedMainExecutor scoped{main};
  std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
  double start = 0;
};

// Each row: the player's position and the recording's length, then steps ("f" forward, "b"
// back, "w S" wait S seconds, "start X" / "move X" / "end X" the seek bar at fraction X); what
// each press or drag shows, the seeks with their times, the skip state after the presses.
TEST_F(PlayControlTest, SkipPressesAndTheSeekBar) {
  struct Row {
    const char* name;
    double position, length;
    std::vector<std::string> steps;
    std::vector<std::string> shown;
    std::vector<std::string> seeks;
    int64_t stateAfterPresses = -1;  // -1: not checked
  };
  const std::vector<Row> rows = {
      {"three forward presses half a second apart",
       100,
       3600,
       {"f", "w 0.5", "f", "w 0.5", "f", "w 3"},
       {"115", "130", "145"},
       {"145@2"},
       RepetitiveSkipManager::kSkippingForward},
      {"a forward press near the end stops 15 s before it",
       3590,
       3600,
       {"f", "w 3"},
       {"3585"},
       {"3585@1"},
       RepetitiveSkipManager::kSkippingForward},
      {"a back press at 4 s goes to 0", 4, 3600, {"b", "w 3"}, {"0"}, {"0@1"}},
      {"a back press at 0 s does nothing",
       0,
       3600,
       {"b", "w 3"},
       {"0"},
       {},
       RepetitiveSkipManager::kIdle},
      {"forward then back starts over at -10 from the series' start",
       100,
       3600,
       {"f", "w 0.5", "b", "w 3"},
       {"115", "90"},
       {"90@1.5"},
       RepetitiveSkipManager::kSkippingBack},
      {"back then forward starts over at +15",
       100,
       3600,
       {"b", "w 0.5", "b", "w 0.5", "f", "w 3"},
       {"90", "80", "115"},
       {"115@2"}},
      {"presses a second and more apart are two seeks",
       100,
       3600,
       {"f", "w 1.5", "f", "w 3"},
       {"115", "130"},
       {"115@1", "130@2.5"}},
      {"a release at the end of 60 s seeks to 45", 10, 60, {"end 1.0"}, {"45"}, {"45@0"}},
      {"a drag begun at the end shows 60 until it moves",
       10,
       60,
       {"start 1.0", "move 1.0", "move 0.5", "w 3"},
       {"60", "45", "30"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    player = std::make_shared<FakePlayer>();
    auto control = make(row.position, row.length);
    std::vector<std::string> shown;
    for (const std::string& step : row.steps) {
      const double x = step.size() > 2 ? std::stod(step.substr(step.find(' ') + 1)) : 0;
      if (step == "f" || step == "b") {
        step == "f" ? control->skipForward() : control->skipBackward();
        shown.push_back(num(control->timeInfo()->apparentPosition()));
      } else if (step.rfind("w ", 0) == 0) {
        if (row.stateAfterPresses >= 0 && &step == &row.steps.back()) {
          EXPECT_EQ(control->skipRepeatState.get(), row.stateAfterPresses);
        }
        main.advance(milliseconds(static_cast<int64_t>(x * 1000)));
      } else if (step.rfind("start ", 0) == 0) {
        control->startDraggingSeekbarWithNormalizedPos(x);
        shown.push_back(num(control->timeInfo()->apparentPosition()));
      } else if (step.rfind("move ", 0) == 0) {
        control->seekbarValueChangeWithNormalizedPos(x);
        shown.push_back(num(control->timeInfo()->apparentPosition()));
      } else if (step.rfind("end ", 0) == 0) {
        control->endDraggingSeekbarWithNormalizedPos(x);
        shown.push_back(num(control->timeInfo()->apparentPosition()));
      }
    }
    EXPECT_EQ(shown, row.shown);
    EXPECT_EQ(player->seeks, row.seeks);
    // Settled: idle, nothing accumulated, the display at the destination.
    EXPECT_EQ(control->skipRepeatState.get(), RepetitiveSkipManager::kIdle);
    EXPECT_EQ(control->skipInterval.get(), 0.0);
    EXPECT_FALSE(control->isBusy.get());
    control->dispose();
  }
}

// The state of the presses before the settle: forward, back, and a back press at 0 that leaves
// the series idle.
TEST_F(PlayControlTest, SkipStatesBeforeTheSettle) {
  auto control = make(100, 3600);
  control->skipForward();
  EXPECT_EQ(control->skipRepeatState.get(), RepetitiveSkipManager::kSkippingForward);
  EXPECT_EQ(control->skipInterval.get(), 15);
  control->skipBackward();
  EXPECT_EQ(control->skipRepeatState.get(), RepetitiveSkipManager::kSkippingBack);
  EXPECT_EQ(control->skipInterval.get(), -10);
  main.advance(milliseconds(1000));
  EXPECT_EQ(control->skipRepeatState.get(), RepetitiveSkipManager::kIdle);
  control->dispose();

  player = std::make_shared<FakePlayer>();
  auto atZero = make(0, 3600);
  atZero->skipBackward();
  EXPECT_EQ(atZero->skipRepeatState.get(), RepetitiveSkipManager::kIdle);
  EXPECT_EQ(main.timerCount(), 1u) << "the poll alone: no settle armed";
  atZero->dispose();
}

// A pending skip shows at its destination in the poll; a busy control (a recording still
// loading) neither polls nor seeks the settled skip, and the first picture ends that.
TEST_F(PlayControlTest, PollsShowThePendingSkipAndBusyHoldsBoth) {
  auto control = make(100, 3600);
  control->skipForward();
  main.advance(milliseconds(999));
  player->calls.clear();
  main.advance(milliseconds(1));  // the poll (armed first), then the settle
  EXPECT_EQ(player->calls, (std::vector<std::string>{"position", "duration", "seek 115"}));
  control->dispose();

  player = std::make_shared<FakePlayer>();
  player->position = 100;
  player->length = 3600;
  player->clock = [this] { return seconds(); };
  auto loading = PlayControl::initWithMediaContent(TimeInfo::initWithStartOffsetSec(0, 3600, 100),
                                                   player, true);
  EXPECT_TRUE(loading->isBusy.get());
  loading->skipForward();
  main.advance(milliseconds(3000));
  EXPECT_EQ(player->calls, (std::vector<std::string>{"position", "duration"}))
      << "only the press's own questions";
  EXPECT_TRUE(player->seeks.empty());
  loading->firstFrameDisplayed();
  EXPECT_FALSE(loading->isBusy.get());
  player->calls.clear();
  main.advance(milliseconds(1000));
  EXPECT_EQ(player->calls, (std::vector<std::string>{"position", "duration"}));
  loading->dispose();
}

// Busy while a seek runs (the player sees it), not before or after; a refused seek ends busy
// and leaves the state; a successful one plays.
TEST_F(PlayControlTest, BusyDuringASeek) {
  std::vector<bool> busyDuring;
  struct Spy : FakePlayer {
    PlayControl* control = nullptr;
    std::vector<bool>* seen = nullptr;
    int32_t seek(double s) override {
      seen->push_back(control->isBusy.get());
      return FakePlayer::seek(s);
    }
  };
  auto spy = std::make_shared<Spy>();
  spy->position = 100;
  spy->length = 3600;
  spy->clock = [this] { return seconds(); };
  auto c = PlayControl::initWithMediaContent(TimeInfo::initWithStartOffsetSec(0, 3600, 100), spy);
  spy->control = c.get();
  spy->seen = &busyDuring;
  c->pause();
  EXPECT_EQ(c->state.get(), PlayControl::kPaused);
  EXPECT_EQ(c->seek(500), 0);
  EXPECT_EQ(c->state.get(), PlayControl::kPlaying);
  EXPECT_FALSE(c->isBusy.get());
  spy->answer = -1;
  c->pause();
  EXPECT_EQ(c->seek(600), -1);
  EXPECT_EQ(c->state.get(), PlayControl::kPaused) << "a refused seek changes no state";
  EXPECT_FALSE(c->isBusy.get());
  EXPECT_EQ(c->resume(), -1);
  EXPECT_EQ(c->state.get(), PlayControl::kPlaying) << "set in every case";
  EXPECT_EQ(busyDuring, (std::vector<bool>{true, true}));
  c->dispose();
}

// Over 60 s of undisturbed playback: one position and one duration query a second, nothing else.
TEST_F(PlayControlTest, PollsOncePerSecond) {
  auto control = make(100, 3600);
  for (int i = 0; i < 600; ++i) main.advance(milliseconds(100));
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    expected.push_back("position");
    expected.push_back("duration");
  }
  EXPECT_EQ(player->calls, expected);
  control->dispose();
}

// After `dispose` nothing reaches the player: no poll, and no seek of a skip that was settling.
TEST_F(PlayControlTest, NothingAfterDispose) {
  for (bool midSettle : {false, true}) {
    SCOPED_TRACE(midSettle ? "mid-settle" : "idle");
    player = std::make_shared<FakePlayer>();
    auto control = make(100, 3600);
    if (midSettle) {
      control->skipForward();
      main.advance(milliseconds(500));
    }
    player->calls.clear();
    control->dispose();
    main.advance(milliseconds(5000));
    EXPECT_TRUE(player->calls.empty()) << ::testing::PrintToString(player->calls);
    EXPECT_EQ(main.timerCount(), 0u);
    EXPECT_EQ(control->timeInfo(), nullptr);
    EXPECT_EQ(control->seek(10), -1);
    control->timeoutWithPosition(10);
    EXPECT_TRUE(player->calls.empty());
  }
}

// Derived values: the apparent ones relative to the offset and never negative, the normalised
// position and remaining time kept while the length is 0; an apparent position below 0 shows 0
// and moves the actual one below 0; which values each update tells its observers of.
TEST(TimeInfoTest, DerivedValuesAndNotices) {
  struct Row {
    const char* name;
    double offset, duration, position;
    double apparentDuration, apparentPosition, remaining, normalized;
  };
  const std::vector<Row> rows = {
      {"plain", 0, 60, 15, 60, 15, 45, 0.25},         {"offset", 10, 70, 25, 60, 15, 45, 0.25},
      {"before the offset", 10, 70, 5, 60, 0, 60, 0}, {"past the end", 0, 60, 75, 60, 75, 0, 1.25},
      {"no length", 0, 0, 15, 0, 15, 0, 0},           {"not a number", 0, NAN, NAN, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto t = TimeInfo::initWithStartOffsetSec(r.offset, r.duration, r.position);
    EXPECT_EQ(t->apparentDuration(), r.apparentDuration);
    EXPECT_EQ(t->apparentPosition(), r.apparentPosition);
    EXPECT_EQ(t->apparentRemaining(), r.remaining);
    EXPECT_EQ(t->apparentNormalizedPosition(), r.normalized);
    auto copy = t->copy();
    EXPECT_EQ(copy->offset(), r.offset);
    EXPECT_EQ(copy->apparentPosition(), r.apparentPosition);
  }

  auto t = TimeInfo::initWithStartOffsetSec(0, 60, 30);
  EXPECT_EQ(t->debugDescription(), "apN=0.500000");
  std::vector<TimeInfo::Key> keys;
  auto token = t->observe([&](TimeInfo::Key k, double) { keys.push_back(k); });
  // With no length the normalised position and remaining time keep their values.
  t->updateActualPositionSec(45, 0);
  EXPECT_EQ(t->apparentNormalizedPosition(), 0.5);
  EXPECT_EQ(t->apparentRemaining(), 30);
  EXPECT_EQ(keys.size(), 6u);
  keys.clear();
  t->updateActualPositionSec(30, 60);
  keys.clear();
  t->updateApparentPositionSec(-5);
  EXPECT_EQ(t->apparentPosition(), 0);
  EXPECT_EQ(t->actualPosition(), -5);
  EXPECT_EQ(t->apparentNormalizedPosition(), 0);
  EXPECT_EQ(t->apparentRemaining(), 60);
  EXPECT_EQ(keys, (std::vector<TimeInfo::Key>{
                      TimeInfo::Key::apparentPosition, TimeInfo::Key::apparentRemaining,
                      TimeInfo::Key::apparentNormalizedPosition, TimeInfo::Key::actualPosition}));
  // An observer may read the object it observes.
  double seen = -1;
  auto reader = t->observe([&](TimeInfo::Key, double) { seen = t->actualPosition(); });
  t->updateApparentPositionSec(12);
  EXPECT_EQ(seen, 12);
}

// The value's timers: the initial value arms none; another value arms one that brings the
// initial value back after the interval; the same value again keeps the running timer unless
// equal values are allowed, which re-arms it; `stop` and the object's end cancel it.
TEST(AutoRestoreObjectTest, Timers) {
  sync::TestClock clock;
  sync::ClockOverride useClock{clock};
  foundation::ManualExecutor main{clock};
  using foundation::Value;
  auto make = [&] { return AutoRestoreObject::initWithInitialObject(Value(0.0), 1.0, &main); };
  std::vector<std::string> changes;
  auto watch = [&](const std::shared_ptr<AutoRestoreObject>& o) {
    return o->observe([&](const Value& now, const Value& old) {
      changes.push_back(num(*old.asDouble()) + ">" + num(*now.asDouble()) + "@" +
                        num(std::chrono::duration<double>(main.now()).count()));
    });
  };
  const double t0 = std::chrono::duration<double>(main.now()).count();
  ASSERT_EQ(t0, 0);

  auto a = make();
  auto ta = watch(a);
  a->setValue(Value(0.0));
  EXPECT_FALSE(a->isArmed()) << "the initial value arms nothing";
  EXPECT_TRUE(changes.empty());
  a->setValue(Value(5.0));
  EXPECT_TRUE(a->isArmed());
  main.advance(milliseconds(600));
  a->setValue(Value(5.0));  // equal: the running timer stays
  main.advance(milliseconds(400));
  EXPECT_EQ(a->value(), Value(0.0));
  EXPECT_EQ(changes, (std::vector<std::string>{"0>5@0", "5>0@1"}));

  changes.clear();
  a->setAllowEqualValue(true);
  a->setValue(Value(5.0));
  main.advance(milliseconds(600));
  a->setValue(Value(5.0));  // allowed: told again and re-armed
  main.advance(milliseconds(600));
  EXPECT_EQ(a->value(), Value(5.0));
  main.advance(milliseconds(400));
  EXPECT_EQ(a->value(), Value(0.0));
  EXPECT_EQ(changes, (std::vector<std::string>{"0>5@1", "5>5@1.6", "5>0@2.6"}));

  changes.clear();
  a->setValue(Value(7.0));
  a->stop();
  main.advance(milliseconds(2000));
  EXPECT_EQ(a->value(), Value(7.0)) << "stopped: no restore";
  ta.reset();
  a->setValue(Value(8.0));
  EXPECT_TRUE(a->isArmed());
  a.reset();
  EXPECT_EQ(main.timerCount(), 0u) << "the end cancels the timer";
  main.advance(milliseconds(2000));
  EXPECT_EQ(changes, (std::vector<std::string>{"0>7@2.6"}));
}

}  // namespace
}  // namespace zeph::app
