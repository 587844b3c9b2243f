// Calls a callback periodically on a thread of its own (CLTimerLoop).
#pragma once

#include <atomic>
#include <cstdint>

#include "CLMutex.h"
#include "CLSignal.h"
#include "CLThread.h"

class CLTimer;

class CLTimerLoop : public CLThread {
 public:
  explicit CLTimerLoop(CLTimer* timer) : timer_(timer) {}
  unsigned int task() override;

 private:
  CLTimer* timer_;
};

class CLTimer {
 public:
  typedef void (*Callback)(void* context);

  CLTimer() = default;
  // Stops a timer that is still active and frees its loop object.
  virtual ~CLTimer();
  CLTimer(const CLTimer&) = delete;
  CLTimer& operator=(const CLTimer&) = delete;

  // Creates the loop object; 0, or 0xC006000A.
  uint32_t initialize();
  // 0xC0060008 when active (or not initialised); 0xC006F001 when the thread did not start.
  uint32_t start(unsigned int period_ms, Callback callback, void* context);
  // No callback runs once stop() has returned.
  uint32_t stop();
  void activate();
  void deactivate();
  bool isActive();
  // When active: stops and gives 0xC0060008 (a second call frees); otherwise frees, 0.
  uint32_t finalize();

 private:
  friend class CLTimerLoop;
  unsigned int runLoop();

  CLTimerLoop* loop_ = nullptr;
  unsigned int period_ = 0xFFFFFFFF;
  Callback callback_ = nullptr;
  void* context_ = nullptr;
  CLSignal signal_;
  std::atomic<bool> in_callback_{false};
  bool active_ = false;
  CLMutex mutex_;
};
