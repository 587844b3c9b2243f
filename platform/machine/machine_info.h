// Facts about the machine: its DMI model, chassis and serial number, the first Ethernet
// address and the system's version, read from sysfs and os-release.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zeph::machine {

class MachineInfo {
 public:
  // The DMI product name ("" when unreadable).
  static std::string model();
  // True for the DMI chassis types of portable machines (laptop, notebook, sub-notebook,
  // hand-held, tablet, convertible, detachable).
  static bool isNotebook();
  // The DMI serial number; nothing when unreadable (only root may read it) or empty.
  static std::optional<std::string> serialNumber();
  // The address of the first interface (by index) that is Ethernet and not loopback, with a
  // non-zero address.
  static std::optional<std::array<uint8_t, 6>> ethernetAddress();
  // VERSION_ID of os-release ("" when absent).
  static std::string osVersion();
  // The contents of /etc/machine-id ("" when unreadable).
  static std::string machineId();

  // Tests read another tree: sysRoot replaces "/sys", etcRoot "/etc" (empty restores them).
  static void setRoots(std::filesystem::path sysRoot, std::filesystem::path etcRoot);
};

}  // namespace zeph::machine
