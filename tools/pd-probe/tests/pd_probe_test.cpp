// pd-probe end to end: tuner-sim serves a broadcast on the loopback bridge, pd-probe tunes it
// through the platform-device layer and the stream graph and prints what the layer delivered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/fake-pd/testing/fake_pd_testing.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using Key = std::tuple<int, int, int, int, uint32_t>;  // PID, table_id, number, version, CRC

// tuner-sim in a child process serving file, writing the commands it received to log when
// stopped with the object.
struct Sim {
  pid_t pid = -1;
  int port = 0;
  Sim(const fs::path& file, uint64_t bitrate, const fs::path& log) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::vector<std::string> args = {
          ZEPH_TOOL_TUNER_SIM,     "--port", "0",         "--file", file.string(), "--bitrate",
          std::to_string(bitrate), "--log",  log.string()};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char line[256] = {};
    if (in && std::fgets(line, sizeof(line), in)) {
      const char* colon = std::strrchr(line, ':');
      if (colon) port = std::atoi(colon + 1);
    }
    if (in) std::fclose(in);
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
    }
  }
  ~Sim() { stop(); }
};

fs::path Broadcast() {
  return zeph::test::cached("pdprobe-broadcast.ts", [](const fs::path& out) {
    const auto r = zeph::test::run({"ffmpeg",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=s=320x240:r=30:d=4",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=f=1000:r=48000:d=4",
                                    "-c:v",
                                    "mpeg2video",
                                    "-c:a",
                                    "aac",
                                    "-mpegts_service_id",
                                    "1024",
                                    "-f",
                                    "mpegts",
                                    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

TEST(PdProbe, TunesTheStickAndDeliversTheFilesSections) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path ts = Broadcast();
  zeph::test::TempDir dir;
  Sim sim(ts, 2000000, dir / "stick.log");
  ASSERT_GT(sim.port, 0);
  const auto r = zeph::test::run({ZEPH_TOOL_PD_PROBE, "--port", std::to_string(sim.port),
                                  "--frequency", "479142857", "--filter", "0", "--filter", "0x1000",
                                  "--filter", "0x11", "--seconds", "6"});
  sim.stop();
  ASSERT_EQ(r.status, 0) << r.err;

  // The stick was tuned to the frequency, full-segment, UHF, not scanning.
  std::istringstream log(zeph::test::read_text(dir / "stick.log"));
  std::vector<uint8_t> select;
  for (std::string line; std::getline(log, line);)
    if (line.rfind("0x0202", 0) == 0) select = zeph::test::Hex(line.substr(6));
  ASSERT_GE(select.size(), 7u);
  const uint32_t hz =
      uint32_t(select[0]) << 24 | uint32_t(select[1]) << 16 | uint32_t(select[2]) << 8 | select[3];
  EXPECT_EQ(hz, 479142857u);
  EXPECT_EQ(select[4], 1) << "full-segment";
  EXPECT_EQ(select[5], 0) << "VHF";
  EXPECT_EQ(select[6], 0) << "scan";

  // The sections printed are the ones libdvbpsi finds in the file.
  const auto bytes = zeph::test::read_file(ts);
  std::set<Key> theirs, ours;
  for (uint16_t pid : {0x0000, 0x1000, 0x0011})
    for (const auto& s : zeph::fakepd::testing::DvbpsiGather(bytes, pid)) {
      ASSERT_GE(s.size(), 12u);
      const size_t n = s.size();
      theirs.emplace(
          pid, s[0], s[6], (s[5] >> 1) & 0x1F,
          uint32_t(s[n - 4]) << 24 | uint32_t(s[n - 3]) << 16 | uint32_t(s[n - 2]) << 8 | s[n - 1]);
    }
  ASSERT_FALSE(theirs.empty());
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string kind, pid, table_id, crc;
    int number = 0, version = 0;
    f >> kind;
    if (kind != "section") continue;
    f >> pid >> table_id >> number >> version >> crc;
    ours.emplace(std::stoi(pid, nullptr, 16), std::stoi(table_id, nullptr, 16), number, version,
                 uint32_t(std::stoul(crc, nullptr, 16)));
  }
  EXPECT_EQ(ours, theirs) << r.out << r.err;
}

}  // namespace
