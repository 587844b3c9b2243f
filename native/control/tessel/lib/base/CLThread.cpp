#include "CLThread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <new>

// POSIX back end of CLThread.
class CLThreadImpl {
 public:
  explicit CLThreadImpl(CLThread* owner) : owner_(owner) {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&ended_, nullptr);
  }
  virtual ~CLThreadImpl();
  virtual bool run(CLThread::ePriority priority);
  virtual unsigned int terminate(unsigned int timeout_ms);
  virtual void exit();

  bool isRunning();
  unsigned int terminatedState();
  bool isSameContext();
  bool applyPriority(CLThread::ePriority priority);
  int priority();
  void setStackSize(unsigned int size) { stack_size_ = size; }
  unsigned int stackSize() const { return stack_size_; }

 private:
  static void* body(void* arg);
  void joinIfEnded();

  CLThread* owner_;
  int priority_ = 0;  // last level applied; level 8 is never stored
  unsigned int stack_size_ = 0;
  bool running_ = false;
  unsigned int terminated_state_ = 0;
  pthread_t handle_{};
  bool has_handle_ = false;  // handle_ names the thread last created
  bool joinable_ = false;    // ... and nobody joined or detached it yet
  pthread_cond_t ended_;
  pthread_mutex_t mutex_;
  pthread_mutex_t join_mutex_ = PTHREAD_MUTEX_INITIALIZER;  // one joiner at a time
};

namespace {

class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~MutexGuard() { pthread_mutex_unlock(m_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  pthread_mutex_t* m_;
};

}  // namespace

CLThreadImpl::~CLThreadImpl() {
  // The thread body uses this object until it ends: wait for a thread still out there,
  // except when the object is destroyed from its own thread.
  pthread_t handle{};
  bool joinable = false;
  {
    MutexGuard g(&mutex_);
    handle = handle_;
    joinable = joinable_;
    joinable_ = false;
  }
  if (joinable) {
    if (pthread_equal(handle, pthread_self())) {
      pthread_detach(handle);
    } else {
      pthread_join(handle, nullptr);
    }
  }
  pthread_cond_destroy(&ended_);
  pthread_mutex_destroy(&mutex_);
  pthread_mutex_destroy(&join_mutex_);
}

void* CLThreadImpl::body(void* arg) {
  auto* self = static_cast<CLThreadImpl*>(arg);
  const unsigned int state = self->owner_->task();
  {
    MutexGuard g(&self->mutex_);
    self->terminated_state_ = state;
    self->running_ = false;
    pthread_cond_broadcast(&self->ended_);
  }
  return reinterpret_cast<void*>(static_cast<uintptr_t>(state));
}

void CLThreadImpl::joinIfEnded() {
  // A thread that ended but was never joined is joined before its handle is reused.
  MutexGuard j(&join_mutex_);
  pthread_t handle{};
  {
    MutexGuard g(&mutex_);
    if (!joinable_ || running_) return;
    handle = handle_;
    joinable_ = false;
  }
  pthread_join(handle, nullptr);
}

bool CLThreadImpl::run(CLThread::ePriority priority) {
  joinIfEnded();
  {
    MutexGuard g(&mutex_);
    if (running_ || joinable_) return false;
    terminated_state_ = 0;
    running_ = true;
    if (pthread_create(&handle_, nullptr, &CLThreadImpl::body, this) != 0) {
      running_ = false;
      return false;
    }
    joinable_ = true;
    has_handle_ = true;
  }
  if (!applyPriority(priority)) {
    exit();
    return false;
  }
  return true;
}

unsigned int CLThreadImpl::terminate(unsigned int /*timeout_ms*/) {
  MutexGuard j(&join_mutex_);
  pthread_t handle{};
  {
    MutexGuard g(&mutex_);
    if (!joinable_) return 0;
    handle = handle_;
    if (pthread_equal(handle, pthread_self())) return 0;  // joining itself would deadlock
    joinable_ = false;
  }
  pthread_join(handle, nullptr);
  return 0;
}

void CLThreadImpl::exit() {
  MutexGuard g(&mutex_);
  if (running_ && joinable_) {
    // The cancelled thread stays joinable: terminate(), a new run() or the destructor
    // waits for its unwinding to finish before anything it uses goes away.
    if (pthread_cancel(handle_) == 0) has_handle_ = false;
  }
  running_ = false;
}

bool CLThreadImpl::isRunning() {
  MutexGuard g(&mutex_);
  return running_;
}

unsigned int CLThreadImpl::terminatedState() {
  MutexGuard g(&mutex_);
  return terminated_state_;
}

bool CLThreadImpl::isSameContext() {
  MutexGuard g(&mutex_);
  return has_handle_ && pthread_equal(handle_, pthread_self());
}

int CLThreadImpl::priority() {
  MutexGuard g(&mutex_);
  return priority_;
}

bool CLThreadImpl::applyPriority(CLThread::ePriority level) {
  if (level == CLThread::PRIORITY_8) return true;
  MutexGuard g(&mutex_);
  if (!joinable_ || level < 1 || level > 8) return false;
  int policy = 0;
  sched_param param{};
  // A task that already ended leaves no thread to adjust (ESRCH); that is no failure.
  int rc = pthread_getschedparam(handle_, &policy, &param);
  if (rc == 0) {
    const int min = sched_get_priority_min(policy);
    const int max = sched_get_priority_max(policy);
    param.sched_priority = min + ((static_cast<int>(level) - 1) * (max - min)) / 6;
    rc = pthread_setschedparam(handle_, policy, &param);
  }
  if (rc != 0 && rc != ESRCH) return false;
  priority_ = level;
  return true;
}

// ---- CLThread

CLThread::CLThread() : impl_(new (std::nothrow) CLThreadImpl(this)) {}

CLThread::~CLThread() { delete impl_; }

bool CLThread::run(ePriority priority) { return impl_ ? impl_->run(priority) : false; }

unsigned int CLThread::terminate(unsigned int timeout_ms) {
  return impl_ ? impl_->terminate(timeout_ms) : 0;
}

void CLThread::exit() {
  if (impl_) impl_->exit();
}

bool CLThread::isRunning() const { return impl_ ? impl_->isRunning() : false; }

unsigned int CLThread::getTerminatedState() const { return impl_ ? impl_->terminatedState() : 0; }

bool CLThread::isSameContext() const { return impl_ ? impl_->isSameContext() : false; }

bool CLThread::setPriority(ePriority priority) {
  return impl_ ? impl_->applyPriority(priority) : false;
}

int CLThread::getPriority() const { return impl_ ? impl_->priority() : 0; }

void CLThread::setStackSize(unsigned int size) {
  if (impl_) impl_->setStackSize(size);
}

unsigned int CLThread::getStackSize() const { return impl_ ? impl_->stackSize() : 0; }
