// scripts/run.sh on the built tree without a display: its tour (the first-run window's page by
// keyboard, a scan of the stations, live television, the channel menu, the guide and the record
// list; the next run at the main window at once) ends with the application's quit (status 0),
// a screenshot per step, the first station's colour on live and the second's after the channel
// menu chose it, and none of its processes left; when the application dies during the tour, the
// run fails and still stops the simulated stick and its X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// The light station set the other tests share (made once per test cache).
fs::path Stations() {
  const auto dir = zeph::test::cache_dir() / "station-set-light";
  const auto made = zeph::test::run(
      {"python3", (zeph::test::source_dir() / "tools/tsgen/make_station.py").string(), "--set",
       dir.string(), "--profile", "light", "--count", "2", "--now", "2026-12-15T10:20:00"});
  EXPECT_EQ(made.status, 0) << made.err;
  return dir;
}

// bash scripts/run.sh in the background without a display, its output in a file.
class RunScriptProcess {
 public:
  explicit RunScriptProcess(const fs::path& runDir) {
    const auto env = zeph::test::environment_with(
        {"ZEPH_RUN_NO_BUILD=1", "ZEPH_RUN_BUILD_DIR=" + zeph::test::binary_dir().string(),
         "ZEPH_RUN_DIR=" + runDir.string(), "ZEPH_STATIONS_DIR=" + Stations().string(),
         "ZEPH_RUN_PAGE_PORT=0"},
        {"DISPLAY", "WAYLAND_DISPLAY"});
    pid_ = zeph::test::spawn({"bash", (zeph::test::source_dir() / "scripts/run.sh").string()}, env,
                             out(), out());
  }
  ~RunScriptProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string out() const { return (dir_.path() / "out").string(); }
  std::string text() const { return zeph::test::read_text(out()); }
  // Waits for a line matching the pattern (seconds at most); its first group, or empty.
  std::string await(const std::string& pattern, int seconds) const {
    const std::regex re(pattern);
    const auto limit = steady_clock::now() + std::chrono::seconds(seconds);
    do {
      std::istringstream in(text());
      std::smatch m;
      for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, re)) return m.size() > 1 ? m[1].str() : line;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (steady_clock::now() < limit);
    return {};
  }
  // Its exit status, waited for (seconds at most); -1 when it has not ended.
  int wait(int seconds) {
    const auto limit = steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (steady_clock::now() < limit) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  // The processes it said it started, by name.
  std::map<std::string, pid_t> processes() const {
    std::map<std::string, pid_t> out;
    const std::regex re("^run: (\\S+) is process ([0-9]+)$");
    std::istringstream in(text());
    std::smatch m;
    for (std::string line; std::getline(in, line);)
      if (std::regex_match(line, m, re)) out[m[1]] = std::stoi(m[2]);
    return out;
  }

 private:
  zeph::test::TempDir dir_;
  pid_t pid_ = -1;
};

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Processes whose environment holds the entry: whatever the run started with its settings'
// folder (the application's web processes too).
std::vector<std::string> ProcessesWith(const std::string& entry) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.find(std::string(1, '\0') + entry + '\0') != std::string::npos ||
        env.rfind(entry + '\0', 0) == 0) {
      std::ifstream cmd(e.path() / "cmdline");
      std::string name;
      std::getline(cmd, name, '\0');
      found.push_back(pid + " " + name);
    }
  }
  return found;
}

// The colour of a point of a screenshot, "R G B" read by ImageMagick.
void ExpectColour(const fs::path& shot, int r, int g, int b) {
  SCOPED_TRACE(shot.filename().string());
  const auto colour =
      zeph::test::run({"convert", shot.string(), "-crop", "1x1+480+290", "-depth", "8", "txt:-"});
  int sr = -1, sg = -1, sb = -1;
  const auto open = colour.out.find("(", colour.out.find('\n'));
  ASSERT_NE(open, std::string::npos) << colour.out;
  ASSERT_EQ(std::sscanf(colour.out.c_str() + open, "(%d,%d,%d", &sr, &sg, &sb), 3) << colour.out;
  EXPECT_NEAR(sr, r, 40) << colour.out;
  EXPECT_NEAR(sg, g, 40) << colour.out;
  EXPECT_NEAR(sb, b, 40) << colour.out;
}

// A run of the tour in the run folder: its status 0, a screenshot per step printed with its line,
// the colour of live's station (the first station's unless given) and the second's after the
// channel menu chose it, its processes gone after it.
void ExpectTour(const fs::path& runDir, const std::vector<std::string>& steps,
                std::array<int, 3> live = {0xB0, 0x20, 0x20}) {
  RunScriptProcess run(runDir);
  ASSERT_EQ(run.wait(600), 0) << run.text();
  for (const auto& step : steps) {
    const auto file = runDir / "shots" / (step + ".png");
    EXPECT_NE(run.text().find(file.string() + ": "), std::string::npos) << run.text();
    ASSERT_TRUE(fs::exists(file)) << step;
    const auto png = zeph::test::read_file(file);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
  }
  EXPECT_FALSE(fs::exists(runDir / "shots" / "failed.png"));
  for (const auto& step : steps) {
    if (step.ends_with("-live"))
      ExpectColour(runDir / "shots" / (step + ".png"), live[0], live[1], live[2]);
    if (step.ends_with("-second-channel"))
      ExpectColour(runDir / "shots" / (step + ".png"), 0x20, 0x40, 0xB0);
    if (step.ends_with("-other-channel"))  // the first station, the next run left the second
      ExpectColour(runDir / "shots" / (step + ".png"), 0xB0, 0x20, 0x20);
  }
  EXPECT_NE(run.text().find("zeph-mobile quit with status 0"), std::string::npos) << run.text();
  const auto started = run.processes();
  EXPECT_EQ(started.size(), 3u) << run.text();  // tuner-sim, Xvfb, zeph-mobile
  for (const auto& [name, pid] : started) EXPECT_TRUE(Gone(pid)) << name << " left running";
  EXPECT_EQ(ProcessesWith("XDG_CONFIG_HOME=" + (runDir / "config").string()),
            std::vector<std::string>{});
}

// The first run goes through the first-run window; the next, with the settings it left, starts
// at the main window and says so.
TEST(RunScript, TourWithoutADisplayEndsCleanlyWithAScreenshotPerStep) {
  ZEPH_REQUIRE_TOOL("Xvfb");
  ZEPH_REQUIRE_TOOL("xdotool");
  ZEPH_REQUIRE_TOOL("import");
  // The run's folder is kept with its screenshots and logs.
  const auto kept = zeph::test::binary_dir() / "test-artifacts" / "e2e" / "run-tour";
  fs::remove_all(kept);
  fs::create_directories(kept);
  {
    SCOPED_TRACE("the first run");
    ExpectTour(kept / "run", {"01-first-run", "02-area", "03-scan", "04-channels",
                              "05-reception-mode", "06-finish", "07-live", "08-channel-menu",
                              "09-second-channel", "10-guide", "11-record-list"});
  }
  // The first run's screenshots kept beside the next one's.
  fs::rename(kept / "run" / "shots", kept / "first-shots");
  {
    SCOPED_TRACE("the next run, on the channel the first one left");
    ExpectTour(kept / "run",
               {"01-live", "02-channel-menu", "03-other-channel", "04-guide", "05-record-list"},
               {0x20, 0x40, 0xB0});
  }
}

TEST(RunScript, ApplicationKilledMidTourStillStopsTheStickAndTheXServer) {
  ZEPH_REQUIRE_TOOL("Xvfb");
  ZEPH_REQUIRE_TOOL("xdotool");
  ZEPH_REQUIRE_TOOL("import");
  zeph::test::TempDir dir;
  RunScriptProcess run(dir.path() / "run");
  ASSERT_FALSE(run.await("01-first-run\\.png: ", 180).empty()) << run.text();
  const auto started = run.processes();
  ASSERT_EQ(started.count("zeph-mobile"), 1u) << run.text();
  ASSERT_EQ(started.count("tuner-sim"), 1u) << run.text();
  ::kill(started.at("zeph-mobile"), SIGKILL);
  const int status = run.wait(60);
  EXPECT_NE(status, 0) << run.text();
  EXPECT_NE(status, -1) << run.text();
  EXPECT_NE(run.text().find("zeph-mobile ended during the tour"), std::string::npos) << run.text();
  for (const auto& [name, pid] : started) EXPECT_TRUE(Gone(pid)) << name << " left running";
  // The application's web processes end with it.
  const auto limit = steady_clock::now() + std::chrono::seconds(10);
  const std::string entry = "XDG_CONFIG_HOME=" + (dir.path() / "run" / "config").string();
  while (!ProcessesWith(entry).empty() && steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ProcessesWith(entry), std::vector<std::string>{});
}

}  // namespace
