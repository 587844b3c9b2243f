#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/thread_manager.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/h264hp_error.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_context.h"
#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/kvl_h264_HPDecoder/source/picture_decode.h"
#include "platform/log/log.h"

namespace kvl_h264hp {

namespace {

// Whether the picture that a reference list names has passed the stage: a
// field split out of a frame through that frame, a frame made of two fields
// through both fields.
bool StageReached(const StorablePicture* p, uint32_t stage) {
  if (!p) return true;
  if (p->structure != kFrame && p->codedAsFrame && p->frame) return p->frame->taskStage >= stage;
  if (p->structure == kFrame && !p->codedAsFrame) {
    return (!p->topField || p->topField->taskStage >= stage) &&
           (!p->bottomField || p->bottomField->taskStage >= stage);
  }
  return p->taskStage >= stage;
}

bool isAllRefPictureCompleted(const StorablePicture* picture, uint32_t stage) {
  const PictureBuffer* buf = picture->pictureBuffer;
  if (!buf) return true;
  for (const SliceRecord& s : buf->slices) {
    for (int32_t l = 0; l < kNumRefLists; ++l) {
      for (int32_t i = 0; i < kRefListEntries; ++i) {
        if (!StageReached(s.refs.list[l][i], stage)) return false;
      }
    }
  }
  return true;
}

bool PrefersAnchor(const StorablePicture* p) { return p->codingType != kCodingHasB; }

}  // namespace

std::atomic<int64_t> ThreadTaskManager::growthLimitForTest{-1};

int32_t ThreadTaskManager::AddDecodePicture(StorablePicture* picture) {
  std::lock_guard<KvlMutex> lock(mutex_);
  if (inFlight_.size() == capacity_) {
    const size_t grown = capacity_ == 0 ? 1 : capacity_ * 2;
    const int64_t limit = growthLimitForTest.load();
    if (limit >= 0 && grown > static_cast<size_t>(limit)) return -1;
    try {
      // Every list holds at most the pictures in flight, so later insertions
      // never allocate.
      inFlight_.reserve(grown);
      decode_.pictures.reserve(grown);
      decodeComplete_.pictures.reserve(grown);
      reconstruct_.pictures.reserve(grown);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    capacity_ = grown;
  }
  picture->taskStage = kStageQueued;
  picture->decodeReady = picture->decodeCompleteReady = picture->reconstructReady = 0;
  inFlight_.push_back(picture);
  InsertList(picture, decode_);
  picture->decodeReady = 1;
  ++decode_.ready;
  return 0;
}

void ThreadTaskManager::InsertList(StorablePicture* picture, List& list) {
  // Before the first entry that came later in decoding order.
  size_t before = 0;
  for (StorablePicture* p : inFlight_) {
    if (p == picture) break;
    if (std::find(list.pictures.begin(), list.pictures.end(), p) != list.pictures.end()) ++before;
  }
  list.pictures.insert(list.pictures.begin() + static_cast<std::ptrdiff_t>(before), picture);
}

int32_t ThreadTaskManager::GetProcessPictureNum() {
  std::lock_guard<KvlMutex> lock(mutex_);
  return decode_.ready + decodeComplete_.ready + reconstruct_.ready;
}

ThreadTask ThreadTaskManager::TakeDecodeTask() {
  auto& v = decode_.pictures;
  auto it = std::find_if(v.begin(), v.end(),
                         [](const StorablePicture* p) { return p->codingType == kCodingHasP; });
  if (it == v.end())
    it = std::find_if(v.begin(), v.end(),
                      [](const StorablePicture* p) { return p->codingType == kCodingOnlyI; });
  if (it == v.end()) it = v.begin();
  ThreadTask t{kTaskDecode, *it};
  (*it)->decodeReady = 0;
  v.erase(it);
  --decode_.ready;
  return t;
}

ThreadTask ThreadTaskManager::TakeReconstructTask() {
  auto& v = reconstruct_.pictures;
  auto readyOf = [](int32_t type) {
    return [type](const StorablePicture* p) {
      return p->reconstructReady && (type < 0 || p->codingType == type);
    };
  };
  auto it = std::find_if(v.begin(), v.end(), readyOf(kCodingHasP));
  if (it == v.end()) it = std::find_if(v.begin(), v.end(), readyOf(kCodingOnlyI));
  if (it == v.end()) it = std::find_if(v.begin(), v.end(), readyOf(-1));
  ThreadTask t{kTaskReconstruct, *it};
  (*it)->reconstructReady = 0;
  v.erase(it);
  --reconstruct_.ready;
  return t;
}

int32_t ThreadTaskManager::GetThreadTask(ThreadTask* task) {
  std::lock_guard<KvlMutex> lock(mutex_);
  if (decodeComplete_.ready > 0) {
    auto& v = decodeComplete_.pictures;
    auto it = std::find_if(v.begin(), v.end(),
                           [](const StorablePicture* p) { return p->decodeCompleteReady != 0; });
    if (it != v.end()) {
      *task = ThreadTask{kTaskDecodeComplete, *it};
      (*it)->decodeCompleteReady = 0;
      v.erase(it);
      --decodeComplete_.ready;
      return 1;
    }
  }
  const int32_t d = decode_.ready;
  const int32_t r = reconstruct_.ready;
  if (d == 0 && r == 0) return 0;
  const bool p =
      std::any_of(decode_.pictures.begin(), decode_.pictures.end(),
                  [](const StorablePicture* x) { return x->decodeReady && PrefersAnchor(x); });
  const bool q =
      std::any_of(reconstruct_.pictures.begin(), reconstruct_.pictures.end(),
                  [](const StorablePicture* x) { return x->reconstructReady && PrefersAnchor(x); });
  *task = d > 0 && (p || (!q && d >= r)) ? TakeDecodeTask() : TakeReconstructTask();
  return 1;
}

void ThreadTaskManager::EndThreadTask(const ThreadTask& task) {
  std::lock_guard<KvlMutex> lock(mutex_);
  StorablePicture* pic = task.picture;
  switch (task.kind) {
    case kTaskDecode:
      pic->taskStage = kStageDecoded;
      InsertList(pic, decodeComplete_);
      if (isAllRefPictureCompleted(pic, kStageDecodeCompleted)) {
        pic->decodeCompleteReady = 1;
        ++decodeComplete_.ready;
      }
      break;
    case kTaskDecodeComplete:
      pic->taskStage = kStageDecodeCompleted;
      InsertList(pic, reconstruct_);
      for (StorablePicture* p : decodeComplete_.pictures) {
        if (!p->decodeCompleteReady && isAllRefPictureCompleted(p, kStageDecodeCompleted)) {
          p->decodeCompleteReady = 1;
          ++decodeComplete_.ready;
        }
      }
      if (isAllRefPictureCompleted(pic, kStageReconstructed)) {
        pic->reconstructReady = 1;
        ++reconstruct_.ready;
      }
      break;
    default:
      pic->taskStage = kStageReconstructed;
      for (StorablePicture* p : reconstruct_.pictures) {
        if (!p->reconstructReady && isAllRefPictureCompleted(p, kStageReconstructed)) {
          p->reconstructReady = 1;
          ++reconstruct_.ready;
        }
      }
      inFlight_.erase(std::remove(inFlight_.begin(), inFlight_.end(), pic), inFlight_.end());
      break;
  }
}

DecodeLimitter::DecodeLimitter(uint32_t capacity)
    : capacity_(capacity), semaphore_(KVLDSL_SEMAPHORE_Create(static_cast<int>(capacity))) {}

DecodeLimitter::~DecodeLimitter() { KVLDSL_SEMAPHORE_Delete(semaphore_); }

int32_t DecodeLimitter::StartDecodeLimit(StorablePicture* picture) {
  if (KVLDSL_SEMAPHORE_WaitOne(semaphore_) != 0) return 0;
  std::lock_guard<KvlMutex> lock(mutex_);
  try {
    entries_.push_back({picture, false});
  } catch (const std::bad_alloc&) {
    KVLDSL_SEMAPHORE_Release(semaphore_);
    return 0;
  }
  return 1;
}

void DecodeLimitter::EndDecodeLimit(StorablePicture* picture) {
  std::lock_guard<KvlMutex> lock(mutex_);
  for (Entry& e : entries_) {
    if (e.picture == picture && !e.done) {
      e.done = true;
      break;
    }
  }
  while (!entries_.empty() && entries_.front().done) {
    entries_.pop_front();
    KVLDSL_SEMAPHORE_Release(semaphore_);
  }
}

int32_t DecodeLimitter::WaitLimitCleared() {
  uint32_t taken = 0;
  bool ok = true;
  for (; taken < capacity_; ++taken) {
    if (KVLDSL_SEMAPHORE_WaitOne(semaphore_) != 0) {
      ok = false;
      break;
    }
  }
  for (uint32_t i = 0; i < taken; ++i) KVLDSL_SEMAPHORE_Release(semaphore_);
  return ok ? 1 : 0;
}

uint32_t DecodeLimitter::InFlight() {
  std::lock_guard<KvlMutex> lock(mutex_);
  return static_cast<uint32_t>(entries_.size());
}

ThreadManager::ThreadManager(uint32_t workers, DecoderContext& ctx)
    : workers_(workers), ctx_(ctx), limitter_(workers + 4) {}

std::atomic<bool> ThreadManager::allocationRefusedForTest{false};

std::unique_ptr<ThreadManager> ThreadManager::AllocateThreadManager(uint32_t workers,
                                                                    DecoderContext& ctx) {
  if (allocationRefusedForTest.load()) return nullptr;
  if (workers == 0) workers = 1;
  std::unique_ptr<ThreadManager> pool(new (std::nothrow) ThreadManager(workers, ctx));
  if (!pool || !pool->limitter_.valid() || !pool->mutex_.valid()) return nullptr;
  return pool;
}

ThreadManager::~ThreadManager() {
  WaitProcessEnd();
  StopThreads();
  for (auto& w : slots_) KVLDSL_THREAD_DestroyHandle(w->thread);
}

int32_t ThreadManager::StartThreads() {
  for (auto& w : slots_) KVLDSL_THREAD_DestroyHandle(w->thread);
  slots_.clear();
  busyCount_ = 0;
  for (uint32_t i = 0; i < workers_; ++i) {
    std::unique_ptr<WorkerThread> w(new (std::nothrow) WorkerThread());
    if (!w) return -1;
    w->pool = this;
    w->index = static_cast<int32_t>(i);
    w->thread = KVLDSL_THREAD_CreateHandle(&ThreadManager::ThreadFunc, w.get());
    if (!w->thread) return -1;
    WorkerThread* raw = w.get();
    try {
      slots_.push_back(std::move(w));
    } catch (const std::bad_alloc&) {
      KVLDSL_THREAD_DestroyHandle(raw->thread);
      return -1;
    }
    if (KVLDSL_THREAD_Start(raw->thread) != 0) return -2;
    raw->started = 1;
  }
  return 0;
}

int32_t ThreadManager::StopThreads() {
  int32_t status = 0;
  for (auto& w : slots_) {
    if (!w->started) continue;
    w->stop = 1;
    if (KVLDSL_THREAD_Interrupt(w->thread) != 0 && status == 0) status = -1000;
    if (KVLDSL_THREAD_Join(w->thread) != 0 && status == 0) status = -3;
    w->started = 0;
  }
  return status;
}

int32_t ThreadManager::WaitProcessEnd() { return limitter_.WaitLimitCleared(); }

int32_t ThreadManager::StartDecode(StorablePicture* picture) {
  if (!limitter_.StartDecodeLimit(picture)) return kErrWorker;
  std::lock_guard<KvlMutex> lock(mutex_);
  if (tasks_.AddDecodePicture(picture) != 0) {
    limitter_.EndDecodeLimit(picture);
    return kErrNoMemory;
  }
  WakeupThreads();
  return 0;
}

void ThreadManager::WakeupThreads() {
  const int32_t ready = tasks_.GetProcessPictureNum();
  if (ready <= 0 || busyCount_ >= workers_) return;
  uint32_t toWake = std::min<uint32_t>(static_cast<uint32_t>(ready), workers_ - busyCount_);
  for (auto& w : slots_) {
    if (toWake == 0) break;
    if (w->busy || !w->started) continue;
    if (KVLDSL_THREAD_Interrupt(w->thread) != 0) {
      Pics(ctx_).workerStatus = -1000;
      continue;
    }
    w->busy = 1;
    ++busyCount_;
    --toWake;
  }
}

void* ThreadManager::ThreadFunc(void* arg) {
  WorkerThread& w = *static_cast<WorkerThread*>(arg);
  while (!w.stop) {
    if (KVLDSL_THREAD_Wait(w.thread) != 0) Pics(w.pool->ctx_).workerStatus = -1000;
    if (w.stop) break;
    w.pool->ExecuteThreadTask(w);
  }
  return nullptr;
}

void ThreadManager::RunTask(const ThreadTask& task) {
  try {
    switch (task.kind) {
      case kTaskDecode:
        ProcessDecode(ctx_, task.picture);
        break;
      case kTaskDecodeComplete:
        ProcessDecodeComplete(ctx_, task.picture);
        break;
      default:
        ProcessReconstruct(ctx_, task.picture);
        break;
    }
  } catch (...) {
    // Nothing leaves a worker: the picture is broken and the caller hears of it.
    zeph::log::writef(zeph::log::Level::Warning, "H264HP", "worker task %d failed", task.kind);
    try {
      SetPictureIsBroken(ctx_, task.picture);
    } catch (...) {
    }
    Pics(ctx_).workerError = kErrWorker;
    if (task.kind == kTaskReconstruct) {
      try {
        FinishPictureAtOnce(ctx_, task.picture);
      } catch (...) {
      }
    }
  }
}

void ThreadManager::ExecuteThreadTask(WorkerThread& worker) {
  for (;;) {
    ThreadTask task;
    {
      std::lock_guard<KvlMutex> lock(mutex_);
      if (!tasks_.GetThreadTask(&task)) {
        worker.busy = 0;
        if (busyCount_ > 0) --busyCount_;
        return;
      }
    }
    StorablePicture* pic = task.picture;
    AddRefToStorablePicture(ctx_, pic);
    RunTask(task);
    tasks_.EndThreadTask(task);
    ReleaseStorablePicture(ctx_, pic);
    // Last, as the parsing thread may then free pictures; only the pointer is
    // compared.
    if (task.kind == kTaskReconstruct) limitter_.EndDecodeLimit(pic);
    std::lock_guard<KvlMutex> lock(mutex_);
    WakeupThreads();
  }
}

}  // namespace kvl_h264hp
