/*
 * Turns the kernel's mount table and the sysfs device tree into descriptions of volumes, and
 * reports changes of that table. A query reads the table afresh, parses it line by line and lets
 * describe() add what sysfs knows of the device; a query for a path first picks one entry and
 * describes only that. The service keeps nothing but its root folders between calls. Links into
 * sysfs are resolved by inside(), which refuses a target outside the tree. MountWatcher stands
 * apart: its thread waits on the table and on a stop signal, and its owner ends it through the
 * destructor.
 */
#include "platform/volume/volume_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace zeph::volume {

namespace fs = std::filesystem;

namespace {

// A table above 16 MiB is given up as a whole, so that no caller takes a cut-off list for the full
// one.
constexpr size_t kMaxTableBytes = 16 << 20;

// The whole text must be a decimal number of 32 bits: "", "-1", "8x" and "4294967296" all give
// nothing.
std::optional<uint32_t> parseNumber(std::string_view s) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The kernel writes blank, tab, newline and backslash as "\ooo".
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit ends at 3 so that the value fits a byte: "\377" is 192 + 56 + 7 = 255, while
    // "\400" is left as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Compares complete options, so "errors=remount-ro" does not count as "ro".
bool hasOption(std::string_view options, std::string_view name) {
  while (!options.empty()) {
    size_t comma = options.find(',');
    if (options.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<MountInfoEntry> parseLine(std::string_view line) {
  // The fields are views into the caller's text; the entry gets strings of its own. Splitting at
  // each single blank keeps empty fields, which an empty source needs.
  std::vector<std::string_view> f;
  while (true) {
    size_t blank = line.find(' ');
    f.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  // id parent major:minor root mount-point options [optional...] - type source super-options
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  // Exactly three fields must follow the "-". As dash is at least 6, passing also proves that
  // there are ten fields or more, so the fixed indexes below are in range. Without a "-" the sum
  // cannot equal the size.
  if (dash + 4 != f.size()) return std::nullopt;
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i].empty() && i != dash + 2) return std::nullopt;  // only the source may be empty
  MountInfoEntry e;
  auto id = parseNumber(f[0]), parent = parseNumber(f[1]);
  size_t colon = f[2].find(':');
  if (!id || !parent || colon == std::string_view::npos) return std::nullopt;
  auto major = parseNumber(f[2].substr(0, colon)), minor = parseNumber(f[2].substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  e.mountId = *id;
  e.parentId = *parent;
  e.major = *major;
  e.minor = *minor;
  e.root = unescape(f[3]);
  e.mountPoint = unescape(f[4]);
  e.mountOptions = f[5];
  for (size_t i = 6; i < dash; ++i) e.optionalFields.emplace_back(f[i]);
  e.fsType = unescape(f[dash + 1]);
  e.source = unescape(f[dash + 2]);
  e.superOptions = f[dash + 3];
  return e;
}

// Reads at most 64 bytes. A shorter file sets the stream's fail state, so the length comes from
// gcount. Cutting the newline lets callers compare with plain values such as "1".
std::optional<std::string> readSmallFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  char buffer[64];
  in.read(buffer, sizeof buffer);
  std::string text(buffer, static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<MountInfoEntry> readMountTable(const fs::path& proc) {
  std::ifstream in(proc / "self" / "mountinfo", std::ios::binary);
  if (!in) return {};
  std::string text;
  char buffer[8192];
  // The last, partial block makes read fail but still counts: 10000 bytes arrive as 8192 and 1808,
  // and the next read gets 0 and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxTableBytes) return {};
  }
  return parseMountInfo(text);
}

// `inner` is `outer` or lies below it (both absolute and normalised).
bool contains(std::string_view outer, std::string_view inner) {
  if (outer.empty() || outer[0] != '/') return false;
  // The root needs its own case, as the test below expects a "/" after the outer path and "/etc"
  // has an "e" there.
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  // The character after the prefix decides: "/media/usb" contains "/media/usb/a" but not
  // "/media/usb2".
  return inner.substr(0, outer.size()) == outer &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

}  // namespace

bool MountInfoEntry::readOnly() const {
  return hasOption(mountOptions, "ro") || hasOption(superOptions, "ro");
}

std::vector<MountInfoEntry> parseMountInfo(std::string_view text) {
  std::vector<MountInfoEntry> entries;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    if (auto e = parseLine(text.substr(0, newline))) entries.push_back(std::move(*e));
    // Must leave before the step below: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end.
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return entries;
}

std::optional<Capacity> capacityOf(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // The count is widened before the multiplication, so the product is formed in 64 bits even where
  // the field is narrower.
  return Capacity{static_cast<uint64_t>(st.f_blocks) * st.f_frsize,
                  static_cast<uint64_t>(st.f_bavail) * st.f_frsize};
}

uint64_t getDiskFreeMegabytesAt(const fs::path& path) {
  const auto capacity = capacityOf(path);
  // A failure looks like a full disk here, which puts it below the recording limit.
  return capacity ? freeMegabytesOf(capacity->freeBytes) : 0;
}

bool recordabilityAt(const std::optional<fs::path>& path) {
  if (!path || path->empty()) return false;
  return getDiskFreeMegabytesAt(*path) >= kRecordableMegabytes;
}

bool Volume::isLowSpeedUsb() const {
  return !optical && usbSpeedMbps && (*usbSpeedMbps == 1.5 || *usbSpeedMbps == 12);
}

std::optional<std::string> decodeLabel(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    // Escapes are undone before the UTF-8 check, because a character may be spread over several of
    // them: "\xc3\xa9" is one letter of two bytes.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out += static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  if (out.empty() || out.find('\0') != std::string::npos) return std::nullopt;
  // Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
  const auto* b = reinterpret_cast<const unsigned char*>(out.data());
  for (size_t i = 0, n = out.size(); i < n;) {
    unsigned c = b[i];
    // The first byte gives the length. C0 and C1 could only start overlong forms and F5 upwards
    // lies beyond Unicode, so they get 0 like a stray continuation byte.
    size_t len = c < 0x80                   ? 1
                 : (c >= 0xC2 && c <= 0xDF) ? 2
                 : (c >= 0xE0 && c <= 0xEF) ? 3
                 : (c >= 0xF0 && c <= 0xF4) ? 4
                                            : 0;
    if (len == 0 || i + len > n) return std::nullopt;
    for (size_t k = 1; k < len; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return std::nullopt;
    // The second byte settles the rest: E0 80 would be overlong, ED A0 begins the surrogates, and
    // F4 90 would be U+110000.
    if (len == 3 && ((c == 0xE0 && b[i + 1] < 0xA0) || (c == 0xED && b[i + 1] >= 0xA0)))
      return std::nullopt;
    if (len == 4 && ((c == 0xF0 && b[i + 1] < 0x90) || (c == 0xF4 && b[i + 1] >= 0x90)))
      return std::nullopt;
    i += len;
  }
  return out;
}

// Both paths are resolved before they are compared, since the root may itself lie behind a link. A
// missing target gives nothing, and so does the root itself, which is what ends a climb through
// parentEntry.
std::optional<fs::path> VolumeService::inside(const fs::path& link) const {
  std::error_code ec;
  const fs::path sys = fs::canonical(roots_.sys, ec);
  if (ec) return std::nullopt;
  fs::path p = fs::canonical(link, ec);
  if (ec || !contains(sys.string(), p.string()) || p == sys) return std::nullopt;
  return p;
}

std::optional<fs::path> VolumeService::blockDeviceEntry(std::string_view name) const {
  // The name must be a single path component, otherwise it could lead out of class/block.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::nullopt;
  return inside(roots_.sys / "class" / "block" / std::string(name));
}

std::optional<fs::path> VolumeService::parentEntry(const fs::path& entry) const {
  return inside(entry.parent_path());
}

std::optional<std::string> VolumeService::attribute(const fs::path& entry,
                                                    std::string_view name) const {
  if (!inside(entry)) return std::nullopt;
  return readSmallFile(entry / std::string(name));
}

bool VolumeService::isWholeDisk(const fs::path& entry) const {
  // Errors of the exists calls land here unread: an attribute that cannot be examined counts as
  // absent.
  std::error_code ec;
  if (!inside(entry)) return false;
  // A block device has a "removable" or "dev" attribute and no "partition" one.
  const bool block = fs::exists(entry / "removable", ec) || fs::exists(entry / "dev", ec);
  return block && !fs::exists(entry / "partition", ec);
}

bool VolumeService::isOpticalDisk(const fs::path& entry) const {
  if (entry.filename().string().rfind("sr", 0) == 0) return true;
  return attribute(entry / "device", "type").value_or("") == "5";
}

std::optional<double> VolumeService::usbDeviceSpeed(const fs::path& entry) const {
  std::error_code ec;
  if (!inside(entry) || !fs::exists(entry / "idVendor", ec)) return std::nullopt;
  auto speed = readSmallFile(entry / "speed");
  if (!speed) return std::nullopt;
  char* end = nullptr;
  double mbps = std::strtod(speed->c_str(), &end);
  // Text without a number, zero, negative values and NaN all give nothing; the negated comparison
  // is what catches NaN.
  if (end == speed->c_str() || !(mbps > 0)) return std::nullopt;
  return mbps;
}

Volume VolumeService::describe(const MountInfoEntry& entry) const {
  Volume v;
  v.mountPoint = entry.mountPoint;
  v.fsType = entry.fsType;
  v.source = entry.source;
  v.readOnly = entry.readOnly();
  v.major = entry.major;
  v.minor = entry.minor;

  // The link is named by number, so 8:17 is looked up as dev/block/8:17 and its resolved folder
  // name, such as "sdb1", becomes the block device.
  auto device = inside(roots_.sys / "dev" / "block" /
                       (std::to_string(entry.major) + ":" + std::to_string(entry.minor)));
  // File systems that span devices (btrfs) have an anonymous device number: their source names
  // the block device.
  if (!device && entry.major == 0 && entry.source.rfind("/dev/", 0) == 0)
    device = blockDeviceEntry(fs::path(entry.source).filename().string());
  if (!device) return v;
  v.blockDevice = device->filename().string();
  // A partition's medium is its parent disk.
  std::error_code ec;
  fs::path disk = fs::exists(*device / "partition", ec) ? device->parent_path() : *device;
  v.removable = readSmallFile(disk / "removable").value_or("") == "1";
  v.optical = isOpticalDisk(disk);
  // Climbs from the disk towards the root and takes the nearest USB device with a usable speed. A
  // stick at 12 below a hub at 480 therefore yields 12; if its speed cannot be read, the climb
  // goes on.
  for (auto p = inside(disk); p; p = parentEntry(*p)) {
    if (!fs::exists(*p / "idVendor", ec)) continue;
    v.usbSpeedMbps = usbDeviceSpeed(*p);
    if (v.usbSpeedMbps) break;
  }
  return v;
}

std::vector<Volume> VolumeService::volumes() const {
  std::vector<Volume> out;
  for (const auto& e : readMountTable(roots_.proc)) out.push_back(describe(e));
  return out;
}

std::optional<Volume> VolumeService::volumeForPath(const fs::path& path) const {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  // Resolves links in the part of the path that exists and only normalises the rest, so a file yet
  // to be created can be asked for. If that fails, "." and ".." are removed by text alone.
  fs::path canonical = fs::weakly_canonical(p, ec);
  p = ec ? p.lexically_normal() : canonical;
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto entries = readMountTable(roots_.proc);
  // Points into entries, which must therefore outlive it and stay unchanged.
  const MountInfoEntry* best = nullptr;
  for (const auto& e : entries) {
    if (contains(e.mountPoint, text) && (!best || e.mountPoint.size() >= best->mountPoint.size()))
      best = &e;
  }
  if (!best) return std::nullopt;
  return describe(*best);
}

bool VolumeService::isLowSpeedUsb(const fs::path& path) const {
  auto v = volumeForPath(path);
  return v && v->isLowSpeedUsb();
}

std::optional<std::string> VolumeService::labelOf(const Volume& volume) const {
  if (volume.blockDevice.empty()) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(roots_.dev / "disk" / "by-label", ec);
  if (ec) return std::nullopt;
  std::optional<std::string> label;
  for (const auto& link : it) {
    std::error_code e;
    if (!link.is_symlink(e)) continue;
    const fs::path target = fs::read_symlink(link.path(), e);
    // Only the last component of the link's target is compared: "../../sdb1" belongs to "sdb1".
    // Several links may match, and then the smallest decoded label wins.
    if (e || target.filename() != volume.blockDevice) continue;
    auto decoded = decodeLabel(link.path().filename().string());
    // Names sort the same on every run, whatever order the folder lists them in.
    if (decoded && (!label || *decoded < *label)) label = std::move(decoded);
  }
  return label;
}

MountWatcher::MountWatcher(fs::path mountInfo, std::function<void()> changed)
    : changed_(std::move(changed)) {
  tableFd_ = ::open(mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without both descriptors no thread starts and ok() is false; the destructor still closes
  // whichever was opened.
  if (tableFd_ < 0 || stopFd_ < 0) return;
  thread_ = std::thread([this] { run(); });
}

// The order matters: wake the thread, join it, and only then close the descriptors it polls. It
// must not run on the watcher's own thread, which cannot join itself.
MountWatcher::~MountWatcher() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (tableFd_ >= 0) ::close(tableFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void MountWatcher::run() {
  for (;;) {
    pollfd fds[2] = {{tableFd_, POLLPRI, 0}, {stopFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping is checked first, so a change that arrives together with the stop signal is not
    // reported any more.
    if (fds[1].revents) return;
    // The kernel reports a change of the table once per change, as POLLERR | POLLPRI.
    if (fds[0].revents & (POLLPRI | POLLERR)) {
      // An exception that left the thread's function would end the whole program.
      try {
        if (changed_) changed_();
      } catch (...) {
        // The watcher goes on; the next change reports again.
      }
    } else if (fds[0].revents & POLLNVAL) {
      // The table's descriptor is not open. Polling it again would return at once each time, so
      // the thread ends instead of spinning.
      return;
    }
  }
}

}  // namespace zeph::volume
