#include "rcu_signal.h"

#include <errno.h>
#include <time.h>

#include "rcu_internal.h"

namespace rcu_utility_internal {

timespec deadline_after(int milliseconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

int wait_until(rcu_signal_t* signal, rcu_mutex_t* mutex, const timespec* deadline) {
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
  const timespec deadline = rcu_utility_internal::deadline_after(milliseconds);
  return rcu_utility_internal::wait_until(signal, mutex, &deadline) == -100 ? -100 : 0;
}

int rcu_signal_send(rcu_signal_t* signal) {
  if (!signal) return -1;
  pthread_cond_signal(signal);
  return 0;
}

int rcu_signal_term(rcu_signal_t* signal) {
  if (!signal) return -1;
  return pthread_cond_destroy(signal) == 0 ? 0 : -1;
}
