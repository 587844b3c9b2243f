// A small C-style layer over threads: guarded sections with an owner thread,
// threads, recursive and plain mutexes, conditions, a pointer ring queue, a pool
// of three-value events, memory functions and a debug log. Every object is a heap
// record beginning with a type tag, which the operations check.
#pragma once

#include <cstddef>
#include <cstdint>

// Type tags.
inline constexpr int32_t kDvTagThread = 10000;
inline constexpr int32_t kDvTagMutex = 10001;
inline constexpr int32_t kDvTagSingleLock = 10002;
inline constexpr int32_t kDvTagCondition = 10003;
inline constexpr int32_t kDvTagGuard = 10004;
inline constexpr int32_t kDvTagQueue = 20000;
inline constexpr int32_t kDvTagEventQueue = 20001;

// Result codes; 0 is success.
inline constexpr int32_t kDvNoErr = 0;
inline constexpr int32_t kDvErrBadArgument = -5000;  // null, wrong tag, negative count or time
inline constexpr int32_t kDvErrNoMemory = -5001;     // or a thread, mutex or condition not made
inline constexpr int32_t kDvErrSystem = -5002;       // a system call failed
inline constexpr int32_t kDvErrGuardBusy = -5003;    // try-lock: another thread holds the guard
inline constexpr int32_t kDvErrTimeout = -5005;
inline constexpr int32_t kDvErrNoEvent = -5006;  // non-blocking get found nothing
inline constexpr int32_t kDvErrNoFreeEvent = -5007;
inline constexpr int32_t kDvErrNotOwner = -5008;  // the guard is not held by the caller
inline constexpr int32_t kDvErrQueueFull = -6000;
inline constexpr int32_t kDvErrQueueEmpty = -6001;

// A wait of this many milliseconds has no limit (DvGetEvent).
inline constexpr int32_t kDvWaitForever = 0x7FFFFFFF;

struct DvGuard;
struct DvThread;
struct DvMutex;
struct DvSingleLock;
struct DvCondition;
struct DvQueue;
struct DvEventQueue;

// Guards: one owner thread at a time, which may take it again without blocking.
int32_t DvGuardCreate(DvGuard** out, const char* name);  // the name is kept by reference
int32_t DvGuardDestroy(DvGuard* guard);
int DvGuardLock(DvGuard* guard);  // 1: taken now; 0: the caller already owned it
void DvGuardUnlock(DvGuard* guard);
int32_t DvGuardTryLock(DvGuard* guard, int* taken);
int32_t DvGuardWait(DvGuard* guard);
int32_t DvGuardWaitMilliSec(DvGuard* guard, int32_t milliseconds);
int32_t DvGuardNotify(DvGuard* guard);
int32_t DvGuardNotifyAll(DvGuard* guard);

// Holds a guard for its scope; nested holders on one thread release it once, at
// the outermost level.
class CDvAutoLock {
 public:
  explicit CDvAutoLock(DvGuard* guard) : guard_(guard), taken_(DvGuardLock(guard)) {}
  ~CDvAutoLock() {
    if (taken_) DvGuardUnlock(guard_);
  }
  CDvAutoLock(const CDvAutoLock&) = delete;
  CDvAutoLock& operator=(const CDvAutoLock&) = delete;

 private:
  DvGuard* guard_;
  int taken_;
};

// Threads (detached; DvDisposeThread waits for the start function to return).
using DvThreadFunc = int (*)(DvThread* thread, void* user);
int32_t DvNewThread(DvThread** out, DvThreadFunc start, void* user);
int32_t DvDisposeThread(DvThread* thread);
int32_t DvSetPolicyThread(DvThread* thread, int policy);
int32_t DvSetPriorityThread(DvThread* thread, int priority);  // -1: the policy's highest
int32_t DvSleepMilliSec(int32_t milliseconds);

int32_t DvNewMutex(DvMutex** out);  // recursive
int32_t DvDisposeMutex(DvMutex* mutex);
int32_t DvMutexLock(DvMutex* mutex);
int32_t DvMutexUnlock(DvMutex* mutex);

// A plain (not recursive) lock. Unlocking it on a thread that does not hold it, locking it
// again on the holding thread, waiting on a condition with it not held and disposing of it
// while held answer kDvErrSystem and change nothing.
int32_t DvNewSingleLock(DvSingleLock** out);
int32_t DvDisposeSingleLock(DvSingleLock* lock);
int32_t DvSingleLockLock(DvSingleLock* lock);
int32_t DvSingleLockUnlock(DvSingleLock* lock);

int32_t DvNewCondition(DvCondition** out);
int32_t DvDisposeCondition(DvCondition* condition);
int32_t DvConditionNotify(DvCondition* condition);
int32_t DvConditionNotifyAll(DvCondition* condition);
int32_t DvConditionWait(DvCondition* condition, DvSingleLock* lock);
int32_t DvConditionWaitDuration(DvCondition* condition, DvSingleLock* lock, int32_t milliseconds);

// A ring queue of pointers, without a lock of its own.
int32_t DvNewQueue(DvQueue** out, int32_t capacity);
int32_t DvDisposeQueue(DvQueue* queue);
int32_t DvQueueGetNumElem(DvQueue* queue);
int32_t DvQueueAddElem(DvQueue* queue, void* element);
int32_t DvQueueGetElem(DvQueue* queue, void** element);
int32_t DvQueueClear(DvQueue* queue);

// Ten event records of three values, sent and taken in order under a lock.
int32_t DvNewEventQueue(DvEventQueue** out);
int32_t DvDisposeEventQueue(DvEventQueue* queue);
int32_t DvSendEvent(DvEventQueue* queue, int32_t a, int32_t b, int32_t c);
// wait: 0 answers kDvErrNoEvent at once, kDvWaitForever waits without limit,
// others wait that many milliseconds.
int32_t DvGetEvent(DvEventQueue* queue, int32_t* a, int32_t* b, int32_t* c, int32_t wait);

int32_t DvMalloc(void** out, size_t size);
int32_t DvRealloc(void** pointer, size_t size);  // the old block is kept on failure
int32_t DvFree(void* pointer);

// The debug log: lines of at most 254 characters at debug level, tag "Dovan".
void DvBaseLogInitialize__();
void DvBaseLogFinalize__();
void DvBaseLogPrint__(const char* format, ...) __attribute__((format(printf, 1, 2)));
