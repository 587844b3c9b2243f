/*
 * Provides the small C-style system layer the caption code runs on: guards, threads, mutexes,
 * conditions, queues, memory and a debug log, all behind opaque handles. Each handle struct begins
 * with a tag naming its kind, which tagged checks before the handle is used; failures come back as
 * codes. Guards and single locks record their holding thread beside a plain mutex, and their waits
 * lend that mutex to a condition variable and take it back. The event queue is built from two ring
 * queues under one lock. Timed waits share the process clock through deadlineAfter.
 */
#include "Dovan.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/log/log.h"
#include "platform/sync/clock.h"

namespace {

// False for null and for a handle of another kind. The dispose functions set the tag to 0 before
// freeing.
template <class T>
bool tagged(const T* p, int32_t tag) {
  return p && p->tag == tag;
}

zeph::sync::Deadline deadlineAfter(int32_t ms) {
  return zeph::sync::Deadline::after(std::chrono::milliseconds(ms));
}

}  // namespace

// ---- guards ----

struct DvGuard {
  int32_t tag = kDvTagGuard;
  const char* name = nullptr;
  std::mutex mutex;
  std::condition_variable_any condition;
  std::atomic<std::thread::id> owner{};  // written only by the thread holding the mutex
};

int32_t DvGuardCreate(DvGuard** out, const char* name) {
  if (!out) return kDvErrBadArgument;
  auto* g = new (std::nothrow) DvGuard;
  if (!g) return kDvErrNoMemory;
  // Only the pointer is kept, so the string must live as long as the guard.
  g->name = name;
  *out = g;
  return kDvNoErr;
}

int32_t DvGuardDestroy(DvGuard* guard) {
  if (!tagged(guard, kDvTagGuard)) return kDvErrBadArgument;
  guard->tag = 0;
  delete guard;
  return kDvNoErr;
}

// Returns 1 when this call took the guard and 0 when the thread already held it. No depth is
// counted, so only the caller that got 1 may unlock: with an outer 1 and an inner 0, an inner
// unlock would release the guard under the outer caller.
int DvGuardLock(DvGuard* guard) {
  // Can be read without the mutex: a thread's id is stored only by that thread, so no other thread
  // can make this comparison true.
  if (guard->owner.load() == std::this_thread::get_id()) return 0;
  guard->mutex.lock();
  guard->owner = std::this_thread::get_id();
  return 1;
}

void DvGuardUnlock(DvGuard* guard) {
  if (!guard || guard->owner.load() != std::this_thread::get_id()) return;
  // Cleared while the mutex is still held; afterwards it could erase the id of the next holder.
  guard->owner = std::thread::id();
  guard->mutex.unlock();
}

// Never blocks. Success with taken 0 means the thread already held the guard and must not unlock
// it for this call; kDvErrGuardBusy means another thread has it.
int32_t DvGuardTryLock(DvGuard* guard, int* taken) {
  if (!tagged(guard, kDvTagGuard) || !taken) return kDvErrBadArgument;
  *taken = 0;
  if (guard->owner.load() == std::this_thread::get_id()) return kDvNoErr;
  // Tries the mutex itself: another thread may take the guard between any check
  // of the owner and a blocking lock.
  if (!guard->mutex.try_lock()) return kDvErrGuardBusy;
  guard->owner = std::this_thread::get_id();
  *taken = 1;
  return kDvNoErr;
}

namespace {

// Waits on the guard's condition as its owner: gives up the ownership while waiting.
int32_t guardWait(DvGuard* guard, const zeph::sync::Deadline& deadline) {
  if (!tagged(guard, kDvTagGuard)) return kDvErrBadArgument;
  if (guard->owner.load() != std::this_thread::get_id()) return kDvErrNotOwner;
  // The wait unlocks the mutex, and the owner must be empty whenever the mutex is free.
  guard->owner = std::thread::id();
  // The mutex was locked by DvGuardLock, so the lock object adopts it; release() below gives it
  // back still locked, and the caller remains the holder.
  std::unique_lock<std::mutex> lock(guard->mutex, std::adopt_lock);
  int32_t result = kDvNoErr;
  if (deadline.isNever()) {
    // There is no predicate here, so a spurious wake-up also returns kDvNoErr: callers must test
    // their own condition again in a loop.
    guard->condition.wait(lock);
  } else if (deadline.passed()) {
    // A deadline already passed gives a timeout without letting the mutex go.
    result = kDvErrTimeout;
  } else {
    deadline.clock().waitUntil(guard->condition, lock, deadline.at());
    // Judged by the clock, not by what ended the wait: a notification that arrives as the time
    // runs out is reported as a timeout, so the condition is worth testing then too.
    if (deadline.passed()) result = kDvErrTimeout;
  }
  lock.release();
  guard->owner = std::this_thread::get_id();
  return result;
}

}  // namespace

int32_t DvGuardWait(DvGuard* guard) { return guardWait(guard, zeph::sync::Deadline::never()); }

int32_t DvGuardWaitMilliSec(DvGuard* guard, int32_t milliseconds) {
  if (milliseconds < 0) return kDvErrBadArgument;
  return guardWait(guard, deadlineAfter(milliseconds));
}

// The caller need not hold the guard. A notification sent while nobody waits is lost, so the state
// it announces must be changed under the guard.
int32_t DvGuardNotify(DvGuard* guard) {
  if (!tagged(guard, kDvTagGuard)) return kDvErrBadArgument;
  guard->condition.notify_one();
  return kDvNoErr;
}

int32_t DvGuardNotifyAll(DvGuard* guard) {
  if (!tagged(guard, kDvTagGuard)) return kDvErrBadArgument;
  guard->condition.notify_all();
  return kDvNoErr;
}

// ---- threads ----

struct DvThread {
  int32_t tag = kDvTagThread;
  pthread_t thread{};
  DvThreadFunc start = nullptr;
  void* user = nullptr;
  int state = 0;  // 0 created, 1 running, 2 finished
  std::mutex mutex;
  std::condition_variable condition;
};

namespace {
void* threadMain(void* arg) {
  auto* t = static_cast<DvThread*>(arg);
  {
    std::lock_guard lock(t->mutex);
    t->state = 1;
  }
  t->start(t, t->user);
  std::lock_guard lock(t->mutex);
  t->state = 2;
  // Notified with the mutex held: DvDisposeThread frees the condition as soon as it can see state
  // 2, so a notification after the unlock could touch freed memory.
  t->condition.notify_all();
  return nullptr;
}
}  // namespace

int32_t DvNewThread(DvThread** out, DvThreadFunc start, void* user) {
  if (!out || !start) return kDvErrBadArgument;
  *out = nullptr;
  auto* t = new (std::nothrow) DvThread;
  if (!t) return kDvErrNoMemory;
  t->start = start;
  t->user = user;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached, as nothing joins it; DvDisposeThread waits for state 2 instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int err = pthread_create(&t->thread, &attr, threadMain, t);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete t;
    return err == EAGAIN ? kDvErrNoMemory : kDvErrSystem;
  }
  *out = t;
  return kDvNoErr;
}

// Blocks until the start function has returned and does not ask it to stop, so the caller must
// signal that first. Called from the thread itself it would wait forever, since state 2 is set
// only after the function returns.
int32_t DvDisposeThread(DvThread* thread) {
  if (!tagged(thread, kDvTagThread)) return kDvErrBadArgument;
  {
    std::unique_lock lock(thread->mutex);
    thread->condition.wait(lock, [&] { return thread->state == 2; });
  }
  thread->tag = 0;
  delete thread;
  return kDvNoErr;
}

// Failures of the pthread calls return their own error number, not a kDvErr code.
int32_t DvSetPolicyThread(DvThread* thread, int policy) {
  if (!tagged(thread, kDvTagThread)) return kDvErrBadArgument;
  int current = 0;
  sched_param param{};
  if (int err = pthread_getschedparam(thread->thread, &current, &param)) {
    zeph::log::writef(zeph::log::Level::Warning, "Dovan", "pthread_getschedparam err = %d", err);
    return err;
  }
  if (current == policy) return kDvNoErr;
  // The current priority goes along unchanged; if the new policy does not accept it, the call
  // fails and the old policy stays.
  if (int err = pthread_setschedparam(thread->thread, policy, &param)) {
    zeph::log::writef(zeph::log::Level::Warning, "Dovan", "pthread_setschedparam err = %d", err);
    return err;
  }
  return kDvNoErr;
}

int32_t DvSetPriorityThread(DvThread* thread, int priority) {
  if (!tagged(thread, kDvTagThread)) return kDvErrBadArgument;
  int policy = 0;
  sched_param param{};
  if (int err = pthread_getschedparam(thread->thread, &policy, &param)) {
    zeph::log::writef(zeph::log::Level::Warning, "Dovan", "pthread_getschedparam err = %d", err);
    return err;
  }
  // -1 stands for the highest priority of the thread's current policy.
  param.sched_priority = priority == -1 ? sched_get_priority_max(policy) : priority;
  if (int err = pthread_setschedparam(thread->thread, policy, &param)) {
    zeph::log::writef(zeph::log::Level::Warning, "Dovan", "pthread_setschedparam err = %d", err);
    return err;
  }
  return kDvNoErr;
}

int32_t DvSleepMilliSec(int32_t milliseconds) {
  if (milliseconds < 0) return kDvErrBadArgument;
  // On the process clock, so that tests can pass the time.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies this condition and the predicate stays false, so only the deadline ends the
  // wait.
  zeph::sync::waitUntil(cv, lock, deadlineAfter(milliseconds), [] { return false; });
  return kDvNoErr;
}

// ---- mutexes, single locks, conditions ----

struct DvMutex {
  int32_t tag = kDvTagMutex;
  pthread_mutex_t mutex;
};

// The mutex is recursive: its holder may lock it again, and must unlock it as many times before
// another thread can take it.
int32_t DvNewMutex(DvMutex** out) {
  if (!out) return kDvErrBadArgument;
  *out = nullptr;
  auto* m = new (std::nothrow) DvMutex;
  if (!m) return kDvErrNoMemory;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0 ||
      pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0) {
    delete m;
    return kDvErrSystem;
  }
  int err = pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (err != 0) {
    delete m;
    return kDvErrNoMemory;
  }
  *out = m;
  return kDvNoErr;
}

int32_t DvDisposeMutex(DvMutex* mutex) {
  if (!tagged(mutex, kDvTagMutex)) return kDvErrBadArgument;
  // On failure the handle keeps its tag and memory and can be disposed of later.
  if (pthread_mutex_destroy(&mutex->mutex) != 0) return kDvErrSystem;
  mutex->tag = 0;
  delete mutex;
  return kDvNoErr;
}

int32_t DvMutexLock(DvMutex* mutex) {
  if (!tagged(mutex, kDvTagMutex)) return kDvErrBadArgument;
  return pthread_mutex_lock(&mutex->mutex) == 0 ? kDvNoErr : kDvErrSystem;
}

int32_t DvMutexUnlock(DvMutex* mutex) {
  if (!tagged(mutex, kDvTagMutex)) return kDvErrBadArgument;
  return pthread_mutex_unlock(&mutex->mutex) == 0 ? kDvNoErr : kDvErrSystem;
}

// A plain lock that knows its holder, as an error-checking POSIX mutex does: releasing it
// from another thread, taking it again on the holding thread, waiting on it without holding it
// and disposing of it while held fail with kDvErrSystem instead of being undefined.
struct DvSingleLock {
  int32_t tag = kDvTagSingleLock;
  std::mutex mutex;
  std::atomic<std::thread::id> owner{};  // written only by the thread holding the mutex

  bool heldHere() const { return owner.load() == std::this_thread::get_id(); }
};

int32_t DvNewSingleLock(DvSingleLock** out) {
  if (!out) return kDvErrBadArgument;
  *out = new (std::nothrow) DvSingleLock;
  return *out ? kDvNoErr : kDvErrNoMemory;
}

int32_t DvDisposeSingleLock(DvSingleLock* lock) {
  if (!tagged(lock, kDvTagSingleLock)) return kDvErrBadArgument;
  if (lock->owner.load() != std::thread::id()) return kDvErrSystem;
  lock->tag = 0;
  delete lock;
  return kDvNoErr;
}

int32_t DvSingleLockLock(DvSingleLock* lock) {
  if (!tagged(lock, kDvTagSingleLock)) return kDvErrBadArgument;
  if (lock->heldHere()) return kDvErrSystem;  // not recursive: it would never return
  // std::mutex reports failure by throwing; callers here expect a code.
  try {
    lock->mutex.lock();
  } catch (const std::system_error&) {
    return kDvErrSystem;
  }
  lock->owner = std::this_thread::get_id();
  return kDvNoErr;
}

int32_t DvSingleLockUnlock(DvSingleLock* lock) {
  if (!tagged(lock, kDvTagSingleLock)) return kDvErrBadArgument;
  if (!lock->heldHere()) return kDvErrSystem;
  lock->owner = std::thread::id();
  lock->mutex.unlock();
  return kDvNoErr;
}

struct DvCondition {
  int32_t tag = kDvTagCondition;
  std::condition_variable_any condition;
};

int32_t DvNewCondition(DvCondition** out) {
  if (!out) return kDvErrBadArgument;
  *out = new (std::nothrow) DvCondition;
  return *out ? kDvNoErr : kDvErrNoMemory;
}

int32_t DvDisposeCondition(DvCondition* condition) {
  if (!tagged(condition, kDvTagCondition)) return kDvErrBadArgument;
  condition->tag = 0;
  delete condition;
  return kDvNoErr;
}

int32_t DvConditionNotify(DvCondition* condition) {
  if (!tagged(condition, kDvTagCondition)) return kDvErrBadArgument;
  condition->condition.notify_one();
  return kDvNoErr;
}

int32_t DvConditionNotifyAll(DvCondition* condition) {
  if (!tagged(condition, kDvTagCondition)) return kDvErrBadArgument;
  condition->condition.notify_all();
  return kDvNoErr;
}

int32_t DvConditionWait(DvCondition* condition, DvSingleLock* lock) {
  if (!tagged(condition, kDvTagCondition) || !tagged(lock, kDvTagSingleLock))
    return kDvErrBadArgument;
  // Checked first because adopting a mutex this thread does not hold is undefined.
  if (!lock->heldHere()) return kDvErrSystem;
  lock->owner = std::thread::id();
  std::unique_lock<std::mutex> held(lock->mutex, std::adopt_lock);
  // May wake without a notification; the caller tests its condition again.
  condition->condition.wait(held);
  held.release();
  lock->owner = std::this_thread::get_id();
  return kDvNoErr;
}

int32_t DvConditionWaitDuration(DvCondition* condition, DvSingleLock* lock, int32_t milliseconds) {
  if (!tagged(condition, kDvTagCondition) || !tagged(lock, kDvTagSingleLock) || milliseconds < 0)
    return kDvErrBadArgument;
  if (!lock->heldHere()) return kDvErrSystem;
  // A monotonic deadline: a change of the wall clock neither ends nor stretches the wait.
  const zeph::sync::Deadline deadline = deadlineAfter(milliseconds);
  lock->owner = std::thread::id();
  std::unique_lock<std::mutex> held(lock->mutex, std::adopt_lock);
  int32_t result = kDvNoErr;
  // With 0 milliseconds this reports a timeout at once and the lock is never given up.
  if (deadline.passed()) {
    result = kDvErrTimeout;
  } else {
    deadline.clock().waitUntil(condition->condition, held, deadline.at());
    if (deadline.passed()) result = kDvErrTimeout;
  }
  held.release();
  lock->owner = std::this_thread::get_id();
  return result;
}

// ---- ring queue ----

struct DvQueue {
  // The queue has no lock of its own; callers must serialize access, as the event queue does with
  // its mutex.
  int32_t tag = kDvTagQueue;
  int32_t capacity = 0;
  void** slots = nullptr;  // capacity + 1
  int32_t read = 0;
  int32_t write = 0;
  int32_t count = 0;
};

int32_t DvNewQueue(DvQueue** out, int32_t capacity) {
  // INT32_MAX is refused because capacity + 1, used for the ring arithmetic, would overflow.
  if (!out || capacity <= 0 || capacity == INT32_MAX) return kDvErrBadArgument;
  *out = nullptr;
  auto* q = new (std::nothrow) DvQueue;
  if (!q) return kDvErrNoMemory;
  q->slots = static_cast<void**>(std::calloc(size_t(capacity) + 1, sizeof(void*)));
  if (!q->slots) {
    delete q;
    return kDvErrNoMemory;
  }
  q->capacity = capacity;
  *out = q;
  return kDvNoErr;
}

int32_t DvDisposeQueue(DvQueue* queue) {
  if (!tagged(queue, kDvTagQueue)) return kDvErrBadArgument;
  // Frees only the slots: the elements are the caller's pointers and stay the caller's to free.
  std::free(queue->slots);
  queue->tag = 0;
  delete queue;
  return kDvNoErr;
}

// An invalid handle reads as 0, just like an empty queue.
int32_t DvQueueGetNumElem(DvQueue* queue) { return tagged(queue, kDvTagQueue) ? queue->count : 0; }

int32_t DvQueueAddElem(DvQueue* queue, void* element) {
  if (!tagged(queue, kDvTagQueue)) return kDvErrBadArgument;
  // One slot stays unused so that read == write can only mean empty. With capacity 3 there are 4
  // slots: after three adds from 0, write is 3 and next is 0, equal to read, so a fourth add is
  // refused.
  const int32_t next = (queue->write + 1) % (queue->capacity + 1);
  if (next == queue->read) return kDvErrQueueFull;
  queue->slots[queue->write] = element;
  queue->write = next;
  ++queue->count;
  return kDvNoErr;
}

int32_t DvQueueGetElem(DvQueue* queue, void** element) {
  if (!tagged(queue, kDvTagQueue) || !element) return kDvErrBadArgument;
  // Empty leaves the caller's element untouched.
  if (queue->read == queue->write) return kDvErrQueueEmpty;
  *element = queue->slots[queue->read];
  queue->read = (queue->read + 1) % (queue->capacity + 1);
  --queue->count;
  return kDvNoErr;
}

int32_t DvQueueClear(DvQueue* queue) {
  if (!tagged(queue, kDvTagQueue)) return kDvErrBadArgument;
  // Forgets the elements without freeing them.
  queue->read = queue->write = queue->count = 0;
  return kDvNoErr;
}

// ---- event queue ----

namespace {
// Also the number of events that can wait at once.
constexpr int kEventRecords = 10;
struct EventRecord {
  int32_t a = 0, b = 0, c = 0;
  int32_t inUse = 0;
};
}  // namespace

struct DvEventQueue {
  int32_t tag = kDvTagEventQueue;
  // The records live inside the queue and only their addresses move: a sender takes one from
  // freeQueue to waiting, a getter returns it.
  EventRecord records[kEventRecords];
  DvQueue* freeQueue = nullptr;
  DvQueue* waiting = nullptr;
  std::mutex lock;
  std::condition_variable_any condition;
};

int32_t DvNewEventQueue(DvEventQueue** out) {
  if (!out) return kDvErrBadArgument;
  *out = nullptr;
  auto* q = new (std::nothrow) DvEventQueue;
  if (!q) return kDvErrNoMemory;
  int32_t r = DvNewQueue(&q->freeQueue, kEventRecords);
  if (r == kDvNoErr) r = DvNewQueue(&q->waiting, kEventRecords);
  if (r != kDvNoErr) {
    // If anything was made it is freeQueue, as waiting is created last.
    if (q->freeQueue) DvDisposeQueue(q->freeQueue);
    delete q;
    return r;
  }
  for (auto& record : q->records) DvQueueAddElem(q->freeQueue, &record);
  *out = q;
  return kDvNoErr;
}

int32_t DvDisposeEventQueue(DvEventQueue* queue) {
  if (!tagged(queue, kDvTagEventQueue)) return kDvErrBadArgument;
  {
    // Does not wake getters; they must have returned before the queue is disposed of.
    std::lock_guard lock(queue->lock);
    DvQueueClear(queue->freeQueue);
    DvQueueClear(queue->waiting);
  }
  DvDisposeQueue(queue->freeQueue);
  DvDisposeQueue(queue->waiting);
  queue->tag = 0;
  delete queue;
  return kDvNoErr;
}

int32_t DvSendEvent(DvEventQueue* queue, int32_t a, int32_t b, int32_t c) {
  if (!tagged(queue, kDvTagEventQueue)) return kDvErrBadArgument;
  {
    std::lock_guard lock(queue->lock);
    void* slot = nullptr;
    // A sender never waits for room: with ten events pending, the eleventh is refused and not
    // stored.
    if (DvQueueGetElem(queue->freeQueue, &slot) != kDvNoErr) return kDvErrNoFreeEvent;
    auto* record = static_cast<EventRecord*>(slot);
    record->a = a;
    record->b = b;
    record->c = c;
    record->inUse = 1;
    // Cannot be full: waiting has room for all ten records.
    DvQueueAddElem(queue->waiting, record);
  }
  // Every send wakes a getter: each getter takes only an event that waits.
  queue->condition.notify_one();
  return kDvNoErr;
}

int32_t DvGetEvent(DvEventQueue* queue, int32_t* a, int32_t* b, int32_t* c, int32_t wait) {
  if (!tagged(queue, kDvTagEventQueue) || !a || wait < 0) return kDvErrBadArgument;
  std::unique_lock lock(queue->lock);
  if (DvQueueGetNumElem(queue->waiting) == 0) {
    // A wait of 0 is a poll and reports kDvErrNoEvent; a positive wait that runs out reports
    // kDvErrTimeout.
    if (wait == 0) return kDvErrNoEvent;
    const zeph::sync::Deadline deadline =
        wait == kDvWaitForever ? zeph::sync::Deadline::never() : deadlineAfter(wait);
    // Spurious wake-ups and other getters: wait on until an event waits.
    if (!zeph::sync::waitUntil(queue->condition, lock, deadline,
                               [&] { return DvQueueGetNumElem(queue->waiting) > 0; }))
      return kDvErrTimeout;
  }
  void* slot = nullptr;
  // Cannot fail, as the lock has been held since an event was seen waiting.
  DvQueueGetElem(queue->waiting, &slot);
  auto* record = static_cast<EventRecord*>(slot);
  *a = record->a;
  if (b) *b = record->b;
  if (c) *c = record->c;
  record->inUse = 0;
  // Returned only after its values are copied, since the next sender may overwrite it.
  DvQueueAddElem(queue->freeQueue, record);
  return kDvNoErr;
}

// ---- memory ----

int32_t DvMalloc(void** out, size_t size) {
  if (!out) return kDvErrBadArgument;
  *out = std::malloc(size);
  // malloc(0) may return null, which is then reported as kDvErrNoMemory.
  return *out ? kDvNoErr : kDvErrNoMemory;
}

int32_t DvRealloc(void** pointer, size_t size) {
  if (!pointer) return kDvErrBadArgument;
  void* p = std::realloc(*pointer, size);
  // A failed realloc leaves the old block valid, so the caller's pointer is not changed.
  if (!p) return kDvErrNoMemory;
  *pointer = p;
  return kDvNoErr;
}

int32_t DvFree(void* pointer) {
  // Unlike free, null is reported as an error.
  if (!pointer) return kDvErrBadArgument;
  std::free(pointer);
  return kDvNoErr;
}

// ---- debug log ----

namespace {
std::atomic<bool> gLogInUse{false};
}

void DvBaseLogInitialize__() { gLogInUse = true; }

void DvBaseLogFinalize__() { gLogInUse = false; }

void DvBaseLogPrint__(const char* format, ...) {
  if (!format) return;
  DvBaseLogInitialize__();
  // Tested before formatting, so a disabled debug level costs no vsnprintf.
  if (!zeph::log::enabled(zeph::log::Level::Debug)) return;
  char line[255];  // at most 254 characters
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  zeph::log::write(zeph::log::Level::Debug, "Dovan", line);
}
