#include "platform/foundation/executor.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/clock.h"

namespace zeph::foundation {

using Duration = Executor::Duration;
using Task = Executor::Task;

namespace detail {

// Ready blocks and armed timers of one executor, with the lock and condition its
// runner threads wait on. Time comes from the executor (real or virtual).
class TaskCore {
 public:
  explicit TaskCore(std::function<Duration()> now) : now_(std::move(now)) {}

  std::mutex m;
  std::condition_variable_any cv;

  Duration now() const { return now_(); }

  void post(Task task) {
    {
      std::unique_lock lock(m);
      if (shutdown_) {
        lock.unlock();
        return;  // the task is destroyed here, outside the lock
      }
      ready_.push_back(std::move(task));
    }
    woken();
  }

  void arm(Duration delay, Duration interval, Task task, std::string tag) {
    auto t = std::make_shared<Timer>();
    t->task = std::move(task);
    t->interval = interval;
    t->tag = std::move(tag);
    {
      std::unique_lock lock(m);
      if (shutdown_) {
        lock.unlock();
        return;
      }
      timers_.emplace(Key{now_() + std::max(delay, Duration::zero()), seq_++}, std::move(t));
    }
    woken();
  }

  void cancel(std::string_view tag) {
    if (tag.empty()) return;
    std::vector<std::shared_ptr<Timer>> dropped;
    {
      std::lock_guard lock(m);
      for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->second->tag == tag) {
          dropped.push_back(std::move(it->second));
          it = timers_.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& t : firing_)
        if (t->tag == tag) t->cancelled = true;
    }
    // A runner waiting for a cancelled timer waits for the next one instead (on a test clock
    // it would otherwise wait for a time that never needs to come).
    if (!dropped.empty()) cv.notify_all();
  }

  // With the lock held: takes one piece of work (the oldest ready block, else the
  // earliest due timer) and runs it with the lock released. False when none.
  bool runOne(std::unique_lock<std::mutex>& lock) {
    if (shutdown_) return false;
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      struct Relock {
        std::unique_lock<std::mutex>& lock;
        ~Relock() { lock.lock(); }
      } relock{lock};
      task();
      task = nullptr;
      return true;
    }
    if (!timers_.empty() && timers_.begin()->first.first <= now_()) {
      auto node = timers_.extract(timers_.begin());
      std::shared_ptr<Timer> t = std::move(node.mapped());
      const Duration due = node.key().first;
      firing_.push_back(t);
      lock.unlock();
      struct Relock {
        std::unique_lock<std::mutex>& lock;
        ~Relock() { lock.lock(); }
      };
      {
        Relock relock{lock};
        t->task();
      }
      std::erase(firing_, t);
      if (t->interval > Duration::zero() && !t->cancelled && !shutdown_) {
        Duration next = due + t->interval;
        if (next <= now_()) next = now_() + t->interval;
        timers_.emplace(Key{next, seq_++}, std::move(t));
      } else if (t.use_count() == 1) {
        // The block may own things whose destruction takes other locks.
        lock.unlock();
        t.reset();
        lock.lock();
      }
      return true;
    }
    return false;
  }

  // With the lock held: the deadline of the earliest timer.
  std::optional<Duration> nextDue() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
  }
  size_t readyCount() const { return ready_.size(); }
  size_t timerCount() const { return timers_.size(); }
  bool isShutdown() const { return shutdown_; }

  // Waits (lock held) for new work or the next timer on the process clock.
  void waitForWork(std::unique_lock<std::mutex>& lock) {
    if (auto due = nextDue()) {
      sync::Clock::current().waitUntil(
          cv, lock, sync::TimePoint(std::chrono::duration_cast<sync::Duration>(*due)));
    } else {
      cv.wait(lock);
    }
  }

  // Stops taking work and drops every block and timer.
  void shutdown() {
    std::deque<Task> ready;
    std::map<Key, std::shared_ptr<Timer>> timers;
    {
      std::lock_guard lock(m);
      shutdown_ = true;
      ready.swap(ready_);
      timers.swap(timers_);
      for (auto& t : firing_) t->cancelled = true;
    }
    cv.notify_all();
  }

  void setWakeHandler(std::function<void()> wake) {
    std::lock_guard lock(m);
    wake_ = std::make_shared<const std::function<void()>>(std::move(wake));
  }

 private:
  using Key = std::pair<Duration, uint64_t>;
  struct Timer {
    Task task;
    Duration interval{};
    std::string tag;
    bool cancelled = false;
  };

  void woken() {
    std::shared_ptr<const std::function<void()>> wake;
    {
      std::lock_guard lock(m);
      wake = wake_;
    }
    cv.notify_all();
    if (wake && *wake) (*wake)();
  }

  std::function<Duration()> now_;
  std::deque<Task> ready_;
  std::map<Key, std::shared_ptr<Timer>> timers_;
  std::vector<std::shared_ptr<Timer>> firing_;
  std::shared_ptr<const std::function<void()>> wake_;
  uint64_t seq_ = 0;
  bool shutdown_ = false;
};

}  // namespace detail

namespace {

Duration realNow() { return sync::Clock::current().now().time_since_epoch(); }

// The executor core whose runner thread this is (serial queues and the pool).
thread_local const detail::TaskCore* tRunnerCore = nullptr;

void runnerLoop(const std::shared_ptr<detail::TaskCore>& core) {
  tRunnerCore = core.get();
  std::unique_lock lock(core->m);
  while (!core->isShutdown()) {
    if (!core->runOne(lock) && !core->isShutdown()) core->waitForWork(lock);
  }
}

void nameThread(std::thread& t, const std::string& name) {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(t.native_handle(), name.substr(0, 15).c_str());
}

}  // namespace

// ---- Executor ----

Executor::Executor(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
Executor::~Executor() = default;

void Executor::post(Task task) { core_->post(std::move(task)); }

void Executor::postAfter(Duration delay, Task task, std::string tag) {
  core_->arm(delay, Duration::zero(), std::move(task), std::move(tag));
}

void Executor::postRepeating(Duration interval, Task task, std::string tag) {
  // A repeating timer needs a positive interval; a microsecond is the least.
  interval = std::max(interval, Duration(std::chrono::microseconds(1)));
  core_->arm(interval, interval, std::move(task), std::move(tag));
}

void Executor::cancel(std::string_view tag) { core_->cancel(tag); }

bool Executor::sync(Task task) {
  if (isCurrent()) {
    task();
    return true;
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
  };
  // Signals the waiter when the block has run or has been dropped unrun.
  struct Signal {
    explicit Signal(std::shared_ptr<Done> done) : d(std::move(done)) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    std::shared_ptr<Done> d;
    ~Signal() {
      std::lock_guard lock(d->m);
      d->done = true;
      d->cv.notify_all();
    }
  };
  auto done = std::make_shared<Done>();
  auto signal = std::make_shared<Signal>(done);
  // The core stays alive while posting even when the executor goes meanwhile.
  std::shared_ptr<detail::TaskCore> core = core_;
  core->post([task = std::move(task), signal, done]() {
    task();
    std::lock_guard lock(done->m);
    done->ran = true;
  });
  signal.reset();
  std::unique_lock lock(done->m);
  done->cv.wait(lock, [&] { return done->done; });
  return done->ran;
}

// ---- LoopExecutor ----

struct LoopExecutor::State {
  bool main = false;
  std::atomic<std::thread::id> owner{std::this_thread::get_id()};
  std::vector<bool> stops;  // one per run() in progress, innermost last; under the core lock
  std::shared_ptr<const RunHooks> hooks;  // under the core lock
};

LoopExecutor::LoopExecutor()
    : Executor(std::make_shared<detail::TaskCore>(realNow)), state_(std::make_shared<State>()) {}

LoopExecutor::LoopExecutor(MainTag) : LoopExecutor() { state_->main = true; }

LoopExecutor::~LoopExecutor() { core_->shutdown(); }

void LoopExecutor::run() {
  if (!state_->main) state_->owner = std::this_thread::get_id();
  std::unique_lock lock(core_->m);
  state_->stops.push_back(false);
  const size_t level = state_->stops.size() - 1;
  while (!state_->stops[level] && !core_->isShutdown()) {
    // Read each turn: hooks removed meanwhile hand the run back to the loop itself.
    if (const std::shared_ptr<const RunHooks> hooks = state_->hooks) {
      lock.unlock();
      hooks->run(level);
      lock.lock();
    } else if (!core_->runOne(lock) && !state_->stops[level]) {
      core_->waitForWork(lock);
    }
  }
  state_->stops.pop_back();
}

void LoopExecutor::stop() {
  std::shared_ptr<const RunHooks> hooks;
  size_t level = 0;
  {
    std::lock_guard lock(core_->m);
    if (state_->stops.empty()) return;
    state_->stops.back() = true;
    level = state_->stops.size() - 1;
    hooks = state_->hooks;
  }
  core_->cv.notify_all();
  if (hooks) hooks->quit(level);
}

void LoopExecutor::setRunHooks(RunHooks hooks) {
  std::lock_guard lock(core_->m);
  if (hooks.run && hooks.quit) {
    state_->hooks = std::make_shared<const RunHooks>(std::move(hooks));
  } else {
    state_->hooks.reset();
  }
}

std::optional<Duration> LoopExecutor::pump() {
  if (!state_->main) state_->owner = std::this_thread::get_id();
  std::unique_lock lock(core_->m);
  // Only the work present now: blocks that keep posting blocks cannot hold the
  // outside loop here.
  size_t budget = core_->readyCount() + core_->timerCount();
  while (budget-- > 0 && core_->runOne(lock)) {
  }
  if (core_->readyCount() > 0) return Duration::zero();
  auto due = core_->nextDue();
  if (!due) return std::nullopt;
  return std::max(*due - core_->now(), Duration::zero());
}

void LoopExecutor::setWakeHandler(std::function<void()> wake) {
  core_->setWakeHandler(std::move(wake));
}

bool LoopExecutor::isCurrent() const {
  return state_->main ? isMainThread() : state_->owner.load() == std::this_thread::get_id();
}

// ---- ManualExecutor ----

struct ManualExecutor::State {
  std::unique_ptr<sync::TestClock> own;
  sync::TestClock* clock = nullptr;
  sync::TimePoint start;
  std::thread::id owner = std::this_thread::get_id();
};

ManualExecutor::ManualExecutor() : ManualExecutor(nullptr) {}

ManualExecutor::ManualExecutor(sync::TestClock& clock) : ManualExecutor(&clock) {}

ManualExecutor::ManualExecutor(sync::TestClock* clock)
    : Executor(nullptr), state_(std::make_shared<State>()) {
  if (!clock) {
    state_->own = std::make_unique<sync::TestClock>();
    clock = state_->own.get();
  }
  state_->clock = clock;
  state_->start = clock->now();
  std::shared_ptr<State> s = state_;
  core_ = std::make_shared<detail::TaskCore>([s] { return s->clock->now().time_since_epoch(); });
}

ManualExecutor::~ManualExecutor() { core_->shutdown(); }

size_t ManualExecutor::runPending() {
  size_t n = 0;
  std::unique_lock lock(core_->m);
  while (core_->runOne(lock)) ++n;
  return n;
}

void ManualExecutor::advance(Duration d) {
  sync::TestClock& clock = *state_->clock;
  const sync::TimePoint target =
      clock.now() + std::chrono::duration_cast<sync::Duration>(std::max(d, Duration::zero()));
  runPending();
  for (;;) {
    {
      std::unique_lock lock(core_->m);
      auto due = core_->nextDue();
      if (!due || sync::TimePoint(std::chrono::duration_cast<sync::Duration>(*due)) > target) break;
      const sync::TimePoint at(std::chrono::duration_cast<sync::Duration>(*due));
      if (at > clock.now()) clock.advance(at - clock.now());
      core_->runOne(lock);
    }
    runPending();
  }
  if (target > clock.now()) clock.advance(target - clock.now());
}

Duration ManualExecutor::now() const { return state_->clock->now() - state_->start; }

size_t ManualExecutor::readyCount() const {
  std::lock_guard lock(core_->m);
  return core_->readyCount();
}

size_t ManualExecutor::timerCount() const {
  std::lock_guard lock(core_->m);
  return core_->timerCount();
}

bool ManualExecutor::isCurrent() const { return std::this_thread::get_id() == state_->owner; }

// ---- SerialQueue ----

struct SerialQueue::State {
  std::string name;
  std::thread thread;
};

SerialQueue::SerialQueue(std::string name)
    : Executor(std::make_shared<detail::TaskCore>(realNow)), state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->thread = std::thread([core = core_] { runnerLoop(core); });
  nameThread(state_->thread, state_->name);
}

SerialQueue::~SerialQueue() {
  core_->shutdown();
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();  // a block of the queue destroyed it: its thread ends after it
  } else {
    state_->thread.join();
  }
}

const std::string& SerialQueue::name() const { return state_->name; }

bool SerialQueue::isCurrent() const { return tRunnerCore == core_.get(); }

// ---- the pool and the main executor ----

namespace {

class GlobalPool : public Executor {
 public:
  GlobalPool() : Executor(std::make_shared<detail::TaskCore>(realNow)) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    n = std::max(n, 2L);
    for (long i = 0; i < n; ++i) {
      std::thread t([core = core_] { runnerLoop(core); });
      nameThread(t, "zeph.global");
      t.detach();
    }
  }
  bool isCurrent() const override { return tRunnerCore == core_.get(); }
};

std::atomic<Executor*> gMainOverride{nullptr};

}  // namespace

Executor& globalQueue() {
  // Never destroyed: its threads may still run while the process exits.
  static auto* pool = new GlobalPool;
  return *pool;
}

LoopExecutor& mainLoop() {
  static auto* loop = new LoopExecutor(LoopExecutor::MainTag{});
  return *loop;
}

Executor& mainExecutor() {
  Executor* e = gMainOverride.load();
  return e ? *e : mainLoop();
}

bool isMainThread() { return syscall(SYS_gettid) == getpid(); }

ScopedMainExecutor::ScopedMainExecutor(Executor& executor)
    : previous_(gMainOverride.exchange(&executor)) {}

ScopedMainExecutor::~ScopedMainExecutor() { gMainOverride = previous_; }

}  // namespace zeph::foundation
