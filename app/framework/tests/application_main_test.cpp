#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSurfaceFormat>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/framework/ApplicationMain.h"
#include "zeph_test.h"

extern char** environ;

namespace zeph::framework {
namespace {

using std::chrono::milliseconds;

TEST(ApplicationMain, ConfiguresQtForSharedOpenGlContexts) {
  ::unsetenv("QT_XCB_GL_INTEGRATION");
  configureQt();
  EXPECT_STREQ(std::getenv("QT_XCB_GL_INTEGRATION"), "xcb_egl");
  ::setenv("QT_XCB_GL_INTEGRATION", "xcb_glx", 1);  // the user's choice stays
  configureQt();
  EXPECT_STREQ(std::getenv("QT_XCB_GL_INTEGRATION"), "xcb_glx");
  EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
  const QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  EXPECT_EQ(format.majorVersion(), 2);
  EXPECT_EQ(format.minorVersion(), 1);
  EXPECT_EQ(format.profile(), QSurfaceFormat::CompatibilityProfile);
  EXPECT_EQ(format.renderableType(), QSurfaceFormat::OpenGL);
}

// zeph-mobile run offscreen in the background, its log in a file.
class App {
 public:
  explicit App(const std::vector<std::string>& args) {
    ::chmod(runtime_.path().c_str(), 0700);
    // Settings and data of its own, and no bus (its services then do nothing).
    const std::vector<std::string> own = {
        "QT_QPA_PLATFORM=offscreen",
        "XDG_RUNTIME_DIR=" + runtime_.path().string(),
        "XDG_CONFIG_HOME=" + (runtime_.path() / "config").string(),
        "XDG_DATA_HOME=" + (runtime_.path() / "data").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_.path() / "none").string(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (runtime_.path() / "none").string()};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& o : own)
        replaced = replaced || entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), own.begin(), own.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {ZEPH_TOOL_ZEPH_MOBILE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~App() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string log() const { return (runtime_.path() / "app.log").string(); }
  std::string text() const { return test::read_text(log()); }

  bool waitForLog(const std::string& part) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text().find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  // The exit status once it ended (-1 when killed or still running after 30 s).
  int signalAndWait(int signal) {
    ::kill(pid_, signal);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > limit) return -1;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  bool started() const { return pid_ > 0; }

 private:
  test::TempDir runtime_;
  pid_t pid_ = -1;
};

TEST(ApplicationMain, QuitsCleanlyOnSigtermAndSigint) {
  struct Case {
    int signal;
    std::vector<std::string> args;
    const char* running;
  } cases[] = {
      {SIGTERM, {}, "running (Qt "},
      {SIGINT, {}, "running (Qt "},
      {SIGTERM,
       {"--tuner-sim-port", "5555", "-style", "fusion", "extra"},
       "tuner-sim on 127.0.0.1:5555"},
  };
  for (const auto& c : cases) {
    App app(c.args);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitForLog(c.running)) << app.text();
    EXPECT_EQ(app.signalAndWait(c.signal), 0) << app.text();
    EXPECT_NE(app.text().find("signal " + std::to_string(c.signal) + ": quitting"),
              std::string::npos)
        << app.text();
  }
}

TEST(ApplicationMain, RefusesABadTunerSimPort) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--tuner-sim-port"},
                                               {"--tuner-sim-port", "70000"},
                                               {"--tuner-sim-port=abc"}}) {
    std::vector<std::string> argv = {ZEPH_TOOL_ZEPH_MOBILE};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::RunResult r = test::run(argv);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--tuner-sim-port"), std::string::npos) << r.err;
  }
}

TEST(ApplicationMain, SaysSoWithoutADisplay) {
  const test::RunResult r =
      test::run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                 ZEPH_TOOL_ZEPH_MOBILE, "--tuner-sim-port", "5555"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zeph::framework
