/*
 * Holds off idling and delays sleep through inhibitors of login1, and of the screen saver where
 * there is one. A login1 inhibitor lasts as long as its descriptor is open, so both classes keep
 * theirs in a UniqueFd and end it by closing. The assertion is taken and released on request. The
 * notifier takes its delay on construction, drops it once willSleep has returned and takes a new
 * one on waking. Bus calls are made inside perform or a signal handler, which supply the
 * connection. Process activities touch no bus and are only logged and recorded.
 */
#include "platform/foundation/power_services.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/log/log.h"

namespace zeph::foundation {

namespace {

constexpr const char* kPowerTag = "Power";

// A file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  // The source is left at -1, so only one of the two objects closes the descriptor.
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  // Can be repeated: after the first call fd_ is -1 and nothing is closed again.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// login1's Inhibit on the bus's thread: the descriptor held while the inhibitor lasts, or the
// negative error.
int inhibit(sd_bus* bus, const char* what, const std::string& who, const std::string& why,
            const char* mode, UniqueFd& out) {
  if (!bus) return -ENOTCONN;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                             what, who.c_str(), why.c_str(), mode);
  // The copy made below is close-on-exec, as a program started from here would otherwise inherit
  // it and keep the inhibitor alive. The lower bound of 3 keeps it off the standard streams.
  int fd = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  if (r >= 0) {
    // The message owns its descriptor: keep a copy of our own.
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      r = -errno;
    } else {
      out = UniqueFd(fd);
    }
  }
  if (r < 0)
    log::writef(log::Level::Warning, kPowerTag, "login1 Inhibit(%s, %s) failed: %s", what, mode,
                error.message ? error.message : std::strerror(-r));
  // Reached on failure too, where reply may still be null, which unref accepts. The error is freed
  // only after the log line has used its message.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  // sd-bus also reports success with positive numbers; callers get a plain 0.
  return r < 0 ? r : 0;
}

constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

// The screen saver's Inhibit, only where a connection offers it (nothing is started for it).
bool screenSaverInhibit(sd_bus* bus, const std::string& who, const std::string& why,
                        uint32_t& cookie) {
  if (!bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  // The message is built by hand because the auto-start flag has to be set on it before it is
  // sent.
  int r = sd_bus_message_new_method_call(bus, &call, kScreenSaver, "/org/freedesktop/ScreenSaver",
                                         kScreenSaver, "Inhibit");
  if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
  if (r >= 0) r = sd_bus_message_append(call, "ss", who.c_str(), why.c_str());
  // The timeout is in microseconds, so a screen saver that does not answer holds up the caller for
  // five seconds at most.
  if (r >= 0) r = sd_bus_call(bus, call, 5'000'000, &error, &reply);
  if (r >= 0) r = sd_bus_message_read(reply, "u", &cookie);
  // A desktop without this service is an ordinary case and is not logged.
  if (r < 0 && !sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) &&
      !sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
    log::writef(log::Level::Info, kPowerTag, "screen saver Inhibit failed: %s",
                error.message ? error.message : std::strerror(-r));
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
  return r >= 0;
}

void screenSaverUnInhibit(sd_bus* bus, uint32_t cookie) {
  if (!bus) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus, kScreenSaver, "/org/freedesktop/ScreenSaver", kScreenSaver,
                                   "UnInhibit", &error, nullptr, "u", cookie);
  if (r < 0)
    log::writef(log::Level::Info, kPowerTag, "screen saver UnInhibit failed: %s",
                error.message ? error.message : std::strerror(-r));
  sd_bus_error_free(&error);
}

}  // namespace

// ---- DisplaySleepAssertion ----

struct DisplaySleepAssertion::State {
  std::shared_ptr<Bus> system;
  std::shared_ptr<Bus> session;
  mutable std::mutex m;
  bool held = false;
  UniqueFd idle;
  // Tells whether cookie came from a successful Inhibit, so no cookie value has to stand for
  // "none".
  bool screenSaver = false;
  uint32_t cookie = 0;
};

DisplaySleepAssertion::DisplaySleepAssertion(std::shared_ptr<Bus> system,
                                             std::shared_ptr<Bus> session)
    : state_(std::make_unique<State>()) {
  state_->system = std::move(system);
  state_->session = std::move(session);
}

DisplaySleepAssertion::~DisplaySleepAssertion() { release(); }

int DisplaySleepAssertion::take(const std::string& who, const std::string& why) {
  std::lock_guard lock(state_->m);
  if (state_->held) return -EALREADY;
  // This value stands when there is no system bus. The lambdas capture locals by reference and r
  // is read right after, so perform must have run them before it returns.
  int r = -ENOTCONN;
  if (state_->system)
    state_->system->perform(
        [&](sd_bus* bus) { r = inhibit(bus, "idle", who, why, "block", state_->idle); });
  if (r < 0) return r;
  // login1 alone decides success. The screen saver is an addition: when it is absent or refuses,
  // screenSaver stays false and the result is still 0.
  state_->held = true;
  if (state_->session && nameHasOwner(kScreenSaver, state_->session)) {
    state_->session->perform([&](sd_bus* bus) {
      state_->screenSaver = screenSaverInhibit(bus, who, why, state_->cookie);
    });
  }
  return 0;
}

int DisplaySleepAssertion::release() {
  std::lock_guard lock(state_->m);
  if (!state_->held) return -ENOENT;
  state_->held = false;
  state_->idle.reset();  // closing the descriptor ends login1's inhibitor
  // Set only after a call through session, so the pointer needs no check here.
  if (state_->screenSaver) {
    state_->screenSaver = false;
    const uint32_t cookie = state_->cookie;
    state_->session->perform([&](sd_bus* bus) { screenSaverUnInhibit(bus, cookie); });
  }
  return 0;
}

bool DisplaySleepAssertion::isHeld() const {
  std::lock_guard lock(state_->m);
  return state_->held;
}

// ---- SleepNotifier ----

struct SleepNotifier::State {
  // Shared with the tasks made for sleep and waking, so a task that runs after the notifier has
  // gone still finds its callbacks.
  std::shared_ptr<Bus> system;
  std::string who;
  std::function<void()> willSleep;
  std::function<void()> didWake;
  mutable std::mutex m;
  UniqueFd delay;      // under m
  bool ended = false;  // under m: the notifier is gone, nothing is taken again

  // On the bus thread.
  void takeDelay(sd_bus* bus) {
    // The call to login1 is made before locking, so holdsDelay and the destructor do not wait for
    // its answer.
    UniqueFd fd;
    if (inhibit(bus, "sleep", who, "Zeph stops its tuner session before the system sleeps.",
                "delay", fd) < 0)
      return;
    std::lock_guard lock(m);
    // If the notifier ended during the call, the descriptor stays in fd and is closed on return,
    // which ends the new inhibitor at once.
    if (!ended) delay = std::move(fd);
  }

  void releaseDelay() {
    // Declared before the lock and so destroyed after it: the descriptor is closed with the mutex
    // already free.
    UniqueFd fd;
    std::lock_guard lock(m);
    fd = std::move(delay);
  }
};

SleepNotifier::SleepNotifier(Executor& executor, std::function<void()> willSleep,
                             std::function<void()> didWake, std::string who,
                             std::shared_ptr<Bus> system)
    : state_(std::make_shared<State>()) {
  state_->system = std::move(system);
  state_->who = std::move(who);
  state_->willSleep = std::move(willSleep);
  state_->didWake = std::move(didWake);
  if (!state_->system) return;
  // The state holds the bus, so a strong reference in a handler registered on that bus could keep
  // both alive in a circle.
  std::weak_ptr<State> weak = state_;
  token_ = state_->system->addSignalHandler("org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "PrepareForSleep",
                                            executor, [weak](sd_bus_message* m) -> Executor::Task {
                                              // sd-bus reads a "b" into an int, so a bool here
                                              // would be overwritten past its end. Nonzero
                                              // announces sleep, zero reports waking.
                                              int start = 0;
                                              auto state = weak.lock();
                                              if (!state || sd_bus_message_read(m, "b", &start) < 0)
                                                return {};
                                              if (start) {
                                                return [state] {
                                                  // The delay goes as soon as this returns, so
                                                  // willSleep must finish its work before returning;
                                                  // anything it leaves running may be cut off by the
                                                  // sleep.
                                                  if (state->willSleep) state->willSleep();
                                                  // The sleep handler's steps are done: the system
                                                  // may sleep now.
                                                  state->releaseDelay();
                                                };
                                              }
                                              // Woken: hold the delay again before the application
                                              // hears of it.
                                              state->takeDelay(sd_bus_message_get_bus(m));
                                              return [state] {
                                                if (state->didWake) state->didWake();
                                              };
                                            });
  // Comes after the handler is registered, as a delay without one would have nothing to release it
  // when sleep is announced.
  state_->system->perform([this](sd_bus* bus) { state_->takeDelay(bus); });
}

SleepNotifier::~SleepNotifier() {
  // The handler goes first. A takeDelay still waiting for login1 then finds ended set and does not
  // store its descriptor.
  token_.reset();
  std::lock_guard lock(state_->m);
  state_->ended = true;
  state_->delay.reset();
}

bool SleepNotifier::holdsDelay() const {
  std::lock_guard lock(state_->m);
  return state_->delay.valid();
}

// ---- process activity ----

std::unique_ptr<ProcessActivity> beginProcessActivity(uint64_t options, std::string reason) {
  log::writef(log::Level::Debug, kPowerTag,
              "process activity \"%s\" (options 0x%llx): nothing slows idle programs on Linux",
              reason.c_str(), static_cast<unsigned long long>(options));
  auto activity = std::make_unique<ProcessActivity>();
  activity->options = options;
  // Moved only here, because the log line above still reads the text.
  activity->reason = std::move(reason);
  return activity;
}

}  // namespace zeph::foundation
