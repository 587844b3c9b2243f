// Power services of the session: keeping the display awake, hearing of system sleep and wake,
// and process activities (which Linux does not need). Over login1 on the system bus and the
// desktop's screen saver on the session bus; without a bus they do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/executor.h"
#include "platform/foundation/observer_token.h"
#include "platform/foundation/session_bus.h"

namespace zeph::foundation {

// Keeps the display from sleeping for idleness while held: login1's "idle" inhibitor in "block"
// mode (its descriptor kept until released) and, where the session offers it,
// org.freedesktop.ScreenSaver's inhibition.
class DisplaySleepAssertion {
 public:
  explicit DisplaySleepAssertion(std::shared_ptr<Bus> system = Bus::system(),
                                 std::shared_ptr<Bus> session = Bus::session());
  ~DisplaySleepAssertion();  // releases what is held
  DisplaySleepAssertion(const DisplaySleepAssertion&) = delete;
  DisplaySleepAssertion& operator=(const DisplaySleepAssertion&) = delete;

  // Takes the assertion for who (the application's name) and why. 0, or the negative error of
  // login1's Inhibit (-ENOTCONN without a system bus; -EALREADY when held); the screen saver's
  // part is taken whenever it is offered.
  int take(const std::string& who, const std::string& why);
  // 0, or -ENOENT when nothing is held.
  int release();
  bool isHeld() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Hears login1's PrepareForSleep and holds a "sleep" inhibitor in "delay" mode meanwhile, so that
// the system waits for the sleep handler: before sleep willSleep runs on the executor and then the
// inhibitor is released; after wake the inhibitor is taken again and didWake runs there.
class SleepNotifier {
 public:
  SleepNotifier(Executor& executor, std::function<void()> willSleep, std::function<void()> didWake,
                std::string who, std::shared_ptr<Bus> system = Bus::system());
  ~SleepNotifier();  // stops hearing, releases the inhibitor
  SleepNotifier(const SleepNotifier&) = delete;
  SleepNotifier& operator=(const SleepNotifier&) = delete;

  // True while the delay inhibitor is held.
  bool holdsDelay() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  ObserverToken token_;
};

// A process activity: on Linux nothing slows an idle program down, so beginning one only logs.
struct ProcessActivity {
  uint64_t options = 0;
  std::string reason;
};
std::unique_ptr<ProcessActivity> beginProcessActivity(uint64_t options, std::string reason);

}  // namespace zeph::foundation
