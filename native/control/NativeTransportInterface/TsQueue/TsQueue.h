// Fixed-size chunk queues that carry the received transport stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "native/control/NativeTransportInterface/NtErrorCode.h"

// The reading side of a chunk queue, as readers are given it.
class iTsQueueOut {
 public:
  virtual ~iTsQueueOut() = default;
  // Copies the oldest full chunk into buffer. 0 (or 1/2, an overflow report) with the chunk
  // copied; 0x80000002 for a missing or too small buffer; 0x80000003 when nothing came.
  virtual NtErrorCode_t getData(uint8_t* buffer, uint32_t bufferSize, uint32_t* outLength,
                                bool wait, uint32_t timeoutMs) = 0;
  virtual bool hasTsStream() = 0;
};

class TsQueue : public iTsQueueOut {
 public:
  // The clock gives whole seconds; tests pass one that they move by hand.
  using Clock = std::function<int64_t()>;

  TsQueue(uint32_t chunkSize, uint32_t chunkCount, Clock clock = {});
  ~TsQueue() override;
  TsQueue(const TsQueue&) = delete;
  TsQueue& operator=(const TsQueue&) = delete;

  NtErrorCode_t getData(uint8_t* buffer, uint32_t bufferSize, uint32_t* outLength, bool wait,
                        uint32_t timeoutMs) override;
  bool hasTsStream() override;

  void reset();
  NtErrorCode_t addData(const uint8_t* bytes, uint32_t length, bool dropOldest);
  bool hasSpace();
  uint32_t getOutDataLength() const { return mChunkSize; }
  void finish();
  bool isNearToDrop();
  bool isSafeToDrop();

  // Chunks discarded by drop-oldest since construction (never reset), so that a
  // reader that must not lose data can tell that it did.
  uint64_t droppedChunks();

 private:
  uint32_t freeChunksLocked() const;
  bool emptyLocked() const { return !mFull && mWrite == mRead; }
  void discardOldestLocked();
  int64_t now() const;

  const uint32_t mChunkSize;
  const uint32_t mChunkCount;
  Clock mClock;
  std::vector<uint8_t> mStorage;
  std::vector<uint32_t> mFill;
  uint32_t mWrite = 0;
  uint32_t mRead = 0;
  bool mFull = false;
  bool mFinished = false;
  int64_t mLastGet = 0;
  int64_t mLastReport = 0;
  uint64_t mDropped = 0;

  std::mutex mMutex;
  std::condition_variable mCond;
  // Bumped by reset() so that blocked readers and writers look again.
  uint64_t mGeneration = 0;
};
