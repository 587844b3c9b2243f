/*
 * Wraps one recursive pthread mutex behind a pointer and adds a scoped guard for it. CLMutex owns
 * the mutex object and forwards each call to it. CLLocker works through the lock interface, does
 * not own its object and treats null as nothing to lock.
 */
#include "CLMutex.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

// POSIX back end: one recursive mutex.
class CLMutexImpl {
 public:
  CLMutexImpl() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // The lock operations rely on a working mutex; without one nothing here is safe.
    if (pthread_mutex_init(&mutex_, &attr) != 0) std::abort();
    pthread_mutexattr_destroy(&attr);
  }
  virtual ~CLMutexImpl() { pthread_mutex_destroy(&mutex_); }
  virtual bool lock() { return pthread_mutex_lock(&mutex_) == 0; }
  virtual void unlock() { pthread_mutex_unlock(&mutex_); }
  virtual bool tryLock() { return pthread_mutex_trylock(&mutex_) == 0; }
  virtual bool isLocked() {
    // The mutex is recursive, so this trial also succeeds on the thread that holds it; the unlock
    // removes just that one level.
    if (pthread_mutex_trylock(&mutex_) != 0) return false;
    pthread_mutex_unlock(&mutex_);
    return true;
  }

 private:
  pthread_mutex_t mutex_;
};

CLMutex::CLMutex() : impl_(new CLMutexImpl) {}

CLMutex::~CLMutex() { delete impl_; }

bool CLMutex::lock() { return impl_->lock(); }

void CLMutex::unlock() { impl_->unlock(); }

bool CLMutex::tryLock() { return impl_->tryLock(); }

bool CLMutex::isLocked() { return impl_->isLocked(); }

CLLocker::CLLocker(ILockObject* object, bool lock_now) : object_(object) {
  if (object_ && lock_now) object_->lock();
}

// Unlocks without asking whether the guard holds the lock: with lock_now false, lock() must come
// first, and each manual unlock() needs a later lock().
CLLocker::~CLLocker() {
  if (object_) object_->unlock();
}

bool CLLocker::lock() const { return object_ ? object_->lock() : false; }

void CLLocker::unlock() const {
  if (object_) object_->unlock();
}
