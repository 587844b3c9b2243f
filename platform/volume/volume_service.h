// The mounted volumes: the mount table of /proc/self/mountinfo, each volume's size and free
// space, its file-system type, whether it is read-only, and from sysfs its block device,
// whether that medium is removable and the speed of the USB device that holds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

struct Volume {
  std::string mountPoint;
  std::string fsType;
  std::string source;
  bool readOnly = false;
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string blockDevice;             // "sda1"; empty when the volume has no block device
  bool removable = false;              // the medium reports itself removable
  std::optional<double> usbSpeedMbps;  // the bus speed of the USB device holding the medium
  // On a low-speed (1.5 Mbit/s) or full-speed (12 Mbit/s) USB device.
  bool isLowSpeedUsb() const;
};

class VolumeService {
 public:
  // Where the service reads the kernel's tables; tests point them at a tree of their own.
  struct Roots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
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

 private:
  Volume describe(const MountInfoEntry& entry) const;
  Roots roots_;
};

}  // namespace zeph::volume
