// The worker pool of the high-profile decoder: N workers take the three tasks
// of each picture (decode, decode complete, reconstruct) from shared task
// lists; a picture's decode-complete task waits for its references' decode
// complete, its reconstruct task for their reconstruction. At most N + 4
// pictures are in flight; the parsing thread blocks beyond that.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "KVLDSL.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/image_buffer.h"

namespace kvl_h264hp {

struct DecoderContext;
struct StorablePicture;
class ThreadManager;

// Task kinds.
constexpr int32_t kTaskDecode = 0;
constexpr int32_t kTaskDecodeComplete = 1;
constexpr int32_t kTaskReconstruct = 2;

// Task stages of a picture.
constexpr uint32_t kStageQueued = 0;
constexpr uint32_t kStageDecoded = 1;
constexpr uint32_t kStageDecodeCompleted = 2;
constexpr uint32_t kStageReconstructed = 3;

struct ThreadTask {
  int32_t kind = kTaskDecode;
  StorablePicture* picture = nullptr;
};

// The pictures in flight and the three lists of their next tasks, each in
// decoding order, with the number of entries whose task may run.
class ThreadTaskManager {
 public:
  // 0, or -1 when the lists cannot grow (nothing is added then).
  int32_t AddDecodePicture(StorablePicture* picture);
  // 1 and the task when one may run, else 0.
  int32_t GetThreadTask(ThreadTask* task);
  // Advances the picture's stage and makes the tasks ready that waited for it.
  void EndThreadTask(const ThreadTask& task);
  // Entries whose task may run, over the three lists.
  int32_t GetProcessPictureNum();

  // Tests: the lists never grow beyond this many pictures (-1, the default: no limit).
  static std::atomic<int64_t> growthLimitForTest;

 private:
  struct List {
    std::vector<StorablePicture*> pictures;
    int32_t ready = 0;
  };
  void InsertList(StorablePicture* picture, List& list);
  ThreadTask TakeDecodeTask();
  ThreadTask TakeReconstructTask();

  std::vector<StorablePicture*> inFlight_;
  List decode_, decodeComplete_, reconstruct_;
  size_t capacity_ = 0;
  KvlMutex mutex_;
};

// Bounds the pictures in flight: a permit per picture, given back in
// submission order.
class DecodeLimitter {
 public:
  explicit DecodeLimitter(uint32_t capacity);
  ~DecodeLimitter();
  DecodeLimitter(const DecodeLimitter&) = delete;
  DecodeLimitter& operator=(const DecodeLimitter&) = delete;
  bool valid() const { return semaphore_ != nullptr && mutex_.valid(); }

  // 1 once a permit is taken and the picture listed, 0 when the wait failed.
  int32_t StartDecodeLimit(StorablePicture* picture);
  // The picture is done; permits return while the oldest entry is done.
  void EndDecodeLimit(StorablePicture* picture);
  // 1 when no picture is in flight any more (every permit taken and given
  // back), 0 when a wait failed.
  int32_t WaitLimitCleared();
  uint32_t InFlight();

 private:
  struct Entry {
    StorablePicture* picture;
    bool done;
  };
  uint32_t capacity_;
  KVLDSL_SEMAPHORE_HANDLE semaphore_;
  std::deque<Entry> entries_;
  KvlMutex mutex_;
};

// One worker thread.
struct WorkerThread {
  ThreadManager* pool = nullptr;
  int32_t index = 0;
  KVLDSL_THREAD_HANDLE thread = nullptr;
  int32_t started = 0;
  std::atomic<int32_t> stop{0};
  int32_t busy = 0;  // set by the waker, cleared by the worker; under the pool mutex
};

class ThreadManager {
 public:
  // N workers for the context's pictures; threads start with StartThreads.
  static std::unique_ptr<ThreadManager> AllocateThreadManager(uint32_t workers,
                                                              DecoderContext& ctx);
  // Tests: while set, AllocateThreadManager finds no memory.
  static std::atomic<bool> allocationRefusedForTest;
  ~ThreadManager();
  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;

  // 0, or a worker status: -1 no memory, -2 a thread could not start.
  int32_t StartThreads();
  // 0, or -1000 when a worker could not be woken, -3 when a join failed.
  int32_t StopThreads();
  // 1 when no picture is in flight any more, 0 when a wait failed.
  int32_t WaitProcessEnd();
  // Hands a picture to the workers, blocking while N + 4 are in flight: 0,
  // -10000 when the limiter wait failed, -1 when the task lists cannot grow
  // (the permit is given back).
  int32_t StartDecode(StorablePicture* picture);

  uint32_t GetNumOfDecodeParam() const { return workers_ + 4; }
  uint32_t GetNumOfPictureBuffer() const { return workers_ + 5; }
  uint32_t NumWorkers() const { return workers_; }
  // Tests: pictures in flight now.
  uint32_t InFlight() { return limitter_.InFlight(); }

 private:
  ThreadManager(uint32_t workers, DecoderContext& ctx);
  static void* ThreadFunc(void* arg);
  void ExecuteThreadTask(WorkerThread& worker);
  void WakeupThreads();  // under mutex_
  void RunTask(const ThreadTask& task);

  uint32_t workers_;
  DecoderContext& ctx_;
  std::vector<std::unique_ptr<WorkerThread>> slots_;
  uint32_t busyCount_ = 0;
  ThreadTaskManager tasks_;
  DecodeLimitter limitter_;
  KvlMutex mutex_;  // taken before the task lists' mutex
};

}  // namespace kvl_h264hp
