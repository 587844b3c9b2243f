// Classes of the stream engine's thread library over the KVLDSL_ layer.
// Results: 0 success; -1 no memory; -2 null thread function; -3 null arguments;
// -5 object not created or not initialised; -6 the lower layer failed.
#pragma once

#include <atomic>

#include "KVLDSL.h"

namespace KvlThreadLib {

class KvlEvent {
 public:
  KvlEvent(bool manual_reset, bool initial_state);
  ~KvlEvent();
  KvlEvent(const KvlEvent&) = delete;
  KvlEvent& operator=(const KvlEvent&) = delete;

  int Set();
  int Reset();
  int Wait(unsigned int milliseconds);  // -6 on a time-out
  // Waits on several events (any or all), polling every millisecond.
  static int Wait(KvlEvent** events, unsigned int count, unsigned int polls, bool wait_all,
                  unsigned int* index);

  KVLDSL_EVENT_HANDLE Handle() const { return event_; }

 private:
  KVLDSL_EVENT_HANDLE event_;
};

// A worker that runs its function once per start request.
class KvlThread {
 public:
  KvlThread() = default;
  ~KvlThread();
  KvlThread(const KvlThread&) = delete;
  KvlThread& operator=(const KvlThread&) = delete;

  int Initialize(void* (*function)(void*));
  // Runs the function with the argument (a null argument runs nothing). Requests that
  // arrive while it runs collapse into one further run with the last argument.
  int Start(void* argument);
  int Stop();
  int Complete();
  int SetName(char const* name);

 private:
  static void* WorkerLoop(void* self);

  KVLDSL_THREAD_HANDLE thread_ = nullptr;
  std::atomic<void*> argument_{nullptr};
  void* (*function_)(void*) = nullptr;
  KvlEvent* start_event_ = nullptr;
  KvlEvent* stop_event_ = nullptr;
  KvlEvent* completion_event_ = nullptr;
};

class KvlRecursiveMutex {
 public:
  KvlRecursiveMutex() = default;
  ~KvlRecursiveMutex();
  KvlRecursiveMutex(const KvlRecursiveMutex&) = delete;
  KvlRecursiveMutex& operator=(const KvlRecursiveMutex&) = delete;

  int Initialize();  // once; 0 also when it exists
  int Lock();        // -5 before Initialize
  int Unlock();

 private:
  KVLDSL_RECURSIVE_MUTEX_HANDLE mutex_ = nullptr;
};

// Holds a KvlRecursiveMutex for one block.
class AutoLock {
 public:
  explicit AutoLock(KvlRecursiveMutex& mutex) : mutex_(mutex), locked_(mutex.Lock() == 0) {}
  ~AutoLock() {
    if (locked_) mutex_.Unlock();
  }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  bool IsLocked() const { return locked_; }

 private:
  KvlRecursiveMutex& mutex_;
  bool locked_;
};

}  // namespace KvlThreadLib
