#include "CLSignal.h"

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <new>

// POSIX back end: flag, mutex and a condition on the monotonic clock. Every set()
// starts a new generation, so each waiter can tell a set() from a spurious wake-up.
class CLSignalImpl {
 public:
  CLSignalImpl() {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~CLSignalImpl() {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
  }

  void set() {
    pthread_mutex_lock(&mutex_);
    flag_ = true;
    ++generation_;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
  }

  void reset() {
    pthread_mutex_lock(&mutex_);
    flag_ = false;
    pthread_mutex_unlock(&mutex_);
  }

  bool wait(unsigned int ms) {
    pthread_mutex_lock(&mutex_);
    bool result = flag_;
    if (!result) {
      const uint64_t start_generation = generation_;
      if (ms == 0xFFFFFFFFu) {
        while (generation_ == start_generation) pthread_cond_wait(&cond_, &mutex_);
        result = true;
      } else {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
          deadline.tv_sec += 1;
          deadline.tv_nsec -= 1000000000L;
        }
        int rc = 0;
        while (generation_ == start_generation && rc == 0) {
          rc = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
        }
        // A set() that came with the time-out still counts.
        result = generation_ != start_generation || flag_;
      }
    }
    flag_ = false;
    pthread_mutex_unlock(&mutex_);
    return result;
  }

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool flag_ = true;  // a new signal starts set
  uint64_t generation_ = 0;
};

CLSignal::CLSignal() : impl_(new (std::nothrow) CLSignalImpl) {}

CLSignal::~CLSignal() { delete impl_; }

void CLSignal::set() {
  if (impl_) impl_->set();
}

void CLSignal::reset() {
  if (impl_) impl_->reset();
}

bool CLSignal::wait(unsigned int ms) { return impl_ ? impl_->wait(ms) : false; }
