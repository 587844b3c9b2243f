// One live receiver over the engine layer, the platform-device layer and the stream graph,
// reading a simulated stick that serves two generated stations (a third frequency is empty):
// scan, list, select, programme, recording and listing; then a recordings receiver plays the
// recording. The stations' SI comes from the generator, their pictures and sound from ffmpeg,
// each station a solid colour of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/fake-pd/testing/fake_pd_testing.h"
#include "tools/testsupport/station_builder.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Station {
  uint32_t frequency;
  unsigned ts, service, event;
  const char* colour;
  const char* name;
};

constexpr uint32_t kEmpty = 539142857;  // a frequency without a station
const Station kStations[] = {{521142857, 32736, 1024, 100, "red", "総合"},
                             {557142857, 32744, 1088, 200, "blue", "民放"}};
constexpr int kSeconds = 8;
constexpr uint64_t kBitRate = 2000000;

// The station's broadcast: SI from the generator, pictures of its colour and sound from ffmpeg.
fs::path StationFile(const Station& s) {
  zeph::test::StationSpec spec;
  spec.frequency = s.frequency;
  spec.transportStreamId = static_cast<uint16_t>(s.ts);
  spec.serviceId = static_cast<uint16_t>(s.service);
  spec.serviceName = s.name;
  spec.colour = s.colour;
  spec.seconds = kSeconds;
  spec.bitRate = kBitRate;
  spec.events = {{static_cast<uint16_t>(s.event), {2026, 12, 15, 10, 0, 0}, {1, 0, 0}},
                 {static_cast<uint16_t>(s.event + 1), {2026, 12, 15, 11, 0, 0}, {0, 30, 0}}};
  return zeph::test::buildStation(spec);
}

// tuner-sim in a child process serving the stations; it ends when its client goes and then
// writes the commands it received to the log.
struct Sim {
  pid_t pid = -1;
  int port = 0;
  Sim(const std::vector<std::string>& stations, const fs::path& log) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::vector<std::string> args = {ZEPH_TOOL_TUNER_SIM,      "--port", "0",         "--bitrate",
                                       std::to_string(kBitRate), "--log",  log.string()};
      for (const auto& s : stations) args.insert(args.end(), {"--station", s});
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
  void wait() {
    if (pid <= 0) return;
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      usleep(100000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Sim() { wait(); }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string Find(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return l;
  return "";
}

// The mean colour of a binary PPM or of raw RGB24.
std::array<double, 3> Mean(const Bytes& rgb) {
  std::array<double, 3> sum{};
  const size_t n = rgb.size() / 3;
  for (size_t i = 0; i < n * 3; ++i) sum[i % 3] += rgb[i];
  for (double& v : sum) v = n ? v / double(n) : -1;
  return sum;
}
Bytes PpmPixels(const fs::path& path) {
  const Bytes d = zeph::test::read_file(path);
  const std::string head(d.begin(), d.begin() + std::min<size_t>(d.size(), 32));
  const size_t at = head.find("255\n");
  return at == std::string::npos ? Bytes{} : Bytes(d.begin() + long(at + 4), d.end());
}

using Channel = std::tuple<unsigned, unsigned, unsigned, unsigned>;  // network, ts, service, type

// The services a station's NIT and SDT announce, as libdvbpsi gathers the sections.
std::set<Channel> Announced(const Bytes& ts) {
  std::set<Channel> out;
  std::map<unsigned, unsigned> types;  // service id to type, from the NIT's service lists
  unsigned network = 0;
  for (const Bytes& s : zeph::fakepd::testing::DvbpsiGather(ts, 0x10)) {
    if (s.size() < 16 || s[0] != 0x40) continue;
    network = unsigned(s[3] << 8 | s[4]);
    size_t at = 10 + (size_t(s[8] & 0x0F) << 8 | s[9]) + 2;
    while (at + 6 <= s.size() - 4) {
      const size_t end = at + 6 + (size_t(s[at + 4] & 0x0F) << 8 | s[at + 5]);
      for (size_t d = at + 6; d + 2 <= end && d + 2 + s[d + 1] <= end; d += 2 + s[d + 1])
        if (s[d] == 0x41)
          for (size_t k = d + 2; k + 3 <= d + 2 + s[d + 1]; k += 3)
            types[unsigned(s[k] << 8 | s[k + 1])] = s[k + 2];
      at = end;
    }
  }
  for (const Bytes& s : zeph::fakepd::testing::DvbpsiGather(ts, 0x11)) {
    if (s.size() < 16 || s[0] != 0x42) continue;
    const unsigned tsid = unsigned(s[3] << 8 | s[4]);
    for (size_t at = 11; at + 5 <= s.size() - 4;
         at += 5 + (size_t(s[at + 3] & 0x0F) << 8 | s[at + 4])) {
      const unsigned sid = unsigned(s[at] << 8 | s[at + 1]);
      out.emplace(network, tsid, sid, types.count(sid) ? types[sid] : 0xFFFF);
    }
  }
  return out;
}

TEST(ReceiverRun, ScanSelectProgrammeRecordAndPlayOnTheWholeStack) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  std::vector<fs::path> files;
  std::vector<std::string> stations;
  for (const Station& s : kStations) {
    files.push_back(StationFile(s));
    stations.push_back(std::to_string(s.frequency) + "=" + files.back().string());
  }
  zeph::test::TempDir dir;
  const fs::path records = dir / "records";
  fs::create_directories(records);
  const Station& second = kStations[1];

  Sim sim(stations, dir / "stick.log");
  ASSERT_GT(sim.port, 0);
  const auto live =
      zeph::test::run({ZEPH_TOOL_RECEIVER_RUN, "--port", std::to_string(sim.port), "--record-dir",
                       records.string(), "scan", std::to_string(kStations[0].frequency),
                       std::to_string(kEmpty), std::to_string(second.frequency), "list", "select",
                       std::to_string(second.frequency), std::to_string(second.service), "frame",
                       (dir / "live.ppm").string(), "program", "record", "4", "contents"});
  sim.wait();
  ASSERT_EQ(live.status, 0) << live.out << live.err;
  const auto lines = Lines(live.out);
  for (const char* step : {"init", "scan", "list", "select", "program", "record-start",
                           "record-stop", "contents", "term"})
    EXPECT_EQ(Find(lines, std::string(step) + " "), std::string(step) + " 0x00000000") << live.out;

  // 301: one progress note per frequency, with the services the station's NIT and SDT announce;
  // 219: the same services with their frequencies.
  std::map<uint32_t, std::set<Channel>> expected = {{kEmpty, {}}}, scanned, listed;
  for (size_t i = 0; i < files.size(); ++i)
    expected[kStations[i].frequency] = Announced(zeph::test::read_file(files[i]));
  for (const Station& s : kStations)
    ASSERT_EQ(expected[s.frequency].size(), 1u) << "the station's own tables, as generated";
  const std::regex progress(
      R"(^note 1 scan state=1 done=(\d+) total=3 frequency=(\d+) channels=\d+(.*)$)");
  const std::regex channel(R"(\[network=(\d+) ts=(\d+) service=(\d+) type=(\d+)\])");
  const std::regex entry(
      R"(^channel \d+ frequency=(\d+) network=(\d+) ts=(\d+) service=(\d+) type=(\d+)$)");
  size_t notes = 0;
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, progress)) {
      ++notes;
      auto& found = scanned[uint32_t(std::stoul(m[2]))];
      const std::string rest = m[3];
      for (std::sregex_iterator it(rest.begin(), rest.end(), channel), end; it != end; ++it)
        found.emplace(std::stoul((*it)[1]), std::stoul((*it)[2]), std::stoul((*it)[3]),
                      std::stoul((*it)[4]));
    } else if (std::regex_match(l, m, entry)) {
      listed[uint32_t(std::stoul(m[1]))].emplace(std::stoul(m[2]), std::stoul(m[3]),
                                                 std::stoul(m[4]), std::stoul(m[5]));
    }
  }
  EXPECT_EQ(notes, 3u) << live.out;
  EXPECT_EQ(scanned, expected) << live.out;
  expected.erase(kEmpty);
  EXPECT_EQ(listed, expected) << live.out;

  // 309: the stick was last tuned to the second station, full segment, UHF, not scanning.
  std::vector<uint8_t> select;
  for (const auto& l : Lines(zeph::test::read_text(dir / "stick.log")))
    if (l.rfind("0x0202", 0) == 0) select = zeph::test::Hex(l.substr(6));
  ASSERT_GE(select.size(), 7u);
  EXPECT_EQ(
      uint32_t(select[0]) << 24 | uint32_t(select[1]) << 16 | uint32_t(select[2]) << 8 | select[3],
      second.frequency);
  EXPECT_EQ(select[4], 1) << "full segment";
  EXPECT_EQ(select[5], 0) << "VHF";
  EXPECT_EQ(select[6], 0) << "scan";

  // The first-frame note came, and the picture drawn is the station's colour as ffmpeg decodes
  // the station's file.
  EXPECT_NE(Find(lines, "note 17 stream message=0 "), "") << live.out;
  EXPECT_NE(Find(lines, "frame "), "frame none") << live.out;
  const auto decoded =
      zeph::test::run({"ffmpeg", "-nostdin", "-v", "error", "-i", files[1].string(), "-frames:v",
                       "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const auto want = Mean(Bytes(decoded.out.begin(), decoded.out.end()));
  const auto got = Mean(PpmPixels(dir / "live.ppm"));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 12) << "channel " << c;

  // 107: the present event of the second station, its start 10:00 Japan time (UTC+9).
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 11;
  start.tm_mday = 15;
  start.tm_hour = 10;
  EXPECT_EQ(Find(lines, "event 0 "), "event 0 id=" + std::to_string(second.event) +
                                         " start=" + std::to_string(timegm(&start) - 9 * 3600) +
                                         " duration=3600")
      << live.out;

  // 322 and 124: one recording listed, which ffprobe reads as the station's service with about
  // four seconds of MPEG-2 video and AAC.
  EXPECT_EQ(Find(lines, "recordings "), "recordings 1") << live.out;
  fs::path recording;
  for (const auto& e : fs::directory_iterator(records))
    if (e.path().extension() == ".bin") recording = e.path();
  ASSERT_FALSE(recording.empty());
  const auto probe = zeph::test::run({"ffprobe", "-v", "error", "-show_entries",
                                      "format=duration:stream=codec_name:program=program_id", "-of",
                                      "flat", recording.string()});
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_NE(probe.out.find("codec_name=\"mpeg2video\""), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("codec_name=\"aac\""), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("program_id=" + std::to_string(second.service)), std::string::npos)
      << probe.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(probe.out, m, std::regex(R"re(format.duration="([0-9.]+)")re")));
  EXPECT_GT(std::stod(m[1]), 3.0);
  EXPECT_LT(std::stod(m[1]), 8.0);

  // 310 on a recordings receiver: the recording plays, its first picture the station's colour.
  const auto play =
      zeph::test::run({ZEPH_TOOL_RECEIVER_RUN, "--type", "4098", "--record-dir", records.string(),
                       "play", "0", "frame", (dir / "played.ppm").string()});
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  const auto played = Lines(play.out);
  EXPECT_EQ(Find(played, "play "), "play 0x00000000") << play.out;
  EXPECT_NE(Find(played, "note 17 stream message=0 "), "") << play.out;
  const auto shown = Mean(PpmPixels(dir / "played.ppm"));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(shown[c], want[c], 12) << "channel " << c;
}

}  // namespace
