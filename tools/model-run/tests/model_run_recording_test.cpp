// model-run's recording commands over the whole stack with a generated station: a recording
// with a stop date and the present programme, the one-button recording and the facade's stop,
// the library's listing, titles, protection and deletion in a second run on the same record
// folder, the volume commands; and a file-size limit on a child running it (a full disk), under
// which each kind of recording stops once with error 13 and stays listed and readable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/testsupport/json_lines.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

zeph::test::StationSpec station() {
  zeph::test::StationSpec s;
  s.frequency = 521142857;  // channel 21
  s.transportStreamId = 32736;
  s.serviceId = 1024;
  s.serviceName = "総合";
  s.oneSegServiceId = 0x0580;
  s.oneSegServiceName = "総合ワンセグ";
  s.oneSegMedia = true;
  s.colour = "green";
  s.seconds = 120;
  s.remoteControlKeyId = 1;
  // No programme guide: the one-button recording then records until stopped, whatever the
  // machine's date (the in-process stack test covers the guide's ends).
  s.events = {};
  return s;
}

struct ToolRun {
  std::vector<json> lines;
  int status = -1;

  json result(const std::string& command, size_t nth = 0) const {
    for (const auto& l : lines)
      if (l.value("command", "") == command && nth-- == 0) return l["result"];
    return json();
  }
  std::vector<json> named(const std::string& name) const {
    std::vector<json> out;
    for (const auto& l : lines)
      if (l.value("name", "") == name) out.push_back(l);
    return out;
  }
};

// Runs model-run in a child with the data and settings folders of the test, and a file-size
// limit (0: none) under which a write beyond it fails instead of ending the process.
ToolRun modelRun(const fs::path& dir, const std::vector<std::string>& commands,
                 rlim_t fileLimit = 0) {
  const fs::path out = dir / "out.jsonl";
  std::vector<std::string> args = {ZEPH_TOOL_MODEL_RUN,
                                   "--station",
                                   "521142857=" + zeph::test::buildStation(station()).string(),
                                   "--record-dir",
                                   (dir / "rec").string(),
                                   "--bit-rate",
                                   std::to_string(station().bitRate)};
  args.insert(args.end(), commands.begin(), commands.end());
  // Everything the child needs is made before the fork: it only sets its limit and executes.
  std::vector<std::string> env = {"XDG_DATA_HOME=" + (dir / "data").string(),
                                  "XDG_CONFIG_HOME=" + (dir / "config").string()};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 &&
        std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
      env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(fd, 1);
    if (fileLimit) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(fd);
  ToolRun run;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.lines = zeph::test::jsonLines(zeph::test::read_text(out));
  return run;
}

std::vector<std::string> tuned() {
  return {"connect", "remake", "259",  "scan",      "1",    "select",
          "32736",   "1024",   "21",   "521142857", "call", "setSegmentChange",
          "12",      "1",      "wait", "2"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ModelRunRecording, CommandsRecordListEditAndDelete) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  zeph::test::TempDir dir;
  fs::create_directories(dir / "rec");
  const ToolRun first = modelRun(
      dir.path(), tuned() + std::vector<std::string>{
                                "volumes", "move-target", "/nowhere",    "select-volume", "1",
                                "record",  "--title",     "録画",        "--stop-date",   "+4",
                                "--epg",   "wait",        "6",           "direct-record", "0",
                                "wait",    "3",           "stop-record", "contents",
                            });
  ASSERT_EQ(first.status, 0);
  EXPECT_TRUE(first.result("volumes").contains("recVolumeList"));
  EXPECT_EQ(first.result("move-target"), 1) << "no such folder";
  EXPECT_EQ(first.result("select-volume"), 6) << "no such volume";
  EXPECT_EQ(first.result("record"), 0);
  EXPECT_EQ(first.result("direct-record"), 0);
  EXPECT_EQ(first.result("stop-record"), true);
  // Two starts, two stops without error; the first by its stop date, with the present's name.
  const auto starts = first.named("RecorderControllerDidStartRecordingNotification");
  const auto stops = first.named("RecorderControllerDidStopRecordingNotification");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(stops.size(), 2u);
  for (const auto& s : stops) EXPECT_FALSE(s["userInfo"].contains("error")) << s;
  EXPECT_NEAR(stops[0]["time"].get<double>() - starts[0]["time"].get<double>(), 4.0, 1.0);
  EXPECT_EQ(starts[0]["userInfo"]["RecordingOptionTitle"], "録画");
  EXPECT_EQ(starts[1]["userInfo"]["trigger"], 0);
  EXPECT_FALSE(starts[1]["userInfo"].contains("RecordingOptionStopDate")) << "no guide";
  const json contents = first.result("contents");
  ASSERT_EQ(contents.size(), 2u) << contents;
  // The listing's order is the folder's: find each by its title.
  const bool titledFirst = contents[0]["title"] == "録画";
  const json& recorded = contents[titledFirst ? 0 : 1];
  const json& oneButton = contents[titledFirst ? 1 : 0];
  EXPECT_EQ(recorded["title"], "録画");
  EXPECT_EQ(recorded["serviceName"], "総合");
  EXPECT_EQ(recorded["profile"], 4098);
  EXPECT_NEAR(recorded["duration"].get<double>(), 4.0, 1.0);
  EXPECT_EQ(oneButton["title"], "") << "no programme is on air";
  EXPECT_NEAR(oneButton["duration"].get<double>(), 3.0, 1.0);
  const std::string a = std::to_string(recorded["programIndex"].get<int64_t>());
  const std::string b = std::to_string(oneButton["programIndex"].get<int64_t>());

  // A second run lists the folder: retitle and protect one, delete both (the protected one is
  // refused and stays, the other goes), then it too once unprotected.
  const ToolRun second = modelRun(
      dir.path(), {"connect", "remake", "259", "contents", "retitle", a,         "新しい題名",
                   "protect", a,        "1",   "delete",   a,         b,         "contents",
                   "protect", a,        "0",   "delete",   a,         "contents"});
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.result("contents").size(), 2u);
  EXPECT_EQ(second.result("retitle"), true);
  EXPECT_EQ(second.result("protect"), true);
  EXPECT_EQ(second.result("delete"), false) << "the protected one is refused";
  const json kept = second.result("contents", 1);
  ASSERT_EQ(kept.size(), 1u) << kept;
  EXPECT_EQ(std::to_string(kept[0]["programIndex"].get<int64_t>()), a);
  EXPECT_EQ(kept[0]["title"], "新しい題名");
  EXPECT_EQ(kept[0]["locked"], true);
  EXPECT_EQ(second.result("delete", 1), true);
  EXPECT_TRUE(second.result("contents", 2).empty());
  EXPECT_FALSE(fs::exists(dir / "rec" / ("rec" + a + ".bin")));
  EXPECT_FALSE(fs::exists(dir / "rec" / ("rec" + b + ".bin")));
}

// A full disk: the recorders' writes fail at the file-size limit. Each kind of recording stops
// once, with error 13, and is listed and readable up to where the disk filled.
TEST(ModelRunRecording, AFullDiskStopsEachKindOnceWithError13) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  struct Kind {
    const char* what;
    std::vector<std::string> select;
    rlim_t limit;
    int service;
  } kinds[] = {
      {"full segment", {}, 1 << 20, 1024},
      {"one segment", {"current", "32736", "1408"}, 160 << 10, 1408},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    zeph::test::TempDir dir;
    fs::create_directories(dir / "rec");
    const ToolRun run = modelRun(
        dir.path(),
        tuned() + k.select +
            std::vector<std::string>{"record", "--title", "満杯", "wait", "15", "contents"},
        k.limit);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.result("record"), 0);
    const auto stops = run.named("RecorderControllerDidStopRecordingNotification");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0]["userInfo"]["error"]["code"], 13);
    const json contents = run.result("contents");
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_GT(contents[0]["fileSize"].get<int64_t>(), 0);
    EXPECT_LE(contents[0]["fileSize"].get<int64_t>(), static_cast<int64_t>(k.limit));
    const auto bin =
        dir / "rec" / ("rec" + std::to_string(contents[0]["programIndex"].get<int64_t>()) + ".bin");
    const auto r = zeph::test::run({"ffprobe", "-v", "error", "-show_entries", "program=program_id",
                                    "-of", "csv=p=0", bin.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(k.service)), std::string::npos) << r.out;
  }
}

}  // namespace
