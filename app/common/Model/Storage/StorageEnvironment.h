// Where the recording volumes are looked for: the kernel's tables (proc, sys, dev), the folders
// below which removable and extra volumes are mounted, and the application-support folders of
// the machine and of the user. The process has one environment; tests put another in place.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/volume/volume_service.h"

namespace zeph::app {

struct StorageEnvironment {
  volume::VolumeService::Roots roots;
  // Mounts at or below these folders are volumes, besides "/".
  std::vector<std::filesystem::path> volumeRoots{"/media", "/run/media", "/mnt"};
  // The machine-wide application-support folder.
  std::filesystem::path machineSupportDirectory = "/var/lib";
  // The user's: nothing for $XDG_DATA_HOME (absolute), else ~/.local/share.
  std::optional<std::filesystem::path> userSupportDirectory;

  std::filesystem::path userSupport() const;
  volume::VolumeService volumeService() const { return volume::VolumeService(roots); }
};

// The environment in force (a copy).
std::shared_ptr<const StorageEnvironment> storageEnvironment();
// Puts an environment in place (nothing: the standard one again).
void setStorageEnvironment(std::optional<StorageEnvironment> environment);

class ScopedStorageEnvironment {
 public:
  explicit ScopedStorageEnvironment(StorageEnvironment environment);
  ~ScopedStorageEnvironment();
  ScopedStorageEnvironment(const ScopedStorageEnvironment&) = delete;
  ScopedStorageEnvironment& operator=(const ScopedStorageEnvironment&) = delete;

 private:
  std::shared_ptr<const StorageEnvironment> previous_;
};

}  // namespace zeph::app
