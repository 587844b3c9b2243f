#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSurfaceFormat>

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
