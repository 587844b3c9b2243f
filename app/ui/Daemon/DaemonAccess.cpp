/*
 * Answers questions about the helper by what can be found locally: the owners of names on the
 * session bus and the helper's folder in the main bundle. The queries for running servers go
 * through owned(), while the expected version is read from the property list and packed into one
 * number.
 */
#include "DaemonAccess.h"

#include <charconv>

#include "app/common/Log/TQLog.h"
#include "platform/foundation/resources.h"

namespace zeph::app {

DaemonAccess& DaemonAccess::sharedInstance() {
  static DaemonAccess instance;
  return instance;
}

DaemonAccess::DaemonAccess(std::shared_ptr<foundation::Bus> bus) : bus_(std::move(bus)) {}

bool DaemonAccess::startDaemon() {
  TQLog("startDaemon: no helper server on this system");
  return false;
}

bool DaemonAccess::endDaemon() { return true; }

bool DaemonAccess::owned(const char* name) const {
  // The name is asked for in full, the configured prefix, a dot and the server's name; without a
  // bus of its own the object asks the process's session bus.
  const std::string full = foundation::busNamePrefix() + "." + name;
  return foundation::nameHasOwner(full, bus_ ? bus_ : foundation::Bus::session());
}

bool DaemonAccess::isDaemonExist() const { return owned(kHelperServerName); }

bool DaemonAccess::isExistVantorServer() const { return owned(kVantorServerName); }

bool DaemonAccess::isServerReady() const {
  TQLog("isServerReady: %d", static_cast<int>(getTunerConnectionState()));
  return true;
}

std::filesystem::path DaemonAccess::helperPath() {
  return foundation::Bundle::main().resource(kHelperResource);
}

std::filesystem::path DaemonAccess::helperProgramPath() { return helperPath() / kHelperProgram; }

uint32_t DaemonAccess::getExpectedHelperVersion() const {
  const auto info = foundation::readPropertyList(helperPath() / "Info.plist");
  if (!info) return 0;
  const std::string* version = (*info)["CFBundleShortVersionString"].asString();
  return version ? helperVersionFromString(*version) : 0;
}

// "1.2.3" gives 0x01020300. Digits at the start of a part count, so "12b" reads as 12; negative
// parts stay 0, 300 is cut to 44, and a fourth part is ignored.
uint32_t DaemonAccess::helperVersionFromString(std::string_view version) {
  uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    long long value = 0;
    const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
    if (result.ec == std::errc() && value > 0) parts[i] = static_cast<uint32_t>(value) & 0xFF;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts[0] << 24 | parts[1] << 16 | parts[2] << 8;
}

}  // namespace zeph::app
