/*
 * Passes stream data between threads through a ring of fixed-size chunks. addData fills the chunk
 * at mWrite and moves on when it is full; getData hands out the chunk at mRead and frees it. Since
 * equal indices can mean full or not, mFull tells the two apart. One mutex guards all of this, and
 * one condition variable wakes both readers and writers.
 */
#include "native/control/NativeTransportInterface/TsQueue/TsQueue.h"

#include <chrono>
#include <cstring>

#include "platform/sync/clock.h"

namespace {

int64_t monotonicSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             zeph::sync::Clock::current().now().time_since_epoch())
      .count();
}

constexpr uint32_t kNearToDropFree = 100;  // fewer free chunks than this: overflow is near
constexpr uint32_t kSafeFree = 500;        // more free chunks than this: safe again
constexpr int64_t kReportGapSeconds = 3;

}  // namespace

// Zero sizes become 1, because the index arithmetic takes remainders by the chunk count.
TsQueue::TsQueue(uint32_t chunkSize, uint32_t chunkCount, Clock clock)
    : mChunkSize(chunkSize == 0 ? 1 : chunkSize),
      mChunkCount(chunkCount == 0 ? 1 : chunkCount),
      mClock(std::move(clock)),
      mStorage(static_cast<size_t>(mChunkSize) * mChunkCount),
      mFill(mChunkCount, 0) {
  reset();
}

TsQueue::~TsQueue() { finish(); }

int64_t TsQueue::now() const { return mClock ? mClock() : monotonicSeconds(); }

void TsQueue::reset() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::fill(mFill.begin(), mFill.end(), 0);
  mWrite = 0;
  mRead = 0;
  mFull = false;
  mLastGet = 0;
  mLastReport = 0;
  // A new generation releases threads already waiting in addData or getData, which compare it with
  // the value they saw before. reset leaves mFinished as it is.
  ++mGeneration;
  mCond.notify_all();
}

uint32_t TsQueue::freeChunksLocked() const {
  if (mWrite == mRead) return mFull ? 0 : mChunkCount;
  // With 8 chunks, mRead 6 and mWrite 2, this gives (6 + 8 - 2) % 8 = 4. A partly filled chunk at
  // mWrite counts as free.
  return (mRead + mChunkCount - mWrite) % mChunkCount;
}

// Needs mMutex held. Serves both overflow and normal reading, so the drop counter is raised by
// addData, not here.
void TsQueue::discardOldestLocked() {
  mFill[mRead] = 0;
  mRead = (mRead + 1) % mChunkCount;
  mFull = false;
  mCond.notify_all();
}

NtErrorCode_t TsQueue::addData(const uint8_t* bytes, uint32_t length, bool dropOldest) {
  if (bytes == nullptr || length < 1) return kNtErrBadParameter;
  std::unique_lock<std::mutex> lock(mMutex);
  if (mFinished) return kNtErrNoStream;
  uint32_t done = 0;
  while (done < length) {
    if (mFull) {
      if (dropOldest) {
        discardOldestLocked();
        ++mDropped;
      } else {
        const uint64_t gen = mGeneration;
        mCond.wait(lock, [&] { return !mFull || mFinished || mGeneration != gen; });
        if (mFinished) return kNtErrNoStream;
        // Goes back to test mFull again; after a reset the rest of the input goes into the emptied
        // ring.
        continue;
      }
    }
    uint8_t* chunk = mStorage.data() + static_cast<size_t>(mWrite) * mChunkSize;
    const uint32_t room = mChunkSize - mFill[mWrite];
    const uint32_t n = std::min(room, length - done);
    std::memcpy(chunk + mFill[mWrite], bytes + done, n);
    mFill[mWrite] += n;
    done += n;
    // With 4-byte chunks, 10 bytes into an empty ring complete two chunks and leave 2 bytes in a
    // third, which wakes nobody until it fills.
    if (mFill[mWrite] == mChunkSize) {
      mWrite = (mWrite + 1) % mChunkCount;
      if (mWrite == mRead) mFull = true;
      mCond.notify_all();
    }
  }
  return kNtSuccess;
}

NtErrorCode_t TsQueue::getData(uint8_t* buffer, uint32_t bufferSize, uint32_t* outLength, bool wait,
                               uint32_t timeoutMs) {
  // The buffer must hold a full chunk, even if the next one is shorter.
  if (buffer == nullptr || outLength == nullptr || bufferSize < mChunkSize)
    return kNtErrBadParameter;
  std::unique_lock<std::mutex> lock(mMutex);
  if (mFinished) return kNtErrNoStream;
  if (emptyLocked()) {
    if (!wait) return kNtErrNoStream;
    const uint64_t gen = mGeneration;
    mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                   [&] { return !emptyLocked() || mFinished || mGeneration != gen; });
    if (mFinished || emptyLocked()) return kNtErrNoStream;
  }
  const uint32_t len = mFill[mRead];
  std::memcpy(buffer, mStorage.data() + static_cast<size_t>(mRead) * mChunkSize, len);
  *outLength = len;
  discardOldestLocked();

  // Overflow report: 1 when a regular reader is falling behind, 2 once it has caught up.
  NtErrorCode_t result = kNtSuccess;
  const int64_t t = now();
  const uint32_t free = freeChunksLocked();
  // Reading at t = 100 after a read at 99 and a report at 90, with 60 chunks free, returns 1. The
  // next report can come at 103 at the earliest.
  if (t - mLastGet <= 1 && t - mLastReport >= kReportGapSeconds && free < kNearToDropFree) {
    mLastReport = t;
    result = 1;
  } else if (mLastReport != 0 && t - mLastReport >= kReportGapSeconds && free > kSafeFree) {
    mLastReport = t;
    result = 2;
  }
  mLastGet = t;
  return result;
}

bool TsQueue::hasTsStream() {
  std::lock_guard<std::mutex> lock(mMutex);
  return !emptyLocked();
}

bool TsQueue::hasSpace() {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mFull;
}

// Wakes blocked callers, which then return kNtErrNoStream. Chunks still queued are no longer
// handed out.
void TsQueue::finish() {
  std::lock_guard<std::mutex> lock(mMutex);
  mFinished = true;
  mCond.notify_all();
}

bool TsQueue::isNearToDrop() {
  std::lock_guard<std::mutex> lock(mMutex);
  return freeChunksLocked() < kNearToDropFree;
}

bool TsQueue::isSafeToDrop() {
  std::lock_guard<std::mutex> lock(mMutex);
  return freeChunksLocked() > kSafeFree;
}

uint64_t TsQueue::droppedChunks() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDropped;
}
