/*
 * Reads small text files below two replaceable roots and turns them into facts about the machine.
 * Every query takes a copy of its root under a mutex and reads the files anew, so nothing is
 * cached and a change of roots counts from the next query. Unreadable files end in an empty
 * string, false or no value, not in an exception.
 */
#include "platform/machine/machine_info.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace zeph::machine {

namespace fs = std::filesystem;

namespace {

std::mutex rootsMutex;
fs::path sysRoot = "/sys";
fs::path etcRoot = "/etc";

fs::path sys() {
  std::lock_guard lock(rootsMutex);
  return sysRoot;
}
fs::path etc() {
  std::lock_guard lock(rootsMutex);
  return etcRoot;
}

// The first line of a small file, without its line end; nothing when unreadable.
std::optional<std::string> firstLine(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  // An empty file fails getline but sets eof, so it yields "" and not "unreadable".
  if (!std::getline(in, line) && !in.eof()) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  return line;
}

std::optional<std::array<uint8_t, 6>> parseAddress(const std::string& text) {
  std::array<uint8_t, 6> out{};
  unsigned v[6];
  char tail;
  // The extra %c catches trailing text: "02:fc:00:00:00:01" converts 6 fields, the same with "x"
  // appended converts 7 and is refused.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &tail) != 6)
    return std::nullopt;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v[i]);
  return out;
}

}  // namespace

std::string MachineInfo::model() {
  return firstLine(sys() / "class/dmi/id/product_name").value_or("");
}

bool MachineInfo::isNotebook() {
  auto type = firstLine(sys() / "class/dmi/id/chassis_type");
  if (!type) return false;
  int t = std::atoi(type->c_str());
  return t == 8 || t == 9 || t == 10 || t == 14 || t == 31 || t == 32;
}

std::optional<std::string> MachineInfo::serialNumber() {
  auto serial = firstLine(sys() / "class/dmi/id/product_serial");
  if (!serial || serial->empty()) return std::nullopt;
  return serial;
}

std::optional<std::array<uint8_t, 6>> MachineInfo::ethernetAddress() {
  std::vector<std::pair<int, fs::path>> interfaces;
  std::error_code ec;
  // With ec a missing directory gives an empty loop instead of a throw.
  for (const auto& entry : fs::directory_iterator(sys() / "class/net", ec)) {
    auto index = firstLine(entry.path() / "ifindex");
    if (index) interfaces.emplace_back(std::atoi(index->c_str()), entry.path());
  }
  // Directory order is unspecified; sorting by index, then path, makes the choice repeatable.
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& [index, path] : interfaces) {
    if (firstLine(path / "type").value_or("") != "1") continue;  // ARPHRD_ETHER
    auto flags = firstLine(path / "flags");
    // Base 16 accepts the "0x" prefix: 0x9 has bit 0x8 set and is skipped, 0x1003 has not.
    if (flags && (std::strtoul(flags->c_str(), nullptr, 16) & 0x8)) continue;  // IFF_LOOPBACK
    auto address = parseAddress(firstLine(path / "address").value_or(""));
    if (address && *address != std::array<uint8_t, 6>{}) return address;
  }
  return std::nullopt;
}

std::string MachineInfo::osVersion() {
  fs::path root = etc();
  // The fallback is a sibling of the etc root, so a test tree stays within itself.
  for (const fs::path& file : {root / "os-release", root.parent_path() / "usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VERSION_ID=", 0) != 0) continue;
      // 11 is the length of "VERSION_ID=".
      std::string v = line.substr(11);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return v;
    }
    // The first file that opens decides, even without a VERSION_ID line.
    return {};
  }
  return {};
}

std::string MachineInfo::machineId() { return firstLine(etc() / "machine-id").value_or(""); }

void MachineInfo::setRoots(fs::path sysRootIn, fs::path etcRootIn) {
  std::lock_guard lock(rootsMutex);
  sysRoot = sysRootIn.empty() ? fs::path("/sys") : std::move(sysRootIn);
  etcRoot = etcRootIn.empty() ? fs::path("/etc") : std::move(etcRootIn);
}

}  // namespace zeph::machine
