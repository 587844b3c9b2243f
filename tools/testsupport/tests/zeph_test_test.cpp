#include "zeph_test.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace zt = zeph::test;

TEST(TestSupport, RunCapturesOutputAndStatus) {
  auto r = zt::run({"sh", "-c", "cat; echo err >&2; exit 3"}, "hello");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
}

// A program that writes much before it reads much: input and output move together (writing
// all input first left both sides blocked on full pipes).
TEST(TestSupport, RunFeedsInputWhileTheProgramWritesFirst) {
  const std::string input(3 << 20, 'i');
  auto r =
      zt::run({"sh", "-c", "head -c 3145728 /dev/zero; cat; head -c 1000000 /dev/zero >&2"}, input);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 2 * input.size());
  EXPECT_EQ(r.out.substr(input.size()), input);
  EXPECT_EQ(r.err.size(), 1000000u);
}

// A program that never ends is killed at the limit, its threads told; one it started that
// keeps the pipes open does not hold the caller.
TEST(TestSupport, RunStopsAHungProgramWithAReport) {
  ::setenv("ZEPH_TEST_RUN_SECONDS", "2", 1);
  const auto start = std::chrono::steady_clock::now();
  auto r = zt::run({"sh", "-c", "echo started; sleep 15 & exec sleep 120"});
  const auto took = std::chrono::steady_clock::now() - start;
  ::unsetenv("ZEPH_TEST_RUN_SECONDS");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_NE(r.err.find("still running after 2 s, killed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" sleep waits in "), std::string::npos) << r.err;
  EXPECT_LT(took, std::chrono::seconds(90));
}

// A hung shell's own children (a browser, a server) go with it: none is left running. The shell
// prints the PIDs of what it started (its own sleep, a second shell and that shell's sleep) and
// only those are checked: other programs on the machine may run the same commands.
TEST(TestSupport, RunStopsWhatAHungProgramStarted) {
  const zt::TempDir dir;
  const std::string inner = (dir.path() / "inner").string();
  ::setenv("ZEPH_TEST_RUN_SECONDS", "5", 1);
  auto r = zt::run({"sh", "-c",
                    "sleep 300 & echo $!; sh -c 'sleep 300 & echo $! >\"$0\"; wait' \"$1\" & "
                    "echo $!; until [ -s \"$1\" ]; do sleep 0.01; done; cat \"$1\"; "
                    "exec sleep 120",
                    "sh", inner});
  ::unsetenv("ZEPH_TEST_RUN_SECONDS");
  EXPECT_EQ(r.status, -1);
  std::vector<pid_t> started;
  std::istringstream words(r.out);
  for (long pid = 0; words >> pid;) started.push_back(static_cast<pid_t>(pid));
  ASSERT_EQ(started.size(), 3u) << r.out;
  for (const pid_t pid : started) {
    // Gone, or a zombie its new parent has not reaped yet. Read without throwing: the process
    // may go between the file's opening and its reading.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    EXPECT_TRUE(stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0))
        << pid << ": " << stat;
  }
}

TEST(TestSupport, MissingProgramReportsFailure) {
  auto r = zt::run({"zeph-no-such-program"});
  EXPECT_EQ(r.status, -1);
}

TEST(TestSupport, CachedMakesOnce) {
  int calls = 0;
  auto make = [&](const zt::fs::path& p) {
    ++calls;
    zt::write_file(p, "x", 1);
  };
  std::string name = "testsupport-cached-" + std::to_string(::getpid());
  auto a = zt::cached(name, make);
  auto b = zt::cached(name, make);
  EXPECT_EQ(a, b);
  EXPECT_EQ(calls, 1);
  zt::fs::remove(a);
}

TEST(TestSupport, SharedTestdataIsReachable) {
  EXPECT_TRUE(zt::fs::exists(zt::testdata_dir() / "README.md")) << zt::testdata_dir();
}

// The child's environment: entries set replace those of their names (and no more: a name that
// only begins the same stays), dropped names go, the rest is kept.
TEST(TestSupport, EnvironmentWithReplacesAndDrops) {
  ::setenv("ZEPH_TS_KEPT", "1", 1);
  ::setenv("ZEPH_TS_SET", "old", 1);
  ::setenv("ZEPH_TS_SET_LONGER", "kept", 1);
  ::setenv("ZEPH_TS_DROPPED", "x", 1);
  const auto env = zt::environment_with({"ZEPH_TS_SET=new", "ZEPH_TS_NEW=2"}, {"ZEPH_TS_DROPPED"});
  auto count = [&](const std::string& entry) { return std::count(env.begin(), env.end(), entry); };
  EXPECT_EQ(count("ZEPH_TS_KEPT=1"), 1);
  EXPECT_EQ(count("ZEPH_TS_SET=new"), 1);
  EXPECT_EQ(count("ZEPH_TS_SET=old"), 0);
  EXPECT_EQ(count("ZEPH_TS_SET_LONGER=kept"), 1);
  EXPECT_EQ(count("ZEPH_TS_NEW=2"), 1);
  EXPECT_EQ(count("ZEPH_TS_DROPPED=x"), 0);
}

// A program in the background: its output and errors in one file in the order written, or in two;
// the environment given is the whole of its environment; a missing program does not start.
TEST(TestSupport, SpawnWritesItsOutputWhereAsked) {
  zt::TempDir dir;
  const std::string both = (dir / "both").string(), out = (dir / "out").string(),
                    err = (dir / "err").string();
  auto finish = [](pid_t pid) {
    int status = -1;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string script = "echo one; echo two >&2; echo \"three $ZEPH_TS_ONLY\"; exit 4";
  pid_t pid =
      zt::spawn({"sh", "-c", script}, {"ZEPH_TS_ONLY=here", "PATH=/usr/bin:/bin"}, both, both);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(finish(pid), 4);
  EXPECT_EQ(zt::read_text(both), "one\ntwo\nthree here\n");
  pid =
      zt::spawn({"sh", "-c", "echo \"out $HOME\"; echo err >&2"}, {"PATH=/usr/bin:/bin"}, out, err);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(finish(pid), 0);
  EXPECT_EQ(zt::read_text(out), "out \n");
  EXPECT_EQ(zt::read_text(err), "err\n");
  EXPECT_EQ(zt::spawn({"zeph-no-such-program"}, zt::environment_with({}), out, err), -1);
}
