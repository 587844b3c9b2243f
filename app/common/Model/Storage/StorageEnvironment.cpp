/*
 * Keeps the process's one storage environment behind a mutex and hands it out as a shared pointer
 * to const. A change swaps the pointer and leaves the old object alone, so a caller holding one
 * sees the same values to the end. Nested ScopedStorageEnvironment objects must end in reverse
 * order, as each puts back what it found.
 */
#include "StorageEnvironment.h"

#include <cstdlib>
#include <mutex>

namespace zeph::app {

namespace fs = std::filesystem;

namespace {

std::mutex gMutex;
std::shared_ptr<const StorageEnvironment>& current() {
  static std::shared_ptr<const StorageEnvironment> environment =
      std::make_shared<const StorageEnvironment>();
  return environment;
}

}  // namespace

fs::path StorageEnvironment::userSupport() const {
  if (userSupportDirectory) return *userSupportDirectory;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over like an empty one; HOME=/home/u then gives
  // /home/u/.local/share.
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local/share";
}

std::shared_ptr<const StorageEnvironment> storageEnvironment() {
  std::lock_guard lock(gMutex);
  return current();
}

void setStorageEnvironment(std::optional<StorageEnvironment> environment) {
  auto next = std::make_shared<const StorageEnvironment>(environment ? std::move(*environment)
                                                                     : StorageEnvironment());
  std::lock_guard lock(gMutex);
  current() = std::move(next);
}

ScopedStorageEnvironment::ScopedStorageEnvironment(StorageEnvironment environment)
    : previous_(storageEnvironment()) {
  setStorageEnvironment(std::move(environment));
}

ScopedStorageEnvironment::~ScopedStorageEnvironment() {
  std::lock_guard lock(gMutex);
  current() = previous_;
}

}  // namespace zeph::app
