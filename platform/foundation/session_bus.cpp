/*
 * Runs each D-Bus connection on a thread of its own, which connects, executes queued functions and
 * dispatches incoming messages. Other threads reach the connection by queueing a function under
 * the mutex and writing to an eventfd that the thread polls beside the bus socket; perform also
 * waits for the result. Signals are decoded on the bus thread and the resulting block is posted to
 * the caller's executor. Without a connection the thread still serves its queue, handing each
 * function a null bus. Once the thread has finished, posted functions run directly on the posting
 * thread.
 */
#include "platform/foundation/session_bus.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/log/log.h"

#ifndef ZEPH_BUS_NAME_PREFIX
// The build may define another prefix, which then takes the place of this one.
#define ZEPH_BUS_NAME_PREFIX "org.zeph"
#endif

namespace zeph::foundation {

namespace {

constexpr const char* kTag = "Bus";

const char* kindName(BusKind kind) {
  return kind == BusKind::System ? "system bus" : "session bus";
}

}  // namespace

const std::string& busNamePrefix() {
  // Built on first use, so it is ready even for callers that run during static initialisation.
  static const std::string prefix = ZEPH_BUS_NAME_PREFIX;
  return prefix;
}

// Shared by a Bus and its thread. Signal registrations refer to it weakly, so a remaining token
// does not keep it alive.
struct Bus::State {
  BusKind kind = BusKind::Session;
  std::string address;
  sd_bus* bus = nullptr;  // the bus thread's alone
  // Atomic because the bus thread writes it while isConnected reads it from other threads.
  std::atomic<bool> connected{false};
  std::thread thread;
  std::atomic<std::thread::id> threadId{};
  int wakeFd = -1;

  std::mutex m;
  std::deque<std::function<void(sd_bus*)>> tasks;  // under m
  bool stopping = false;                           // under m
  bool exited = false;  // under m: the connection is gone and the thread runs no more tasks

  ~State() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Adds one to the eventfd counter, which makes poll return. Several wakes before the next read
  // merge into one, which is enough because the loop takes the whole queue at once.
  void wake() {
    const uint64_t one = 1;
    ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;  // a full counter already wakes the thread
  }

  void post(std::function<void(sd_bus*)> fn) {
    {
      std::unique_lock lock(m);
      // The test and the push share one lock with the thread's last look at the queue, so a task
      // cannot be left in a queue that is no longer served.
      if (!exited) {
        tasks.push_back(std::move(fn));
        lock.unlock();
        wake();
        return;
      }
    }
    fn(nullptr);  // no connection and no thread any more
  }

  void perform(const std::function<void(sd_bus*)>& fn) {
    // On the bus thread itself waiting would deadlock, since that thread is the one that empties
    // the queue.
    if (threadId.load() == std::this_thread::get_id()) {
      fn(bus);
      return;
    }
    std::promise<void> done;
    // Capturing by reference is sound because the wait below keeps this frame alive until the task
    // has run. If the thread has already exited, post calls the task inline and the wait returns
    // at once.
    post([&](sd_bus* b) {
      fn(b);
      done.set_value();
    });
    done.get_future().wait();
  }

  void connect() {
    sd_bus* b = nullptr;
    int r = 0;
    if (address.empty()) {
      r = kind == BusKind::System ? sd_bus_open_system(&b) : sd_bus_open_user(&b);
    } else {
      r = sd_bus_new(&b);
      if (r >= 0) r = sd_bus_set_address(b, address.c_str());
      // Marks the peer as a message bus, so that sd-bus introduces itself with Hello when started;
      // the sd_bus_open calls above do this on their own.
      if (r >= 0) r = sd_bus_set_bus_client(b, 1);
      if (r >= 0) r = sd_bus_start(b);
    }
    // bus stays null and connected false, but the loop runs all the same, so callers of perform
    // still get an answer.
    if (r < 0) {
      if (b) sd_bus_unref(b);
      log::writef(log::Level::Warning, kTag, "%s not reached (%s): its services do nothing",
                  kindName(kind), std::strerror(-r));
      return;
    }
    bus = b;
    connected = true;
  }

  void lost(int r) {
    connected = false;
    log::writef(log::Level::Warning, kTag, "%s connection lost (%s): its services stop",
                kindName(kind), std::strerror(-r));
  }

  // Milliseconds until sd-bus's next time-out (-1: none).
  int busTimeoutMs() {
    uint64_t at = 0;
    // The time-out is an absolute CLOCK_MONOTONIC time in microseconds, hence the same clock
    // below; UINT64_MAX means none.
    if (sd_bus_get_timeout(bus, &at) < 0 || at == UINT64_MAX) return -1;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t now = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
    if (at <= now) return 0;
    // Rounded up: 1500 microseconds left give 2 ms. Rounding down would wake poll too early and
    // make the loop spin until the time had come. The cap keeps the value within an int and merely
    // causes an extra round.
    const uint64_t ms = (at - now + 999) / 1000;
    return ms > 60000 ? 60000 : int(ms);
  }

  void loop() {
    for (;;) {
      std::deque<std::function<void(sd_bus*)>> ready;
      {
        std::lock_guard lock(m);
        // Stopping waits for an empty queue, so tasks posted earlier still run with the
        // connection.
        if (stopping && tasks.empty()) break;
        ready.swap(tasks);
      }
      // Run without the lock, so a task may itself post.
      for (auto& t : ready) t(bus);
      // Destroys the tasks now, so that what they captured is not held through the poll below.
      ready.clear();
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
      nfds_t n = 1;
      int timeout = -1;
      // After a loss the handle stays in place until the loop ends, but is no longer processed or
      // polled.
      if (bus && connected) {
        int r = 0;
        // Signal callbacks run inside this call. It is repeated until no work is left, since
        // messages sd-bus has already read would not make the socket readable again.
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) {
          lost(r);
        } else {
          fds[1].fd = sd_bus_get_fd(bus);
          fds[1].events = short(sd_bus_get_events(bus));
          timeout = busTimeoutMs();
          n = 2;
        }
      }
      {
        // Callbacks dispatched above may have posted tasks; with a time-out of 0 the next round
        // takes them at once.
        std::lock_guard lock(m);
        if (!tasks.empty() || stopping) timeout = 0;
      }
      if (::poll(fds, n, timeout) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count = 0;
        // Reading resets the counter; otherwise poll would keep returning immediately.
        ssize_t got = ::read(wakeFd, &count, sizeof count);
        (void)got;
      }
    }
    // Sends what is still queued, closes, and returns null, so a perform made on this thread from
    // here on passes a null bus.
    if (bus) bus = sd_bus_flush_close_unref(bus);
    connected = false;
    // Tasks that came meanwhile run without a connection; later ones run where they are posted.
    for (;;) {
      std::deque<std::function<void(sd_bus*)>> ready;
      {
        std::lock_guard lock(m);
        if (tasks.empty()) {
          // Set under the lock that saw the queue empty; from then on post calls functions itself.
          exited = true;
          return;
        }
        ready.swap(tasks);
      }
      for (auto& t : ready) t(nullptr);
    }
  }
};

namespace {

// A signal match whose blocks run on an executor.
class SignalRegistration : public detail::Registration,
                           public std::enable_shared_from_this<SignalRegistration> {
 public:
  SignalRegistration(std::weak_ptr<Bus::State> bus, Executor& executor,
                     std::function<Executor::Task(sd_bus_message*)> reader)
      : bus_(std::move(bus)), executor_(executor), reader_(std::move(reader)) {}

  ~SignalRegistration() override {
    if (slot_) sd_bus_slot_unref(slot_);
  }

  // On the bus thread.
  void match(sd_bus* bus, const std::string& sender, const std::string& path,
             const std::string& interface, const std::string& member) {
    // Without a connection the registration stays idle: slot_ is null and no signal arrives.
    if (!bus) return;
    auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    // sd-bus keeps `this` as a plain pointer, so the slot has to be released before the object
    // goes; a null field matches anything.
    const int r = sd_bus_match_signal(bus, &slot_, orNull(sender), orNull(path), orNull(interface),
                                      orNull(member), &onSignal, this);
    if (r < 0)
      log::writef(log::Level::Warning, kTag, "cannot watch %s.%s: %s", interface.c_str(),
                  member.c_str(), std::strerror(-r));
  }

 protected:
  void detach() override {
    // On the bus thread, so that no signal of the slot is being read meanwhile.
    if (auto state = bus_.lock()) {
      state->perform([this](sd_bus*) { slot_ = sd_bus_slot_unref(slot_); });
    } else {
      slot_ = sd_bus_slot_unref(slot_);
    }
  }

 private:
  static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SignalRegistration*>(userdata);
    // The message is borrowed for the length of this callback, so reader must copy what its block
    // needs.
    Executor::Task task = self->reader_(message);
    if (!task) return 0;
    // The queued block holds the registration weakly; if it is gone when the executor gets there,
    // the block is dropped.
    std::weak_ptr<SignalRegistration> weak = self->weak_from_this();
    self->executor_.post([weak, task = std::move(task)] {
      if (auto r = weak.lock()) r->invoke(task);
    });
    // Zero lets other handlers of the same message see it too.
    return 0;
  }

  std::weak_ptr<Bus::State> bus_;
  Executor& executor_;
  std::function<Executor::Task(sd_bus_message*)> reader_;
  sd_bus_slot* slot_ = nullptr;  // changed on the bus thread
};

}  // namespace

Bus::Bus(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<Bus> Bus::open(BusKind kind, const std::string& address) {
  auto state = std::make_shared<State>();
  state->kind = kind;
  state->address = address;
  // Non-blocking, so neither a wake nor the read in the loop can stall.
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::promise<void> tried;
  State* s = state.get();
  state->thread = std::thread([s, &tried] {
    // Stored before anything else, so perform and isCurrent can rely on it once open has returned.
    s->threadId = std::this_thread::get_id();
    s->connect();
    tried.set_value();
    s->loop();
  });
  pthread_setname_np(state->thread.native_handle(),
                     kind == BusKind::System ? "zeph.bus.system" : "zeph.bus.session");
  // Holds the caller until connect has finished, which also keeps `tried` alive for the thread.
  tried.get_future().wait();
  return std::shared_ptr<Bus>(new Bus(std::move(state)));
}

std::shared_ptr<Bus> Bus::system() {
  // Made once per process, and a failed attempt is kept too: later calls get the same unconnected
  // Bus.
  static const std::shared_ptr<Bus> bus = open(BusKind::System);
  return bus;
}

std::shared_ptr<Bus> Bus::session() {
  static const std::shared_ptr<Bus> bus = open(BusKind::Session);
  return bus;
}

Bus::~Bus() {
  {
    std::lock_guard lock(state_->m);
    // Set before the wake, so the loop either sees it before polling or is roused by the eventfd.
    state_->stopping = true;
  }
  state_->wake();
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();  // released by one of its own tasks: the thread ends after it
  } else {
    state_->thread.join();
  }
}

BusKind Bus::kind() const { return state_->kind; }

bool Bus::isConnected() const { return state_->connected; }

bool Bus::isCurrent() const { return state_->threadId.load() == std::this_thread::get_id(); }

void Bus::perform(const std::function<void(sd_bus*)>& fn) { state_->perform(fn); }

void Bus::post(std::function<void(sd_bus*)> fn) { state_->post(std::move(fn)); }

ObserverToken Bus::addSignalHandler(const std::string& sender, const std::string& path,
                                    const std::string& interface, const std::string& member,
                                    Executor& executor,
                                    std::function<Executor::Task(sd_bus_message*)> reader) {
  auto registration = std::make_shared<SignalRegistration>(state_, executor, std::move(reader));
  // Waits for the match to be attempted, so a signal sent after this returns is heard. A failed
  // match is logged and the token is returned all the same.
  perform([&](sd_bus* bus) { registration->match(bus, sender, path, interface, member); });
  return ObserverToken(registration);
}

bool nameHasOwner(const std::string& name, const std::shared_ptr<Bus>& bus) {
  bool owned = false;
  if (!bus) return false;
  bus->perform([&](sd_bus* b) {
    if (!b) return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                     name.c_str());
    // sd-bus writes a D-Bus boolean as an int; a C++ bool would be too small for it.
    int value = 0;
    if (r >= 0 && sd_bus_message_read(reply, "b", &value) >= 0) owned = value != 0;
    // Both releases accept empty values, so a failed call takes the same way out.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  });
  return owned;
}

}  // namespace zeph::foundation
