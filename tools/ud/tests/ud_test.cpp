/*
 * Runs the `ud` program as a child process on a temporary config home and checks what it prints
 * and what it leaves on disk. The first test stores and reads values through separate processes,
 * so each answer has passed through the settings file. The second kills a writer at varying
 * moments and then opens its file in this process with SettingsStore. Its rounds share one home,
 * so a round may find the value that an earlier one left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "platform/foundation/settings_store.h"
#include "zeph_test.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zeph::foundation::SettingsStore;

std::string ud() { return (zeph::test::bin_dir() / "ud").string(); }

TEST(Ud, GetSetAndRemove) {
  zeph::test::TempDir home;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {ud(), "--config-home", home.path().string()});
    auto r = zeph::test::run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // The cases share the key "k", so each set replaces a value that may have another type.
  // 4294967301 is 2^32 + 5, and its low 32 bits read back as 5; 0.1 is stored as a float, which
  // shows once it is printed with a double's digits.
  struct Case {
    std::vector<std::string> set;
    std::string getType;
    std::string expected;
  } cases[] = {
      {{"set-integer", "k", "-1"}, "integer", "-1\n"},
      {{"set-string", "k", "  42abc"}, "integer", "42\n"},
      {{"set-string", "k", "yes"}, "bool", "YES\n"},
      {{"set-float", "k", "0.1"}, "string", "0.10000000149011612\n"},
      {{"set-object", "k", "4294967301"}, "integer", "5\n"},
      {{"set-data", "k", "00ff"}, "data", "00ff\n"},
      {{"set-data", "k", "00ff"}, "string", "(nil)\n"},
      {{"set-object", "k", "[\"a\",1]"}, "string-array", "(nil)\n"},
      {{"set-object", "k", "[\"a\",\"b\"]"}, "string-array", "[\"a\",\"b\"]\n"},
      {{"set-object", "k", "{\"$$d\":{\"$date\":1.5}}"}, "object", "{\"$$d\":{\"$date\":1.5}}\n"},
  };
  for (const auto& c : cases) {
    run(c.set);
    EXPECT_EQ(run({"get-" + c.getType, "k"}), c.expected) << c.set[2];
  }
  run({"remove", "k"});
  EXPECT_EQ(run({"get-object", "k"}), "(nil)\n");
  EXPECT_TRUE(fs::exists(home / "zeph-mobile" / "settings.json"));
}

// Runs `ud stress` and kills it with SIGKILL after the delay; answers the last
// generation it reported written (0: none).
unsigned long stressAndKill(const fs::path& home, std::chrono::microseconds delay) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {ud(),     "--config-home", home.string(),
                                   "stress", "blob",          std::to_string(1 << 20)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  std::string text;
  char buf[4096];
  // End of file comes only when no write end is open: the parent's is closed above, the child's
  // goes with its death.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  unsigned long last = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    // The kill can cut the last line short: "120" cut to "12" would count as generation 12, so
    // text without a line end is ignored.
    if (nl == std::string::npos) break;
    last = std::stoul(text.substr(at, nl - at));
    at = nl + 1;
  }
  return last;
}

TEST(Ud, SettingsFileSurvivesBeingKilledWhileWriting) {
  zeph::test::TempDir home;
  const fs::path folder = home / "zeph-mobile";
  const fs::path file = folder / "settings.json";
  // The fixed seed gives the same delays in every run, from 2000 to 41999 microseconds.
  std::mt19937 rng(20261214);
  unsigned long previous = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const auto delay = std::chrono::microseconds(2000 + rng() % 40000);
    const unsigned long reported = stressAndKill(home.path(), delay);
    // Opening loads the file (nothing set aside) and removes the killed writer's temporary.
    SettingsStore store(file);
    std::error_code ec;  // the folder may not exist yet
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name, "settings.json");
    }
    auto value = store.object("blob");
    // No value is acceptable only while no writer has finished one, in this round or before it.
    if (value.isNull()) {
      EXPECT_EQ(reported, 0u);
      EXPECT_EQ(previous, 0u);
      continue;
    }
    ASSERT_TRUE(value.isString());
    const std::string& s = *value.asString();
    EXPECT_EQ(s.size(), size_t(1) << 20);
    const unsigned long generation = std::stoul(s.substr(0, s.find(':')));
    // The generation reported last, or the one being written when it was killed.
    if (reported > 0) {
      // The writer prints after synchronizing, so a kill between the two leaves the file one
      // ahead: after a reported 7 it holds 7 or 8.
      EXPECT_TRUE(generation == reported || generation == reported + 1)
          << generation << " after " << reported;
    } else {
      // Each writer counts from 1 again, so with nothing reported the file holds its first
      // generation or still the previous round's.
      EXPECT_TRUE(generation == 1 || generation == previous) << generation;
    }
    // Whole padding shows that the value is not a mix of two writes: "12:" is followed by 1048573
    // times 'x'.
    EXPECT_EQ(s.substr(s.find(':') + 1), std::string(s.size() - s.find(':') - 1, 'x'));
    previous = generation;
  }
}

}  // namespace
