// The connection session as a table: the facade's device notifications in, the states, errors
// and facade calls out.
#include <gtest/gtest.h>

#include "ConnectionEstablishSession.h"

namespace zeph::app {
namespace {

using foundation::Dictionary;
using foundation::Value;

// Plays the facade for the session under test. Calls that ask it to act, or that fetch the device
// information, are kept as text in order, so a case can compare the whole sequence with one list.
// hasStarted() and notificationObject() leave no entry, so a list says nothing about how often
// those two were asked.
struct FakeControl : ConnectionControl {
  bool started = false;
  // What start() answers. The call is recorded either way, so a refused start still shows in
  // `calls`.
  bool startAnswer = true;
  std::vector<std::string> calls;
  // Marks this fake as the sender of its notifications. The one allocation is shared by all
  // notificationObject() calls, so the object the session is given and the one a test posts with
  // are the same.
  std::shared_ptr<int> identity = std::make_shared<int>(0);
  bool hasStarted() override { return started; }
  bool start() override {
    calls.push_back("start");
    return startAnswer;
  }
  void startConnection(uint32_t index, double interval, int32_t retry) override {
    char b[64];
    // One decimal is enough for the intervals in the table: index 3, interval 0.5 and retry 10
    // give "startConnection 3 0.5 10".
    std::snprintf(b, sizeof b, "startConnection %u %.1f %d", index, interval, retry);
    calls.push_back(b);
  }
  void disconnect() override { calls.push_back("disconnect"); }
  std::optional<Dictionary> connectedDeviceInformation() override {
    calls.push_back("connectedDeviceInformation");
    return Dictionary{{"FirstConnectionState", 1}};
  }
  Value notificationObject() override { return Value::fromObject(identity); }
};

// One device notification of a case: the type without its common prefix, and whatever further keys
// it carries.
struct Post {
  std::string type;
  Dictionary extra;
};

// Builds the notification's dictionary from a copy of the extra keys. The type is set last, so it
// would replace a type key among them; "DeviceFound" becomes
// "ControlDeviceNotification_DeviceFound".
Dictionary info(const Post& p) {
  Dictionary d = p.extra;
  d["ControlDeviceNotificationType"] = "ControlDeviceNotification_" + p.type;
  return d;
}

// Each case starts a session, plays its posts in order and then compares states, error, facade
// calls and whether the session object is still held. Nothing waits between a post and the checks,
// so the notification centre has to deliver before post() returns.
TEST(ConnectionSessionTest, DeviceNotificationsToStatesErrorsAndCalls) {
  const Dictionary found{{"ServerStatus", 0}, {"deviceIndex", 3}};
  struct Case {
    const char* name;
    std::vector<Post> posts;
    std::vector<int32_t> states;  // as observed, after the start's 1
    int64_t error;                // 0: none
    std::vector<std::string> calls;
    // False in the cases that end in state 5 or 6, true in those left in state 1 or 3.
    bool sessionLeft;
  } cases[] = {
      {"stick found and connected",
       {{"DeviceFound", {}}, {"DeviceConnected", {}}},
       {5},
       0,
       {"start", "connectedDeviceInformation"},
       false},
      {"no device",
       {{"DeviceFound", {{"ServerStatus", 0}, {"deviceIndex", 255}}}},
       {6},
       3,
       {"start", "disconnect"},
       false},
      {"device found, then connected",
       {{"DeviceFound", found}, {"DeviceConnected", {}}},
       {2, 5},
       0,
       {"start", "startConnection 3 0.5 10", "connectedDeviceInformation"},
       false},
      {"found without an index",
       {{"DeviceFound", {{"ServerStatus", 0}}}, {"DeviceFound", {{"deviceIndex", 2}}}},
       {},
       0,
       {"start"},
       true},
      {"fail reason 2 retries",
       {{"DeviceConnectionFail", {{"Reason", 2}, {"deviceIndex", 4}}}},
       {3},
       0,
       {"start", "startConnection 4 30.0 1"},
       true},
      {"stick not found (reason 4)",
       {{"DeviceConnectionFail", {{"Reason", 4}, {"deviceIndex", 0}}}},
       {6},
       5,
       {"start", "disconnect"},
       false},
      {"pairing failed",
       {{"DeviceParingAuthenticationFail", {}}},
       {6},
       6,
       {"start", "disconnect"},
       false},
      {"pairing authenticated, not found, disconnected, unknown",
       {{"DevicePairingAuthenticated", {}},
        {"DeviceNotFound", {}},
        {"DeviceDisconnected", {}},
        {"Whatever", {}}},
       {},
       0,
       {"start"},
       true},
      {"nothing after the end",
       {{"DeviceConnected", {}}, {"DeviceConnectionFail", {{"Reason", 4}}}, {"DeviceFound", found}},
       {5},
       0,
       {"start", "connectedDeviceInformation"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Centre, facade and session are new for each case, so no observer or state carries over into
    // the next one.
    foundation::NotificationCenter center;
    auto control = std::make_shared<FakeControl>();
    ConnectionEstablishSession session(center);
    session.setControlProvider([&] { return control; });
    std::vector<int32_t> states;
    std::vector<std::optional<SessionError>> errors;
    // Registered before the start, so the change to 1 is seen. The check for exactly {1} below
    // also requires that observing does not report the initial 0.
    auto watch = session.state.observe([&](const int32_t& s) {
      states.push_back(s);
      errors.push_back(session.error.get());  // the error is set before the state
    });
    ASSERT_TRUE(session.start());
    ASSERT_EQ(states, std::vector<int32_t>{1});
    EXPECT_TRUE(session.session.get());
    // Posts of another sender are not the facade's.
    center.post(ControlDeviceNotification, Value::fromObject(std::make_shared<int>(1)),
                info({"DeviceConnected", {}}));
    // These carry the facade's own object as sender, unlike the post above, and so must reach the
    // session.
    for (const auto& p : c.posts)
      center.post(ControlDeviceNotification, control->notificationObject(), info(p));
    // The start's 1 goes in front of the case's own states: {2, 5} is expected as {1, 2, 5}. A
    // reaction to the foreign sender's post would show here as an early 5.
    std::vector<int32_t> want{1};
    want.insert(want.end(), c.states.begin(), c.states.end());
    EXPECT_EQ(states, want);
    if (c.error) {
      EXPECT_EQ(session.error.get(), (SessionError{"EstablishSessionErrorDomain", c.error}));
      // errors.back() is what the observer read at the moment of the last state change. Equality
      // with the final error shows it was already in place then, so whoever observes the state may
      // read the error at once.
      EXPECT_EQ(errors.back(), session.error.get());
    } else {
      EXPECT_EQ(session.error.get(), std::nullopt);
    }
    // Compares order and number as well, so a second disconnect or an unexpected startConnection
    // fails the case.
    EXPECT_EQ(control->calls, c.calls);
    EXPECT_EQ(session.session.get() != nullptr, c.sessionLeft);
  }
}

// Walks one session through the refusals in turn, so each step depends on what the one before left
// behind.
TEST(ConnectionSessionTest, StartIsRefusedWithoutAFacadeOrWhileItRuns) {
  foundation::NotificationCenter center;
  ConnectionEstablishSession session(center);
  // No provider is set yet, so there is no facade to ask.
  EXPECT_FALSE(session.start());
  auto control = std::make_shared<FakeControl>();
  session.setControlProvider([&] { return control; });
  // With a facade already running, the refusal comes before anything changes: the state stays 0
  // and start() is not called on it.
  control->started = true;
  EXPECT_FALSE(session.start());
  EXPECT_EQ(session.state.get(), 0);
  EXPECT_TRUE(control->calls.empty());
  control->started = false;
  control->startAnswer = false;
  EXPECT_FALSE(session.start());  // the facade's answer
  // The state is already 1 although the facade refused: a failed start is not taken back to 0.
  EXPECT_EQ(session.state.get(), 1);
  // A new start replaces the session: the old one no longer listens.
  auto first = session.session.get();
  control->startAnswer = true;
  EXPECT_TRUE(session.start());
  EXPECT_NE(session.session.get(), first);
  // Moving to state 6 with an error lets go of the session object, as the table's failing cases do
  // through notifications.
  session.setState(6, 5);
  EXPECT_EQ(session.session.get(), nullptr);
  session.setState(1, 0);
  // Error code 0 clears the error 5 set just before, so the result is no error rather than one
  // with code 0.
  EXPECT_EQ(session.error.get(), std::nullopt);
}

}  // namespace
}  // namespace zeph::app
