/*
 * Passes tuner calls on to an INativeTransport and turns its results into small Status numbers.
 * Operations that need the transport load transport_ once into a local, so a call that has begun
 * keeps its pointer when setUsbConnection stores another. No ownership is taken: the transport
 * must outlive the calls that use it. Read and DropQueued both find their chunk queue through
 * readerKey, so a reader has to pass the same pointer to both to reach the same queue.
 */
#include "UsbTuner.h"

#include <mutex>
#include <unordered_map>

namespace {
constexpr uint32_t kHighestVhfHz = 300000000;
constexpr uint16_t kTunerStateQuery = 5;
constexpr uint32_t kDefaultPacketSize = 188;
}  // namespace

int UsbTuner::setUsbConnection(INativeTransport* transport) {
  transport_.store(transport);
  return kOk;
}

int UsbTuner::SetChannel(uint32_t frequency, bool isScan, bool isFullseg) {
  // Stored before the transport is checked, so GetChannel reports the last frequency asked for
  // even when tuning failed.
  frequency_.store(frequency);
  INativeTransport* t = transport_.load();
  // Without a transport nothing is tuned, and the caller hears so.
  if (t == nullptr) return kNoTransport;
  return t->selectChannel(frequency, isScan, isFullseg, frequency <= kHighestVhfHz) == kNtSuccess
             ? kOk
             : kTransportFailed;
}

int UsbTuner::GetTunerState(bool* sync, char* level, short* cn, INativeTransport::ErrorRate* ber,
                            INativeTransport::ErrorRate* per) {
  INativeTransport* t = transport_.load();
  if (t == nullptr) return kNoTransport;
  return t->GetTunerState(sync, level, cn, ber, per, false, kTunerStateQuery) == kNtSuccess
             ? kOk
             : kTransportFailed;
}

int UsbTuner::GetChannel(uint32_t* frequency) {
  const uint32_t f = frequency_.load();
  if (frequency != nullptr) *frequency = f;
  // Zero means that no channel has been asked for yet; the caller's variable is written even then.
  return f == 0 ? kNoTransport : kOk;
}

int UsbTuner::readerKey(const void* reader) {
  static std::mutex mutex;
  static std::unordered_map<const void*, int> keys;
  static int next = 0;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = keys.find(reader);
  if (it != keys.end()) return it->second;
  // The transport keeps only the two latest keys, so forgetting old readers is harmless as
  // long as new keys stay distinct.
  if (keys.size() >= 1024) keys.clear();
  // Keys run from 1 to 0x7FFFFFFF and then start again at 1, so 0 and negative values never come
  // out. Clearing the map leaves next alone, which keeps new keys apart from those just forgotten.
  next = next == 0x7FFFFFFF ? 1 : next + 1;
  keys.emplace(reader, next);
  return next;
}

int UsbTuner::failAfter(const zeph::sync::Deadline& deadline, int status) {
  never_stopped_.sleepUntil(deadline);
  return status;
}

int UsbTuner::Read(uint8_t* buffer, uint32_t size, uint32_t* length, const void* reader) {
  // Taken before anything else so that failAfter sleeps just the rest: a failure after 50 ms waits
  // about 150 ms more.
  const auto deadline = zeph::sync::Deadline::fromMilliseconds(kReadWaitMs);
  if (length != nullptr) *length = 0;
  INativeTransport* t = transport_.load();
  if (t == nullptr) return failAfter(deadline, kNoTransport);
  iTsQueueOut* queue = nullptr;
  if (t->getStreamQueue(&queue, readerKey(reader)) != kNtSuccess)
    return failAfter(deadline, kTransportFailed);
  if (queue == nullptr) return failAfter(deadline, kNoTransport);
  uint32_t got = 0;
  const NtErrorCode_t r = queue->getData(buffer, size, &got, true, kReadWaitMs);
  if (length != nullptr) *length = got;
  if (r == 1) return kNearToDrop;
  if (r == 2) return kNotNearToDrop;
  if (r == kNtSuccess) return kOk;
  // Nothing within the wait is an empty read; a queue that answers at once (finished, or a
  // buffer too small) is a failure, answered no sooner than a wait.
  if (r == kNtErrNoStream && deadline.passed()) return kOk;
  return failAfter(deadline, kTransportFailed);
}

int UsbTuner::DropQueued(uint8_t* buffer, uint32_t size, const void* reader) {
  INativeTransport* t = transport_.load();
  iTsQueueOut* queue = nullptr;
  if (t == nullptr || t->getStreamQueue(&queue, readerKey(reader)) != kNtSuccess ||
      queue == nullptr)
    return 0;
  // Bounded: the transport goes on adding while this drains.
  constexpr int kMostChunks = 4096;
  int dropped = 0;
  // Answers 1 and 2 are queue warnings, not errors, and count as a dropped chunk; a higher one
  // ends the loop. Unlike Read, this asks getData not to wait.
  for (uint32_t got = 0; dropped < kMostChunks; ++dropped)
    if (queue->getData(buffer, size, &got, false, 0) > 2) break;
  return dropped;
}

int UsbTuner::StartStream() {
  INativeTransport* t = transport_.load();
  if (t == nullptr) return kNoTransport;
  return t->StartStreaming() == kNtSuccess ? kOk : kTransportFailed;
}

int UsbTuner::StopStream() {
  INativeTransport* t = transport_.load();
  if (t == nullptr) return kNoTransport;
  return t->StopStreaming() == kNtSuccess ? kOk : kTransportFailed;
}

uint32_t UsbTuner::GetPacketSize() {
  INativeTransport* t = transport_.load();
  return t == nullptr ? kDefaultPacketSize : t->GetPacketSize();
}
