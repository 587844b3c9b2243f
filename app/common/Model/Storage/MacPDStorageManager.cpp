/*
 * Builds the list of mounts fit for recording and lets callers select one, keeping the choice in
 * the user defaults. updateVolumes filters the mount table through the path, access and device
 * checks and swaps the finished list in under the lock; readers work on copies from entries().
 * start() builds the list before it watches mounts, and a mount change is handed to the main
 * executor, where workspaceDidVolumeChanged rebuilds and announces. The selection is stored as a
 * path, so it stays in the settings while its volume is away and matches again once that path is
 * listed.
 */
#include "MacPDStorageManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "LowSpeedUSB.h"
#include "VolumeIcon.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/localizer.h"
#include "platform/volume/volume_service.h"

namespace zeph::app {

namespace fs = std::filesystem;
using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

namespace {

constexpr char kAppDirectoryName[] = "Zeph Mobile";
constexpr char kRecDirectoryName[] = "Rec";
constexpr uint32_t kRecFolderMode = 0775;

// The error_code form does not throw for a missing or unreadable path; such a path counts as no
// folder. Symbolic links are followed.
bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// `inner` is `outer` or lies below it.
bool within(const fs::path& outer, const fs::path& inner) {
  const std::string o = outer.lexically_normal().string(), i = inner.lexically_normal().string();
  std::string_view os = o;
  while (os.size() > 1 && os.back() == '/') os.remove_suffix(1);
  // The loop above leaves a lone slash in place. The root needs its own case, since the test below
  // would look for a second slash after it.
  if (os == "/") return !i.empty() && i[0] == '/';
  // The prefix must end at a component border: /media holds /media/usb but not /media2.
  return i.compare(0, os.size(), os) == 0 && (i.size() == os.size() || i[os.size()] == '/');
}

// The path B joined with the absolute folder `folder` ("/" and "/var/lib" give "/var/lib").
fs::path joinAbsolute(const std::string& base, const fs::path& folder) {
  // Appending an absolute path would replace the base, so the root is taken off first: /mnt/a and
  // /var/lib give /mnt/a/var/lib.
  return fs::path(base) / folder.relative_path();
}

// Makes the folder with its parents when missing; failures are ignored.
std::string ensureDirectory(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) fs::create_directories(dir, ec);
  // The path is returned even when the folder could not be made, so a caller that needs the folder
  // has to check for it.
  return dir.string();
}

std::string stringValue(const Dictionary& d, const char* key) {
  auto it = d.find(key);
  const std::string* s = it == d.end() ? nullptr : it->second.asString();
  return s ? *s : std::string();
}

}  // namespace

// ---- class operations

void MacPDStorageManager::initialize() {
  // The defaults are "/" only: a removed selection then reads the start-up volume again.
  userDefaultsStore().registerDefaults(
      {{keys::RecVolumePath, Value("/")}, {keys::MoveTempVolumePath, Value("/")}});
}

std::string MacPDStorageManager::appDirectoryName() { return kAppDirectoryName; }

std::string MacPDStorageManager::appSupportDirectoryAnyUser() {
  return ensureDirectory(storageEnvironment()->machineSupportDirectory);
}

std::string MacPDStorageManager::appSupportDirectoryCurrentUser() {
  return ensureDirectory(storageEnvironment()->userSupport());
}

// Only the support folder is made when missing; the application's folder below it is just named.
// The same holds for the other data directories built on this one.
std::string MacPDStorageManager::dataDirectoryAnyUser() {
  return (fs::path(appSupportDirectoryAnyUser()) / kAppDirectoryName).string();
}

std::string MacPDStorageManager::dataDirectoryCurrentUser() {
  return (fs::path(appSupportDirectoryCurrentUser()) / kAppDirectoryName).string();
}

std::string MacPDStorageManager::libraryDataDirectoryAnyUser() {
  return (fs::path(dataDirectoryAnyUser()) / UDConstString(keys::LIBRARY_DATA_FOLDER).value_or(""))
      .string();
}

std::string MacPDStorageManager::libraryDataDirectoryCurrentUser() {
  return (fs::path(dataDirectoryCurrentUser()) /
          UDConstString(keys::LIBRARY_DATA_FOLDER).value_or(""))
      .string();
}

std::string MacPDStorageManager::fbkDataDirectoryAnyUser() {
  return (fs::path(dataDirectoryAnyUser()) / "fbk").string();
}

std::string MacPDStorageManager::fbkDataDirectoryCurrentUser() {
  return (fs::path(dataDirectoryCurrentUser()) / "fbk").string();
}

std::string MacPDStorageManager::recFilePathFor(const std::string& volumePath,
                                                std::string* recBase) {
  const auto env = storageEnvironment();
  // With /var/lib as the machine folder, /mnt/a records to /mnt/a/var/lib/Zeph Mobile/Rec when
  // /mnt/a/var/lib exists, else to /mnt/a/Zeph Mobile/Rec.
  const fs::path support = joinAbsolute(volumePath, env->machineSupportDirectory);
  std::string base;
  if (isDirectory(support)) {
    if (isDirectory(support / kAppDirectoryName)) {
      base = support.string();
    } else if (volumePath == "/") {
      // This call makes the user's folder when missing, so even asking for the path of "/" can
      // write to the disk.
      base = appSupportDirectoryCurrentUser();
    } else {
      base = support.string();
    }
  } else {
    base = volumePath;
  }
  if (recBase) *recBase = base;
  return (fs::path(base) / kAppDirectoryName / kRecDirectoryName).string();
}

bool MacPDStorageManager::createRecFolder(const std::string& volumePath) {
  std::string base;
  recFilePathFor(volumePath, &base);
  // The base is passed apart from the folders below it because it must already exist; only "Zeph
  // Mobile" and "Rec" may be made.
  return createDirectoriesWithAttributes(
      base, (fs::path(kAppDirectoryName) / kRecDirectoryName).string(), kRecFolderMode);
}

bool MacPDStorageManager::createDirectoriesWithAttributes(const std::string& base,
                                                          const std::string& dirs, uint32_t attr) {
  fs::path path = base;
  if (!isDirectory(path)) return false;
  for (const auto& component : fs::path(dirs)) {
    // A leading slash shows up as the component "/" and a trailing one as an empty component.
    // Appending "/" would throw the base away.
    if (component.empty() || component == "/") continue;
    path /= component;
    std::error_code ec;
    // The link itself is examined, not its target: a dangling link counts as existing and is
    // refused by the folder check, while a link to a folder passes.
    const auto status = fs::symlink_status(path, ec);
    if (fs::exists(status)) {
      if (!isDirectory(path)) return false;
      // A folder that is already there keeps its mode; attr is applied to new ones only.
      continue;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(attr)) != 0) return false;
    // The mode exactly as asked, whatever the process's umask.
    if (::chmod(path.c_str(), static_cast<mode_t>(attr)) != 0) return false;
  }
  return true;
}

std::string MacPDStorageManager::volumeType(const std::string& path) {
  // Wider than what isRecordableAtPath accepts: vfat is named here but refused there. An unlisted
  // type such as tmpfs gives the empty string.
  static const char* const kKnown[] = {"hfs",  "hfsplus", "nfs",  "nfs4",    "ufs", "msdos",
                                       "vfat", "cifs",    "smb3", "iso9660", "udf", "ext2",
                                       "ext3", "ext4",    "xfs",  "btrfs"};
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return "";
  const auto volume = storageEnvironment()->volumeService().volumeForPath(path);
  if (!volume) return "";
  for (const char* known : kKnown)
    if (volume->fsType == known) return known;
  return "";
}

bool MacPDStorageManager::isAccessibleAtPath(const std::optional<std::string>& path) {
  // access() tests with the process's real user id, and a missing path fails as well.
  return path && !path->empty() && ::access(path->c_str(), R_OK | W_OK) == 0;
}

bool MacPDStorageManager::isRecordableAtPath(const std::optional<std::string>& path) {
  if (!path) return false;
  const std::string type = volumeType(*path);
  // The empty type of an unknown file system or a missing path is refused here too.
  if (type != "ext4" && type != "ext3" && type != "xfs" && type != "btrfs") return false;
  const auto volume = storageEnvironment()->volumeService().volumeForPath(*path);
  return volume && !volume->removable && !volume->readOnly;
}

uint32_t MacPDStorageManager::storageSpaceWithPath(const std::string& path,
                                                   StorageCapacity* capacity) {
  if (path.empty() || !isDirectory(path)) return kNoFolder;
  const auto c = volume::capacityOf(path);
  if (!c) return kNoAttributes;
  // The capacity is written on success only, so a caller's value is left as it was after a
  // failure.
  if (capacity) *capacity = {c->totalBytes, c->freeBytes};
  return kSuccess;
}

bool MacPDStorageManager::isRecordableCapacityAtPath(const std::optional<std::string>& path) {
  if (!path) return false;
  StorageCapacity c;
  // The limit is 1073741824 bytes (1 GiB), and exactly that much is enough.
  return storageSpaceWithPath(*path, &c) == kSuccess && c.freeBytes >= kMinimumFreeBytes;
}

std::string MacPDStorageManager::moveTempVolume() {
  return UDStringWithDefault(keys::MoveTempVolumePath, std::string("/")).value_or("/");
}

std::string MacPDStorageManager::measuredPath(const std::string& volumePath) {
  if (volumePath != "/") return volumePath;
  std::string base;
  recFilePathFor(volumePath, &base);
  return base;
}

std::string MacPDStorageManager::displayName(const std::string& volumePath) {
  if (volumePath == "/") return foundation::localizedString("StartupVolumeName");
  const auto service = storageEnvironment()->volumeService();
  // The label belongs to the mount point alone: a folder inside a volume, such as /mnt/a/b, is
  // named "b" and not after the volume.
  if (auto volume = service.volumeForPath(volumePath); volume && volume->mountPoint == volumePath)
    if (auto label = service.labelOf(*volume)) return *label;
  return fs::path(volumePath).filename().string();
}

Data MacPDStorageManager::volumeIcon(const std::string& volumePath, uint32_t size) {
  const auto kind = volumePath == "/" ? DriveIconKind::Internal : DriveIconKind::External;
  return encodeTiffRgba(drawDriveIcon(kind, size), size, size);
}

// The id depends on nothing but the path, so a volume keeps it across rebuilds and restarts while
// its mount point stays the same. An empty path gives the start value 2166136261.
uint32_t MacPDStorageManager::volumeIdOf(const std::string& volumePath) {
  uint32_t hash = 2166136261u;
  // Reading the bytes as unsigned keeps those above 127, as in UTF-8 names, from being
  // sign-extended into the upper bits of the hash.
  for (unsigned char c : volumePath) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

uint32_t MacPDStorageManager::recordableSeconds(uint64_t freeBytes) {
  // Free space is first cut to whole mebibytes, so less than one gives 0 seconds. 15 GiB is 15360
  // of them, which makes 2 hours, or 7200 seconds.
  const double megabytes = std::trunc(static_cast<double>(freeBytes) / 1024 / 1024);
  return static_cast<uint32_t>(std::trunc(megabytes / 1024 / 7.5 * 60 * 60));
}

// ---- instances

std::shared_ptr<MacPDStorageManager> MacPDStorageManager::sharedInstance() {
  // Lives as long as the process: the facade's queue may still ask for the volumes while the
  // process exits.
  static auto* instance = new std::shared_ptr<MacPDStorageManager>(create({}));
  return *instance;
}

std::shared_ptr<MacPDStorageManager> MacPDStorageManager::create(Options options) {
  // Construction and start are separate steps because weak_from_this() is empty until a shared_ptr
  // owns the object, and both the watcher callback and self() depend on it.
  std::shared_ptr<MacPDStorageManager> manager(new MacPDStorageManager(options));
  manager->start();
  return manager;
}

MacPDStorageManager::MacPDStorageManager(Options options)
    : options_(options),
      center_(options.center ? *options.center : foundation::NotificationCenter::defaultCenter()) {
  // The defaults are in place before start() reads the selection for the first time.
  initialize();
}

// The watcher goes first, while the mutex and the flag its callback uses still exist.
MacPDStorageManager::~MacPDStorageManager() { watcher_.reset(); }

void MacPDStorageManager::start() {
  updateVolumes();
  // Without watching, the list built above stays as it is until someone calls updateVolumes or
  // workspaceDidVolumeChanged.
  if (!options_.watchMounts) return;
  // The callback and the posted task hold weak pointers, so neither keeps the manager alive; once
  // it is gone they do nothing.
  std::weak_ptr<MacPDStorageManager> weak = weak_from_this();
  watcher_ = std::make_unique<volume::MountWatcher>(
      storageEnvironment()->roots.proc / "self" / "mountinfo", [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->mutex_);
          if (self->rebuildQueued_) return;  // one rebuild is enough for changes meanwhile
          self->rebuildQueued_ = true;
        }
        foundation::mainExecutor().post([weak] {
          auto manager = weak.lock();
          if (!manager) return;
          {
            std::lock_guard lock(manager->mutex_);
            // Cleared before the rebuild, not after it: a mount change that arrives while the list
            // is being built then queues another rebuild instead of being lost.
            manager->rebuildQueued_ = false;
          }
          // Called with the lock released, since the rebuild takes the same non-recursive mutex.
          manager->workspaceDidVolumeChanged();
        });
      });
  // A failed watch is only logged; the manager goes on with the list it has.
  if (!watcher_->ok()) TQLog("MacPDStorageManager: the mount table cannot be watched");
}

Value MacPDStorageManager::self() const {
  // Gives an empty Value when no shared_ptr owns the manager any more.
  auto me = std::const_pointer_cast<MacPDStorageManager>(weak_from_this().lock());
  return me ? Value::fromObject(std::move(me)) : Value();
}

// Returns a copy, so callers can loop over it and query disks or settings without holding the
// lock.
std::vector<Dictionary> MacPDStorageManager::entries() const {
  std::lock_guard lock(mutex_);
  return volumes_;
}

size_t MacPDStorageManager::updateVolumes() {
  // Taken from the old list. On the first build that list is empty, so no unmount notice is posted
  // then.
  const bool existed = isExistSelectedVolume();
  const auto env = storageEnvironment();
  const auto service = env->volumeService();

  // "/" and the mount points at or below the volume roots, each once (a later mount at the same
  // point hides the earlier), in the table's order.
  std::vector<std::string> points;
  for (const auto& v : service.volumes()) {
    bool considered = v.mountPoint == "/";
    if (!considered && !v.blockDevice.empty())
      considered = std::any_of(env->volumeRoots.begin(), env->volumeRoots.end(),
                               [&](const fs::path& root) { return within(root, v.mountPoint); });
    if (!considered) continue;
    // The later mount also takes the later place: /, /mnt/a, /mnt/b, /mnt/a becomes /, /mnt/b,
    // /mnt/a.
    std::erase(points, v.mountPoint);
    points.push_back(v.mountPoint);
  }

  std::vector<Dictionary> list;
  for (const auto& path : points) {
    const std::string name = displayName(path);
    std::string base;
    const std::string record = recFilePathFor(path, &base);
    // Access is tested on the record base, because the record folder itself may not exist until
    // the volume is selected.
    if (!isAccessibleAtPath(base) || canRecordWithPath(path) != kSuccess || name.empty() ||
        record.empty())
      continue;
    list.push_back({{kVolumeIdKey, Value(volumeIdOf(path))},
                    {kDisplayNameKey, Value(name)},
                    {kVolumePathKey, Value(path)},
                    {kRecordPathKey, Value(record)}});
  }
  const size_t count = list.size();
  {
    // All the disk queries are done by now, so readers wait only for the swap.
    std::lock_guard lock(mutex_);
    volumes_ = std::move(list);
  }
  // Outside the lock, because isExistSelectedVolume takes it again through entries().
  if (existed && !isExistSelectedVolume()) center_.post(SelectedRecVolumeIsUnmount, self());
  return count;
}

void MacPDStorageManager::clearVolumes() {
  std::lock_guard lock(mutex_);
  volumes_.clear();
}

Array MacPDStorageManager::recVolumeList() const {
  Array out;
  for (const auto& e : entries()) {
    StorageCapacity c;
    // Measured anew at each call, so the times can change while the list does not. A volume that
    // cannot be measured is listed with 0 seconds.
    const uint64_t free =
        storageSpaceWithPath(measuredPath(stringValue(e, kVolumePathKey)), &c) == kSuccess
            ? c.freeBytes
            : 0;
    // at() throws on a missing key; updateVolumes, which makes the entries, sets all four keys in
    // each.
    out.push_back(Dictionary{{"partitionId", e.at(kVolumeIdKey)},
                             {"path", e.at(kDisplayNameKey)},
                             {"recordableTime", Value(recordableSeconds(free))}});
  }
  return out;
}

std::vector<std::string> MacPDStorageManager::recVolumePathList() const {
  std::vector<std::string> out;
  for (const auto& e : entries()) out.push_back(stringValue(e, kRecordPathKey));
  return out;
}

size_t MacPDStorageManager::volumesCount() const {
  std::lock_guard lock(mutex_);
  return volumes_.size();
}

uint32_t MacPDStorageManager::volumeWithVolumeId(uint32_t volumeId, Dictionary* volume) const {
  for (const auto& e : entries()) {
    // Ids come back as 64-bit integers and are cut to 32 bits for the comparison.
    const int64_t* id = e.at(kVolumeIdKey).asInteger();
    if (id && static_cast<uint32_t>(*id) == volumeId) {
      if (volume) *volume = e;
      return kSuccess;
    }
  }
  return kNoVolume;
}

uint32_t MacPDStorageManager::selectedVolumeId() const {
  const std::string selected =
      UDStringWithDefault(keys::RecVolumePath, std::string("/")).value_or("/");
  for (const auto& e : entries()) {
    if (stringValue(e, kVolumePathKey) == selected) {
      const int64_t* id = e.at(kVolumeIdKey).asInteger();
      return id ? static_cast<uint32_t>(*id) : 0;
    }
  }
  // The selected path is not in the list. isExistSelectedVolume looks this 0 up like an id and
  // relies on no entry having it.
  return 0;
}

bool MacPDStorageManager::isExistSelectedVolume() const {
  return volumeWithVolumeId(selectedVolumeId(), nullptr) == kSuccess;
}

uint32_t MacPDStorageManager::selectVolumeWithVolumeId(uint32_t volumeId) {
  Dictionary volume;
  if (volumeWithVolumeId(volumeId, &volume) != kSuccess) return kNoVolume;
  // Goes through the path so that all checks run again; the volume may have changed since the list
  // was built.
  return selectVolumeWithPath(stringValue(volume, kVolumePathKey));
}

uint32_t MacPDStorageManager::canRecordWithPath(const std::string& path) const {
  // Asked first, so that a slow USB device is reported as such even when its file system would be
  // refused too.
  if (IsLowSpeedUSB(path)) return kLowSpeedUSB;
  if (!isRecordableAtPath(path)) return kNotRecordable;
  return kSuccess;
}

uint32_t MacPDStorageManager::selectVolumeWithPath(const std::string& path) {
  if (path.empty() || !isDirectory(path)) return kNoFolder;
  if (IsLowSpeedUSB(path)) return kLowSpeedUSB;
  if (!isRecordableAtPath(path)) return kNotRecordable;
  // The entry of exactly this path: on Linux paths differing in case are other folders.
  std::optional<Dictionary> entry;
  for (const auto& e : entries())
    if (stringValue(e, kVolumePathKey) == path) entry = e;
  if (!entry) return kNoVolume;
  if (!isRecordableCapacityAtPath(measuredPath(path))) return kNoCapacity;
  // The result is not needed: if the folder could not be made, the access check on the next line
  // refuses the volume.
  createRecFolder(path);
  if (!isAccessibleAtPath(stringValue(*entry, kRecordPathKey))) return kNotAccessible;
  // Nothing is stored before this point, so a refused volume leaves the earlier selection
  // untouched.
  UDSetString(path, keys::RecVolumePath);
  UDSetString(stringValue(*entry, kDisplayNameKey), keys::RecVolumeDisplayName);
  UDSetObject(Value(volumeIcon(path, kIconSize)), keys::RecVolumeIcon);
  UDSynchronize();
  return kSuccess;
}

// Asks less than selectVolumeWithPath: the path needs no list entry and no minimum of free space,
// and no folder is made.
uint32_t MacPDStorageManager::selectMoveTempVolume(const std::string& path) {
  if (path.empty() || !isDirectory(path)) return kNoFolder;
  if (IsLowSpeedUSB(path)) return kLowSpeedUSB;
  if (!isRecordableAtPath(path)) return kNotRecordable;
  UDSetString(path, keys::MoveTempVolumePath);
  UDSetString(displayName(path), keys::MoveTempVolumeDisplayName);
  UDSetObject(Value(volumeIcon(path, kSmallIconSize)), keys::MoveTempVolumeIcon);
  return kSuccess;
}

void MacPDStorageManager::workspaceDidVolumeChanged() {
  // Rebuilt first, so the notification carries the new list. A notice that the selected volume has
  // gone is posted before it.
  updateVolumes();
  center_.post(RecVolumeUpdateNotification, self(), {{kRecVolumeListKey, Value(recVolumeList())}});
}

}  // namespace zeph::app
