/*
 * Climbs the device tree twice: from the volume's block device up to its whole disk, then from
 * that disk up to the nearest ancestor with a USB vendor id, whose speed decides. The answer
 * travels back through the bool pointer, while the return values only say whether a device or a
 * whole disk was found. A volume, device or speed that cannot be found counts as not low-speed.
 */
#include "LowSpeedUSB.h"

#include "StorageEnvironment.h"

namespace zeph::app {

bool IsLowSpeedUSB(const std::string& path) {
  const auto env = storageEnvironment();
  const auto service = env->volumeService();
  const auto volume = service.volumeForPath(path);
  // Only a local volume with a block device; network file systems have none.
  if (!volume || volume->blockDevice.empty()) return false;
  bool isLowSpeed = false;
  if (!GetAdditionalVolumeInfo(volume->blockDevice, &isLowSpeed)) return false;
  return isLowSpeed;
}

bool GetAdditionalVolumeInfo(const std::string& deviceName, bool* isLowSpeed) {
  bool flag = false;
  const auto entry = storageEnvironment()->volumeService().blockDeviceEntry(deviceName);
  if (entry) FindWholeMedia(*entry, &flag);
  if (isLowSpeed) *isLowSpeed = flag;
  return entry.has_value();
}

void FindWholeMedia(const RegistryEntry& entry, bool* isLowSpeed) {
  bool local = false;
  bool* flag = isLowSpeed ? isLowSpeed : &local;
  const auto service = storageEnvironment()->volumeService();
  // A partition such as sdb1 is no whole disk, so the walk goes on to its parent sdb.
  for (std::optional<RegistryEntry> e = entry; e; e = service.parentEntry(*e)) {
    if (IsWholeMedia(*e, flag) || *flag) return;
  }
}

bool IsWholeMedia(const RegistryEntry& entry, bool* isLowSpeed) {
  const auto service = storageEnvironment()->volumeService();
  if (!service.isWholeDisk(entry)) return false;
  // An optical drive reads far below any USB bus speed: never refused for it.
  if (!service.isOpticalDisk(entry) && isLowSpeed) *isLowSpeed = listParent(entry);
  return true;
}

bool listParent(const RegistryEntry& entry) {
  const auto service = storageEnvironment()->volumeService();
  for (auto parent = service.parentEntry(entry); parent; parent = service.parentEntry(*parent)) {
    // Only the nearest USB device counts; a hub further up is not looked at.
    if (!service.attribute(*parent, "idVendor")) continue;
    const auto speed = service.usbDeviceSpeed(*parent);
    return speed && (*speed == 1.5 || *speed == 12);
  }
  return false;
}

}  // namespace zeph::app
