// ui-run's main window on the test clock: the on-screen controls' opacity and the cursor lines
// come out the same in two runs of one script, the opacity steps as python3's model of the
// smoother gives them for the same moves (each 0.1 s tick, half away from zero, the 1.25 s hold
// renewed by a move), every registered view shows the manager's value, and in full screen the
// cursor is blanked 3 s after entering, shown by a move, blanked again once the controls have
// faded and shown on leaving full screen.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Moves at the given milliseconds of the test clock, TICKS ticks: prints "T VALUE" at each tick
// whose published value differs from the one before (0 at the start).
constexpr const char* kModel = R"py(
import math, sys
ticks = int(sys.argv[1]); moves = [int(v) for v in sys.argv[2:]]
def rnd(x):
    f = math.floor(x)
    return f + 1 if x - f >= 0.5 else f
internal, last = 0.0, 0.0
for k in range(1, ticks + 1):
    t = k * 100
    before = [m for m in moves if m < t]
    inp = 1.0 if before and t <= max(before) + 1250 else 0.0
    internal = (inp * 0.1 + internal) / (0.1 * 10 + 1)
    a = rnd(internal / 0.1 * 20) / 20
    if a != last:
        print(t, a)
    last = a
)py";

struct Fade {
  std::vector<std::pair<int, double>> opacity;  // (test ms, value) at each change
  std::vector<std::pair<int, std::string>> cursor;
  std::vector<std::string> lines;  // every fade and cursor line without its real time
};

Fade runScript(const fs::path& config, const std::string& script) {
  const auto r = zeph::test::run({"env", "QT_QPA_PLATFORM=offscreen", ZEPH_TOOL_UI_RUN, "--window",
                                  "main", "--config-home", config.string(), "--test-clock"},
                                 script);
  EXPECT_EQ(r.status, 0) << r.err;
  Fade fade;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    json line;
    try {
      line = json::parse(l);
    } catch (const json::exception&) {
      continue;
    }
    if (!line.contains("opacity") && !line.contains("cursor")) continue;
    const int ms = static_cast<int>(std::lround(line["t"].get<double>() * 1000));
    if (line.contains("opacity")) {
      fade.opacity.emplace_back(ms, line["opacity"].get<double>());
      // Every registered view shows the manager's opacity.
      EXPECT_EQ(line["views"], json::array({line["opacity"]})) << l;
    } else {
      fade.cursor.emplace_back(ms, line["cursor"].get<std::string>());
    }
    line.erase("ms");
    fade.lines.push_back(line.dump());
  }
  return fade;
}

TEST(UiRunFade, OpacityAndCursorOnTheTestClockFollowTheModelEveryRun) {
  ZEPH_REQUIRE_TOOL("python3");
  zeph::test::TempDir dir;
  // Moves at 0, 2.0 and 2.5 s (in the hold), full screen at 5.5 s, a move at 9.0 s, out of full
  // screen at 12.0 s; real-time waits in between move nothing.
  const std::string script =
      "wait-connected 10\n"
      "wait 0.3\n"
      "mouse 200 200\n"
      "advance 2\n"
      "mouse 210 200\n"
      "advance 0.5\n"
      "mouse 220 200\n"
      "wait 0.3\n"
      "advance 3\n"
      "fullscreen\n"
      "advance 3.5\n"
      "mouse 300 300\n"
      "advance 3\n"
      "fullscreen\n"
      "advance 1\n"
      "quit\n";
  const Fade first = runScript(dir / "config", script);
  const Fade second = runScript(dir / "config", script);
  EXPECT_EQ(first.lines, second.lines);

  const auto model = zeph::test::run({"python3", "-c", kModel, "130", "0", "2000", "2500", "9000"});
  ASSERT_EQ(model.status, 0) << model.err;
  std::vector<std::pair<int, double>> expected{{0, 0.0}};  // the value at registration
  std::istringstream out(model.out);
  for (int t; out >> t;) {
    double a = 0;
    out >> a;
    expected.emplace_back(t, a);
  }
  ASSERT_GT(expected.size(), 10u);
  EXPECT_EQ(first.opacity, expected);

  // Entering at 5.5 s (the controls faded): blank at 8.5 s; the move at 9.0 s shows it; blank
  // again when the controls reach 0 after that move; shown on leaving at 12.0 s.
  int fadedAgain = -1;
  for (const auto& [t, a] : expected)
    if (t > 9000 && a == 0) fadedAgain = t;
  const std::vector<std::pair<int, std::string>> cursor{
      {8500, "blank"}, {9000, "shown"}, {fadedAgain, "blank"}, {12000, "shown"}};
  EXPECT_EQ(first.cursor, cursor);
}

}  // namespace
