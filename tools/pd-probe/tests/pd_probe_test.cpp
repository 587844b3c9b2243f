// pd-probe end to end: tuner-sim serves a broadcast on the loopback bridge, pd-probe tunes it
// through the platform-device layer and the stream graph and prints what the layer delivered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// 10 s of a moving test picture and a tone, multiplexed at a constant 1 Mbit/s so that the stick
// serving it at that rate delivers it in real time. ffmpeg's PIDs: PMT 0x1000, video 0x100
// (also the PCR), audio 0x101.
constexpr uint64_t kBitrate = 1000000;
fs::path Broadcast() {
  return zeph::test::cached("pdprobe-broadcast-1M.ts", [](const fs::path& out) {
    const auto r = zeph::test::run({"ffmpeg",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=s=320x240:r=30:d=10",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=f=1000:r=48000:d=10",
                                    "-c:v",
                                    "mpeg2video",
                                    "-b:v",
                                    "600k",
                                    "-maxrate",
                                    "600k",
                                    "-bufsize",
                                    "600k",
                                    "-c:a",
                                    "aac",
                                    "-b:a",
                                    "96k",
                                    "-mpegts_service_id",
                                    "1024",
                                    "-muxrate",
                                    std::to_string(kBitrate),
                                    "-f",
                                    "mpegts",
                                    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// The lines of pd-probe's output that begin with `kind`, without it.
std::vector<std::string> Lines(const std::string& out, const std::string& kind) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kind + " ", 0) == 0) lines.push_back(line.substr(kind.size() + 1));
  return lines;
}

TEST(PdProbe, TunesTheStickAndDeliversTheFilesSections) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path ts = Broadcast();
  zeph::test::TempDir dir;
  Sim sim(ts, kBitrate, dir / "stick.log");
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
  for (const std::string& line : Lines(r.out, "section")) {
    std::istringstream f(line);
    std::string pid, table_id, crc;
    int number = 0, version = 0;
    f >> pid >> table_id >> number >> version >> crc;
    ours.emplace(std::stoi(pid, nullptr, 16), std::stoi(table_id, nullptr, 16), number, version,
                 uint32_t(std::stoul(crc, nullptr, 16)));
  }
  EXPECT_EQ(ours, theirs) << r.out << r.err;
}

// Peak signal-to-noise ratio of two pictures of the same size, in dB.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// With a surface given through the layer, the PIDs set start the picture: the first-frame note
// arrives and the picture read back is one of the clip's, as ffmpeg decodes it. The full-segment
// player draws MPEG-2 at half height, from the top field.
TEST(PdProbe, PidsSetShowTheClipsPicture) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const fs::path ts = Broadcast();
  zeph::test::TempDir dir;
  Sim sim(ts, kBitrate, dir / "stick.log");
  ASSERT_GT(sim.port, 0);
  const fs::path frame = dir / "frame.ppm";
  const auto r = zeph::test::run({ZEPH_TOOL_PD_PROBE, "--port", std::to_string(sim.port), "--video",
                                  "0x100", "--audio", "0x101", "--pcr", "0x100", "--frame",
                                  frame.string(), "--seconds", "6"});
  sim.stop();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto notes = Lines(r.out, "note");
  EXPECT_NE(std::find(notes.begin(), notes.end(), "21 100 0"), notes.end()) << r.out << r.err;
  ASSERT_EQ(Lines(r.out, "frame"), std::vector<std::string>{"320 120"}) << r.out << r.err;

  const auto ppm = zeph::test::read_file(frame);
  const std::string header = "P6\n320 120\n255\n";
  const size_t n = size_t(320) * 120 * 3;
  ASSERT_EQ(ppm.size(), header.size() + n);
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + long(header.size())), header);
  const uint8_t* ours = ppm.data() + header.size();

  const fs::path fields =
      zeph::test::cached("pdprobe-broadcast-1M-top.rgb", [&](const fs::path& out) {
        const auto d = zeph::test::run({"ffmpeg", "-v", "error", "-y", "-i", ts.string(), "-vf",
                                        "field=top,format=rgb24", "-f", "rawvideo", out.string()});
        ASSERT_EQ(d.status, 0) << d.err;
      });
  const auto theirs = zeph::test::read_file(fields);
  ASSERT_GE(theirs.size(), n);
  // The best match is the picture shown; any other picture of the moving clip is far off.
  std::vector<double> psnr;
  for (size_t at = 0; at + n <= theirs.size(); at += n) psnr.push_back(Psnr(ours, &theirs[at], n));
  std::sort(psnr.rbegin(), psnr.rend());
  EXPECT_GE(psnr[0], 35.0);
  EXPECT_LT(psnr[1], 30.0);
}

// The streams ffprobe finds in a file: codec type and PID.
std::set<std::pair<std::string, std::string>> Streams(const fs::path& file) {
  const auto r = zeph::test::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,id",
                                  "-of", "csv=p=0", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::pair<std::string, std::string>> streams;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const size_t end = line.find(',', comma + 1);
    streams.emplace(line.substr(0, comma), line.substr(comma + 1, end - comma - 1));
  }
  return streams;
}

// A 4 s full-segment recording through the layer's recorder client: the folder lists it with the
// times it was given, ffprobe reads the service's streams for about 4 s, and stopping passed the
// end time on, so the index holds it and the data file ends on a whole block.
TEST(PdProbe, RecordsFourSecondsOfFullSegment) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  const fs::path ts = Broadcast();
  zeph::test::TempDir dir;
  Sim sim(ts, kBitrate, dir / "stick.log");
  ASSERT_GT(sim.port, 0);
  const fs::path folder = dir / "recordings";
  fs::create_directories(folder);
  const auto r = zeph::test::run({ZEPH_TOOL_PD_PROBE, "--port", std::to_string(sim.port), "--video",
                                  "0x100", "--audio", "0x101", "--pcr", "0x100", "--record",
                                  folder.string(), "--record-seconds", "4", "--seconds", "6"});
  sim.stop();
  ASSERT_EQ(r.status, 0) << r.err;

  const auto started = Lines(r.out, "record-start"), stopped = Lines(r.out, "record-stop");
  ASSERT_EQ(started.size(), 1u) << r.out << r.err;
  ASSERT_EQ(stopped.size(), 1u) << r.out << r.err;
  std::string result;
  uint64_t start = 0, end = 0;
  std::istringstream(started[0]) >> result >> start;
  ASSERT_EQ(result, "0x00000000") << r.out << r.err;
  std::istringstream(stopped[0]) >> result >> end;
  ASSERT_EQ(result, "0x00000000") << r.out << r.err;
  EXPECT_GE(end - start, 3u);
  EXPECT_LE(end - start, 6u);

  const auto programs = Lines(r.out, "program");
  ASSERT_EQ(programs.size(), 1u) << r.out;
  std::istringstream listed(programs[0]);
  uint64_t index = 9, listed_start = 0, listed_end = 0, duration_ms = 0;
  std::string listed_folder;
  listed >> index >> listed_start >> listed_end >> duration_ms >> listed_folder;
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(listed_start, start);
  EXPECT_EQ(listed_end, end);
  EXPECT_EQ(listed_folder, folder.string());
  EXPECT_GE(duration_ms, 3000u);
  EXPECT_LE(duration_ms, 5500u);

  const fs::path data = folder / ("rec" + std::to_string(start) + ".bin");
  ASSERT_TRUE(fs::exists(data));
  EXPECT_EQ(fs::file_size(data) % 3008, 0u) << "the last block is padded";
  EXPECT_EQ(Streams(data), Streams(ts));
  const auto probe = zeph::test::run({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                      "-of", "csv=p=0", data.string()});
  ASSERT_EQ(probe.status, 0) << probe.err;
  const double seconds = std::atof(probe.out.c_str());
  EXPECT_GE(seconds, 3.0);
  EXPECT_LE(seconds, 5.5);

  // The index keeps the end time given, in hexadecimal.
  const std::string xml = zeph::test::read_text(folder / ("rec" + std::to_string(start) + ".xml"));
  const size_t open = xml.find("<RecordEndTime>");
  ASSERT_NE(open, std::string::npos) << xml;
  EXPECT_EQ(std::strtoull(xml.c_str() + open + 15, nullptr, 16), end) << xml;
}

}  // namespace
