// zeph-mobile on an X server of the test's own with a tuner-sim; it runs alone, as the HTML
// pages' server takes its fixed port.
#include <gtest/gtest.h>

#include "app_process.h"

namespace zeph::framework {
namespace {

using test_process::App;
using test_process::Background;
using test_process::socketsOf;

// On an X server of its own: the connection window reaches the tuner-sim's stick, the HTML
// pages' server listens on the loopback interface only, and SIGTERM ends it with status 0.
TEST(ApplicationMain, OnAnXServerItReachesTheTunerSimsStick) {
  ZEPH_REQUIRE_TOOL("Xvfb");
  test::TempDir dir;
  Background x({"sh", "-c", "exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp"});
  const std::string display = x.firstLine();
  ASSERT_FALSE(display.empty());
  const std::string stickLog = (dir.path() / "stick.log").string();
  Background sim({ZEPH_TOOL_TUNER_SIM, "--port", "0", "--keep", "--log", stickLog});
  const std::string listening = sim.firstLine();
  const auto colon = listening.rfind(':');
  ASSERT_NE(colon, std::string::npos) << listening;
  const std::string port = listening.substr(colon + 1);

  App app({"--tuner-sim-port", port}, ":" + display, R"({"EasySettingIsDone": true})");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForLog("running (Qt")) << app.text();
  // Connected to the tuner-sim, and listening on the loopback interface only.
  test_process::Sockets sockets;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sockets = socketsOf(app.pid());
  } while ((!sockets.connectedTo.count("127.0.0.1:" + port) ||
            !sockets.listening.count("127.0.0.1:51000")) &&
           std::chrono::steady_clock::now() < limit);
  EXPECT_TRUE(sockets.connectedTo.count("127.0.0.1:" + port)) << app.text();
  EXPECT_TRUE(sockets.listening.count("127.0.0.1:51000")) << app.text();
  for (const auto& s : sockets.listening) EXPECT_EQ(s.rfind("127.0.0.1:", 0), 0u) << s;
  EXPECT_EQ(app.signalAndWait(SIGTERM), 0) << app.text();
  // The stick heard the session's commands.
  sim.end();
  EXPECT_FALSE(test::read_text(stickLog).empty());
}

}  // namespace
}  // namespace zeph::framework
