// tuner-sim as a program: its control FIFO changes the signal the transport's status events
// report, and with --live-clock the TOTs it sends follow the wall clock across loops of the
// file (times read back with python3's datetime).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/NativeTransportInterface/tests/sim_link.h"
#include "tools/testsupport/zeph_test.h"

namespace {

namespace fs = std::filesystem;
using simlink::waitFor;

// Both the --station argument and selectChannel use this value, so the tuned frequency is the one
// the clock file is given for.
constexpr uint32_t kFreq = 647142857;

// tuner-sim in a child process; its output lines are collected as they come.
class SimProcess {
 public:
  // If pipe fails, pid_ stays -1 and no reader starts, so the destructor has nothing to stop. If
  // fork fails, the write end is closed below and the reader ends at once with no lines.
  explicit SimProcess(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only standard output goes to the pipe; standard error stays the test's own.
      dup2(fds[1], 1);
      close(fds[0]);
      // args is this process's own copy, and argv points into its strings, so nothing may change
      // args between filling argv and execv.
      args.insert(args.begin(), ZEPH_TOOL_TUNER_SIM);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffered output that fork
      // copied from the test.
      _exit(127);
    }
    // The parent must drop its write end, or read would never see end of file and the join in the
    // destructor would hang.
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string pending;
      char buf[256];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        pending.append(buf, size_t(n));
        // One read may bring several lines or stop in the middle of one; the unfinished rest stays
        // in pending for the next read.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
          std::lock_guard<std::mutex> lock(m_);
          lines_.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
        }
      }
      close(fd);
    });
  }
  // The child is ended first: its exit closes the pipe, which ends the read loop, and only then
  // can the join return.
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }
  // Compares whole lines, so a longer line that merely contains the text does not count.
  bool hasLine(const std::string& line) {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  // Waits for the first output line and takes the number after its last colon: a line ending in
  // ":40123" gives 40123. Without a line in time the result is 0, which the tests take as failure.
  uint16_t port() {
    waitFor([&] { return !lines().empty(); });
    const auto l = lines();
    if (l.empty()) return 0;
    return static_cast<uint16_t>(std::atoi(l[0].substr(l[0].rfind(':') + 1).c_str()));
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

// A transport bound to a connection to the program's bridge.
struct Client {
  std::unique_ptr<NativeTransportImpl> transport = std::make_unique<NativeTransportImpl>();
  std::unique_ptr<zrl::ReadStream> in;
  std::unique_ptr<zrl::WriteStream> out;
  // When the connection fails the transport is left without streams, and the first call a test
  // asserts on has to show it.
  explicit Client(uint16_t port) {
    const int fd = simlink::connectLoopback(port);
    if (fd < 0) return;
    zrl::createStreamPairWithSocket(fd, &in, &out);
    transport->setStream(in.get(), out.get());
  }
  // Members are destroyed in reverse order, so the streams go before the transport; it is stopped
  // and its stream pointers cleared while they still exist.
  ~Client() {
    transport->term();
    transport->setStream(nullptr, nullptr);
  }
};

// One second at 1 Mbit/s: a PAT and a TOT of 2000-01-01 00:00:00 every 100 ms.
fs::path ClockStream(const zeph::test::TempDir& dir) {
  const auto path = dir / "clock.ts";
  // The TOT's PID is written in decimal, 20 being 0x14. Its 50 ms offset puts each TOT halfway
  // between two PATs, and one second holds ten of them.
  const auto r = zeph::test::run(
      {"python3", (zeph::test::source_dir() / "tools/tsgen/tsgen.py").string(), "mux",
       R"({"bitrate":1000000,"duration_ms":1000,"streams":[)"
       R"({"pid":0,"interval_ms":100,"sections":[{"kind":"pat","transport_stream_id":1,)"
       R"("programs":[[0,16]]}]},{"pid":20,"interval_ms":100,"offset_ms":50,)"
       R"("sections":[{"kind":"tot","jst_time":[2000,1,1,0,0,0]}]}]})",
       "-o", path.string()});
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

struct StatusLog {
  std::mutex m;
  std::vector<std::tuple<bool, int, int>> status;  // sync, level, C/N
  // ctx is the StatusLog given at registration. Level and C/N are widened to int so that they
  // compare directly with make_tuple values.
  static NtErrorCode_t onStatus(void* ctx, bool sync, char level, short cn,
                                INativeTransport::ErrorRate, INativeTransport::ErrorRate) {
    auto* self = static_cast<StatusLog*>(ctx);
    std::lock_guard<std::mutex> lock(self->m);
    self->status.emplace_back(sync, level, cn);
    return 0;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(m);
    return status.size();
  }
};

TEST(TunerSimControl, SignalLinesChangeTheNextStatusEventsAndAreEchoed) {
  zeph::test::TempDir dir;
  const auto fifo = dir / "control";
  SimProcess sim({"--port", "0", "--station",
                  std::to_string(kFreq) + "=" + ClockStream(dir).string(), "--bitrate", "1000000",
                  "--control", fifo.string()});
  const uint16_t port = sim.port();
  ASSERT_NE(port, 0);
  Client client(port);
  StatusLog log;
  client.transport->setTunerStatusCallBack(&log, StatusLog::onStatus);
  ASSERT_EQ(client.transport->selectChannel(kFreq, false, true, false), 0u);
  ASSERT_EQ(client.transport->StartSignalMonitoring(50), 0u);
  ASSERT_TRUE(waitFor([&] { return log.size() >= 2; }));
  {
    // The lock lives only in this block; held any longer, it would block onStatus and deadlock the
    // later log.size() calls.
    std::lock_guard<std::mutex> lock(log.m);
    // These are the level and C/N a TunerState starts with.
    EXPECT_EQ(log.status.back(), std::make_tuple(true, 60, 250));
  }
  // A line it does not know is not echoed and changes nothing; the signal line is.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The unknown line goes first, so once the second is echoed the first has already been passed
  // over and its missing echo means something.
  const std::string lines = "signal x\nsignal 12 -20\n";
  ASSERT_EQ(::write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
  ::close(fd);
  ASSERT_TRUE(waitFor([&] { return sim.hasLine("signal 12 -20"); }));
  EXPECT_FALSE(sim.hasLine("signal x"));
  // An event made before the change may still be on its way, so two more are awaited and only the
  // last is checked.
  const size_t before = log.size();
  ASSERT_TRUE(waitFor([&] { return log.size() >= before + 2; }));
  std::lock_guard<std::mutex> lock(log.m);
  // The control line gives C/N first and level second, the reverse of the tuple: "12 -20" is level
  // -20, C/N 12.
  EXPECT_EQ(log.status.back(), std::make_tuple(true, -20, 12));
}

TEST(TunerSimLiveClock, TotsFollowTheWallClockAcrossLoops) {
  ZEPH_REQUIRE_TOOL("python3");
  zeph::test::TempDir dir;
  const auto file = ClockStream(dir);
  const auto fileBytes = zeph::test::read_file(file);
  const size_t fileSize = fileBytes.size();
  SimProcess sim({"--port", "0", "--station", std::to_string(kFreq) + "=" + file.string(),
                  "--bitrate", "1000000", "--live-clock"});
  const uint16_t port = sim.port();
  ASSERT_NE(port, 0);
  Client client(port);
  ASSERT_EQ(client.transport->selectChannel(kFreq, false, true, false), 0u);
  iTsQueueOut* q = nullptr;
  ASSERT_EQ(client.transport->getStreamQueue(&q, 1), 0u);
  // Taken before streaming starts, as the lower bound for each TOT's time; end is the upper bound.
  const auto begin = std::chrono::system_clock::now();
  ASSERT_EQ(client.transport->StartStreaming(), 0u);
  // Two and a half loops of the file.
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(NativeTransportImpl::kChunkSize);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // At 1 Mbit/s this takes about two and a half seconds; the 30-second limit only keeps a stalled
  // stream from hanging the test.
  while (got.size() < fileSize * 5 / 2 && std::chrono::steady_clock::now() < limit) {
    uint32_t len = 0;
    if (q->getData(buf.data(), uint32_t(buf.size()), &len, true, 200) <= 2 && len > 0)
      got.insert(got.end(), buf.begin(), buf.begin() + len);
  }
  const auto end = std::chrono::system_clock::now();
  ASSERT_GE(got.size(), fileSize * 5 / 2);
  // Each TOT's time and CRC; the times go to python3 as hex.
  std::string hex;
  int tots = 0;
  // The stream from the file's first packet on, with each TOT rewritten.
  for (size_t at = 0; at + 188 <= got.size(); at += 188) {
    ASSERT_EQ(got[at], 0x47) << at;
    const uint8_t* p = &got[at];
    if ((((p[1] & 0x1F) << 8) | p[2]) != 0x14) {
      // Every other packet as the file has it.
      ASSERT_TRUE(std::equal(p, p + 188, fileBytes.begin() + long(at % fileBytes.size()))) << at;
      continue;
    }
    // Skips the four header bytes and a pointer_field of 0.
    const uint8_t* s = p + 5;
    ASSERT_EQ(s[0], 0x73);
    // The 12-bit length counts the bytes after itself, so three are added for the whole section.
    const size_t length = 3 + (((s[1] & 0x0F) << 8) | s[2]);
    // Run over a section with its own CRC at the end, this CRC comes out as 0.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
      crc ^= uint32_t(s[i]) << 24;
      for (int b = 0; b < 8; ++b) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    EXPECT_EQ(crc, 0u) << "CRC of TOT " << tots;
    char h[16];
    std::snprintf(h, sizeof h, "%02x%02x%02x%02x%02x ", s[3], s[4], s[5], s[6], s[7]);
    hex += h;
    ++tots;
  }
  // Two and a half loops of ten TOTs make 25; one is allowed to be missing.
  EXPECT_GE(tots, 24);
  // Python decodes the time independently of the simulator: the first two bytes count days from
  // 1858-11-17, and printing a BCD byte as hex gives its decimal digits, so 0x23 reads as 23.
  std::vector<std::string> args = {"python3", "-c",
                                   "import datetime, sys, zoneinfo\n"
                                   "jst = zoneinfo.ZoneInfo('Asia/Tokyo')\n"
                                   "for h in sys.argv[1:]:\n"
                                   "    b = bytes.fromhex(h)\n"
                                   "    day = datetime.date(1858, 11, 17) + "
                                   "datetime.timedelta(days=b[0] << 8 | b[1])\n"
                                   "    hms = [int('%x' % x) for x in b[2:]]\n"
                                   "    t = datetime.datetime(day.year, day.month, day.day, "
                                   "*hms, tzinfo=jst)\n"
                                   "    print(int(t.timestamp()))\n"};
  std::istringstream words(hex);
  for (std::string w; words >> w;) args.push_back(w);
  const auto r = zeph::test::run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto from =
      std::chrono::duration_cast<std::chrono::seconds>(begin.time_since_epoch()).count();
  const auto to = std::chrono::duration_cast<std::chrono::seconds>(end.time_since_epoch()).count();
  std::istringstream times(r.out);
  long long previous = 0;
  int n = 0;
  for (long long t; times >> t; ++n) {
    // One second of slack on either side covers the rounding to whole seconds.
    EXPECT_GE(t, from - 1) << n;
    EXPECT_LE(t, to + 1) << n;
    // Equal times are fine, since about ten TOTs fall within a second; a step back at a loop's end
    // is not.
    EXPECT_GE(t, previous) << n;
    previous = t;
  }
  // Catches a short or unreadable output, for which the loop above would check too little.
  EXPECT_EQ(n, tots);
}

}  // namespace
