// Recursive mutex in caller memory. 0 success, negative failure.
#pragma once

#include <pthread.h>

typedef pthread_mutex_t rcu_mutex_t;

int rcu_mutex_init(rcu_mutex_t* mutex);    // -1 null or recursive type not available
int rcu_mutex_lock(rcu_mutex_t* mutex);    // -1 null or platform failure
int rcu_mutex_unlock(rcu_mutex_t* mutex);  // -1 null or platform failure
int rcu_mutex_term(rcu_mutex_t* mutex);    // -1 null, -2 refused (e.g. still locked)

// Scoped wrappers used throughout the receiver control.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  bool lock();
  bool unlock();

 private:
  rcu_mutex_t mutex_;
};

class Lock {
 public:
  explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~Lock() { mutex_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& mutex_;
};
