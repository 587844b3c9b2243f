// Thread layer of the stream engine over POSIX threads: events, a first-come-first-served
// counting semaphore, thread handles with an interruptible wait, and plain and recursive
// mutexes with a polling time limit. No function throws.
#pragma once

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVLDSL_EVENT_s* KVLDSL_EVENT_HANDLE;
typedef struct KVLDSL_SEMAPHORE_s* KVLDSL_SEMAPHORE_HANDLE;
typedef struct KVLDSL_THREAD_s* KVLDSL_THREAD_HANDLE;
typedef struct KVLDSL_MUTEX_s* KVLDSL_MUTEX_HANDLE;
typedef struct KVLDSL_RECURSIVE_MUTEX_s* KVLDSL_RECURSIVE_MUTEX_HANDLE;

typedef void* (*KVLDSL_THREAD_FUNCTION)(void*);
typedef int (*KVLDSL_THREAD_FUNCTION_PREDICATE)(KVLDSL_THREAD_FUNCTION function);

// Events. -2 for a null handle; -4 platform failure; -5 time-out or polls used up.
KVLDSL_EVENT_HANDLE KVLDSL_EVENT_Create(int manual_reset, int initial_state);
void KVLDSL_EVENT_Delete(KVLDSL_EVENT_HANDLE event);
int KVLDSL_EVENT_Set(KVLDSL_EVENT_HANDLE event);
int KVLDSL_EVENT_Reset(KVLDSL_EVENT_HANDLE event);
// An automatic-reset event is cleared by the wait that takes it. Monotonic clock.
int KVLDSL_EVENT_WaitSingle(KVLDSL_EVENT_HANDLE event, unsigned int milliseconds);
// Polls every millisecond, at most polls more times; the earliest set event wins.
int KVLDSL_EVENT_WaitMultiple(KVLDSL_EVENT_HANDLE* events, unsigned int count, unsigned int polls,
                              int wait_all, unsigned int* index);

// Semaphore; waiters are served in arrival order.
KVLDSL_SEMAPHORE_HANDLE KVLDSL_SEMAPHORE_Create(int initial_count);
int KVLDSL_SEMAPHORE_WaitOne(KVLDSL_SEMAPHORE_HANDLE semaphore);  // 0; -2 no memory; -3 null
// 0; -1 time passed; -2 other failure; -3 null.
int KVLDSL_SEMAPHORE_WaitOneTimelimit(KVLDSL_SEMAPHORE_HANDLE semaphore, unsigned int milliseconds);
void KVLDSL_SEMAPHORE_Release(KVLDSL_SEMAPHORE_HANDLE semaphore);
void KVLDSL_SEMAPHORE_Delete(KVLDSL_SEMAPHORE_HANDLE semaphore);

// Thread handles. -1 for a null handle unless said otherwise.
KVLDSL_THREAD_HANDLE KVLDSL_THREAD_CreateHandle(KVLDSL_THREAD_FUNCTION function, void* argument);
int KVLDSL_THREAD_Start(KVLDSL_THREAD_HANDLE thread);  // -1 when a thread exists
int KVLDSL_THREAD_Join(KVLDSL_THREAD_HANDLE thread);
int KVLDSL_THREAD_Close(KVLDSL_THREAD_HANDLE thread);
void KVLDSL_THREAD_DestroyHandle(KVLDSL_THREAD_HANDLE thread);
// Called by the running thread: waits until an interrupt is pending (or the handle is
// joined), then clears it.
int KVLDSL_THREAD_Wait(KVLDSL_THREAD_HANDLE thread);
int KVLDSL_THREAD_Interrupt(KVLDSL_THREAD_HANDLE thread);
int KVLDSL_THREAD_ResetInterrupted(KVLDSL_THREAD_HANDLE thread);
int KVLDSL_THREAD_SetName(KVLDSL_THREAD_HANDLE thread, const char* name);
int KVLDSL_THREAD_GetThreadHandle(KVLDSL_THREAD_HANDLE thread, pthread_t* out);
int KVLDSL_THREAD_CheckThreadFunction(KVLDSL_THREAD_HANDLE thread,
                                      KVLDSL_THREAD_FUNCTION_PREDICATE predicate, int* out);

// Mutexes. LockTimelimit: 0 taken, -1 still busy, -2 other failure, -3 null handle.
KVLDSL_MUTEX_HANDLE KVLDSL_MUTEX_Create(void);
int KVLDSL_MUTEX_Lock(KVLDSL_MUTEX_HANDLE mutex);
int KVLDSL_MUTEX_Unlock(KVLDSL_MUTEX_HANDLE mutex);
int KVLDSL_MUTEX_LockTimelimit(KVLDSL_MUTEX_HANDLE mutex, unsigned int milliseconds);
void KVLDSL_MUTEX_Delete(KVLDSL_MUTEX_HANDLE mutex);

KVLDSL_RECURSIVE_MUTEX_HANDLE KVLDSL_RECURSIVE_MUTEX_Create(void);
int KVLDSL_RECURSIVE_MUTEX_Lock(KVLDSL_RECURSIVE_MUTEX_HANDLE mutex);
int KVLDSL_RECURSIVE_MUTEX_Unlock(KVLDSL_RECURSIVE_MUTEX_HANDLE mutex);
int KVLDSL_RECURSIVE_MUTEX_LockTimelimit(KVLDSL_RECURSIVE_MUTEX_HANDLE mutex,
                                         unsigned int milliseconds);
void KVLDSL_RECURSIVE_MUTEX_Delete(KVLDSL_RECURSIVE_MUTEX_HANDLE mutex);

#ifdef __cplusplus
}
#endif
