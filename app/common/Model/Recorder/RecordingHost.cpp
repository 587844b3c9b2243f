/*
 * Holds the process-wide recording host and the legacy list's count function behind one mutex, and
 * hands out copies so that callers use them without the lock.
 */
#include "RecordingHost.h"

#include <mutex>

namespace zeph::app {

namespace {

std::mutex gMutex;
std::shared_ptr<RecordingHost> gHost;
std::function<size_t()> gCount;

}  // namespace

void setRecordingHost(std::shared_ptr<RecordingHost> host) {
  std::lock_guard lock(gMutex);
  gHost = std::move(host);
}

std::shared_ptr<RecordingHost> recordingHost() {
  std::lock_guard lock(gMutex);
  return gHost;
}

void setMediaContentListCountFunction(std::function<size_t()> count) {
  std::lock_guard lock(gMutex);
  gCount = std::move(count);
}

size_t mediaContentListCount() {
  std::function<size_t()> count;
  {
    // The lock covers only the copy, so count() may itself call these functions without a
    // deadlock.
    std::lock_guard lock(gMutex);
    count = gCount;
  }
  return count ? count() : 0;
}

}  // namespace zeph::app
