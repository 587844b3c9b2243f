// The mounted volumes: the mount table of /proc/self/mountinfo, each volume's size and free
// space, its file-system type, whether it is read-only, and from sysfs its block device,
// whether that medium is removable or optical and the speed of the USB device that holds it;
// the labels of /dev/disk/by-label; and a watcher of the mount table.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zeph::volume {

// One line of a mountinfo table.
struct MountInfoEntry {
  uint32_t mountId = 0;
  uint32_t parentId = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string root;                         // folder of the file system mounted here
  std::string mountPoint;                   // where it is mounted
  std::string mountOptions;                 // of this mount: "rw,nosuid,relatime"
  std::vector<std::string> optionalFields;  // "shared:1", "master:2", ...
  std::string fsType;                       // "ext4", "vfat", "fuse.sshfs"
  std::string source;                       // "/dev/sda1", "tmpfs", ...
  std::string superOptions;                 // of the file system: "rw,errors=remount-ro"
  bool readOnly() const;                    // "ro" in either option list
};

// The entries of a mountinfo text in their order. Lines that do not have the table's form are
// skipped. Octal escapes of paths, type and source ("\040" for a blank) are decoded.
std::vector<MountInfoEntry> parseMountInfo(std::string_view text);

struct Capacity {
  uint64_t totalBytes = 0;  // f_blocks × f_frsize
  uint64_t freeBytes = 0;   // f_bavail × f_frsize: what an unprivileged user may still write
};
// The size and free space of the file system holding `path`; nothing when statvfs fails.
std::optional<Capacity> capacityOf(const std::filesystem::path& path);

// Free space in whole MiB (2^20 bytes, truncated): of `freeBytes`, or of the file system holding
// `path` (0 when statvfs fails).
inline uint64_t freeMegabytesOf(uint64_t freeBytes) { return freeBytes >> 20; }
uint64_t getDiskFreeMegabytesAt(const std::filesystem::path& path);
// Room to record: at least 1024 MiB free (of `freeBytes`, or at `path`; NO without a path).
inline constexpr uint64_t kRecordableMegabytes = 1024;
inline bool recordabilityOfFreeBytes(uint64_t freeBytes) {
  return freeMegabytesOf(freeBytes) >= kRecordableMegabytes;
}
bool recordabilityAt(const std::optional<std::filesystem::path>& path);

struct Volume {
  std::string mountPoint;
  std::string fsType;
  std::string source;
  bool readOnly = false;
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string blockDevice;             // "sda1"; empty when the volume has no block device
  bool removable = false;              // the medium reports itself removable
  bool optical = false;                // a CD, DVD or BD drive ("sr", SCSI type 5)
  std::optional<double> usbSpeedMbps;  // the bus speed of the USB device holding the medium
  // On a low-speed (1.5 Mbit/s) or full-speed (12 Mbit/s) USB device; never for optical media,
  // whose own rate is below what such a bus carries.
  bool isLowSpeedUsb() const;
};

// A label as udev names its link in /dev/disk/by-label: "\xNN" escapes (blank, slash, bytes
// outside printable ASCII) decoded. Nothing for a name that is not UTF-8 once decoded, or
// empty.
std::optional<std::string> decodeLabel(std::string_view linkName);

class VolumeService {
 public:
  // Where the service reads the kernel's tables; tests point them at a tree of their own.
  struct Roots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
  };

  VolumeService() = default;
  explicit VolumeService(Roots roots) : roots_(std::move(roots)) {}

  // Every mount of this process's mount table, in its order; empty when it cannot be read.
  std::vector<Volume> volumes() const;
  // The volume holding `path`: the mount whose mount point is the longest one containing the
  // path (made absolute and free of symbolic links as far as it exists), the later one of equal
  // mount points since it hides the earlier.
  std::optional<Volume> volumeForPath(const std::filesystem::path& path) const;
  // True when the volume holding `path` is on a low-speed or full-speed USB device.
  bool isLowSpeedUsb(const std::filesystem::path& path) const;
  // The label of the volume's block device (its link in <dev>/disk/by-label); nothing without
  // one.
  std::optional<std::string> labelOf(const Volume& volume) const;

  const Roots& roots() const { return roots_; }
  // The device tree of sysfs, entry by entry (a folder of the tree; links leading out of it are
  // not followed). The entry of a block device by name ("sdb1"), its parent and an attribute
  // (a small file of the entry, trailing blanks and newline cut).
  std::optional<std::filesystem::path> blockDeviceEntry(std::string_view name) const;
  std::optional<std::filesystem::path> parentEntry(const std::filesystem::path& entry) const;
  std::optional<std::string> attribute(const std::filesystem::path& entry,
                                       std::string_view name) const;
  // A block device that is not a partition.
  bool isWholeDisk(const std::filesystem::path& entry) const;
  // A CD, DVD or BD drive.
  bool isOpticalDisk(const std::filesystem::path& entry) const;
  // The bus speed of a USB device entry (one with "idVendor" and "speed"); nothing for others.
  std::optional<double> usbDeviceSpeed(const std::filesystem::path& entry) const;

 private:
  std::optional<std::filesystem::path> inside(const std::filesystem::path& link) const;
  Volume describe(const MountInfoEntry& entry) const;
  Roots roots_;
};

// Watches the mount table: calls `changed` on a thread of its own after each change (a mount,
// an unmount, a remount) of the table in `mountInfo`, which the kernel reports by POLLPRI.
// Changes that come together may be reported once. The destructor stops and joins the thread.
class MountWatcher {
 public:
  MountWatcher(std::filesystem::path mountInfo, std::function<void()> changed);
  ~MountWatcher();
  MountWatcher(const MountWatcher&) = delete;
  MountWatcher& operator=(const MountWatcher&) = delete;

  // The table could be opened and the thread runs.
  bool ok() const { return thread_.joinable(); }

 private:
  void run();

  std::function<void()> changed_;
  int tableFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace zeph::volume
