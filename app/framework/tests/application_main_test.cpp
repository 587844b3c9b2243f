#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QSurfaceFormat>
#include <sstream>

#include "app/framework/ApplicationMain.h"
#include "app_process.h"

namespace zeph::framework {
namespace {

using test_process::App;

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

// The lines of a text.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A second application in the same runtime folder (the same user's session) does not start: it
// says so in one line and ends with a status of its own, with or without a display, and the
// first one runs on. Once the first has gone, the lock is free again. Another program on the
// pages' port is refused the same way.
TEST(ApplicationMain, RefusesToStartBesideAnotherOne) {
  App first({});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.waitForLog("running (Qt ")) << first.text();
  const std::string runtime = "XDG_RUNTIME_DIR=" + first.runtimeDir();
  const std::string said =
      "another zeph-mobile is running (process " + std::to_string(first.pid()) + ")";
  for (const char* platform : {"QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORM="}) {
    const test::RunResult second =
        test::run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", runtime, platform,
                   ZEPH_TOOL_ZEPH_MOBILE, "--page-port", "0"});
    EXPECT_EQ(second.status, kAnotherInstance) << platform << "\n" << second.err;
    ASSERT_EQ(linesOf(second.err).size(), 1u) << platform << "\n" << second.err;
    EXPECT_NE(second.err.find(said), std::string::npos) << second.err;
  }
  EXPECT_TRUE(first.running()) << first.text();
  EXPECT_EQ(first.signalAndWait(SIGTERM), 0) << first.text();
  // Free again: the next one goes on to look for a display.
  const test::RunResult next = test::run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                          "QT_QPA_PLATFORM", runtime, ZEPH_TOOL_ZEPH_MOBILE});
  EXPECT_EQ(next.status, 1) << next.err;
  EXPECT_NE(next.err.find("no display"), std::string::npos) << next.err;

  // A program of the test's own listening on the port the application is told to serve.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  test::TempDir own;
  ::chmod(own.path().c_str(), 0700);
  const test::RunResult taken =
      test::run({"env", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + own.path().string(),
                 ZEPH_TOOL_ZEPH_MOBILE, "--page-port", port});
  ::close(listener);
  EXPECT_EQ(taken.status, kAnotherInstance) << taken.err;
  ASSERT_EQ(linesOf(taken.err).size(), 1u) << taken.err;
  EXPECT_NE(taken.err.find("127.0.0.1:" + port + ", the pages' port, is taken"), std::string::npos)
      << taken.err;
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
