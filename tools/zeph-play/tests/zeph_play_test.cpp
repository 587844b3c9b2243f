// zeph-play end to end: tuner-sim serves a looped broadcast on the loopback bridge, zeph-play
// tunes it through the stream graph and reports what it showed and heard.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;

// A broadcast with a white flash and a 1 kHz beep at the start of every second. rate: the
// source's pictures per second (an interlaced broadcast weaves two of them into one).
fs::path MakeBroadcast(const std::string& name, const std::string& size, int seconds,
                       const std::vector<std::string>& video,
                       const std::string& rate = "30000/1001") {
  return zeph::test::cached(name, [&](const fs::path& out) {
    std::vector<std::string> args = {
        "ffmpeg",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "testsrc2=s=" + size + ":r=" + rate + ":d=" + std::to_string(seconds) +
            ",drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='lt(mod(t,1),0.03)'",
        "-f",
        "lavfi",
        "-i",
        "sine=f=1000:r=48000:d=" + std::to_string(seconds) +
            ",volume=volume=0:enable='gte(mod(t,1),0.1)'"};
    args.insert(args.end(), video.begin(), video.end());
    for (const char* a : {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "mpegts"})
      args.push_back(a);
    args.push_back(out.string());
    const auto r = zeph::test::run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

// tuner-sim in a child process serving file at the bit rate; stopped with the object.
struct Sim {
  pid_t pid = -1;
  int port = 0;
  Sim(const fs::path& file, uint64_t bitrate, const std::vector<std::string>& prefix = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::vector<std::string> args = prefix;
      args.insert(args.end(), {ZEPH_TOOL_TUNER_SIM, "--port", "0", "--file", file.string(),
                               "--bitrate", std::to_string(bitrate)});
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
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
  ~Sim() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
};

struct Report {
  std::vector<std::pair<int, double>> events;  // main player's type, seconds
  std::vector<int> payloads;                   // main player's event payloads (-1 without)
  std::map<std::string, std::vector<double>> values;
  std::vector<double> marks_ms;
  // How far a starved machine may have moved each mark (its picture's thread held back after
  // the picture's due time, the sound device dry).
  std::vector<double> marks_starved_ms;
  std::vector<double> mark_flashes;  // seconds after tuning
  double tuned = 0;
  std::string out, err;
  int status = -1;
};

Report Play(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(ZEPH_TOOL_ZEPH_PLAY);
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = zeph::test::run(argv);
  Report rep;
  rep.out = r.out;
  rep.err = r.err;
  rep.status = r.status;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string kind, who;
    f >> kind;
    if (kind == "event") {
      int type = 0, value = 0;
      double t = 0;
      f >> who >> type >> value >> t;
      if (who == "main") {
        rep.events.emplace_back(type, t);
        rep.payloads.push_back(value);
      }
    } else if (kind == "tuned") {
      f >> rep.tuned;
    } else if (kind == "mark") {
      double flash = 0, beep = 0, ms = 0, picture = 0, sound = 0;
      f >> flash >> beep >> ms >> picture >> sound;
      rep.marks_ms.push_back(ms);
      rep.marks_starved_ms.push_back(picture + sound);
      rep.mark_flashes.push_back(flash - rep.tuned);
    } else if (kind == "clock-back") {
      double t = 0;
      f >> who >> t;
      if (who == "main") rep.values[kind].push_back(t - rep.tuned);
    } else if (kind == "first-audio" || kind == "first-picture" || kind == "pictures" ||
               kind == "last-picture") {
      f >> who;
      double v = 0;
      while (f >> v) rep.values[kind + " " + who].push_back(v);
    } else if (kind == "near-drop" || kind == "dropped" || kind == "cpu" || kind == "record" ||
               kind == "recorded") {
      if (kind == "record" || kind == "recorded") {  // a result code, then a count or a time
        std::string code;
        f >> code;
        rep.values[kind].push_back(double(std::stoul(code, nullptr, 16)));
      }
      double v = 0;
      while (f >> v) rep.values[kind].push_back(v);
    }
  }
  return rep;
}

// Up to n of the processors this test may run on ("2,3"): a run pinned to some processors (a
// loaded machine's share) keeps its player there, off other runs' processors.
std::string OwnProcessors(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::string list;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  for (int cpu = 0; cpu < CPU_SETSIZE && n > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    --n;
  }
  return list.empty() ? "0" : list;
}

// The full-segment service as a stick delivers it: 1080i MPEG-2 at 17 Mbit/s, looped, on two
// processors.
TEST(ZephPlay, LiveFullSegmentFromTheStick) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("taskset");
  // 29.97 interlaced pictures a second, woven from a 59.94 Hz source; a GOP of 15 (0.5 s).
  constexpr double kPictureRate = 30000.0 / 1001;
  constexpr double kGop = 15 / kPictureRate;
  const fs::path ts = MakeBroadcast("zephplay-1080i-2997.ts", "1440x1080", 6,
                                    {"-vf",      "interlace=scan=tff:lowpass=0",
                                     "-c:v",     "mpeg2video",
                                     "-b:v",     "15M",
                                     "-maxrate", "15M",
                                     "-bufsize", "9781248",
                                     "-g",       "15",
                                     "-bf",      "2",
                                     "-flags",   "+ildct+ilme",
                                     "-top",     "1",
                                     "-muxrate", "17000000"},
                                    "60000/1001");
  Sim sim(ts, 17000000);
  ASSERT_GT(sim.port, 0);
  const Report r = Play({"--mode", "1", "--port", std::to_string(sim.port), "--seconds", "20"},
                        {"taskset", "-c", OwnProcessors(2)});
  ASSERT_EQ(r.status, 0) << r.err;
  double first_audio = -1, first_picture = -1;
  for (const auto& [type, t] : r.events) {
    if (type == 12 && first_audio < 0) first_audio = t;
    if (type == 0 && first_picture < 0) first_picture = t;
  }
  ASSERT_GE(first_audio, 0) << r.out;
  ASSERT_GE(first_picture, 0) << r.out;
  EXPECT_LT(first_audio, first_picture) << r.out;
  std::printf("first audio %.3f s, first picture %.3f s after tuning (GOP %.3f s)\n",
              first_audio - r.tuned, first_picture - r.tuned, kGop);
  // Tuning and the service's tables miss the file's first GOP: the second one's I picture
  // arrives 0.6 s after the stream starts, is due 0.74 s after its PCR, and the clock runs
  // 0.5 s behind the PCRs (1.83 s after the start; 1.9-2.0 s after tuning on two loaded
  // processors, up to 2.3 s starved).
  EXPECT_LE(first_picture - r.tuned, kGop + 2.0) << r.out;
  EXPECT_EQ(r.values.at("near-drop").at(0), 0) << r.out;
  EXPECT_EQ(r.values.at("dropped").at(0), 0) << r.out;

  // Every flash comes with its beep, except around a loop point of the file (its clock goes
  // back): there the sound and pictures resume within 3 s.
  ASSERT_FALSE(r.marks_ms.empty()) << r.out;
  const auto found = r.values.find("clock-back");
  const std::vector<double> backs = found != r.values.end() ? found->second : std::vector<double>{};
  // Each mark within 40 ms beyond what the machine's starvation measured for it, and the median
  // of what starvation leaves within 40 ms.
  size_t checked = 0;
  std::vector<double> steady;
  for (size_t i = 0; i < r.marks_ms.size(); ++i) {
    const double flash = r.mark_flashes.at(i);
    bool near_loop = false;
    for (double back : backs) near_loop |= flash >= back && flash < back + 3;
    // The first picture after tuning is shown once decoded, late or not: its offset is the
    // start-up's (bounded above), not the sync's.
    const bool first = std::abs(flash + r.tuned - first_picture) < 0.005;
    const double starved = r.marks_starved_ms.at(i);
    std::printf("mark %.1f ms, starved %.1f ms%s\n", r.marks_ms[i], starved,
                near_loop ? " (after a loop point)"
                : first   ? " (the first picture)"
                          : "");
    if (near_loop || first) continue;
    ++checked;
    const double unexplained =
        std::copysign(std::max(0.0, std::abs(r.marks_ms[i]) - starved), r.marks_ms[i]);
    steady.push_back(unexplained);
    EXPECT_LE(std::abs(unexplained), 40.0) << r.out;
  }
  EXPECT_GE(checked, 8u) << r.out;
  if (!steady.empty()) {
    std::sort(steady.begin(), steady.end());
    EXPECT_GE(steady[steady.size() / 2], -40.0) << r.out;
    EXPECT_LE(steady[steady.size() / 2], 40.0) << r.out;
  }
  ASSERT_FALSE(backs.empty()) << r.out;  // the 6 s file looped
  for (double back : backs) {
    if (back + 3 > r.values.at("last-picture main").at(0)) continue;  // too close to the end
    bool flash_after = false;
    for (double flash : r.mark_flashes) flash_after |= flash > back && flash <= back + 3;
    EXPECT_TRUE(flash_after) << "no flash with its beep within 3 s after the loop at " << back;
  }
  EXPECT_GT(r.values.at("last-picture main").at(0), 20 - 3.0) << r.out;

  // The pictures presented from the first one on, against what the broadcast sent meanwhile.
  const double shown = r.values.at("pictures main").at(0);
  const double span = r.values.at("last-picture main").at(0) - (first_picture - r.tuned);
  std::printf("%.0f pictures of %.0f broadcast (%.1f %%)\n", shown, span * kPictureRate,
              100 * shown / (span * kPictureRate));
  // A loop point costs about two pictures (the file's last one and its own gap in time); late
  // pictures of a loaded machine are refused (96-99 % shown with two loaded processors).
  EXPECT_GE(shown, 0.95 * span * kPictureRate) << r.out;
  std::printf("%s\n", r.out.substr(r.out.find("pictures main")).c_str());
}

// The share of a tone in a stretch of mono sound: its Goertzel power over the stretch's power.
double ToneShare(const std::vector<double>& x, size_t from, size_t n, double hz, double rate) {
  const double c = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0, total = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    total += x[i] * x[i];
  }
  const double power = (s1 * s1 + s2 * s2 - c * s1 * s2) * 2 / double(n);
  return total > 0 ? power / total : 0;
}

// Mode 3 on a stream of two services: a full-segment MPEG-2 service with a 997 Hz tone and a
// one-segment H.264 one (PMT 0x1FC8, the full-segment one on 0x1FC7) with 440 Hz. Each segment
// change mode decides which players run, which one is heard and (through the surface the
// receiver hands over) which one is seen; the stop ends both players and the stick's stream.
TEST(ZephPlay, SegmentChangesSwitchThePresentedService) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  // Constant 3 Mbit/s, served at that rate, and longer than the run, so that it never loops.
  const fs::path ts = zeph::test::cached("zephplay-two-services-36s.ts", [](const fs::path& out) {
    const auto r = zeph::test::run({"ffmpeg",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=s=320x180:r=15:d=36",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=f=440:r=48000:d=36",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=s=720x480:r=30000/1001:d=36",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=f=997:r=48000:d=36",
                                    "-map",
                                    "0:v",
                                    "-map",
                                    "1:a",
                                    "-map",
                                    "2:v",
                                    "-map",
                                    "3:a",
                                    "-c:v:0",
                                    "libx264",
                                    "-profile:v:0",
                                    "baseline",
                                    "-g:v:0",
                                    "15",
                                    "-b:v:0",
                                    "200k",
                                    "-c:v:1",
                                    "mpeg2video",
                                    "-b:v:1",
                                    "2M",
                                    "-g:v:1",
                                    "15",
                                    "-c:a",
                                    "aac",
                                    "-b:a",
                                    "64k",
                                    "-program",
                                    "program_num=1:title=full:st=2:st=3",
                                    "-program",
                                    "program_num=2:title=oneseg:st=0:st=1",
                                    "-mpegts_pmt_start_pid",
                                    "0x1FC7",
                                    "-muxrate",
                                    "3000000",
                                    "-f",
                                    "mpegts",
                                    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
  Sim sim(ts, 3000000);
  ASSERT_GT(sim.port, 0);
  zeph::test::TempDir dir;
  const fs::path pcm = dir.path() / "heard.raw";

  // From the start (stored mode 0) on, the segment change modes, then the stop. Mode 3 stops the
  // main player without stopping the source it shares, so the sub player plays on; the stop ends
  // the stick's stream too. A player that starts again has its step's seconds to be heard and
  // seen; the main player started again in mode 1, while the sub player ran on, shows its first
  // picture within the GOP (0.5 s) and 1.5 s.
  struct Step {
    int mode;     // segment change mode; -1 the start, -2 the stop
    int seconds;  // until the next call
    int tone;     // Hz heard, 0 none
    const char* shown;
    int main, sub, stick;  // streaming afterwards
    double first = 0;      // seconds from the return to the first picture shown, 0 any
  };
  const Step steps[] = {
      {-1, 4, 997, "main 720x", 1, 0, 1},  {2, 4, 440, "sub 320x180", 1, 1, 1},
      {3, 4, 440, "sub 320x180", 0, 1, 1}, {1, 4, 997, "main 720x", 1, 1, 1, 2.0},
      {0, 4, 997, "main 720x", 1, 0, 1},   {2, 4, 440, "sub 320x180", 1, 1, 1},
      {-2, 0, 0, nullptr, 0, 0, 0},
  };
  std::vector<std::string> args = {"--mode", "3",         "--port", std::to_string(sim.port),
                                   "--pcm",  pcm.string()};
  int at = 0;
  for (const Step& s : steps) {
    if (s.mode >= 0)
      args.insert(args.end(),
                  {"--segment-mode", std::to_string(s.mode) + "@" + std::to_string(at)});
    at += s.seconds;
  }
  args.insert(args.end(), {"--seconds", std::to_string(at)});
  const Report r = Play(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("service main pmt 0x1fc7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("service sub pmt 0x1fc8"), std::string::npos) << r.out;

  // Each call with its result, times and the state after it; what was shown when.
  struct Call {
    uint32_t result;
    double asked, returned;
    int main = -1, sub = -1, stick = -1;
  };
  std::vector<Call> calls;
  std::vector<std::pair<double, std::string>> shown;
  double pcm_start = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string kind, a, b, code;
    f >> kind;
    if (kind == "started" || kind == "segment-mode" || kind == "stopped") {
      if (kind == "segment-mode") f >> a;
      Call c{};
      f >> code >> c.asked >> c.returned;
      c.result = uint32_t(std::stoul(code, nullptr, 16));
      calls.push_back(c);
    } else if (kind == "state" && !calls.empty()) {
      f >> a >> calls.back().main >> a >> calls.back().sub >> a >> calls.back().stick;
    } else if (kind == "shown") {
      double t = 0;
      f >> a >> b >> t;
      shown.emplace_back(t, a + " " + b);
    } else if (kind == "pcm-start") {
      f >> pcm_start;
    }
  }
  ASSERT_EQ(calls.size(), std::size(steps)) << r.out;

  // What was heard, in 100 ms windows, mono.
  std::vector<double> heard;
  {
    std::ifstream file(pcm, std::ios::binary);
    int16_t lr[2];
    while (file.read(reinterpret_cast<char*>(lr), sizeof(lr)))
      heard.push_back((lr[0] + lr[1]) / 2.0);
  }
  constexpr double kRate = 48000;
  constexpr size_t kWindow = 4800;

  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    const Call& c = calls[i];
    SCOPED_TRACE("step " + std::to_string(i) + ", segment change mode " + std::to_string(s.mode));
    EXPECT_LT(c.result, 0x40000000u) << std::hex << c.result;
    EXPECT_EQ(c.main, s.main);
    EXPECT_EQ(c.sub, s.sub);
    EXPECT_EQ(c.stick, s.stick);
    // Until the next call (the sound after the stop: up to the end of what was heard).
    const double until =
        i + 1 < calls.size() ? calls[i + 1].asked : pcm_start + double(heard.size()) / kRate;
    int right = 0, wrong = 0;
    // A player muted or stopped by the call falls silent within 0.3 s of its return.
    for (size_t w = size_t(std::max(0.0, (c.returned + 0.3 - pcm_start) * kRate));
         w + kWindow <= heard.size() && pcm_start + double(w + kWindow) / kRate <= until;
         w += kWindow) {
      double power = 0;
      for (size_t k = w; k < w + kWindow; ++k) power += heard[k] * heard[k];
      if (std::sqrt(power / kWindow) < 300) continue;  // silence
      const double at440 = ToneShare(heard, w, kWindow, 440, kRate);
      const double at997 = ToneShare(heard, w, kWindow, 997, kRate);
      const double mine = s.tone == 440 ? at440 : s.tone == 997 ? at997 : 0;
      const double other = s.tone == 440 ? at997 : s.tone == 997 ? at440 : std::max(at440, at997);
      if (mine > 0.8) ++right;
      if (other > 0.2 || s.tone == 0) ++wrong;
    }
    if (s.tone != 0) {
      EXPECT_GE(right, 5) << "the tone of " << s.tone << " Hz heard for 0.5 s";
    }
    EXPECT_EQ(wrong, 0) << "windows with the other tone (or any sound after the stop)";
    if (s.shown) {
      bool seen = false;
      const double by = s.first > 0 ? c.returned + s.first : until;
      for (const auto& [t, what] : shown)
        seen |= t >= c.returned && t < by && what.rfind(s.shown, 0) == 0;
      EXPECT_TRUE(seen) << s.shown;
    }
  }
  if (HasFailure()) std::printf("%s\n", r.out.c_str());
}

// Streams longer than what the recordings keep of them: a one-segment service (H.264, PMT 0x1FC8,
// service 0x0400) and a full-segment one (MPEG-2).
fs::path OnesegBroadcast() {
  return zeph::test::cached("zephplay-oneseg-20s.ts", [](const fs::path& out) {
    const auto r = zeph::test::run({"ffmpeg",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=s=320x180:r=15:d=20",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=f=440:r=48000:d=20",
                                    "-c:v",
                                    "libx264",
                                    "-profile:v",
                                    "baseline",
                                    "-g",
                                    "15",
                                    "-b:v",
                                    "200k",
                                    "-c:a",
                                    "aac",
                                    "-b:a",
                                    "64k",
                                    "-mpegts_pmt_start_pid",
                                    "0x1FC8",
                                    "-mpegts_service_id",
                                    "0x0400",
                                    "-f",
                                    "mpegts",
                                    out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

fs::path FullsegBroadcast() {
  return MakeBroadcast("zephplay-480p-12s.ts", "720x480", 12,
                       {"-c:v", "mpeg2video", "-b:v", "4M", "-g", "15", "-bf", "2"});
}

// Six seconds, shorter than a recording of it.
fs::path LoopedBroadcast() {
  return MakeBroadcast("zephplay-480p-6s.ts", "720x480", 6,
                       {"-c:v", "mpeg2video", "-b:v", "4M", "-g", "15", "-bf", "2"});
}

// Records a service from the stick through the graph (mode 2: the one-segment recorder fed by
// the demultiplexer's tap; mode 1: the full-segment recorder through the transport's
// recording), then plays the recording (modes 50 and 51): the recording is listed as soon as it
// stops, ffprobe reads the stored service, and playback ends with one end of stream once the
// pictures have been shown.
TEST(ZephPlay, RecordingsListedReadableAndPlayedToOneEnd) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  struct Case {
    int record_mode, play_mode;
    const char* seconds;
    std::string ts;
    uint64_t bitrate;
    const char* video;    // what ffprobe reads
    std::string pmt_pid;  // of the stored service, or empty
  };
  const Case cases[] = {
      {2, 50, "10", OnesegBroadcast(), 400000, "h264", "8136"},
      {1, 51, "6", FullsegBroadcast(), 5000000, "mpeg2video", ""},
      // A recording that holds the loop point of the looped stream, where its clock goes back.
      {1, 51, "6", LoopedBroadcast(), 6000000, "mpeg2video", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record_mode);
    zeph::test::TempDir dir;
    const std::string folder = (dir.path() / "rec").string();
    {
      Sim sim(c.ts, c.bitrate);
      ASSERT_GT(sim.port, 0);
      const Report r = Play({"--mode", std::to_string(c.record_mode), "--port",
                             std::to_string(sim.port), "--seconds", c.seconds, "--record", folder});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.values.count("recorded"), 1u) << r.out;
      EXPECT_LT(r.values.at("recorded")[0], double(0x40000000)) << r.out;
      EXPECT_EQ(r.values.at("recorded")[1], 1) << r.out;  // listed as soon as it stopped
    }
    fs::path bin;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".bin") bin = e.path();
    }
    ASSERT_FALSE(bin.empty());
    const auto probe =
        zeph::test::run({"ffprobe", "-v", "error", "-show_entries",
                         "program=pmt_pid:stream=codec_name", "-of", "compact", bin.string()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find(std::string("codec_name=") + c.video), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("codec_name=aac"), std::string::npos) << probe.out;
    if (!c.pmt_pid.empty()) {
      EXPECT_NE(probe.out.find("pmt_pid=" + c.pmt_pid), std::string::npos) << probe.out;
    }

    const Report p = Play({"--mode", std::to_string(c.play_mode), "--recording", folder, "0"});
    ASSERT_EQ(p.status, 0) << p.err;
    double first_picture = -1, end = -1;
    int ends = 0;
    for (size_t i = 0; i < p.events.size(); ++i) {
      const auto [type, t] = p.events[i];
      if (type == 0 && first_picture < 0) first_picture = t;
      if (type == 7) {
        ++ends;
        end = t;
        EXPECT_EQ(p.payloads[i], -1);
      }
      EXPECT_NE(type, 13) << p.out;  // no read error
    }
    ASSERT_GE(first_picture, 0) << p.out;
    EXPECT_EQ(ends, 1) << p.out;
    // Played from its start once: the player reads the recording again itself when its streams
    // are chosen, and a seek of zeph-play's after that showed the first pictures a second time.
    EXPECT_EQ(
        std::count_if(p.events.begin(), p.events.end(), [](const auto& e) { return e.first == 0; }),
        1)
        << p.out;
    // The end comes after the recording's pictures, not with the first ones, and once every
    // queue has drained only the pictures already decoded follow it.
    EXPECT_GT(end - first_picture, 2.0) << p.out;
    EXPECT_LT(p.values.at("last-picture main").at(0) + p.tuned - end, 1.0) << p.out;
  }
}

// A full disk during either kind of recording (mode 2: the tap's one-segment recorder; mode 1:
// the transport's recording) reaches the player as one event 5. zeph-play runs in a child whose
// file size is limited, as a full disk refuses the store's writes.
TEST(ZephPlay, FullDiskDuringARecordingRaisesEventFiveOnce) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  const struct {
    int mode;
    fs::path ts;
    uint64_t bitrate;
  } cases[] = {{2, OnesegBroadcast(), 400000}, {1, FullsegBroadcast(), 5000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    zeph::test::TempDir dir;
    Sim sim(c.ts, c.bitrate);
    ASSERT_GT(sim.port, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 16 * 3008;
      setrlimit(RLIMIT_FSIZE, &limit);
      const Report r = Play({"--mode", std::to_string(c.mode), "--port", std::to_string(sim.port),
                             "--seconds", "5", "--record", (dir.path() / "rec").string()});
      int errors = 0;
      for (size_t i = 0; i < r.events.size(); ++i)
        if (r.events[i].first == 5) errors += r.payloads[i] == 0 ? 1 : 10;
      if (errors != 1) std::fprintf(stderr, "%s", r.out.c_str());
      _exit(r.status != 0 ? 100 : errors);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // one report, payload 0
  }
}

// The first station of the light station set (a 1 kHz beep for 100 ms every 5.005 s over a
// 400 Hz tone), made once per test cache; shared with the station set's own tests.
fs::path SetStation() {
  const auto dir = zeph::test::cache_dir() / "station-set-light";
  const auto made = zeph::test::run(
      {"python3", (zeph::test::source_dir() / "tools/tsgen/make_station.py").string(), "--set",
       dir.string(), "--profile", "light", "--count", "2", "--now", "2026-12-15T10:20:00"});
  EXPECT_EQ(made.status, 0) << made.err;
  return dir / "647142857.ts";
}

// Onsets (seconds) of the beeps in 48 kHz stereo PCM: where 1 kHz first outweighs the tone in
// 5 ms windows, a second or more after the one before.
std::vector<double> BeepOnsets(const std::vector<int16_t>& left, double tone) {
  auto power = [&](size_t from, double hz) {
    const double c = 2 * std::cos(2 * M_PI * hz / 48000);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + 240 && i < left.size(); ++i) {
      const double s0 = left[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  std::vector<double> on;
  bool before = false;
  for (size_t i = 0; i + 240 <= left.size(); i += 48) {
    const bool beep = power(i, 1000) > power(i, tone);
    if (beep && !before && (on.empty() || i / 48000.0 - on.back() > 1)) on.push_back(i / 48000.0);
    before = beep;
  }
  return on;
}

// A recording played at a rate set while paused: 10 and 20 tenths taken, 25 refused with the
// player's code; at 20 the sound keeps its pitch (each beep 1 kHz within 0.5 %) and beeps come
// twice as often (2.5025 s apart within 20 ms) for half the time.
TEST(ZephPlay, RecordingAtTwiceTheRateKeepsThePitch) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  zeph::test::TempDir dir;
  const std::string folder = (dir.path() / "rec").string();
  {
    Sim sim(SetStation(), 5000000);
    ASSERT_GT(sim.port, 0);
    const Report r = Play({"--mode", "1", "--port", std::to_string(sim.port), "--frequency",
                           "647142857", "--seconds", "21", "--record", folder});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  auto rateResult = [](const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("rate ", 0) == 0)
        return std::stoul(line.substr(line.find(' ', 5) + 1), nullptr, 16);
    return 0xFFFFFFFFul;
  };
  const Report ten =
      Play({"--mode", "51", "--recording", folder, "0", "--rate", "10", "--seconds", "2"});
  ASSERT_EQ(ten.status, 0) << ten.err;
  EXPECT_EQ(rateResult(ten.out), 0x00040000ul) << ten.out;  // the player's success
  const Report refused =
      Play({"--mode", "51", "--recording", folder, "0", "--rate", "25", "--seconds", "2"});
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(rateResult(refused.out) & 0xC0000000ul, 0xC0000000ul) << refused.out;

  const auto pcm = dir.path() / "twice.pcm";
  const Report twice =
      Play({"--mode", "51", "--recording", folder, "0", "--rate", "20", "--pcm", pcm.string()});
  ASSERT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(rateResult(twice.out), 0x00040000ul) << twice.out;
  const auto bytes = zeph::test::read_file(pcm);
  std::vector<int16_t> left(bytes.size() / 4);
  for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], &bytes[i * 4], 2);
  // About 21 s recorded, heard in about half the time.
  EXPECT_NEAR(left.size() / 48000.0, 10.5, 1.5);
  // A starved machine may hold the sound device dry: the file places each sample at the time
  // it played, so a dry stretch is silence in it ("underrun <s> <dry ms> <starved ms>", times
  // from "pcm-start"). The starved part of it moves the beeps after it on.
  double pcmStart = 0;
  struct Dry {
    double from, to, held;
  };
  std::vector<Dry> dry;
  {
    std::istringstream in(twice.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      if (word == "pcm-start") {
        words >> pcmStart;
      } else if (word == "underrun") {
        double at = 0, dryMs = 0, starvedMs = 0;
        words >> at >> dryMs >> starvedMs;
        dry.push_back({at - dryMs / 1000, at, std::min(dryMs, starvedMs) / 1000});
      }
    }
  }
  for (auto& d : dry) {
    d.from -= pcmStart;
    d.to -= pcmStart;
  }
  // Onsets less than a second apart are one beep (a dry stretch may cut one in two).
  const auto on = BeepOnsets(left, 400);
  ASSERT_GE(on.size(), 4u) << twice.out;
  // The player settles its sound on the clock in the first second, so the spacing is taken
  // from the second beep on.
  for (size_t k = 2; k < on.size(); ++k) {
    double held = 0;
    for (const auto& d : dry)
      if (d.to > on[k - 1] && d.to <= on[k]) held += d.held;
    EXPECT_NEAR(on[k] - on[k - 1] - held, 2.5025, 0.020) << k << " held " << held << "\n"
                                                         << twice.out;
  }
  size_t read = 0;
  for (double t : on) {
    // The pitch is read on the beep's first 40 ms where no dry stretch cuts them.
    if (std::any_of(dry.begin(), dry.end(),
                    [&](const Dry& d) { return d.from < t + 0.04 && d.to > t; }))
      continue;
    ++read;
    // Rising zero crossings over 30 ms from 10 ms into the beep.
    const size_t from = size_t((t + 0.01) * 48000);
    std::vector<size_t> up;
    for (size_t i = from + 1; i < from + 1440 && i < left.size(); ++i)
      if (left[i - 1] < 0 && left[i] >= 0) up.push_back(i);
    ASSERT_GT(up.size(), 2u);
    EXPECT_NEAR((up.size() - 1) * 48000.0 / double(up.back() - up.front()), 1000, 5) << t;
  }
  EXPECT_GE(read, 2u) << twice.out;
}

}  // namespace
