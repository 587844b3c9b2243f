// The bridge's hand-off to the disc writer on a private session bus, with a python3-dbus writer
// that the bridge starts: the contents told once, after the writer's main window when it was
// started, the hand-offs meanwhile behind the first, the running state told on changes only,
// the watch ending with the writer, and a writer that cannot be started.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "halm_content_fakes.h"
#include "halm_fixture.h"
#include "platform/foundation/session_bus.h"
#include "private_bus.h"

extern char** environ;

namespace zeph::bridge::fakes {
namespace {

using namespace std::chrono_literals;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class Writer : public BridgeFixture {
 public:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("dbus-daemon");
    BridgeFixture::SetUp();
    ASSERT_TRUE(bus_.running());
    session_ = foundation::Bus::open(foundation::BusKind::Session, bus_.address());
    ASSERT_TRUE(session_->isConnected());
    std::filesystem::create_directories(folder_);
    // The writer's program: the python3-dbus fake, on the bus of the environment it inherits.
    const auto script = zeph::test::source_dir() / "app/ui/NextKorvelTV/tests/fake_disc_writer.py";
    std::ofstream(app_) << "#!/bin/sh\n"
                        << "py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3\n"
                        << "exec \"$py\" '" << script.string() << "'\n";
    ::chmod(app_.c_str(), 0755);
    env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address()));
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_WRITER_DIR", folder_.string()));
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_WRITER_PREFIX", foundation::busNamePrefix()));
    ContentSpec a, b, c;
    a.index = 5;
    a.path = "/rec/a b%";
    a.title = "Five";
    a.serviceName = "One";
    a.fileSize = 6000000000;
    a.digitalNumber = 11;
    b.index = 6;
    b.profile = 3;
    c.index = 7;
    model->setContents({makeContent(a), makeContent(b), makeContent(c)},
                       foundation::Dictionary{{"programIndex", int64_t{7}}});
    remake(app_);
  }
  void TearDown() override {
    touch("quit");
    if (bridge) bridge->shutdown();
    bus_.waitForOwner(writerName(), false);
  }

  void remake(const std::filesystem::path& app) {
    bridge->shutdown();
    HalmController::Environment env;
    env.model = model;
    env.ui = ui;
    env.forms = forms;
    env.center = &center_;
    env.sessionBus = session_;
    env.discWriterApp = app;
    bridge = HalmController::create(env);
    bridge->setBroadcast([this](const std::string& text) { return sink(text); });
  }

  static std::string writerName() { return foundation::busNamePrefix() + ".Zeph-Disk-Writer"; }
  void touch(const char* name) { std::ofstream(folder_ / name) << "\n"; }
  std::vector<std::string> lines(const char* name) {
    std::vector<std::string> out;
    std::ifstream in(folder_ / name);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
  std::vector<json> received() {
    std::vector<json> out;
    for (const auto& line : lines("received.jsonl")) out.push_back(json::parse(line));
    return out;
  }
  // Runs the main executor's blocks until the condition holds; false after 20 s.
  bool pumpUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 4000; ++i) {
      main_.runPending();
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Waits 300 ms of real time while pumping: what was not sent by then is not coming.
  void settle() {
    for (int i = 0; i < 60; ++i) {
      main_.runPending();
      std::this_thread::sleep_for(5ms);
    }
  }
  std::vector<json> stateEvents() {
    std::vector<json> out;
    for (const auto& e : sink.events())
      if (e["ApiName"] == "repWriterStateChanged") out.push_back(e["Data"]);
    return out;
  }
  json entryNames(const json& notification) {
    json out = json::array();
    for (const auto& e : notification["contents"]) out.push_back(e["Title"]);
    return out;
  }

  zeph::test::PrivateBus bus_;
  std::shared_ptr<foundation::Bus> session_;
  std::filesystem::path folder_ = dir_ / "writer";
  std::filesystem::path app_ = dir_ / "Zeph Disk Writer.app";
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(Writer, StartedWriterIsToldOnceAfterItsWindowThenAtOnceWhileItRunsAndWatchedUntilItQuits) {
  EXPECT_EQ(call("reqWriterState")["Data"], json({{"state", 1}}));
  EXPECT_FALSE(bridge->discBurnAppLaunchedState());

  // Not running: started; nothing told before its main window. A second hand-off meanwhile
  // waits behind the first (and starts the writer again); unknown ids are skipped.
  json r = call("reqStartWriter", {{"objectIds", {5, 99}}});
  EXPECT_EQ(r["Result"], "success");
  EXPECT_EQ(r["Data"], json({{"objectIds", {5, 99}}}));
  ASSERT_TRUE(pumpUntil([&] { return lines("launched").size() == 1; }));
  EXPECT_EQ(call("reqStartWriter", {{"objectIds", {"6"}}})["Result"], "success");
  ASSERT_TRUE(pumpUntil([&] { return lines("launched").size() == 2; }));
  settle();
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(stateEvents().empty());
  ASSERT_TRUE(bridge->contentsForDidLaunchDiscBurnApp());
  EXPECT_EQ(bridge->contentsForDidLaunchDiscBurnApp()->size(), 2u);

  // Its window shows: the waiting list once, in order, then the running state.
  touch("start");
  ASSERT_TRUE(pumpUntil([&] { return received().size() == 1 && stateEvents().size() == 1; }));
  json first = received()[0];
  EXPECT_EQ(first["contents"].size(), 2u);
  EXPECT_NEAR(first["contents"][0]["RecordEndTime"].get<double>(), 1700003599.9, 1e-3);
  first["contents"][0].erase("RecordEndTime");
  EXPECT_EQ(first["contents"][0], json::parse(R"({"Url": "file:///rec/a%20b%25", "BroadcastType": 1,
                "DirectSelectionNumber": 11, "ServiceName": "One", "Title": "Five",
                "RecordStartTime": 1700000000.0,
                "FileBytes": 6000000000, "GenreMainName": "", "EventDetailInfo": "",
                "TempVolumePath": "/", "VideoQuality": "DR", "IsRecording": false})"))
      << first.dump(2);
  EXPECT_EQ(first["contents"][1]["VideoQuality"], "DR以外");
  EXPECT_EQ(stateEvents(), std::vector<json>{json({{"state", 2}})});
  EXPECT_FALSE(bridge->contentsForDidLaunchDiscBurnApp());
  EXPECT_EQ(call("reqWriterState")["Data"], json({{"state", 2}}));

  // Running: told at once, nothing started, no state event (already seen running).
  EXPECT_EQ(call("reqStartWriter", {{"objectIds", {7}}})["Result"], "success");
  ASSERT_TRUE(pumpUntil([&] { return received().size() == 2; }));
  EXPECT_EQ(entryNames(received()[1]), json::array({"Title"}));
  EXPECT_EQ(received()[1]["contents"][0]["IsRecording"], true);
  settle();
  EXPECT_EQ(lines("launched").size(), 2u);
  EXPECT_EQ(received().size(), 2u);
  EXPECT_EQ(stateEvents().size(), 1u);

  // Checked every 5 s while it runs: it quits, and the next check says so; then no more checks.
  advance(5000ms);
  settle();
  EXPECT_EQ(stateEvents().size(), 1u);
  touch("quit");
  ASSERT_TRUE(bus_.waitForOwner(writerName(), false));
  advance(5000ms);
  ASSERT_TRUE(pumpUntil([&] { return stateEvents().size() == 2; }));
  EXPECT_EQ(stateEvents()[1], json({{"state", 1}}));
  EXPECT_EQ(main_.timerCount(), 0u);
  advance(20000ms);
  settle();
  EXPECT_EQ(stateEvents().size(), 2u);
  EXPECT_EQ(call("reqWriterState")["Data"], json({{"state", 1}}));
}

TEST_F(Writer, WriterThatCannotStartFailsAndItsListWaitsForAWriterTheUserStarts) {
  remake(dir_ / "no such writer.app");
  // No recording named: nothing to hand off.
  EXPECT_EQ(call("reqStartWriter", {{"objectIds", {99}}})["Result"], "failure");
  EXPECT_EQ(call("reqStartWriter", {{"objectIds", json::array()}})["Result"], "failure");
  EXPECT_FALSE(bridge->contentsForDidLaunchDiscBurnApp());

  json r = call("reqStartWriter", {{"objectIds", {6}}});
  EXPECT_EQ(r["Result"], "failure");
  EXPECT_EQ(r["Data"], json({{"objectIds", {6}}}));
  ASSERT_TRUE(bridge->contentsForDidLaunchDiscBurnApp());
  EXPECT_EQ(bridge->contentsForDidLaunchDiscBurnApp()->size(), 1u);

  // The user starts the writer: its window gets the waiting list.
  std::vector<std::string> args = {app_.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, app_.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  touch("start");
  ASSERT_TRUE(pumpUntil([&] { return received().size() == 1 && stateEvents().size() == 1; }));
  EXPECT_EQ(received()[0]["contents"].size(), 1u);
  EXPECT_FALSE(bridge->contentsForDidLaunchDiscBurnApp());
  touch("quit");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The end of the bridge drops a waiting list.
  EXPECT_EQ(call("reqStartWriter", {{"objectIds", {5}}})["Result"], "failure");
  EXPECT_TRUE(bridge->contentsForDidLaunchDiscBurnApp());
  bridge->shutdown();
  EXPECT_FALSE(bridge->contentsForDidLaunchDiscBurnApp());
}

}  // namespace
}  // namespace zeph::bridge::fakes
