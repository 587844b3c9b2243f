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

uint16_t Pid(const uint8_t* p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }

// ffmpeg's packets with its SDT and PMT left out; the generator's packets take their places and
// those of the null packets, in order.
Bytes Merge(const Bytes& av, const Bytes& si) {
  Bytes out;
  std::vector<const uint8_t*> queue;
  size_t next = 0;
  static const uint8_t kNull[4] = {0x47, 0x1F, 0xFF, 0x10};
  for (size_t i = 0; i + 188 <= av.size(); i += 188) {
    if (i + 188 <= si.size() && Pid(&si[i]) != 0x1FFF) queue.push_back(&si[i]);
    const uint8_t* p = &av[i];
    const uint16_t pid = Pid(p);
    if (pid != 0x1FFF && pid != 0x11 && pid != 0x1F0) {
      out.insert(out.end(), p, p + 188);
    } else if (next < queue.size()) {
      out.insert(out.end(), queue[next], queue[next] + 188);
      ++next;
    } else {
      out.insert(out.end(), kNull, kNull + 4);
      out.insert(out.end(), 184, 0xFF);
    }
  }
  return out;
}

// The station's broadcast: NIT, SDT, PMT with component tags, present and following events,
// TOT and BIT from the generator, MPEG-2 video of its colour and AAC sound from ffmpeg.
fs::path StationFile(const Station& s) {
  const std::string ts = std::to_string(s.ts), sid = std::to_string(s.service);
  const fs::path av =
      zeph::test::cached("receiver-run-" + std::string(s.colour) + ".ts", [&](const fs::path& out) {
        const auto r = zeph::test::run(
            {"ffmpeg",
             "-nostdin",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "color=c=" + std::string(s.colour) + ":s=320x240:r=30:d=" + std::to_string(kSeconds),
             "-f",
             "lavfi",
             "-i",
             "sine=f=1000:r=48000:d=" + std::to_string(kSeconds),
             "-c:v",
             "mpeg2video",
             "-b:v",
             "800k",
             "-g",
             "15",
             "-c:a",
             "aac",
             "-b:a",
             "64k",
             "-aac_pns",
             "0",
             "-muxrate",
             std::to_string(kBitRate),
             "-mpegts_service_id",
             sid,
             "-mpegts_transport_stream_id",
             ts,
             "-mpegts_original_network_id",
             ts,
             "-mpegts_pmt_start_pid",
             "0x1f0",
             "-streamid",
             "0:0x111",
             "-streamid",
             "1:0x112",
             "-f",
             "mpegts",
             out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
      });
  auto eit = [&](int number, unsigned event, const std::string& start, const std::string& length) {
    return R"({"kind":"eit","table_id":78,"service_id":)" + sid + R"(,"transport_stream_id":)" +
           ts + R"(,"original_network_id":)" + ts + R"(,"section_number":)" +
           std::to_string(number) +
           R"(,"last_section_number":1,"segment_last_section_number":1,"events":[{"event_id":)" +
           std::to_string(event) + R"(,"start":)" + start + R"(,"duration":)" + length +
           R"(,"running_status":4,"descriptors":[{"kind":"short_event","language":"jpn",)"
           R"("name":"EVENT","text":"T"}]}]})";
  };
  const Bytes si = zeph::fakepd::testing::Tsgen(
      {"mux",
       R"({"bitrate":)" + std::to_string(kBitRate) + R"(,"duration_ms":)" +
           std::to_string(kSeconds * 1000) +
           R"(,"streams":[{"pid":16,"interval_ms":100,"sections":[{"kind":"nit","network_id":)" +
           ts + R"(,"transport_streams":[{"transport_stream_id":)" + ts +
           R"(,"original_network_id":)" + ts +
           R"(,"descriptors":[{"kind":"ts_information","remote_control_key_id":5,"ts_name":"TS",)"
           R"("transmission_types":[]},{"kind":"service_list","services":[[)" +
           sid +
           R"(,1]]}]}]}]},{"pid":17,"interval_ms":100,"sections":[{"kind":"sdt",)"
           R"("transport_stream_id":)" +
           ts + R"(,"original_network_id":)" + ts + R"(,"services":[{"service_id":)" + sid +
           R"(,"eit_present_following_flag":1,"running_status":4,"descriptors":[{"kind":)"
           R"("service","service_type":1,"provider":"P","name":{"kind":"arib_text","text":")" +
           s.name +
           R"("}}]}]}]},{"pid":496,"interval_ms":100,"sections":[{"kind":"pmt",)"
           R"("program_number":)" +
           sid +
           R"(,"pcr_pid":273,"streams":[{"stream_type":2,"pid":273,"descriptors":[{"kind":)"
           R"("stream_identifier","component_tag":0}]},{"stream_type":15,"pid":274,)"
           R"("descriptors":[{"kind":"stream_identifier","component_tag":16}]}]}]},)"
           R"({"pid":18,"interval_ms":200,"sections":[)" +
           eit(0, s.event, "[2026,12,15,10,0,0]", "[1,0,0]") + "," +
           eit(1, s.event + 1, "[2026,12,15,11,0,0]", "[0,30,0]") +
           R"(]},{"pid":20,"interval_ms":500,"sections":[{"kind":"tot",)"
           R"("jst_time":[2026,12,15,10,30,0]}]},{"pid":36,"interval_ms":100,"sections":[)"
           R"({"kind":"bit","original_network_id":)" +
           ts + R"(,"broadcasters":[]}]}]})"});
  const fs::path out = zeph::test::cache_dir() / ("receiver-run-station-" + sid + ".ts");
  zeph::test::write_file(out, Merge(zeph::test::read_file(av), si));
  return out;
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

  // 107: the present event of the second station (its wall-clock start counted as UTC).
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 11;
  start.tm_mday = 15;
  start.tm_hour = 10;
  EXPECT_EQ(Find(lines, "event 0 "), "event 0 id=" + std::to_string(second.event) + " start=" +
                                         std::to_string(timegm(&start)) + " duration=3600")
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
