/*
 * Wraps the platform mutex so that its error numbers become 0 or a negative result. The Mutex
 * class ties init and term to its own lifetime, so a Mutex member is set up before its owner's
 * constructor body runs.
 */
#include "rcu_mutex.h"

int rcu_mutex_init(rcu_mutex_t* mutex) {
  if (!mutex) return -1;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -1;
  int result = -1;
  // Recursive, so a thread that already holds the mutex can lock it again, but it must unlock as
  // many times as it locked.
  if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
      pthread_mutex_init(mutex, &attr) == 0) {
    result = 0;
  }
  pthread_mutexattr_destroy(&attr);
  return result;
}

int rcu_mutex_lock(rcu_mutex_t* mutex) {
  if (!mutex) return -1;
  return pthread_mutex_lock(mutex) == 0 ? 0 : -1;
}

int rcu_mutex_unlock(rcu_mutex_t* mutex) {
  if (!mutex) return -1;
  return pthread_mutex_unlock(mutex) == 0 ? 0 : -1;
}

int rcu_mutex_term(rcu_mutex_t* mutex) {
  if (!mutex) return -1;
  return pthread_mutex_destroy(mutex) == 0 ? 0 : -2;
}

Mutex::Mutex() { rcu_mutex_init(&mutex_); }

Mutex::~Mutex() { rcu_mutex_term(&mutex_); }

bool Mutex::lock() { return rcu_mutex_lock(&mutex_) == 0; }

bool Mutex::unlock() { return rcu_mutex_unlock(&mutex_) == 0; }
