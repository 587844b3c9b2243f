/*
 * Wraps the C thread layer in classes that own its handles and turn its return codes into a
 * smaller set. The worker class pairs one thread with events: a start request stores an argument
 * and sets the start event, and the loop takes that event and runs the function. The stop event
 * ends the loop. Initialize has to succeed first; until then the worker and mutex methods return
 * -5.
 */
#include "KvlThreadLib.h"

#include <memory>
#include <new>

namespace KvlThreadLib {

// ---- KvlEvent

KvlEvent::KvlEvent(bool manual_reset, bool initial_state)
    : event_(KVLDSL_EVENT_Create(manual_reset ? 1 : 0, initial_state ? 1 : 0)) {}

KvlEvent::~KvlEvent() { KVLDSL_EVENT_Delete(event_); }

int KvlEvent::Set() {
  if (!event_) return -5;
  return KVLDSL_EVENT_Set(event_) == 0 ? 0 : -6;
}

int KvlEvent::Reset() {
  if (!event_) return -5;
  return KVLDSL_EVENT_Reset(event_) == 0 ? 0 : -6;
}

int KvlEvent::Wait(unsigned int milliseconds) {
  if (!event_) return -5;
  return KVLDSL_EVENT_WaitSingle(event_, milliseconds) == 0 ? 0 : -6;
}

int KvlEvent::Wait(KvlEvent** events, unsigned int count, unsigned int polls, bool wait_all,
                   unsigned int* index) {
  if (!events || !index) return -3;
  // A count of 0 still allocates one slot, and a null entry in events is handed down as a null
  // handle.
  std::unique_ptr<KVLDSL_EVENT_HANDLE[]> handles(new (std::nothrow)
                                                     KVLDSL_EVENT_HANDLE[count ? count : 1]);
  if (!handles) return -1;
  for (unsigned int i = 0; i < count; ++i) handles[i] = events[i] ? events[i]->event_ : nullptr;
  return KVLDSL_EVENT_WaitMultiple(handles.get(), count, polls, wait_all ? 1 : 0, index) == 0 ? 0
                                                                                              : -6;
}

// ---- KvlThread

KvlThread::~KvlThread() {
  if (thread_) {
    // The stop event has to be set before the join, or the join would wait on a loop still polling
    // for requests. The events are deleted after the join because the loop uses them until it
    // returns.
    if (stop_event_) stop_event_->Set();
    KVLDSL_THREAD_DestroyHandle(thread_);  // joins the worker
    thread_ = nullptr;
  }
  delete start_event_;
  delete stop_event_;
  delete completion_event_;
}

int KvlThread::Initialize(void* (*function)(void*)) {
  // Once the thread exists, a later call returns 0 and ignores the function it is given.
  if (thread_) return 0;
  if (!start_event_) start_event_ = new (std::nothrow) KvlEvent(false, false);
  if (!stop_event_) stop_event_ = new (std::nothrow) KvlEvent(false, false);
  if (!completion_event_) completion_event_ = new (std::nothrow) KvlEvent(false, true);
  if (!start_event_ || !stop_event_ || !completion_event_) return -1;
  if (!function) return -2;
  function_ = function;
  thread_ = KVLDSL_THREAD_CreateHandle(&KvlThread::WorkerLoop, this);
  if (!thread_) return -6;
  if (KVLDSL_THREAD_Start(thread_) != 0) {
    KVLDSL_THREAD_DestroyHandle(thread_);
    thread_ = nullptr;
    return -6;
  }
  return 0;
}

void* KvlThread::WorkerLoop(void* arg) {
  auto* self = static_cast<KvlThread*>(arg);
  // Start comes first, so if both events are set the pending request runs before the next pass
  // takes the stop.
  KvlEvent* events[2] = {self->start_event_, self->stop_event_};
  for (;;) {
    unsigned int index = 0;
    if (KvlEvent::Wait(events, 2, 0xFFFFFFFF, false, &index) != 0) break;
    if (index == 1) break;  // stop
    void* argument = self->argument_.load();
    if (argument) {
      self->function_(argument);
      self->completion_event_->Set();
    }
  }
  return nullptr;
}

int KvlThread::Start(void* argument) {
  if (!thread_ || !start_event_) return -5;
  // The argument is stored before the event is set, so a woken worker finds it.
  argument_.store(argument);
  return start_event_->Set();
}

int KvlThread::Stop() {
  if (!thread_ || !stop_event_) return -5;
  return stop_event_->Set();
}

int KvlThread::Complete() {
  if (!thread_ || !completion_event_) return -5;
  return completion_event_->Set();
}

int KvlThread::SetName(char const* name) {
  if (!thread_) return -5;
  KVLDSL_THREAD_SetName(thread_, name);
  return 0;
}

// ---- KvlRecursiveMutex

KvlRecursiveMutex::~KvlRecursiveMutex() { KVLDSL_RECURSIVE_MUTEX_Delete(mutex_); }

int KvlRecursiveMutex::Initialize() {
  if (mutex_) return 0;
  mutex_ = KVLDSL_RECURSIVE_MUTEX_Create();
  return mutex_ ? 0 : -6;
}

int KvlRecursiveMutex::Lock() {
  if (!mutex_) return -5;
  return KVLDSL_RECURSIVE_MUTEX_Lock(mutex_) == 0 ? 0 : -6;
}

int KvlRecursiveMutex::Unlock() {
  if (!mutex_) return -5;
  return KVLDSL_RECURSIVE_MUTEX_Unlock(mutex_) == 0 ? 0 : -6;
}

}  // namespace KvlThreadLib
