// zeph-mobile on an X server of the test's own with a tuner-sim, its pages' server on a port of
// the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/framework/ApplicationMain.h"
#include "app_process.h"
#include "xvfb.h"

namespace zeph::framework {
namespace {

using test_process::App;
using test_process::Background;
using test_process::socketsOf;

std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// On an X server of its own: the connection window reaches the tuner-sim's stick, the HTML
// pages' server listens on the loopback interface only and its bridge answers a page (a real
// WebSocket client with the pages' port and token; a wrong token is refused), and SIGTERM ends
// it with status 0.
TEST(ApplicationMain, OnAnXServerItReachesTheTunerSimsStick) {
  ZEPH_REQUIRE_TOOL("Xvfb");
  if (test::run({python(), "-c", "import websockets"}).status != 0) {
    FAIL() << "python3-websockets missing";
  }
  test::TempDir dir;
  test::Xvfb x(1024, 768);
  const std::string display = x.name();
  ASSERT_FALSE(display.empty());
  const std::string stickLog = (dir.path() / "stick.log").string();
  Background sim({ZEPH_TOOL_TUNER_SIM, "--port", "0", "--keep", "--log", stickLog});
  const std::string listening = sim.firstLine();
  const auto colon = listening.rfind(':');
  ASSERT_NE(colon, std::string::npos) << listening;
  const std::string port = listening.substr(colon + 1);

  // The pages' token, as a host of the pages outside the application gives it.
  const std::string token = "0123456789abcdefABCDEF0123456789";
  const std::string pagePort = std::to_string(test_process::freeLoopbackPort());
  App app({"--tuner-sim-port", port, "--page-port", pagePort}, display,
          R"({"EasySettingIsDone": true})", {"ZEPH_PAGE_TOKEN=" + token});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForLog("running (Qt")) << app.text();
  // Connected to the tuner-sim, and listening on the loopback interface only.
  test_process::Sockets sockets;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sockets = socketsOf(app.pid());
  } while ((!sockets.connectedTo.count("127.0.0.1:" + port) ||
            !sockets.listening.count("127.0.0.1:" + pagePort)) &&
           std::chrono::steady_clock::now() < limit);
  EXPECT_TRUE(sockets.connectedTo.count("127.0.0.1:" + port)) << app.text();
  EXPECT_TRUE(sockets.listening.count("127.0.0.1:" + pagePort)) << app.text();
  for (const auto& s : sockets.listening) EXPECT_EQ(s.rfind("127.0.0.1:", 0), 0u) << s;
  // A page asks for the platform's information (the stick's facts, read on the GUI thread),
  // again while the session has not named the stick yet.
  nlohmann::json reply;
  const auto askLimit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  do {
    const auto page =
        test::run({python(), (test::source_dir() / "app/framework/tests/page_request.py").string(),
                   pagePort, token, "regGetPlatformInfo", "7"});
    ASSERT_EQ(page.status, 0) << page.out << page.err << app.text();
    reply = nlohmann::json::parse(page.out, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << page.out;
    ASSERT_EQ(reply.value("ApiName", ""), "resGetPlatformInfo") << page.out;
    ASSERT_EQ(reply.value("Result", ""), "success") << page.out;
    ASSERT_TRUE(reply["Data"].is_array() && reply["Data"].size() == 1) << page.out;
  } while (reply["Data"][0].value("Model Name", "").empty() &&
           std::chrono::steady_clock::now() < askLimit);
  EXPECT_EQ(reply["Data"][0].value("Model Name", ""), "ZEPH-QM200") << reply.dump();  // the sim's
  EXPECT_EQ(reply["Data"][0].value("Serial Number", ""), "ZQ200SIM0001") << reply.dump();
  EXPECT_EQ(app.text().find(token), std::string::npos) << "the token was logged";
  EXPECT_EQ(app.signalAndWait(SIGTERM), 0) << app.text();
  // The stick heard the session's commands.
  sim.end();
  EXPECT_FALSE(test::read_text(stickLog).empty());
}

// A second application on a display, in the first one's runtime folder, shows why it quits in
// an alert and ends with its own status once the user has read it.
TEST(ApplicationMain, ASecondOneOnADisplayShowsWhyItQuits) {
  ZEPH_REQUIRE_TOOL("Xvfb");
  ZEPH_REQUIRE_TOOL("xdotool");
  test::Xvfb x(1024, 768);
  const std::string display = x.name();
  ASSERT_FALSE(display.empty());
  App first({});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.waitForLog("running (Qt")) << first.text();
  App second({}, display, {}, {"XDG_RUNTIME_DIR=" + first.runtimeDir()});
  ASSERT_TRUE(second.started());
  const std::string xdotool = "DISPLAY=" + display + " xdotool";
  const auto windows =
      test::run({"sh", "-c",
                 "DISPLAY=" + display + " timeout 120 xdotool search --sync --onlyvisible --pid " +
                     std::to_string(second.pid()) + " | head -1"});
  const std::string window = windows.out.substr(0, windows.out.find('\n'));
  ASSERT_FALSE(window.empty()) << windows.err << second.text();
  EXPECT_EQ(test::run({"sh", "-c", xdotool + " getwindowname " + window}).out, "Zeph Mobile\n");
  EXPECT_NE(second.text().find("another zeph-mobile is running (process " +
                               std::to_string(first.pid()) + ")"),
            std::string::npos)
      << second.text();
  EXPECT_TRUE(second.running());
  test::run({"sh", "-c",
             xdotool + " windowfocus --sync " + window + " key --window " + window + " Return"});
  EXPECT_EQ(second.waitForExit(std::chrono::minutes(2)), kAnotherInstance) << second.text();
  EXPECT_EQ(first.signalAndWait(SIGTERM), 0) << first.text();
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");  // gone meanwhile: empty
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// A first run on an X server: the wizard hosts the initial-setting page in a web view, the page
// connects to the pages' server, and the consent the user gives on it with the keyboard is
// stored (read back with tools/ud). The quit leaves no web engine process behind.
TEST(ApplicationMain, FirstRunHostsTheInitialSettingPage) {
  ZEPH_REQUIRE_TOOL("Xvfb");
  ZEPH_REQUIRE_TOOL("xdotool");
  test::TempDir dir;
  test::Xvfb x(1280, 800);
  const std::string display = x.name();
  ASSERT_FALSE(display.empty());
  Background sim({ZEPH_TOOL_TUNER_SIM, "--port", "0", "--keep"});
  const std::string listening = sim.firstLine();
  const std::string port = listening.substr(listening.rfind(':') + 1);

  App app({"--tuner-sim-port", port}, display, R"({})");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForLog("Connected to a client")) << app.text();
  const std::vector<pid_t> engine = childrenOf(app.pid());
  EXPECT_FALSE(engine.empty());

  // Consent "yes" with the keyboard: the first radio button, then the next step.
  const std::string xdotool = "DISPLAY=" + display + " xdotool";
  const auto windows = test::run(
      {"sh", "-c",
       xdotool + " search --sync --onlyvisible --pid " + std::to_string(app.pid()) + " | head -1"});
  ASSERT_FALSE(windows.out.empty()) << windows.err;
  const std::string window = windows.out.substr(0, windows.out.find('\n'));
  const std::string ud = ZEPH_TOOL_UD;
  std::string stored;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  do {
    test::run({"sh", "-c",
               xdotool + " windowfocus --sync " + window + " key --window " + window +
                   " Tab space Tab Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stored = test::run({ud, "--config-home", app.configHome(), "get-bool",
                        "Persistent+IsEnabledCollectLog"})
                 .out;
  } while (stored.find("YES") == std::string::npos && std::chrono::steady_clock::now() < limit);
  EXPECT_NE(stored.find("YES"), std::string::npos) << stored << app.text();
  EXPECT_EQ(app.text().find("HtmlConsole"), std::string::npos) << app.text();

  EXPECT_EQ(app.signalAndWait(SIGTERM), 0) << app.text();
  EXPECT_EQ(app.text().find("still not deleted"), std::string::npos) << app.text();
  for (pid_t p : engine) {
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::kill(p, 0) == 0 && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(::kill(p, 0), 0) << "left running: " << p;
  }
}

}  // namespace
}  // namespace zeph::framework
