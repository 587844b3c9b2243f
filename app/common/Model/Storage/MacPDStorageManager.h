// The volumes recordings may be stored on: "/" and the local block-backed mounts below the
// storage environment's volume roots (/media, /run/media, /mnt). Each volume fit for recording
// (ext4, ext3, xfs or btrfs; not removable; read-write; not on a low-speed USB device) gets an
// entry with its id, display name, path and record folder. The user's selection and the target
// for moving recordings are kept in the settings; mounts and unmounts rebuild the list.
//
// Record folder of a volume B: its record base joined with "Zeph Mobile" and "Rec". The record
// base is B's application-support folder L (B joined with the machine-wide one, /var/lib) when
// L holds a "Zeph Mobile" folder; for "/" without one it is the user's application-support
// folder ($XDG_DATA_HOME), so that the start-up volume records where the transport does; other
// volumes with L take L, volumes without L their root.
//
// Threads: the list is guarded by the manager's lock (rebuilt on the main executor, read from
// any thread); the checks are plain queries any thread may run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "StorageEnvironment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"

namespace zeph::volume {
class MountWatcher;
}

namespace zeph::app {

inline constexpr char RecVolumeUpdateNotification[] = "RecVolumeUpdateNotification";
inline constexpr char SelectedRecVolumeIsUnmount[] = "SelectedRecVolumeIsUnmount";

// Keys of a volume entry and of the volume list.
inline constexpr char kVolumeIdKey[] = "VolumeId";
inline constexpr char kDisplayNameKey[] = "DisplayName";
inline constexpr char kVolumePathKey[] = "VolumePath";
inline constexpr char kRecordPathKey[] = "RecordPath";
inline constexpr char kRecVolumeListKey[] = "recVolumeList";

struct StorageCapacity {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};

class MacPDStorageManager : public std::enable_shared_from_this<MacPDStorageManager> {
 public:
  // Results of the checks and selections.
  enum : uint32_t {
    kSuccess = 0,
    kNoFolder = 1,
    kLowSpeedUSB = 2,
    kNotRecordable = 3,
    kNotAccessible = 4,
    kNoCapacity = 5,
    kNoVolume = 6,
    kNoAttributes = 7,
  };
  static constexpr uint64_t kMinimumFreeBytes = uint64_t{1} << 30;
  static constexpr uint32_t kIconSize = 128;
  static constexpr uint32_t kSmallIconSize = 16;

  struct Options {
    // Rebuild the list after each change of the mount table (on the main executor).
    bool watchMounts = true;
    foundation::NotificationCenter* center = nullptr;  // null: the default center
  };

  // The process's manager, made on first use (its list built, mounts watched).
  static std::shared_ptr<MacPDStorageManager> sharedInstance();
  // A manager of its own (tests, drivers): registers the defaults and builds the list.
  static std::shared_ptr<MacPDStorageManager> create(Options options);
  ~MacPDStorageManager();
  MacPDStorageManager(const MacPDStorageManager&) = delete;
  MacPDStorageManager& operator=(const MacPDStorageManager&) = delete;

  // ---- class operations
  // Registers "/" as the default of "RecVolumePath" and "MoveTempVolumePath".
  static void initialize();
  // The record folder of the volume; its record base through `recBase` when given.
  static std::string recFilePathFor(const std::string& volumePath, std::string* recBase);
  static bool createRecFolder(const std::string& volumePath);
  // The mount's type when it is one this system knows, else "".
  static std::string volumeType(const std::string& path);
  static bool isAccessibleAtPath(const std::optional<std::string>& path);
  static bool isRecordableAtPath(const std::optional<std::string>& path);
  static bool isRecordableCapacityAtPath(const std::optional<std::string>& path);
  // kSuccess, kNoFolder or kNoAttributes.
  static uint32_t storageSpaceWithPath(const std::string& path, StorageCapacity* capacity);
  static std::string moveTempVolume();
  static std::string appDirectoryName();
  static std::string appSupportDirectoryAnyUser();
  static std::string appSupportDirectoryCurrentUser();
  static std::string dataDirectoryAnyUser();
  static std::string dataDirectoryCurrentUser();
  static std::string libraryDataDirectoryAnyUser();
  static std::string libraryDataDirectoryCurrentUser();
  static std::string fbkDataDirectoryAnyUser();
  static std::string fbkDataDirectoryCurrentUser();
  // Where the free space of a volume is measured: its record base for "/" (the user's folder
  // may be a mount of its own), else the volume itself.
  static std::string measuredPath(const std::string& volumePath);
  // The volume's display name: its label, else the last component of its path; "/" is the
  // translated "StartupVolumeName".
  static std::string displayName(const std::string& volumePath);
  // The volume's icon as TIFF data, `size` pixels square.
  static foundation::Data volumeIcon(const std::string& volumePath, uint32_t size);
  // FNV-1a (32 bits) of the path's bytes.
  static uint32_t volumeIdOf(const std::string& volumePath);

  // ---- the list
  // Rebuilds the list; answers the number of entries.
  size_t updateVolumes();
  // One dictionary per entry: "partitionId", "path" (the display name), "recordableTime".
  foundation::Array recVolumeList() const;
  std::vector<std::string> recVolumePathList() const;
  size_t volumesCount() const;
  // kSuccess with the first entry of the id, else kNoVolume.
  uint32_t volumeWithVolumeId(uint32_t volumeId, foundation::Dictionary* volume) const;
  uint32_t selectedVolumeId() const;
  bool isExistSelectedVolume() const;
  uint32_t selectVolumeWithVolumeId(uint32_t volumeId);
  uint32_t selectVolumeWithPath(const std::string& path);
  // kLowSpeedUSB, kNotRecordable or kSuccess.
  uint32_t canRecordWithPath(const std::string& path) const;
  uint32_t selectMoveTempVolume(const std::string& path);
  // Makes each component of `dirs` below `base` in turn (mode `attr`); false when the base is
  // no folder, a component exists as something else, or one cannot be made.
  static bool createDirectoriesWithAttributes(const std::string& base, const std::string& dirs,
                                              uint32_t attr);
  void clearVolumes();
  // A mount or an unmount: rebuild, then post "RecVolumeUpdateNotification".
  void workspaceDidVolumeChanged();

  // Seconds of recording that fit into `freeBytes` (7.5 GB an hour).
  static uint32_t recordableSeconds(uint64_t freeBytes);

 private:
  explicit MacPDStorageManager(Options options);
  void start();
  foundation::Value self() const;
  std::vector<foundation::Dictionary> entries() const;

  const Options options_;
  foundation::NotificationCenter& center_;
  mutable std::mutex mutex_;
  std::vector<foundation::Dictionary> volumes_;  // under mutex_
  bool rebuildQueued_ = false;                   // under mutex_
  std::unique_ptr<volume::MountWatcher> watcher_;
};

}  // namespace zeph::app
