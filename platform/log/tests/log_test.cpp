/*
 * Checks the logger through CaptureSink, which takes over the process-wide sink and threshold for
 * the length of a test. The tests cover filtering, nested captures, long and newline-ended text,
 * the default line format under a fixed clock, and concurrent writers. Since sink and threshold
 * are shared by the process, each capture is a local object whose destructor restores them.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/sync/clock.h"

namespace zeph::log {
namespace {

TEST(Log, ThresholdDropsLowerLevels) {
  CaptureSink capture(Level::Warning);
  write(Level::Debug, "t", "debug");
  write(Level::Info, "t", "info");
  write(Level::Warning, "t", "warning");
  writef(Level::Error, "t", "error %d", 7);
  const auto lines = capture.lines();
  // ASSERT stops the test here, so the indexing below cannot run past the end.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::Warning);
  EXPECT_EQ(lines[0].text, "warning");
  EXPECT_EQ(lines[1].level, Level::Error);
  EXPECT_EQ(lines[1].text, "error 7");
  EXPECT_EQ(lines[1].tag, "t");
  EXPECT_FALSE(enabled(Level::Info));
  EXPECT_TRUE(enabled(Level::Error));
}

TEST(Log, CaptureRestoresSinkAndThresholdAndNests) {
  const Level before = threshold();
  {
    CaptureSink outer;
    EXPECT_EQ(threshold(), Level::Debug);
    {
      CaptureSink inner(Level::Error);
      write(Level::Error, "a", "to inner");
      write(Level::Info, "a", "dropped");
    }
    // The inner capture has put back the outer one's threshold, Debug, and not the process
    // default.
    EXPECT_EQ(threshold(), Level::Debug);
    write(Level::Debug, "b", "to outer");
    EXPECT_TRUE(outer.contains("to outer", "b"));
    EXPECT_FALSE(outer.contains("to outer", "a"));
    EXPECT_FALSE(outer.contains("to inner"));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
  }
  EXPECT_EQ(threshold(), before);
}

TEST(Log, FormattingKeepsLongTextAndDropsOneTrailingNewline) {
  CaptureSink capture;
  const std::string long_text(3000, 'x');
  // 3000 + 1 + 4 characters make 3005, more than writef's 512-byte stack buffer, so this takes the
  // heap path; the final newline is then trimmed.
  writef(Level::Info, "tag", "%s|%s", long_text.c_str(), "end\n");
  write(Level::Info, "tag", "two\n\n");
  // A null tag must arrive as an empty one.
  writef(Level::Info, nullptr, "no tag");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, long_text + "|end");
  EXPECT_EQ(lines[1].text, "two\n");
  EXPECT_EQ(lines[2].tag, "");
}

TEST(Log, DefaultLineCarriesTheProcessClockLevelAndTag) {
  sync::TestClock clock;  // starts one hour after the epoch
  sync::ClockOverride use(clock);
  // 3600 s plus 1.234567 s gives the 3601.234567 expected below.
  clock.advance(std::chrono::microseconds(1234567));
  const struct {
    Level level;
    const char* expected;
  } cases[] = {
      {Level::Debug, "3601.234567 debug Tuner: Select channel\n"},
      {Level::Info, "3601.234567 info Tuner: Select channel\n"},
      {Level::Warning, "3601.234567 warning Tuner: Select channel\n"},
      {Level::Error, "3601.234567 error Tuner: Select channel\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLine(c.level, "Tuner", "Select channel"), c.expected);
  }
}

TEST(Log, LinesFromManyThreadsArriveWhole) {
  CaptureSink capture;
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) writef(Level::Info, "worker", "thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = capture.lines();
  // 4 threads times 200 lines: 800, with none lost.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = -1, i = -1;
    // Two parsed numbers show that the line was not mixed with another thread's.
    ASSERT_EQ(std::sscanf(line.text.c_str(), "thread %d line %d", &t, &i), 2) << line.text;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
  }
}

}  // namespace
}  // namespace zeph::log
