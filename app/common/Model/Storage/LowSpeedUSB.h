// Whether a volume lives on a low-speed USB device (1.5 or 12 Mbit/s), too slow to record to.
// The device tree walked is sysfs (of the storage environment): a registry entry is a folder of
// it.
#pragma once

#include <filesystem>
#include <string>

namespace zeph::app {

using RegistryEntry = std::filesystem::path;

// The volume holding `path` is local, has a block device, and that device's whole medium (not
// an optical one) hangs below a USB device of 1.5 or 12 Mbit/s.
bool IsLowSpeedUSB(const std::string& path);

// The block device of that name ("sdb1") in the tree: false when there is none; else the flag
// says whether its medium is on a low-speed USB device.
bool GetAdditionalVolumeInfo(const std::string& deviceName, bool* isLowSpeed);
// Walks the entry and its ancestors until one is a whole medium or the flag is set.
void FindWholeMedia(const RegistryEntry& entry, bool* isLowSpeed);
// A block device that is no partition is a whole medium; unless it is optical, the flag is
// then set from `listParent`.
bool IsWholeMedia(const RegistryEntry& entry, bool* isLowSpeed);
// Walks up to the first USB device and answers whether its speed is 1.5 or 12 Mbit/s; false
// without a USB device above, or without its speed.
bool listParent(const RegistryEntry& entry);

}  // namespace zeph::app
