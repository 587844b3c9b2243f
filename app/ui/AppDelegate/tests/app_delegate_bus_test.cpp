// The application delegate's session services on a private D-Bus daemon with python3-dbusmock's
// logind: the inhibitors it holds, system sleep during a recording, the sibling's hand-over
// sent with dbus-send, and the helper's login item among the user's autostart entries.
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <fstream>
#include <thread>

#include "delegate_fakes.h"
#include "private_bus.h"

namespace zeph::ui::fakes {
namespace {

using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;
constexpr const char* kLogin1 = "org.freedesktop.login1";

// login1's inhibitors as (what, who, why, mode).
std::vector<Inhibitor> listInhibitors(foundation::Bus& bus) {
  std::vector<Inhibitor> out;
  // A failed call or a reply of another shape leaves the list empty, the same answer as for no
  // inhibitors.
  bus.perform([&](sd_bus* b) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(b, kLogin1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "ListInhibitors", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      const char *what, *who, *why, *mode;
      uint32_t uid, pid;
      // The read returns 0 at the end of the array. The strings point into the reply, so they are
      // copied into the list before it is released.
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
        out.emplace_back(what, who, why, mode);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  });
  return out;
}

std::vector<std::string> whatAndMode(const std::vector<Inhibitor>& list) {
  std::vector<std::string> out;
  // The reason is left out: what "sleep", who "Zeph Mobile", mode "delay" becomes "sleep/delay
  // Zeph Mobile". Sorting makes the result independent of the order in which login1 lists them, so
  // expected lists must be written in sorted order.
  for (const auto& [what, who, why, mode] : list) out.push_back(what + "/" + mode + " " + who);
  std::sort(out.begin(), out.end());
  return out;
}

class BusFixture : public DelegateFixture {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("dbus-daemon");
    ASSERT_TRUE(bus.running());
    // Both kinds connect to the one private daemon, so the mocked logind and the signals of
    // dbus-send meet the delegate there and the machine's own buses stay out of it.
    system = foundation::Bus::open(foundation::BusKind::System, bus.address());
    session = foundation::Bus::open(foundation::BusKind::Session, bus.address());
  }
  AppDelegate::Environment busEnvironment() {
    AppDelegate::Environment env = environment();
    env.systemBus = system;
    env.sessionBus = session;
    return env;
  }
  void launchOnBus() {
    // Set before the launch so that it opens the connection window, closed below, instead of the
    // first-run wizard.
    UDSetBool(true, "EasySettingIsDone");
    delegate = std::make_unique<AppDelegate>(menu, busEnvironment());
    delegate->applicationDidFinishLaunching();
    main.runPending();
    delegate->connectionWindowController()->close();
    main.runPending();
  }
  // Pumps the main executor until the predicate holds (20 s at most).
  template <class P>
  bool pumpUntil(P predicate) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The predicate is tested before each pump, so it sees the state as it was before the next
    // tasks run. The short sleep leaves time for messages that arrive from outside this thread.
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      main.runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  test::PrivateBus bus;
  std::shared_ptr<foundation::Bus> system, session;
};

TEST_F(BusFixture, SleepDuringARecordingEndsItStopsAndQuitsWhileTheSystemWaits) {
  ASSERT_TRUE(bus.startTemplate("logind", kLogin1));
  launchOnBus();
  EXPECT_TRUE(delegate->holdsDisplaySleepAssertion());
  EXPECT_EQ(whatAndMode(listInhibitors(*system)),
            (std::vector<std::string>{"idle/block Zeph Mobile", "sleep/delay Zeph Mobile"}));
  model->recording = true;
  // Drops what the launch recorded, so that the checks below see only the events of the sleep.
  events.clear();
  // The system waits: the delay inhibitor stays until the handler ran on the main executor.
  bool delayHeldUntilTheHandler = false;
  system->perform([&](sd_bus* b) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The mock's EmitSignal takes the interface, the signal's name, its signature and an array of
    // variants. The trailing 1, "b", 1 is that array: one element, of type boolean, with the value
    // true, which announces that sleep is about to begin.
    EXPECT_GE(
        sd_bus_call_method(b, kLogin1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                           "EmitSignal", &error, nullptr, "sssav", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", 1, "b", 1),
        0);
    sd_bus_error_free(&error);
  });
  ASSERT_TRUE(pumpUntil([&] {
    // Each round overwrites the sample until the recording is stopped, so the value left is the
    // one taken just before the handler ran. Two entries mean that the display's and the sleep's
    // inhibitors were both still held.
    if (!events.has("stopRecording"))
      delayHeldUntilTheHandler = whatAndMode(listInhibitors(*system)).size() == 2;
    return events.has("exit 0");
  }));
  EXPECT_TRUE(delayHeldUntilTheHandler);
  // The order counts: the recording is ended before the control stops, and the exit comes last.
  EXPECT_EQ(events.only({"stopRecording", "controlStop", "exit 0"}),
            (std::vector<std::string>{"stopRecording", "controlStop", "exit 0"}));
  // Released: the display's at the quit, the sleep's after the handler.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The main executor is not pumped here, so the releases have to complete without further tasks
  // on it.
  while (!listInhibitors(*system).empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(listInhibitors(*system).empty());
}

TEST_F(BusFixture, AHandOverFromDbusSendShowsASelfClosingAlertAndQuits) {
  launchOnBus();
  presenter->awaitAbort = true;
  // The alert closes by the test's clock. Its wait must be registered before the clock moves, or
  // the ten seconds would pass unnoticed and the alert would stay.
  presenter->whileShown = [this] {
    clock.awaitWaiters(1);
    clock.advance(std::chrono::seconds(10));
  };
  events.clear();
  // The prefix is asked for at run time, so the names sent follow the one the application uses.
  const std::string prefix = foundation::busNamePrefix();
  // Another notification of the same signal does nothing.
  for (const std::string& name : {prefix + ".Other", prefix + ".Oska.startMoveNotification"})
    ASSERT_EQ(bus.send({"--type=signal", "/", prefix + ".DistributedNotification.Post",
                        "string:" + name, "string:{}"})
                  .status,
              0);
  // The unrelated name was sent first. Had it started a hand-over too, the list below would not
  // hold exactly one alert and one exit.
  ASSERT_TRUE(pumpUntil([&] { return events.has("exit 0"); }));
  EXPECT_EQ(events.only({"controlStop", "alert ERR_START_MOVE | ERR_START_MOVE_INFO",
                         "alert aborted", "exit 0"}),
            (std::vector<std::string>{"controlStop", "alert ERR_START_MOVE | ERR_START_MOVE_INFO",
                                      "alert aborted", "exit 0"}));
}

TEST_F(DelegateFixture, TheHelpersLoginItemIsRemovedAndWrittenOnlyWhenTheHelperShips) {
  const auto folder = dir.path() / "autostart";
  std::filesystem::create_directories(folder);
  const std::string other =
      "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other --x\n";
  const std::string oldHelper =
      "[Desktop Entry]\nType=Application\nName=Zeph Helper\nExec=\"/old/Zeph "
      "Helper.app/zeph-helper\"\n";
  // The pass without the helper must come first: the second leaves the helper and its entry on
  // disk, which would spoil the check that nothing was written.
  for (bool ships : {false, true}) {
    SCOPED_TRACE(ships);
    // Both entries are written anew in each pass, because the launch removes the old helper's.
    std::ofstream(folder / "other.desktop") << other;
    std::ofstream(folder / "old-helper.desktop") << oldHelper;
    const auto helper = dir.path() / "bundle" / "Zeph Helper.app" / "zeph-helper";
    if (ships) {
      std::filesystem::create_directories(helper.parent_path());
      std::ofstream(helper) << "#!/bin/sh\n";
      ::chmod(helper.c_str(), 0755);
    }
    // The previous delegate goes first, and the tasks it left are run before the next launch.
    delegate.reset();
    main.runPending();
    launch();
    EXPECT_FALSE(std::filesystem::exists(folder / "old-helper.desktop"));
    // An entry of another program must come through unchanged to the byte.
    EXPECT_EQ(test::read_text(folder / "other.desktop"), other);
    const auto written = folder / "zeph-helper.desktop";
    EXPECT_EQ(std::filesystem::exists(written), ships);
    if (ships) {
      EXPECT_NE(test::read_text(written).find(helper.string()), std::string::npos);
      // The helper's path contains a space, so the Exec value has to be quoted as the desktop
      // entry format demands; the validator checks the whole file for such errors.
      const test::RunResult r = test::run({"desktop-file-validate", written.string()});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace zeph::ui::fakes
