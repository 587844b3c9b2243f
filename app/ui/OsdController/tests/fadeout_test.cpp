// The fade-out's smoother, opacity and manager on a manual executor, against python3 doing the
// same floating-point steps in the same order: the published value at every 0.1 s tick of a
// scenario of input changes, updates and pauses, and the opacity the clients get.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "FadeoutManager.h"
#include "TransientDelay.h"
#include "platform/foundation/executor.h"
#include "zeph_test.h"

namespace {

using namespace std::chrono_literals;
using zeph::foundation::ManualExecutor;
using zeph::ui::FadeoutClient;
using zeph::ui::FadeoutManager;
using zeph::ui::TransientDelay;

// Reads "T ACTION" lines (milliseconds from the start; actions input X, update, pause, unpause;
// no action falls on a tick) and TICKS; prints the published value at each tick. The hold of
// `update` is 1.25 s; a pause stops it, an un-pause feeds the held input again and holds anew.
constexpr const char* kModel = R"py(
import math, sys
lines = sys.stdin.read().split('\n')
ticks = int(lines[0])
events = []
for line in lines[1:]:
    if line.strip():
        p = line.split()
        events.append((int(p[0]), p[1], float(p[2]) if len(p) > 2 else None))
step, smooth_in, internal, published = 0.0, 0.0, 0.0, 0.0
hold_end, paused = None, False
def rnd(x):
    f = math.floor(x)
    return f + 1 if x - f >= 0.5 else f
out = []
for k in range(1, ticks + 1):
    t = k * 100
    while True:
        due = [e for e in events if e[0] < t]
        nxt = min(due, key=lambda e: e[0]) if due else None
        if hold_end is not None and hold_end < t and (nxt is None or hold_end < nxt[0]):
            hold_end = None
            step = 0.0
            if not paused:
                smooth_in = 0.0
            continue
        if nxt is None:
            break
        events.remove(nxt)
        at, action, x = nxt
        if action == 'input':
            smooth_in = x
        elif action == 'update' and not paused:
            if step != 1.0:
                smooth_in = 1.0
            step, hold_end = 1.0, at + 1250
        elif action == 'pause' and not paused:
            hold_end, paused = None, True
        elif action == 'unpause' and paused:
            smooth_in = step
            hold_end = at + 1250 if step != 0.0 else None
            paused = False
    internal = (smooth_in * 0.1 + internal) / (0.1 * 10 + 1)
    published = rnd(internal / 0.1 * 20) / 20
    out.append(repr(published))
print(' '.join(out))
)py";

struct Event {
  int ms;
  std::string action;
  double x = 0;
};

std::vector<double> modelValues(int ticks, const std::vector<Event>& events) {
  std::ostringstream in;
  in << ticks << "\n";
  for (const Event& e : events) in << e.ms << " " << e.action << " " << e.x << "\n";
  const auto r = zeph::test::run({"python3", "-c", kModel}, in.str());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> values;
  std::istringstream out(r.out);
  for (double v; out >> v;) values.push_back(v);
  EXPECT_EQ(values.size(), static_cast<size_t>(ticks));
  return values;
}

class Client : public FadeoutClient {
 public:
  explicit Client(ManualExecutor& executor) : executor_(executor) {}
  ~Client() override { unregisterToFadeout(); }
  void applyFadeoutAlpha(double alpha) override {
    applied.push_back(alpha);
    appliedAt.push_back(executor_.now());
  }
  std::vector<double> applied;
  std::vector<std::chrono::nanoseconds> appliedAt;

 private:
  ManualExecutor& executor_;
};

// Runs the events on the executor (each at its time) and reads the value after every tick.
template <class Act, class Read>
std::vector<double> runScenario(ManualExecutor& executor, int ticks,
                                const std::vector<Event>& events, Act act, Read read) {
  std::vector<double> values;
  size_t next = 0;
  int now = 0;
  for (int k = 1; k <= ticks; ++k) {
    const int tick = k * 100;
    for (; next < events.size() && events[next].ms < tick; ++next) {
      executor.advance(std::chrono::milliseconds(events[next].ms - now));
      now = events[next].ms;
      act(events[next]);
      executor.runPending();
    }
    executor.advance(std::chrono::milliseconds(tick - now));
    now = tick;
    values.push_back(read());
  }
  return values;
}

TEST(TransientDelay, FollowsTheModelFromHiddenAndAfterHolds) {
  struct Case {
    const char* name;
    int ticks;
    std::vector<Event> events;
  };
  // Input 1 just after a tick; back to 0 after 8, 12 and 54 ticks; twice in a row.
  const Case cases[] = {
      {"from hidden", 10, {{1, "input", 1}}},
      {"8-tick hold", 20, {{1, "input", 1}, {801, "input", 0}}},
      {"12-tick hold", 24, {{1, "input", 1}, {1201, "input", 0}}},
      {"54-tick hold", 64, {{1, "input", 1}, {5401, "input", 0}}},
      {"two pulses",
       40,
       {{1, "input", 1}, {301, "input", 0}, {651, "input", 1}, {1001, "input", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    auto delay = TransientDelay::init(&executor);
    const auto got = runScenario(
        executor, c.ticks, c.events, [&](const Event& e) { delay->setInput(e.x); },
        [&] { return delay->transientValue(); });
    EXPECT_EQ(got, modelValues(c.ticks, c.events));
  }
}

TEST(TransientDelay, PublishedStepsOfThePartsExamples) {
  // The documented sequences: 0.5 0.75 0.9 0.95 0.95 1.0 in; 0.5 0.25 0.15 0.05 0.05 0.0 out
  // of a long hold (2.5 twentieths rounds up); 0.5 0.25 0.1 0.05 0.05 0.0 after 8 ticks.
  ManualExecutor executor;
  auto delay = TransientDelay::init(&executor);
  delay->setInput(1);
  std::vector<double> in;
  for (int i = 0; i < 6; ++i) {
    executor.advance(100ms);
    in.push_back(delay->transientValue());
  }
  EXPECT_EQ(in, (std::vector<double>{0.5, 0.75, 0.9, 0.95, 0.95, 1.0}));
  for (int i = 0; i < 48; ++i) executor.advance(100ms);
  EXPECT_EQ(delay->internalValue(), 0.1);
  delay->setInput(0);
  std::vector<double> out;
  for (int i = 0; i < 6; ++i) {
    executor.advance(100ms);
    out.push_back(delay->transientValue());
  }
  EXPECT_EQ(out, (std::vector<double>{0.5, 0.25, 0.15, 0.05, 0.05, 0.0}));
  delay->invalidate();
  const double kept = delay->internalValue();
  delay->setInput(1);
  executor.advance(1s);
  EXPECT_EQ(delay->internalValue(), kept);
}

// The manager's opacity at each tick and what its client got, against the model.
TEST(FadeoutManager, OpacityFollowsTheModel) {
  struct Case {
    const char* name;
    int ticks;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"one move", 30, {{20, "update"}}},
      {"second update within the hold", 40, {{20, "update"}, {720, "update"}}},
      {"moves every second",
       80,
       {{20, "update"},
        {1020, "update"},
        {2020, "update"},
        {3020, "update"},
        {4020, "update"},
        {5020, "update"}}},
      {"pause then unpause",
       60,
       {{20, "update"}, {520, "pause"}, {1720, "update"}, {3020, "unpause"}}},
      {"pause while hidden", 40, {{520, "pause"}, {920, "update"}, {1520, "unpause"}}},
      {"pause while fading out", 60, {{20, "update"}, {1350, "pause"}, {2520, "unpause"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    auto manager = FadeoutManager::create(&executor);
    Client client(executor);
    client.setIsFadeoutable(true);
    client.registerToFadeout(manager);
    executor.runPending();
    ASSERT_EQ(client.applied, std::vector<double>{0.0});
    client.applied.clear();
    client.appliedAt.clear();
    const auto got = runScenario(
        executor, c.ticks, c.events,
        [&](const Event& e) {
          if (e.action == "update") manager->mouseMoved();
          if (e.action == "pause") manager->fadeoutAlpha().setPause(true);
          if (e.action == "unpause") manager->fadeoutAlpha().setPause(false);
        },
        [&] { return manager->alpha(); });
    const auto expected = modelValues(c.ticks, c.events);
    EXPECT_EQ(got, expected);
    // Applied once per change of the published value, at that tick, never more.
    std::vector<double> changes;
    double last = 0;
    for (double v : expected) {
      if (v != last) changes.push_back(v);
      last = v;
    }
    EXPECT_EQ(client.applied, changes);
    for (size_t i = 10; i < client.appliedAt.size(); ++i)
      EXPECT_GE(client.appliedAt[i] - client.appliedAt[i - 10], 1s) << "more than ten a second";
  }
}

TEST(FadeoutManager, BlockingHoldsAndItsEndFadesAfterTheHold) {
  ManualExecutor executor;
  auto manager = FadeoutManager::create(&executor);
  Client area(executor), background(executor);
  area.setIsFadeoutable(true);
  area.registerToFadeout(manager);
  background.registerToFadeout(manager);  // not fadeoutable: never given an opacity
  area.setIsBlocking(true);
  manager->updateBlockingState();
  executor.advance(30s);
  EXPECT_EQ(manager->alpha(), 1.0);
  area.setIsBlocking(false);
  manager->updateBlockingState();
  executor.advance(1200ms);
  EXPECT_EQ(manager->alpha(), 1.0) << "the hold restarts when nothing blocks";
  executor.advance(1000ms);
  EXPECT_EQ(manager->alpha(), 0.0);
  EXPECT_TRUE(background.applied.empty());

  // resetBlocking clears every flag; unregisterAll empties the set; a late client gets 0.
  area.setIsBlocking(true);
  manager->resetBlocking();
  EXPECT_FALSE(area.isBlocking());
  EXPECT_FALSE(manager->fadeoutAlpha().pause());
  manager->unregisterAll();
  EXPECT_EQ(manager->clientCount(), 0u);
  executor.advance(5s);
  Client late(executor);
  late.setIsFadeoutable(true);
  late.registerToFadeout(manager);
  executor.runPending();
  EXPECT_EQ(late.applied, std::vector<double>{0.0});
}

TEST(FadeoutManager, ClientGoneBeforeThePostedOpacityIsNotCalled) {
  ManualExecutor executor;
  auto manager = FadeoutManager::create(&executor);
  {
    Client gone(executor);
    gone.setIsFadeoutable(true);
    gone.registerToFadeout(manager);
  }
  EXPECT_EQ(manager->clientCount(), 0u);
  executor.advance(1s);  // the posted application finds no client
}

TEST(FadeoutManager, CursorIsHiddenOnlyWhenEveryConditionHolds) {
  struct Case {
    bool menuBar, front, fullScreen, playerTab;
    bool visible;  // alpha above 0
    bool hides;
  };
  const Case cases[] = {
      {false, true, true, true, false, true},   {true, true, true, true, false, false},
      {false, false, true, true, false, false}, {false, true, false, true, false, false},
      {false, true, true, false, false, false}, {false, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.menuBar << c.front << c.fullScreen << c.playerTab << c.visible);
    ManualExecutor executor;
    auto manager = FadeoutManager::create(&executor);
    int hidden = 0, shown = 0;
    manager->setCursorEnvironment({[&] { return c.menuBar; }, [&] { return c.front; },
                                   [&] { return c.fullScreen; }, [&] { return c.playerTab; },
                                   [&] { ++hidden; }, [&] { ++shown; }});
    manager->windowWillEnterFullScreen();
    for (int i = 0; i < 29; ++i) {
      if (c.visible) manager->mouseMoved();  // kept visible by moves
      executor.advance(100ms);
    }
    EXPECT_EQ(hidden, 0) << "not before 3 s";
    executor.advance(100ms);
    EXPECT_EQ(hidden, c.hides ? 1 : 0);
    EXPECT_EQ(manager->canHideMouseCursor(), c.hides);
  }

  // Leaving full screen cancels the pending hiding and shows the cursor.
  ManualExecutor executor;
  auto manager = FadeoutManager::create(&executor);
  int hidden = 0, shown = 0;
  manager->setCursorEnvironment({[] { return false; }, [] { return true; }, [] { return true; },
                                 [] { return true; }, [&] { ++hidden; }, [&] { ++shown; }});
  manager->windowWillEnterFullScreen();
  executor.advance(1s);
  manager->windowDidExitFullScreen();
  executor.advance(5s);
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(shown, 1);
  // Each application tries again: not at 0.05, the fade's last step before 0; at 0 it hides.
  manager->mouseMoved();
  while (manager->alpha() != 0.05 || manager->fadeoutAlpha().input() != 0.0)
    executor.advance(100ms);
  EXPECT_FALSE(manager->canHideMouseCursor());
  EXPECT_EQ(hidden, 0);
  executor.advance(300ms);
  EXPECT_EQ(manager->alpha(), 0.0);
  EXPECT_EQ(hidden, 1);
}

}  // namespace
