#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "LogUtility.h"
#include "TQLog.h"
#include "platform/log/log.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(LogWriter, ThresholdAgainstPrioritiesAndTheLineForm) {
  zeph::test::TempDir dir;
  LogWriter writer(std::string("cap"));
  writer.setPath((dir / "log.txt").string());
  writer.setPriority(2);
  EXPECT_EQ(writer.priority(), 2);
  for (int32_t p : {0, 1, 2, 3, 4, -1, 7}) writer.writeMessage("m" + std::to_string(p), p);
  auto got = lines(dir / "log.txt");
  const char* expected[][2] = {
      {"Warning", "m2"}, {"Error", "m3"}, {"Fatal", "m4"}, {"Unknown", "m-1"}, {"Unknown", "m7"}};
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    std::regex form(std::string(R"(\[cap\]\(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}\)\()") +
                    expected[i][0] + R"(\): )" + expected[i][1]);
    EXPECT_TRUE(std::regex_match(got[i], form)) << got[i];
  }
  EXPECT_STREQ(LogWriter::stringFromPriority(1), "Infomation");
  EXPECT_STREQ(LogWriter::stringFromPriority(0), "Debug");
}

TEST(LogWriter, SetPathMakesAMissingFileAndKeepsTheOldOneForAFolder) {
  zeph::test::TempDir dir;
  const fs::path first = dir / "first.txt";
  zeph::test::write_file(first, "old\n", 4);
  LogWriter writer(std::nullopt);
  writer.setPath(first.string());
  writer.writeMessage("a", 0);
  writer.setPath(dir.path().string());  // a folder: still the first file
  writer.writeMessage("b", 0);
  writer.setPath((dir / "missing" / "x.txt").string());  // cannot be made: still the first
  writer.writeMessage("c", 0);
  auto got = lines(first);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "old");  // appended, not emptied
  EXPECT_TRUE(got[1].starts_with("[(null)](")) << got[1];
  EXPECT_TRUE(got[3].ends_with("(Debug): c")) << got[3];

  const fs::path second = dir / "second.txt";
  writer.setPath(second.string());
  struct stat st;
  ASSERT_EQ(::stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  writer.writeMessage("テレビ \xff", 1);
  auto second_lines = lines(second);
  ASSERT_EQ(second_lines.size(), 1u);
  EXPECT_TRUE(second_lines[0].ends_with("(Infomation): テレビ \xEF\xBF\xBD")) << second_lines[0];
  EXPECT_EQ(lines(first).size(), 4u);
}

TEST(LogWriter, WithoutAFileMessagesGoToTheLogAtTheirLevel) {
  zeph::log::CaptureSink capture;
  LogWriter writer(std::string("w"));
  struct {
    int32_t priority;
    zeph::log::Level level;
  } cases[] = {{0, zeph::log::Level::Debug},   {1, zeph::log::Level::Info},
               {2, zeph::log::Level::Warning}, {3, zeph::log::Level::Error},
               {4, zeph::log::Level::Error},   {9, zeph::log::Level::Error}};
  for (auto c : cases) writer.writeMessage("p" + std::to_string(c.priority), c.priority);
  auto got = capture.lines();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].level, cases[i].level);
    EXPECT_EQ(got[i].tag, "w");
    EXPECT_EQ(got[i].text, "p" + std::to_string(cases[i].priority));
  }
}

TEST(LogUtility, WritersByNameAndTheCEntryPoints) {
  zeph::test::TempDir dir;
  LUInitialize_();
  EXPECT_TRUE(LUAdd_("a"));
  EXPECT_FALSE(LUAdd_("a"));
  EXPECT_TRUE(LUSetPath_("a", (dir / "a.txt").c_str()));
  EXPECT_TRUE(LUSetPriority_("a", 3));
  EXPECT_TRUE(LUSetPriority_("unknown", 3));  // changes nothing
  EXPECT_TRUE(LUWrite_("a", 2, "dropped"));
  EXPECT_TRUE(LUWrite_("a", 3, "kept"));
  EXPECT_FALSE(LUWrite_("unknown", 4, "nowhere"));
  auto got = lines(dir / "a.txt");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with("(Error): kept"));
  // A new writer starts at the default writer's priority.
  LUSetPriority_(nullptr, 4);
  EXPECT_TRUE(LUAdd_("b"));
  zeph::log::CaptureSink capture;
  LUWrite_("b", 3, "below");
  LUWrite_("b", 4, "at");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, "at");
  EXPECT_TRUE(LURemove_("a"));
  EXPECT_FALSE(LURemove_("a"));
  LUFinalize_();
  EXPECT_FALSE(LUWrite_("b", 4, "gone with the registry"));
  LUFinalize_();
}

// Writers are added and removed by name while two threads write to those names: every write
// answered YES lands once in its own writer (a line with its tag), one answered NO nowhere,
// and the registry ends as the answers of adding and removing say.
TEST(LogUtility, WritersComeAndGoWhileOthersWrite) {
  constexpr int kNames = 7, kWriters = 2, kRounds = 2000;
  auto name = [](int k) { return "w" + std::to_string(k); };
  zeph::log::CaptureSink capture(zeph::log::Level::Error);
  LogUtility& u = LogUtility::sharedUtility();
  // The writers write until the adding and removing ends, and it goes on until each has
  // written its rounds: the two overlap however fast either runs.
  std::atomic<bool> churning{true};
  std::atomic<int> written{0};  // writers past their rounds
  int accepted[kWriters][kNames] = {};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      for (int r = 0; churning || r < kRounds; ++r) {
        for (int k = 0; k < kNames; ++k) {
          if (u.write("from " + std::to_string(t), name(k), 3)) ++accepted[t][k];
        }
        if (r + 1 == kRounds) ++written;
      }
    });
  }
  int present[kNames] = {};  // adds answered YES less removes answered YES
  for (int i = 0; written < kWriters || i < 2000; ++i) {
    if (u.addWriter(name(i % kNames))) ++present[i % kNames];
    if (u.removeWriter(name((i + 3) % kNames))) --present[(i + 3) % kNames];
  }
  churning = false;
  for (auto& w : writers) w.join();

  std::map<std::string, int> lines;  // by tag, before the probes below
  for (const auto& line : capture.lines()) ++lines[line.tag];
  int total = 0;
  for (int k = 0; k < kNames; ++k) {
    SCOPED_TRACE(name(k));
    const int written = accepted[0][k] + accepted[1][k];
    EXPECT_EQ(lines[name(k)], written);
    total += written;
    ASSERT_TRUE(present[k] == 0 || present[k] == 1) << present[k];
    EXPECT_EQ(u.write("probe", name(k), 3), present[k] == 1);
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(lines.size(), size_t(kNames)) << "a line under a tag of no writer named";
  LUFinalize_();
}

TEST(TQLog, ReachesTheLogAtDebugAndIsSilentByDefault) {
  EXPECT_EQ(zeph::log::threshold(), zeph::log::Level::Info);
  {
    zeph::log::CaptureSink atInfo(zeph::log::Level::Info);
    TQLog("hidden %d", 1);
    EXPECT_TRUE(atInfo.lines().empty());
  }
  zeph::log::CaptureSink capture;
  TQLog("channel %d: %s", 27, "NHK");
  TQLogChar("%s", "plain");
  auto got = capture.lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].level, zeph::log::Level::Debug);
  EXPECT_EQ(got[0].tag, "app");
  EXPECT_EQ(got[0].text, "channel 27: NHK");
  EXPECT_EQ(got[1].text, "plain");
}

TEST(LogWifi, SendsOnlyWhenEnabledToLoopback) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);

  LogWifi& wifi = LogWifi::sharedInstance();
  EXPECT_FALSE(wifi.enabled());
  wifi.SendLog("dropped: not enabled");
  wifi.enable(port);
  const std::string message = "録画 /Users/x テレビ ✓";
  wifi.SendLog(message);
  wifi.SendLog("second");
  char buf[2048];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)), message);  // the whole UTF-8 bytes
  n = ::recv(fd, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, size_t(n)), "second");
  wifi.disable();
  EXPECT_FALSE(wifi.enabled());
  ::close(fd);
}

}  // namespace

namespace {

// Threads enabling, sending and disabling at the same moment, round after round: they take
// turns (two enables at once used to meet over one running thread and end the process). After
// them the sender works as before.
TEST(LogWifi, EnableAndDisableFromSeveralThreadsAtOnce) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);
  timeval limit{10, 0};  // only so that a lost datagram fails instead of hanging
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);

  LogWifi wifi;
  constexpr int kThreads = 4, kRounds = 100;
  std::barrier round(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        round.arrive_and_wait();
        if ((r + t) % 4 == 3) {
          wifi.disable();
        } else {
          wifi.enable(port);
        }
        wifi.SendLog("x");
      }
    });
  }
  for (auto& t : threads) t.join();

  // The earlier sending threads have ended once this returns: drop what they sent.
  wifi.enable(port);
  EXPECT_TRUE(wifi.enabled());
  char buf[64];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  wifi.SendLog("last");
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0) << "no datagram after the threads";
  EXPECT_EQ(std::string(buf, size_t(n)), "last");
  wifi.disable();
  EXPECT_FALSE(wifi.enabled());
  ::close(fd);
}

}  // namespace
