/*
 * Builds a condition with a relative millisecond time-out on the platform's condition variable.
 * Receive turns the time-out into an absolute deadline and passes it to wait_until, which the
 * queue also calls directly to keep one deadline over several waits.
 */
#include "rcu_signal.h"

#include <errno.h>
#include <time.h>

#include "platform/sync/clock.h"
#include "rcu_internal.h"

namespace rcu_utility_internal {

int wait_until(rcu_signal_t* signal, rcu_mutex_t* mutex, const timespec* deadline) {
  // The wait releases the mutex while asleep and holds it again on return, so the caller must own
  // it on entry.
  if (!deadline) return pthread_cond_wait(signal, mutex) == 0 ? 0 : -1;
  const int rc = pthread_cond_timedwait(signal, mutex, deadline);
  if (rc == ETIMEDOUT) return -100;
  return rc == 0 ? 0 : -1;
}

}  // namespace rcu_utility_internal

int rcu_signal_init(rcu_signal_t* signal) {
  if (!signal) return -1;
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return -1;
  // Deadlines are given as monotonic times, so the condition must measure them on the same clock;
  // the default is the wall clock.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const int rc = pthread_cond_init(signal, &attr);
  pthread_condattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

int rcu_signal_receive(rcu_signal_t* signal, rcu_mutex_t* mutex, int milliseconds) {
  if (!signal || !mutex) return -1;
  if (milliseconds < 0) {
    pthread_cond_wait(signal, mutex);
    return 0;
  }
  const timespec deadline = zeph::sync::Deadline::fromMilliseconds(
                                static_cast<uint32_t>(milliseconds), zeph::sync::Clock::system())
                                .monotonicTimespec();
  return rcu_utility_internal::wait_until(signal, mutex, &deadline) == -100 ? -100 : 0;
}

int rcu_signal_send(rcu_signal_t* signal) {
  if (!signal) return -1;
  // A signal sent while nobody waits is not remembered, so waiters must check their own state
  // under the mutex first, as the queue does with count.
  pthread_cond_signal(signal);
  return 0;
}

int rcu_signal_term(rcu_signal_t* signal) {
  if (!signal) return -1;
  return pthread_cond_destroy(signal) == 0 ? 0 : -1;
}
