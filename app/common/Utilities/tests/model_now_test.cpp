// The model's "now": the system's time, or a set instant running on with the process clock.
#include <gtest/gtest.h>

#include <chrono>

#include "app/common/Utilities/ModelNow.h"
#include "platform/sync/clock.h"

namespace zeph::app {
namespace {

using namespace std::chrono_literals;

double systemNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ModelNow, IsTheSystemTimeUnlessSet) {
  const double before = systemNow();
  const double now = modelNow();
  EXPECT_GE(now, before);
  EXPECT_LE(now, systemNow());
}

TEST(ModelNow, ASetInstantRunsOnWithTheTestClock) {
  sync::TestClock clock;
  sync::ClockOverride override(clock);
  {
    ScopedModelNow scoped(1704456000.0);
    EXPECT_DOUBLE_EQ(modelNow(), 1704456000.0);
    clock.advance(90s);
    EXPECT_DOUBLE_EQ(modelNow(), 1704456090.0);
    clock.advance(500ms);
    EXPECT_DOUBLE_EQ(modelNow(), 1704456090.5);
    {
      ScopedModelNow inner(100.0);
      clock.advance(1s);
      EXPECT_DOUBLE_EQ(modelNow(), 101.0);
    }
    // The outer instant comes back where it stood when the inner one was set.
    EXPECT_DOUBLE_EQ(modelNow(), 1704456090.5);
  }
  const double now = modelNow();
  EXPECT_NEAR(now, systemNow(), 5.0);
}

TEST(ModelNow, AClockPutInPlaceLaterMovesItFromThen) {
  ScopedModelNow scoped(5000.0);
  const double set = modelNow();
  EXPECT_NEAR(set, 5000.0, 1.0);
  sync::TestClock clock;
  sync::ClockOverride override(clock);
  const double first = modelNow();
  EXPECT_NEAR(first, set, 1.0);
  clock.advance(2s);
  EXPECT_DOUBLE_EQ(modelNow(), first + 2.0);
}

}  // namespace
}  // namespace zeph::app
