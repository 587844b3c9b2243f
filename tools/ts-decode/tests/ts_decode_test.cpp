// ts-decode over a transport stream that ffmpeg multiplexed from a 1080i MPEG-2 picture stream
// and AAC: pictures against ffmpeg's top fields with ffprobe's times, PCM against faad with each
// block's time taken from the audio PES.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path Make(const std::string& name, std::vector<std::string> argv) {
  return zeph::test::cached(name, [&](const fs::path& out) {
    for (auto& a : argv)
      if (a == "OUT") a = out.string();
    auto r = zeph::test::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  });
}

std::vector<std::vector<std::string>> Csv(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(zeph::test::read_text(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');) row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

TEST(TsDecode, Mpeg2AndAacAgainstFfmpegAndFaad) {
  ZEPH_REQUIRE_TOOL("ffmpeg");
  ZEPH_REQUIRE_TOOL("ffprobe");
  ZEPH_REQUIRE_TOOL("faad");
  const auto src =
      Make("tsdecode-1080i.y4m", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=1440x1080:rate=60000/1001,noise=alls=8:allf=t",
                                  "-vf", "interlace=scan=tff:lowpass=0", "-frames:v", "24",
                                  "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "OUT"});
  const auto ts =
      Make("tsdecode-av.ts", {"ffmpeg",    "-v",
                              "error",     "-y",
                              "-i",        src.string(),
                              "-f",        "lavfi",
                              "-i",        "sine=frequency=997:sample_rate=48000:duration=2",
                              "-map",      "0:v",
                              "-map",      "1:a",
                              "-ac",       "2",
                              "-c:v",      "mpeg2video",
                              "-b:v",      "18M",
                              "-maxrate",  "20M",
                              "-bufsize",  "9781248",
                              "-g",        "15",
                              "-bf",       "2",
                              "-flags",    "+ildct+ilme",
                              "-top",      "1",
                              "-c:a",      "aac",
                              "-b:a",      "192k",
                              "-aac_pns",  "0",
                              "-shortest", "-f",
                              "mpegts",    "-mpegts_pmt_start_pid",
                              "0x1f0",     "-streamid",
                              "0:0x111",   "-streamid",
                              "1:0x112",   "OUT"});
  zeph::test::TempDir tmp;
  auto r =
      zeph::test::run({ZEPH_TOOL_TS_DECODE, ts.string(), "--video", (tmp / "v.yuv").string(),
                       "--audio", (tmp / "a.raw").string(), "--times", (tmp / "t.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = Csv(tmp / "t.csv");

  // pictures: 1440x540 in display order with ffprobe's times
  auto probe = zeph::test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "frame=pts", "-of", "csv=p=0", ts.string()});
  std::vector<int64_t> pts;
  std::istringstream pin(probe.out);
  for (std::string line; std::getline(pin, line);)
    if (!line.empty()) pts.push_back(std::stoll(line));
  std::vector<int64_t> times;
  for (const auto& row : rows)
    if (row[0] == "video") {
      times.push_back(std::stoll(row[1]));
      EXPECT_EQ(row[2], "1440");
      EXPECT_EQ(row[3], "540");
    }
  // the decoder and the splitter keep the last pictures at the end of the data
  ASSERT_GE(times.size() + 3, pts.size());
  ASSERT_LE(times.size(), pts.size());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], pts[i] * 300) << i;
  auto ref = zeph::test::run({"ffmpeg", "-v", "error", "-threads", "1", "-i", ts.string(), "-map",
                              "0:v", "-vf", "field=top", "-fps_mode", "passthrough", "-f",
                              "rawvideo", "-pix_fmt", "yuv420p", (tmp / "ref.yuv").string()});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const Bytes ours = zeph::test::read_file(tmp / "v.yuv");
  const Bytes theirs = zeph::test::read_file(tmp / "ref.yuv");
  const size_t frame = 1440 * 540 * 3 / 2;
  ASSERT_EQ(ours.size(), times.size() * frame);
  for (size_t i = 0; i < times.size(); ++i)
    EXPECT_GE(Psnr(&ours[i * frame], &theirs[i * frame], frame), 30.0) << i;

  // PCM: no output for the first two frames, then faad's output from its second frame on
  auto faad = zeph::test::run({"ffmpeg", "-v", "error", "-i", ts.string(), "-map", "0:a", "-c",
                               "copy", "-f", "adts", (tmp / "a.aac").string()});
  ASSERT_EQ(faad.status, 0) << faad.err;
  faad = zeph::test::run({"faad", "-q", "-b", "1", "-f", "2", "-o", (tmp / "faad.raw").string(),
                          (tmp / "a.aac").string()});
  ASSERT_EQ(faad.status, 0) << faad.err;
  const Bytes pcm = zeph::test::read_file(tmp / "a.raw");
  const Bytes want = zeph::test::read_file(tmp / "faad.raw");
  const size_t lag = 1024 * 2 * 2;  // faad drops one frame of its own
  ASSERT_GT(want.size(), lag);
  const size_t n = std::min(pcm.size(), want.size() - lag) / 2;
  ASSERT_GT(n, 48000u);
  double sig = 0, err = 0;
  int worst = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t a, b;
    std::memcpy(&a, &pcm[2 * i], 2);
    std::memcpy(&b, &want[lag + 2 * i], 2);
    sig += double(b) * b;
    err += (double(a) - b) * (double(a) - b);
    worst = std::max(worst, std::abs(a - b));
  }
  EXPECT_GE(err == 0 ? 200 : 10 * std::log10(sig / err), 90.0);
  EXPECT_LE(worst, 2);

  // each block is one 48 kHz frame later than the one before: 576,000 ticks
  auto probe_a = zeph::test::run({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                  "-show_entries", "packet=pts", "-of", "csv=p=0", ts.string()});
  std::istringstream ain(probe_a.out);
  std::string first_line;
  std::getline(ain, first_line);
  const int64_t first = std::stoll(first_line) * 300;
  int64_t k = 2;  // the first block comes with the third frame
  bool first_block = true;
  for (const auto& row : rows) {
    if (row[0] != "audio") continue;
    EXPECT_EQ(std::stoll(row[1]), first + k * 576000) << k;
    EXPECT_EQ(row[2], "4096");
    EXPECT_EQ(row[3], "2");
    EXPECT_EQ(row[4], "48000");
    EXPECT_EQ(row[5], first_block ? "1" : "0");
    first_block = false;
    ++k;
  }
  EXPECT_GT(k, 20);
}

}  // namespace

namespace {

// Seconds from the first to the last 1 ms block of mono 16-bit 48 kHz PCM that is loud (a peak
// above 1000) and high (more than four zero crossings): the span the closing 2991 Hz tone is
// heard. The 997 Hz tone before it crosses zero about twice a millisecond.
double HighToneSpan(const std::vector<uint8_t>& pcm) {
  constexpr size_t kBlock = 48;
  const size_t samples = pcm.size() / 2;
  const auto at = [&](size_t i) { return int(int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8)); };
  long first = -1, last = -1;
  for (size_t b = 1; (b + 1) * kBlock <= samples; ++b) {
    int peak = 0, crossings = 0;
    for (size_t i = b * kBlock; i < (b + 1) * kBlock; ++i) {
      peak = std::max(peak, std::abs(at(i)));
      crossings += (at(i) < 0) != (at(i - 1) < 0);
    }
    if (peak <= 1000 || crossings <= 4) continue;
    if (first < 0) first = long(b);
    last = long(b);
  }
  return first < 0 ? 0.0 : double(last - first + 1) * kBlock / 48000.0;
}

// Waits for a process of the test's own; its exit status, or -1.
int Reap(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --alsa plays the sound to its end: the device's last buffers are heard before the program
// closes it. A private sound server's null sink takes the sound; its monitor is recorded.
TEST(TsDecode, AlsaOutputIsHeardToTheEnd) {
  for (const char* tool : {"pulseaudio", "pactl", "parecord"}) ZEPH_REQUIRE_TOOL(tool);
  // A tone whose last 200 ms are higher: how much of them is heard shows a cut end, whatever
  // the sound server makes of the start.
  const auto ts = Make("tsdecode-tone.ts", {"ffmpeg",
                                            "-v",
                                            "error",
                                            "-y",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=997:sample_rate=48000:duration=1.3",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=2991:sample_rate=48000:duration=0.2",
                                            "-filter_complex",
                                            "[0][1]concat=n=2:v=0:a=1",
                                            "-c:a",
                                            "aac",
                                            "-b:a",
                                            "128k",
                                            "-aac_pns",
                                            "0",
                                            "-f",
                                            "mpegts",
                                            "OUT"});
  zeph::test::TempDir tmp;
  fs::create_directories(tmp / "run");
  const auto env = zeph::test::environment_with(
      {"XDG_RUNTIME_DIR=" + (tmp / "run").string(), "HOME=" + tmp.path().string(),
       "PULSE_SERVER=unix:" + (tmp / "run" / "pulse" / "native").string()},
      {"PULSE_SINK", "PULSE_SOURCE"});
  struct Stopper {
    pid_t pid;
    ~Stopper() {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        Reap(pid);
      }
    }
  };
  Stopper server{zeph::test::spawn(
      {"pulseaudio", "-n", "--daemonize=no", "--disable-shm=yes", "--exit-idle-time=-1",
       "--use-pid-file=no", "-L", "module-native-protocol-unix", "-L",
       "module-null-sink sink_name=t rate=48000"},
      env, (tmp / "pulseaudio.log").string(), (tmp / "pulseaudio.log").string())};
  ASSERT_GT(server.pid, 0);
  const auto ask = [&](std::vector<std::string> argv) {
    return Reap(
        zeph::test::spawn(argv, env, (tmp / "pactl.log").string(), (tmp / "pactl.log").string()));
  };
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = ask({"pactl", "info"}) == 0;
    if (!up) ::usleep(100000);
  }
  ASSERT_TRUE(up) << zeph::test::read_text(tmp / "pulseaudio.log");
  ASSERT_EQ(ask({"pactl", "set-default-sink", "t"}), 0);
  const auto recorded = tmp / "heard.raw";
  Stopper recorder{
      zeph::test::spawn({"parecord", "--device=t.monitor", "--raw", "--format=s16le",
                         "--rate=48000", "--channels=1", "--latency-msec=20", recorded.string()},
                        env, "", "")};
  ASSERT_GT(recorder.pid, 0);
  // The monitor's silence arrives once the recording runs.
  for (int i = 0; i < 300 && (!fs::exists(recorded) || fs::file_size(recorded) < 9600); ++i)
    ::usleep(100000);
  ASSERT_GE(fs::file_size(recorded), 9600u) << "the recording did not start";

  const auto decoded = tmp / "decoded.raw";
  const pid_t decode = zeph::test::spawn(
      {ZEPH_TOOL_TS_DECODE, ts.string(), "--audio", decoded.string(), "--alsa", "pulse"}, env,
      (tmp / "decode.log").string(), (tmp / "decode.log").string());
  ASSERT_EQ(Reap(decode), 0) << zeph::test::read_text(tmp / "decode.log");
  // What the server still plays after the program ended is no part of what the program played:
  // stop recording at once.
  ::kill(recorder.pid, SIGINT);
  Reap(recorder.pid);
  recorder.pid = -1;
  const double played = HighToneSpan(zeph::test::read_file(decoded));
  const double heard = HighToneSpan(zeph::test::read_file(recorded));
  EXPECT_GT(played, 0.18);
  // Gaps of a starved machine lengthen the span heard; a cut end shortens it.
  EXPECT_GE(heard, played - 0.010) << "decoded " << played << " s, heard " << heard << " s";
}

}  // namespace
