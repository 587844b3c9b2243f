/*
 * Puts C-style handles around events, counting semaphores, threads and mutexes built on pthreads
 * and zeph::sync. Event calls delegate to a Signal, while the semaphore keeps its own first-come
 * queue of waiters under one mutex. A thread handle is created idle, started, then joined, and its
 * flags tie Start, Wait, Interrupt and Join together under the handle's mutex. Waits on several
 * events and time-limited mutex locks poll with short sleeps instead of blocking. Failure codes
 * differ between the families, so a result has to be read against the function that gave it.
 */
#include "KVLDSL.h"

#include <errno.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/sync/signal.h"

namespace {

// Condition variables measure timed waits on the realtime clock by default. Choosing
// CLOCK_MONOTONIC makes them agree with the monotonic deadlines passed to semaphore_wait, so
// changing the system date neither shortens nor stretches a wait.
int init_monotonic_cond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return -1;
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const int rc = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

void sleep_1ms() {
  timespec t{0, 1000000L};
  nanosleep(&t, nullptr);
}

}  // namespace

// ---- events

struct KVLDSL_EVENT_s {
  KVLDSL_EVENT_s(int manual_reset, int initial_state)
      : signal(manual_reset ? zeph::sync::Signal::Mode::ManualReset
                            : zeph::sync::Signal::Mode::AutoReset,
               initial_state != 0) {}
  zeph::sync::Signal signal;
};

KVLDSL_EVENT_HANDLE KVLDSL_EVENT_Create(int manual_reset, int initial_state) {
  return new (std::nothrow) KVLDSL_EVENT_s(manual_reset, initial_state);
}

void KVLDSL_EVENT_Delete(KVLDSL_EVENT_HANDLE e) { delete e; }

int KVLDSL_EVENT_Set(KVLDSL_EVENT_HANDLE e) {
  if (!e) return -2;
  e->signal.set();
  return 0;
}

int KVLDSL_EVENT_Reset(KVLDSL_EVENT_HANDLE e) {
  if (!e) return -2;
  e->signal.reset();
  return 0;
}

// Gives 0 when the event was obtained, -5 when the time ran out and -2 for a null handle.
int KVLDSL_EVENT_WaitSingle(KVLDSL_EVENT_HANDLE e, unsigned int milliseconds) {
  if (!e) return -2;
  // One deadline for the whole wait: wake-ups that find the event clear do not extend it.
  return e->signal.waitFor(milliseconds) ? 0 : -5;
}

namespace {

bool try_all(KVLDSL_EVENT_HANDLE* events, unsigned int count) {
  // All are taken together or none.
  std::vector<zeph::sync::Signal*> signals(count, nullptr);
  for (unsigned int i = 0; i < count; ++i) {
    if (events[i]) signals[i] = &events[i]->signal;
  }
  return zeph::sync::Signal::tryTakeAll(signals.data(), signals.size());
}

// Scans from index 0 and stops at the first success, so lower positions have priority: with events
// 1 and 3 set, index becomes 1 and event 3 is not touched. Null entries are skipped, and a count
// of 0 yields false.
bool try_any(KVLDSL_EVENT_HANDLE* events, unsigned int count, unsigned int* index) {
  for (unsigned int i = 0; i < count; ++i) {
    if (events[i] && events[i]->signal.tryTake()) {
      *index = i;
      return true;
    }
  }
  return false;
}

}  // namespace

// The limit is a number of polls, not a measured time. With polls = 3 the events are checked up to
// four times with three sleeps between; with polls = 0 they are checked once without sleeping. On
// timeout the result is -5 and index is not written. With wait_all, index is set to 0 on success
// and carries no information.
int KVLDSL_EVENT_WaitMultiple(KVLDSL_EVENT_HANDLE* events, unsigned int count, unsigned int polls,
                              int wait_all, unsigned int* index) {
  if (!events || !index) return -2;
  unsigned int left = polls;
  for (;;) {
    if (wait_all) {
      if (try_all(events, count)) {
        *index = 0;
        return 0;
      }
    } else if (try_any(events, count, index)) {
      return 0;
    }
    if (left == 0) return -5;
    sleep_1ms();
    --left;
  }
}

// ---- semaphore

namespace {

// One record per blocked thread, each with its own condition, so that a wake-up can be aimed at
// the head of the queue rather than at whichever thread the system picks.
struct SemWaiter {
  pthread_cond_t cond;
  SemWaiter* next = nullptr;
};

}  // namespace

struct KVLDSL_SEMAPHORE_s {
  pthread_mutex_t mutex;
  // Head and tail of the waiter list in arrival order; both are null when nobody waits. Guarded by
  // mutex, as is count.
  SemWaiter* first = nullptr;
  SemWaiter* last = nullptr;
  int initial_count = 0;
  int count = 0;
};

KVLDSL_SEMAPHORE_HANDLE KVLDSL_SEMAPHORE_Create(int initial_count) {
  if (initial_count < 0) return nullptr;
  auto* s = new (std::nothrow) KVLDSL_SEMAPHORE_s;
  if (!s) return nullptr;
  if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
    delete s;
    return nullptr;
  }
  s->initial_count = initial_count;
  s->count = initial_count;
  return s;
}

namespace {

// Unlinks w from any position, because a waiter that times out may be in the middle of the queue.
// When w was the tail, last moves back to its predecessor, or to null if the list is now empty.
void remove_waiter(KVLDSL_SEMAPHORE_s* s, SemWaiter* w) {
  SemWaiter* previous = nullptr;
  for (SemWaiter* p = s->first; p; previous = p, p = p->next) {
    if (p != w) continue;
    if (previous) {
      previous->next = p->next;
    } else {
      s->first = p->next;
    }
    if (s->last == p) s->last = previous;
    return;
  }
}

// Waits (with a deadline when given) until w is first and a unit is free.
int semaphore_wait(KVLDSL_SEMAPHORE_s* s, const timespec* deadline) {
  pthread_mutex_lock(&s->mutex);
  // A free unit is taken directly only when nobody is queued; otherwise a newcomer could overtake
  // threads already waiting.
  if (s->count > 0 && !s->first) {
    --s->count;
    pthread_mutex_unlock(&s->mutex);
    return 0;
  }
  auto* w = new (std::nothrow) SemWaiter;
  if (!w || init_monotonic_cond(&w->cond) != 0) {
    delete w;
    pthread_mutex_unlock(&s->mutex);
    return -2;
  }
  if (s->last) {
    s->last->next = w;
  } else {
    s->first = w;
  }
  s->last = w;
  int result = 0;
  // Both conditions are checked again after every wake-up, since condition variables may wake
  // spuriously and a unit belongs only to the head waiter.
  while (!(s->first == w && s->count > 0)) {
    const int rc = deadline ? pthread_cond_timedwait(&w->cond, &s->mutex, deadline)
                            : pthread_cond_wait(&w->cond, &s->mutex);
    // The pthread call returns its error code directly instead of through errno. A timeout that
    // coincides with a unit becoming available to this head waiter still counts as success, so the
    // loop ends normally and the unit is taken.
    if (rc != 0 && !(s->first == w && s->count > 0)) {
      result = rc == ETIMEDOUT ? -1 : -2;
      break;
    }
  }
  // The record leaves the queue before the next head is signalled and before its condition is
  // destroyed, all under the mutex, so Release cannot reach a record that is gone.
  remove_waiter(s, w);
  if (result == 0) --s->count;
  // Pass the turn on when units remain.
  if (s->count > 0 && s->first) pthread_cond_signal(&s->first->cond);
  pthread_cond_destroy(&w->cond);
  delete w;
  pthread_mutex_unlock(&s->mutex);
  return result;
}

}  // namespace

int KVLDSL_SEMAPHORE_WaitOne(KVLDSL_SEMAPHORE_HANDLE s) {
  if (!s) return -3;
  return semaphore_wait(s, nullptr);
}

// Gives 0 when a unit was taken, -1 on timeout, -2 when waiting failed and -3 for a null handle.
int KVLDSL_SEMAPHORE_WaitOneTimelimit(KVLDSL_SEMAPHORE_HANDLE s, unsigned int milliseconds) {
  if (!s) return -3;
  // The waiters' conditions run on the system's monotonic clock.
  const timespec deadline =
      zeph::sync::Deadline::fromMilliseconds(milliseconds, zeph::sync::Clock::system())
          .monotonicTimespec();
  return semaphore_wait(s, &deadline);
}

void KVLDSL_SEMAPHORE_Release(KVLDSL_SEMAPHORE_HANDLE s) {
  if (!s) return;
  pthread_mutex_lock(&s->mutex);
  // Only the step from 0 to 1 needs a signal, as later units are passed along by the waiters. With
  // two waiters and two quick releases, count reaches 2 after one signal; the first waiter takes a
  // unit, sees count 1 and signals the second. Signalling before the increment is fine because the
  // woken thread needs the mutex to proceed.
  if (s->count == 0 && s->first) pthread_cond_signal(&s->first->cond);
  ++s->count;
  pthread_mutex_unlock(&s->mutex);
}

void KVLDSL_SEMAPHORE_Delete(KVLDSL_SEMAPHORE_HANDLE s) {
  if (!s) return;
  // Waiter records belong to waiting threads; a semaphore is deleted only when none waits.
  s->first = s->last = nullptr;
  pthread_mutex_destroy(&s->mutex);
  delete s;
}

// ---- threads

struct KVLDSL_THREAD_s {
  pthread_t thread{};
  // True from a successful pthread_create until pthread_join has returned; it tells Join whether
  // there is anything to join.
  bool has_thread = false;
  KVLDSL_THREAD_FUNCTION function = nullptr;
  void* argument = nullptr;
  pthread_mutex_t mutex;
  pthread_cond_t ended_cond;
  pthread_cond_t interrupt_cond;
  int interrupt_pending = 0;
  char* name = nullptr;
  // Means "not asked to stop" rather than "function still executing": Join clears it, but the
  // function's return does not. The actual end is recorded in ended.
  int running = 0;
  int ended = 1;
};

namespace {

// Runs on the new thread. Setting ended under the mutex before broadcasting ensures that a joiner
// cannot miss the change between its check and its wait.
void* thread_body(void* arg) {
  auto* t = static_cast<KVLDSL_THREAD_s*>(arg);
  void* result = t->function(t->argument);
  pthread_mutex_lock(&t->mutex);
  t->ended = 1;
  pthread_cond_broadcast(&t->ended_cond);
  pthread_mutex_unlock(&t->mutex);
  return result;
}

}  // namespace

// Prepares the handle without starting a thread. Each failing step undoes the earlier ones in
// reverse order. A null function is accepted here but refused by Start.
KVLDSL_THREAD_HANDLE KVLDSL_THREAD_CreateHandle(KVLDSL_THREAD_FUNCTION function, void* argument) {
  auto* t = new (std::nothrow) KVLDSL_THREAD_s;
  if (!t) return nullptr;
  if (pthread_mutex_init(&t->mutex, nullptr) != 0) {
    delete t;
    return nullptr;
  }
  if (pthread_cond_init(&t->ended_cond, nullptr) != 0) {
    pthread_mutex_destroy(&t->mutex);
    delete t;
    return nullptr;
  }
  if (pthread_cond_init(&t->interrupt_cond, nullptr) != 0) {
    pthread_cond_destroy(&t->ended_cond);
    pthread_mutex_destroy(&t->mutex);
    delete t;
    return nullptr;
  }
  t->function = function;
  t->argument = argument;
  return t;
}

int KVLDSL_THREAD_Start(KVLDSL_THREAD_HANDLE t) {
  if (!t || !t->function) return -1;
  pthread_mutex_lock(&t->mutex);
  // A finished thread must be joined before the handle can be started again.
  if (t->has_thread || t->running) {
    pthread_mutex_unlock(&t->mutex);
    return -1;
  }
  t->running = 1;
  t->ended = 0;
  // The mutex stays held during creation, so the new thread cannot record its end, or get past the
  // lock in KVLDSL_THREAD_Wait, before thread and has_thread are stored.
  if (pthread_create(&t->thread, nullptr, thread_body, t) != 0) {
    t->running = 0;
    t->ended = 1;
    pthread_mutex_unlock(&t->mutex);
    return -1;
  }
  t->has_thread = true;
  pthread_mutex_unlock(&t->mutex);
  return 0;
}

// Asks the thread to stop and blocks until its function returns; nothing is forcibly ended, so the
// function has to finish by itself. A handle without a thread gives 0 at once.
int KVLDSL_THREAD_Join(KVLDSL_THREAD_HANDLE t) {
  if (!t) return -1;
  pthread_mutex_lock(&t->mutex);
  if (!t->has_thread) {
    pthread_mutex_unlock(&t->mutex);
    return 0;
  }
  if (pthread_equal(t->thread, pthread_self())) {  // joining itself would never return
    pthread_mutex_unlock(&t->mutex);
    return -1;
  }
  // Cleared before waiting, so that the thread's current and later KVLDSL_THREAD_Wait calls return
  // instead of parking it again.
  t->running = 0;
  // A thread parked in KVLDSL_THREAD_Wait would never end: wake it.
  pthread_cond_broadcast(&t->interrupt_cond);
  while (!t->ended) pthread_cond_wait(&t->ended_cond, &t->mutex);
  const pthread_t thread = t->thread;
  pthread_mutex_unlock(&t->mutex);
  const int rc = pthread_join(thread, nullptr);
  // has_thread drops only after pthread_join is done, which keeps Start from overwriting the
  // thread id in the meantime.
  pthread_mutex_lock(&t->mutex);
  t->has_thread = false;
  pthread_mutex_unlock(&t->mutex);
  return rc == 0 ? 0 : -1;
}

int KVLDSL_THREAD_Close(KVLDSL_THREAD_HANDLE t) { return KVLDSL_THREAD_Join(t); }

void KVLDSL_THREAD_DestroyHandle(KVLDSL_THREAD_HANDLE t) {
  if (!t) return;
  KVLDSL_THREAD_Join(t);
  pthread_cond_destroy(&t->interrupt_cond);
  pthread_cond_destroy(&t->ended_cond);
  pthread_mutex_destroy(&t->mutex);
  std::free(t->name);
  delete t;
}

// Parks the caller until an interrupt is pending or Join clears running. Both cases return 0, so
// the caller cannot tell them apart from the result. An interrupt sent before the call is
// remembered and ends the wait immediately; it is used up on return.
int KVLDSL_THREAD_Wait(KVLDSL_THREAD_HANDLE t) {
  if (!t) return -1;
  pthread_mutex_lock(&t->mutex);
  if (t->running) {
    while (t->running && !t->interrupt_pending) pthread_cond_wait(&t->interrupt_cond, &t->mutex);
    t->interrupt_pending = 0;
  }
  pthread_mutex_unlock(&t->mutex);
  return 0;
}

// The request is a flag, not a counter: several interrupts before one Wait release it once. When
// running is 0 the request is dropped, yet the result is still 0.
int KVLDSL_THREAD_Interrupt(KVLDSL_THREAD_HANDLE t) {
  if (!t) return -1;
  pthread_mutex_lock(&t->mutex);
  if (t->running) {
    t->interrupt_pending = 1;
    pthread_cond_broadcast(&t->interrupt_cond);
  }
  pthread_mutex_unlock(&t->mutex);
  return 0;
}

int KVLDSL_THREAD_ResetInterrupted(KVLDSL_THREAD_HANDLE t) {
  if (!t) return -1;
  pthread_mutex_lock(&t->mutex);
  t->interrupt_pending = 0;
  pthread_mutex_unlock(&t->mutex);
  return 0;
}

// Copies the name before taking the lock, so a failed allocation leaves the old name in place.
// Null clears it. The copy comes from strdup and must therefore be released with free, not delete.
int KVLDSL_THREAD_SetName(KVLDSL_THREAD_HANDLE t, const char* name) {
  if (!t) return -1;
  char* copy = name ? strdup(name) : nullptr;
  if (name && !copy) return -1;
  pthread_mutex_lock(&t->mutex);
  std::free(t->name);
  t->name = copy;
  pthread_mutex_unlock(&t->mutex);
  return 0;
}

// Also returns 0 when no thread was started, in which case out receives the value-initialised id.
int KVLDSL_THREAD_GetThreadHandle(KVLDSL_THREAD_HANDLE t, pthread_t* out) {
  if (!t || !out) return -1;
  pthread_mutex_lock(&t->mutex);
  *out = t->thread;
  pthread_mutex_unlock(&t->mutex);
  return 0;
}

// The predicate runs with the handle's mutex held, so it must not call functions that lock the
// same handle.
int KVLDSL_THREAD_CheckThreadFunction(KVLDSL_THREAD_HANDLE t,
                                      KVLDSL_THREAD_FUNCTION_PREDICATE predicate, int* out) {
  if (!t || !out || !predicate) return -1;
  pthread_mutex_lock(&t->mutex);
  *out = predicate(t->function);
  pthread_mutex_unlock(&t->mutex);
  return 0;
}

// ---- mutexes

struct KVLDSL_MUTEX_s {
  pthread_mutex_t mutex;
};

struct KVLDSL_RECURSIVE_MUTEX_s {
  pthread_mutex_t mutex;
};

namespace {

// Serves both handle types; M only needs a pthread_mutex_t member called mutex.
template <class M>
M* create_mutex(bool recursive) {
  auto* m = new (std::nothrow) M;
  if (!m) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

// Tries once, then once more after each sleep of about 1 ms: a limit of 3 means up to four
// attempts, and 0 means a single one. Only EBUSY is retried. Gives 0 when locked, -1 when still
// busy at the end and -2 for other errors.
int lock_timelimit(pthread_mutex_t* m, unsigned int milliseconds) {
  int rc = pthread_mutex_trylock(m);
  for (unsigned int tries = 0; rc == EBUSY && tries < milliseconds; ++tries) {
    sleep_1ms();
    rc = pthread_mutex_trylock(m);
  }
  if (rc == 0) return 0;
  return rc == EBUSY ? -1 : -2;
}

}  // namespace

KVLDSL_MUTEX_HANDLE KVLDSL_MUTEX_Create(void) { return create_mutex<KVLDSL_MUTEX_s>(false); }

// A null handle yields 0 with nothing locked, unlike the time-limited variant, which reports -3.
// Otherwise the pthread error code is passed through.
int KVLDSL_MUTEX_Lock(KVLDSL_MUTEX_HANDLE m) { return m ? pthread_mutex_lock(&m->mutex) : 0; }

int KVLDSL_MUTEX_Unlock(KVLDSL_MUTEX_HANDLE m) { return m ? pthread_mutex_unlock(&m->mutex) : 0; }

int KVLDSL_MUTEX_LockTimelimit(KVLDSL_MUTEX_HANDLE m, unsigned int milliseconds) {
  return m ? lock_timelimit(&m->mutex, milliseconds) : -3;
}

// The mutex must be unlocked and no longer in use by other threads, as pthread_mutex_destroy
// requires.
void KVLDSL_MUTEX_Delete(KVLDSL_MUTEX_HANDLE m) {
  if (!m) return;
  pthread_mutex_destroy(&m->mutex);
  delete m;
}

KVLDSL_RECURSIVE_MUTEX_HANDLE KVLDSL_RECURSIVE_MUTEX_Create(void) {
  return create_mutex<KVLDSL_RECURSIVE_MUTEX_s>(true);
}

// The owning thread may lock again without blocking, but needs one unlock for each lock before
// others can enter.
int KVLDSL_RECURSIVE_MUTEX_Lock(KVLDSL_RECURSIVE_MUTEX_HANDLE m) {
  return m ? pthread_mutex_lock(&m->mutex) : 0;
}

int KVLDSL_RECURSIVE_MUTEX_Unlock(KVLDSL_RECURSIVE_MUTEX_HANDLE m) {
  return m ? pthread_mutex_unlock(&m->mutex) : 0;
}

int KVLDSL_RECURSIVE_MUTEX_LockTimelimit(KVLDSL_RECURSIVE_MUTEX_HANDLE m,
                                         unsigned int milliseconds) {
  return m ? lock_timelimit(&m->mutex, milliseconds) : -3;
}

void KVLDSL_RECURSIVE_MUTEX_Delete(KVLDSL_RECURSIVE_MUTEX_HANDLE m) {
  if (!m) return;
  pthread_mutex_destroy(&m->mutex);
  delete m;
}
