// Session services on a private bus with python3-dbusmock's logind and plain mocks.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/foundation/distributed_notification_center.h"
#include "platform/foundation/power_services.h"
#include "platform/foundation/session_bus.h"
#include "platform/log/log.h"
#include "private_bus.h"

namespace zeph::foundation {
namespace {

using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;
using std::chrono::milliseconds;

// Serves as the name given to startTemplate and as the destination of the calls below, so the
// simulated logind and its callers agree on one string.
constexpr const char* kLogin1 = "org.freedesktop.login1";

// login1's inhibitors as (what, who, why, mode).
std::vector<Inhibitor> listInhibitors(Bus& bus) {
  // Stays empty when the call fails or the reply has another shape, so an empty list alone does
  // not show that login1 answered.
  std::vector<Inhibitor> out;
  bus.perform([&](sd_bus* b) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(b, kLogin1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "ListInhibitors", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      // These pointers lead into the reply message and die with its last reference; emplace_back
      // copies them into strings while the message still lives.
      const char *what, *who, *why, *mode;
      uint32_t uid, pid;
      // The read gives 0 at the end of the array and a negative value on error, and either ends
      // the loop. uid and pid are read only because the struct's signature has them.
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
        out.emplace_back(what, who, why, mode);
    }
    // Reached on success and failure alike: unref accepts the null pointer that a failed call
    // leaves in reply.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  });
  return out;
}

// Waits until the inhibitor list satisfies the predicate (the simulated logind drops an
// inhibitor when it sees its descriptor closed, a moment later).
template <class P>
bool waitForInhibitors(Bus& bus, P predicate) {
  // A steady clock keeps the limit right when the wall clock is changed. The twenty seconds are
  // spent only when the condition never comes true.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The predicate runs before the deadline check and on a freshly fetched list each round, so a
  // condition that already holds returns without sleeping.
  while (!predicate(listInhibitors(bus))) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Tuple equality compares all four fields, so an inhibitor with another reason or mode does not
// count as a match.
bool has(const std::vector<Inhibitor>& list, const Inhibitor& i) {
  return std::find(list.begin(), list.end(), i) != list.end();
}

// login1 simulated sends PrepareForSleep(start).
void emitPrepareForSleep(Bus& bus, bool start) {
  bus.perform([&](sd_bus* b) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The mock's EmitSignal takes interface, signal name, signature and an array of variants.
    // After the signature "b" come the array length 1, the variant's type "b" and its value,
    // passed as int because sd-bus reads a boolean from the variable arguments as an int.
    EXPECT_GE(
        sd_bus_call_method(b, kLogin1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                           "EmitSignal", &error, nullptr, "sssav", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", 1, "b", int(start)),
        0)
        << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  });
}

// Things that happened on other threads, waited for by the test.
class Events {
 public:
  // Called from handlers on a queue's thread while the test's thread waits; the lock makes the
  // append and the waiter's size check exclude each other.
  void add(std::string e) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  bool waitForCount(size_t n) {
    std::unique_lock lock(m_);
    // The predicate is tested before the first sleep, so events added before the call count too.
    // It asks for at least n, and the result is false if twenty seconds pass without them.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= n; });
  }
  std::vector<std::string> all() {
    // Returns a copy made under the lock, so the caller can compare it while handlers go on
    // adding.
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  // Guards events_; cv_ is waited on with this same mutex.
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// Gives each test its own bus daemon with two connections to it. The system and session kinds
// share one address, so a mock started on bus_ can be reached through either connection.
class SessionServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_TOOL("dbus-daemon");
    ZEPH_REQUIRE_TOOL("dbus-send");
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests use both
    // connections without checking them again.
    ASSERT_TRUE(bus_.running());
    system_ = Bus::open(BusKind::System, bus_.address());
    session_ = Bus::open(BusKind::Session, bus_.address());
    ASSERT_TRUE(system_->isConnected());
    ASSERT_TRUE(session_->isConnected());
  }

  // Declared first and therefore destroyed last: the fixture drops its references to both
  // connections before the private bus goes away.
  test::PrivateBus bus_;
  std::shared_ptr<Bus> system_;
  std::shared_ptr<Bus> session_;
};

TEST_F(SessionServicesTest, DisplaySleepAssertionHoldsLogindIdleBlockAndTheScreenSaver) {
  ASSERT_TRUE(bus_.startTemplate("logind", kLogin1));
  const std::string saver = "org.freedesktop.ScreenSaver";
  ASSERT_TRUE(bus_.startMock(saver, "/org/freedesktop/ScreenSaver", saver));
  // The last argument is the Python body the mock runs. Inhibit answers 7, and that number must
  // come back in the UnInhibit call checked below.
  ASSERT_TRUE(bus_.addMethod(saver, "/org/freedesktop/ScreenSaver", saver, "Inhibit", "ss", "u",
                             "ret = 7"));
  ASSERT_TRUE(
      bus_.addMethod(saver, "/org/freedesktop/ScreenSaver", saver, "UnInhibit", "u", "", ""));
  const Inhibitor idle{"idle", "Zeph Mobile", "Zeph is running.", "block"};
  {
    // The inner block ends the assertion's life before the test does, so that the effect of its
    // destructor can be checked after the brace.
    DisplaySleepAssertion assertion(system_, session_);
    EXPECT_EQ(assertion.take("Zeph Mobile", "Zeph is running."), 0);
    EXPECT_TRUE(assertion.isHeld());
    // A second take is refused and must not add an inhibitor: the list read next holds exactly one
    // entry.
    EXPECT_EQ(assertion.take("Zeph Mobile", "Zeph is running."), -EALREADY);
    EXPECT_EQ(listInhibitors(*system_), std::vector<Inhibitor>{idle});
    EXPECT_NE(bus_.callLog(saver).find("Inhibit \"Zeph Mobile\" \"Zeph is running.\""),
              std::string::npos)
        << bus_.callLog(saver);
    EXPECT_EQ(assertion.release(), 0);
    EXPECT_EQ(assertion.release(), -ENOENT);
    // release returns before the simulated logind has noticed the closed descriptor, so the empty
    // list is waited for instead of read once.
    EXPECT_TRUE(waitForInhibitors(*system_, [](const auto& l) { return l.empty(); }));
    EXPECT_NE(bus_.callLog(saver).find("UnInhibit 7"), std::string::npos) << bus_.callLog(saver);
    // Taken again, then released by the destructor.
    EXPECT_EQ(assertion.take("Zeph Mobile", "Zeph is running."), 0);
    EXPECT_TRUE(waitForInhibitors(*system_, [&](const auto& l) { return has(l, idle); }));
  }
  EXPECT_TRUE(waitForInhibitors(*system_, [](const auto& l) { return l.empty(); }));
}

TEST_F(SessionServicesTest, DisplaySleepAssertionWithoutLogindFailsAndHoldsNothing) {
  // Neither login1 nor a screen saver has been started on the private bus here. Only the sign of
  // the error is checked, and -ENOENT from release shows that the failed take left nothing to give
  // back.
  DisplaySleepAssertion assertion(system_, session_);
  EXPECT_LT(assertion.take("Zeph Mobile", "Zeph is running."), 0);
  EXPECT_FALSE(assertion.isHeld());
  EXPECT_EQ(assertion.release(), -ENOENT);
}

TEST_F(SessionServicesTest, SleepNotifierReleasesTheDelayAfterTheSleepHandlerAndTakesItOnWake) {
  ASSERT_TRUE(bus_.startTemplate("logind", kLogin1));
  SerialQueue queue("test.sleep");
  Events events;
  const Inhibitor delay{"sleep", "Zeph Mobile",
                        "Zeph stops its tuner session before the system sleeps.", "delay"};
  // The handlers capture events by reference and run on the queue; both are declared before the
  // notifier and so outlive it.
  SleepNotifier notifier(
      queue,
      [&] {
        // The system waits for this handler: the delay is still held while it runs.
        events.add(has(listInhibitors(*system_), delay) ? "will-sleep(held)" : "will-sleep");
      },
      [&] { events.add("did-wake"); }, "Zeph Mobile", system_);
  EXPECT_TRUE(notifier.holdsDelay());
  // Read without waiting: the delay has to be listed by the time the constructor returns.
  EXPECT_EQ(listInhibitors(*system_), std::vector<Inhibitor>{delay});

  emitPrepareForSleep(*system_, true);
  ASSERT_TRUE(events.waitForCount(1));
  // The event is recorded inside the handler, before the delay is let go, so its removal can come
  // later and is waited for.
  EXPECT_TRUE(waitForInhibitors(*system_, [](const auto& l) { return l.empty(); }));
  EXPECT_FALSE(notifier.holdsDelay());

  emitPrepareForSleep(*system_, false);
  ASSERT_TRUE(events.waitForCount(2));
  // No wait here: the delay must be back by the time the wake handler records its event.
  EXPECT_TRUE(notifier.holdsDelay());
  EXPECT_EQ(listInhibitors(*system_), std::vector<Inhibitor>{delay});
  EXPECT_EQ(events.all(), (std::vector<std::string>{"will-sleep(held)", "did-wake"}));
}

TEST_F(SessionServicesTest, SleepSignalsFromAnotherSenderAreIgnored) {
  ASSERT_TRUE(bus_.startTemplate("logind", kLogin1));
  SerialQueue queue("test.sleep");
  Events events;
  SleepNotifier notifier(
      queue, [&] { events.add("will-sleep"); }, [&] { events.add("did-wake"); }, "Zeph Mobile",
      system_);
  // Anyone on the bus may send a signal of that name; only login1's counts.
  EXPECT_EQ(bus_.send({"--type=signal", "/org/freedesktop/login1",
                       "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:true"})
                .status,
            0);
  // Sent second, the mock's own signal marks the end of the wait. Had the first one been accepted,
  // "will-sleep" would stand in the list beside "did-wake" and the exact comparison would fail.
  emitPrepareForSleep(*system_, false);
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_EQ(events.all(), std::vector<std::string>{"did-wake"});
}

TEST_F(SessionServicesTest, DistributedNotificationsFromDbusSendAndFromOurselves) {
  DistributedNotificationCenter center(session_, "org.zeph");
  // The signals sent below spell this interface out by hand, so a change in how it is built from
  // the prefix must be made there too.
  EXPECT_EQ(center.interfaceName(), "org.zeph.DistributedNotification");
  SerialQueue queue("test.notes");
  Events named;
  Events every;
  // Records the size of info, which tells an empty dictionary (0) from the posted one with two
  // entries (2).
  ObserverToken one = center.addObserver("org.zeph.Oska.startMoveNotification", queue,
                                         [&](const std::string& name, const Dictionary& info) {
                                           named.add(name + " " + std::to_string(info.size()));
                                         });
  // Hears both names used below and shares the queue with the first observer. The suffix is added
  // only when "a" is present and an integer, so {"a":5} is recorded as " a=5".
  ObserverToken all =
      center.addObserver("", queue, [&](const std::string& name, const Dictionary& info) {
        const Value* a = info.count("a") ? &info.at("a") : nullptr;
        every.add(name + (a && a->isInteger() ? " a=" + std::to_string(*a->asInteger()) : ""));
      });
  auto sendSignal = [&](const std::string& name, const std::string& json) {
    return bus_
        .send({"--type=signal", "/any/path", "org.zeph.DistributedNotification.Post",
               "string:" + name, "string:" + json})
        .status;
  };
  EXPECT_EQ(sendSignal("org.zeph.Oska.startMoveNotification", "{}"), 0);
  EXPECT_EQ(sendSignal("org.zeph.Other", "{\"a\":5}"), 0);
  EXPECT_EQ(sendSignal("org.zeph.Other", "not json"), 0);  // arrives without userInfo
  EXPECT_EQ(center.postNotificationName("org.zeph.Oska.startMoveNotification",
                                        Dictionary{{"a", Value(int64_t(3))}, {"b", Value("x")}}),
            0);
  ASSERT_TRUE(every.waitForCount(4));
  ASSERT_TRUE(named.waitForCount(2));
  // The exact order matters: three signals from dbus-send, then the center's own post, which
  // reaches its own observers as well.
  EXPECT_EQ(every.all(), (std::vector<std::string>{"org.zeph.Oska.startMoveNotification",
                                                   "org.zeph.Other a=5", "org.zeph.Other",
                                                   "org.zeph.Oska.startMoveNotification a=3"}));
  EXPECT_EQ(named.all(), (std::vector<std::string>{"org.zeph.Oska.startMoveNotification 0",
                                                   "org.zeph.Oska.startMoveNotification 2"}));
  // A removed observer hears nothing more; the other still does.
  one.reset();
  EXPECT_EQ(sendSignal("org.zeph.Oska.startMoveNotification", "{}"), 0);
  ASSERT_TRUE(every.waitForCount(5));
  // The signal has already reached the other observer. Draining the serial queue lets a
  // notification wrongly queued for the removed one run before the size is read.
  queue.sync([] {});
  EXPECT_EQ(named.all().size(), 2u);
}

TEST_F(SessionServicesTest, NameHasOwnerFollowsTheOwner) {
  // D-Bus allows a hyphen in a bus name but not in an object path or interface name, which is why
  // those are spelled without it below.
  const std::string name = "org.zeph.Vantor-Server";
  EXPECT_FALSE(nameHasOwner(name, session_));
  ASSERT_TRUE(bus_.startMock(name, "/org/zeph/VantorServer", "org.zeph.VantorServer"));
  EXPECT_TRUE(nameHasOwner(name, session_));
  ASSERT_TRUE(bus_.stop(name));
  EXPECT_FALSE(nameHasOwner(name, session_));
}

TEST(SessionServicesWithoutBus, EverythingIsANoOpAfterOneLogLine) {
  log::CaptureSink capture(log::Level::Warning);
  // Nothing listens at this path. open still returns an object that can be used, and the services
  // below are built on it.
  auto none = Bus::open(BusKind::Session, "unix:path=/nonexistent/zeph-test-bus");
  auto noSystem = Bus::open(BusKind::System, "unix:path=/nonexistent/zeph-test-bus");
  EXPECT_FALSE(none->isConnected());
  size_t busLines = 0;
  for (const auto& line : capture.lines()) busLines += line.tag == "Bus";
  EXPECT_EQ(busLines, 2u);  // one per bus
  DisplaySleepAssertion assertion(noSystem, none);
  EXPECT_EQ(assertion.take("Zeph Mobile", "Zeph is running."), -ENOTCONN);
  EXPECT_FALSE(assertion.isHeld());
  // Runs work only when told to, so the runPending check below can show that no handler was
  // queued.
  ManualExecutor executor;
  SleepNotifier notifier(
      executor, [] {}, [] {}, "Zeph Mobile", noSystem);
  EXPECT_FALSE(notifier.holdsDelay());
  DistributedNotificationCenter center(none, "org.zeph");
  ObserverToken token = center.addObserver("x", executor, [](auto&, auto&) {});
  EXPECT_EQ(center.postNotificationName("x"), -ENOTCONN);
  // The daemon itself owns this name on a live bus, so false can only come from the lack of a
  // connection.
  EXPECT_FALSE(nameHasOwner("org.freedesktop.DBus", none));
  EXPECT_EQ(executor.runPending(), 0u);
  auto activity = beginProcessActivity(0xFFFF, "Vantor");
  EXPECT_EQ(activity->reason, "Vantor");
  // Counts again from the start of the capture: still two lines means that none of the calls in
  // between logged another one under "Bus".
  busLines = 0;
  for (const auto& line : capture.lines()) busLines += line.tag == "Bus";
  EXPECT_EQ(busLines, 2u);
}

}  // namespace
}  // namespace zeph::foundation
