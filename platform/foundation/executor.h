// Executors: places where blocks run. Each takes blocks to run soon (FIFO), blocks
// to run after a delay or repeatedly (timers, cancellable by tag), and runs a block
// and waits for it (`sync`, inline when called on the executor itself).
//
//   LoopExecutor   runs where run() is called (the main thread), also in nested
//                  runs, or when an outside event loop pumps it
//   ManualExecutor runs only when a test pumps it, on virtual time
//   SerialQueue    a named thread running its blocks one after another
//   globalQueue()  a pool of a thread per processor (at least 2)
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::sync {
class TestClock;
}

namespace zeph::foundation {

namespace detail {
class TaskCore;
}

class Executor {
 public:
  using Task = std::function<void()>;
  using Duration = std::chrono::nanoseconds;

  virtual ~Executor();

  // Runs the block soon, after the blocks posted before it; never inline.
  void post(Task task);
  // Runs the block once after the delay. Timers due at the same moment run in
  // the order they were armed.
  void postAfter(Duration delay, Task task, std::string tag = {});
  // Runs the block every interval, the first time one interval from now, until
  // cancelled. A run that comes too late skips the missed ones.
  void postRepeating(Duration interval, Task task, std::string tag = {});
  // Cancels every pending timer with the tag (an empty tag matches none); a
  // repeating timer stops, also when it cancels itself from its own block.
  void cancel(std::string_view tag);

  // Runs the block on this executor and waits until it has run: inline when called
  // on the executor. False when the executor dropped it (it was shut down).
  bool sync(Task task);

  // True on the thread the executor runs blocks on.
  virtual bool isCurrent() const = 0;

 protected:
  explicit Executor(std::shared_ptr<detail::TaskCore> core);
  std::shared_ptr<detail::TaskCore> core_;
};

// Runs its blocks where run() is called. isCurrent() is true on the thread that
// created it (for the main loop: the process's main thread) and inside run/pump.
class LoopExecutor : public Executor {
 public:
  LoopExecutor();
  ~LoopExecutor() override;

  // Runs blocks and timers until stop(); may be called from inside a block (a
  // nested run, as a modal loop does), and the blocks run there too.
  void run();
  // Ends the innermost run() in progress (from any thread); nothing when none runs.
  void stop();

  // For an outside event loop: runs the blocks that are ready and the timers that
  // are due, then answers how long until the next timer (zero when more blocks are
  // ready; nothing when no timer is armed).
  std::optional<Duration> pump();
  // Called (on the posting thread) whenever a block or timer is added, so an
  // outside loop can schedule a pump.
  void setWakeHandler(std::function<void()> wake);

  // Lets an outside event loop run nested loops: with hooks set, run() calls
  // hooks.run(level) (level 0 for the outermost run) until stop() has ended that
  // level, and stop() calls hooks.quit(level) for the innermost run, from the
  // stopping thread. The outside loop pumps the blocks meanwhile; hooks.run may
  // return early (it is called again). Empty hooks bring back the loop's own runs.
  struct RunHooks {
    std::function<void(size_t level)> run;
    std::function<void(size_t level)> quit;
  };
  void setRunHooks(RunHooks hooks);

  bool isCurrent() const override;

 private:
  friend LoopExecutor& mainLoop();
  struct MainTag {};
  explicit LoopExecutor(MainTag);
  struct State;
  std::shared_ptr<State> state_;
};

// Runs blocks only when pumped, on a test clock: its own, or one that the test
// shares with other waits. isCurrent() is true on the thread that created it.
class ManualExecutor : public Executor {
 public:
  ManualExecutor();
  explicit ManualExecutor(sync::TestClock& clock);
  ~ManualExecutor() override;

  // Runs the ready blocks, including those they post, and the timers due now;
  // answers how many ran.
  size_t runPending();
  // Runs the ready blocks, then moves the clock forward by d: each timer due on the
  // way fires at its own deadline (ties in arming order), the blocks it posts
  // running after it.
  void advance(Duration d);
  // The time since the executor was made.
  Duration now() const;
  // Blocks ready to run and timers armed.
  size_t readyCount() const;
  size_t timerCount() const;

  bool isCurrent() const override;

 private:
  explicit ManualExecutor(sync::TestClock* clock);
  struct State;
  std::shared_ptr<State> state_;
};

// A named thread that runs its blocks one at a time in FIFO order. Destroying it
// lets the running block end and drops the rest (also when a block of the queue
// destroys it).
class SerialQueue : public Executor {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const;
  bool isCurrent() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The executor of the main thread: mainLoop() unless a test put another in place.
Executor& mainExecutor();
// The loop of the main thread; the application runs it on the main thread.
LoopExecutor& mainLoop();
// True on the process's main thread.
bool isMainThread();

// Puts another executor in place of the main one while it lives (tests).
class ScopedMainExecutor {
 public:
  explicit ScopedMainExecutor(Executor& executor);
  ~ScopedMainExecutor();
  ScopedMainExecutor(const ScopedMainExecutor&) = delete;
  ScopedMainExecutor& operator=(const ScopedMainExecutor&) = delete;

 private:
  Executor* previous_;
};

// The global pool: blocks run concurrently on a thread per processor, at least 2.
Executor& globalQueue();

}  // namespace zeph::foundation
