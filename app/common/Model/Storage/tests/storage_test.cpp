// Recording volumes over proc, sysfs and dev trees the test writes, whose mount points are real
// folders of a temporary tree: which mounts become entries, the checks and their codes, the
// low-speed USB walk, record folders, display names, selection and its settings, the icons
// against python3-pil.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "LowSpeedUSB.h"
#include "MacPDStorageManager.h"
#include "VolumeIcon.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/settings_store.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

namespace fs = std::filesystem;
using foundation::Dictionary;
using foundation::Value;

// Debian's python3, whose python3-pil the setup installs.
std::string python() {
  // The absolute path wins over whatever python3 comes first in PATH, because the icon test needs
  // an interpreter that can import PIL.
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Missing parent folders are made and an existing file is overwritten, so callers can write the
// same path repeatedly, as writeTree does for the shared USB hub.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// One mount of the fake table: a real folder below the tree, its device and where that device
// hangs in sysfs.
struct Mount {
  std::string point;  // below the tree ("media/good"), or "/"
  std::string type;
  std::string options;    // "rw" or "ro"
  std::string number;     // "8:17"; empty: no block device
  // A name starting with "sr" makes writeTree add the sysfs type file of an optical drive.
  std::string disk;       // "sdb"
  std::string partition;  // "sdb1"; empty: the disk itself is mounted
  std::string removable;  // "0" or "1"
  // The text goes unchanged into the sysfs speed file, in Mbit/s, so "1.5" is a valid value as
  // well as "12".
  std::string usbSpeed;   // empty: SATA
};

// Each test starts from the same written tree and an installed environment pointing at it.
// Managers are created in the tests, after SetUp, because they read the mount table and the
// settings store that SetUp puts in place.
class StorageTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mode 0755: others may list and enter the tree, while the owner alone may write in it.
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    store_ = std::make_unique<foundation::SettingsStore>(root_ / "settings.json");
    setUserDefaultsStore(store_.get());
    // The machine-wide folder exists but has no "Zeph Mobile" in it, so the record folder of "/"
    // is expected below the user's support folder until a test changes this.
    fs::create_directories(root_ / "varlib");
    // Most rows differ from a recordable volume in one respect: removable, read-only, file system,
    // bus speed or place. Row order matters, since it becomes the table order that the list checks
    // rely on. Adding a recordable row below a volume root changes the expected counts of 4 and 3
    // in the tests.
    mounts_ = {
        {"/", "ext4", "rw", "8:2", "sda", "sda2", "0", ""},
        {"media/good", "ext4", "rw", "8:17", "sdb", "sdb1", "0", "480"},
        {"media/removable", "ext4", "rw", "8:33", "sdc", "sdc1", "1", "5000"},
        {"media/readonly", "ext4", "ro", "8:49", "sdd", "sdd1", "0", ""},
        {"media/exfat", "exfat", "rw", "8:65", "sde", "sde1", "0", "480"},
        {"media/vfat", "vfat", "rw", "8:81", "sdf", "sdf1", "0", ""},
        {"media/slow", "ext4", "rw", "8:97", "sdg", "sdg1", "0", "12"},
        {"media/cd", "iso9660", "ro", "11:0", "sr0", "", "1", "12"},
        {"mnt/xfs", "xfs", "rw", "8:113", "sdh", "", "0", ""},
        {"srv/outside", "ext4", "rw", "8:129", "sdi", "sdi1", "0", ""},
        {"media/net", "cifs", "rw", "", "", "", "", ""},
        {"run/media/user/labelled", "btrfs", "rw", "8:145", "sdj", "sdj1", "0", "5000"},
        {"media/lowspeed", "xfs", "rw", "8:161", "sdk", "sdk1", "0", "1.5"},
    };
    // The tree must be complete before the environment that points to it is installed.
    writeTree();
    env_.emplace(environment());
  }
  void TearDown() override {
    // The environment goes first, then the global store pointer is cleared while store_ is still
    // alive, so the pointer never refers to a destroyed store.
    env_.reset();
    setUserDefaultsStore(nullptr);
  }

  StorageEnvironment environment() const {
    StorageEnvironment e;
    e.roots = {root_ / "proc", root_ / "sys", root_ / "dev"};
    // "srv" is left out on purpose: srv/outside is a good mount that must still give no entry.
    e.volumeRoots = {root_ / "media", root_ / "run/media", root_ / "mnt"};
    e.machineSupportDirectory = root_ / "varlib";
    // SetUp does not create this folder; RecordFolderLayouts checks that it exists once the record
    // path of "/" has been asked for.
    e.userSupportDirectory = root_ / "home/.local/share";
    return e;
  }

  // "/" stays the machine's real root folder, though its device and type come from the fake table;
  // the other points are folders below the temporary tree.
  std::string pointPath(const Mount& m) const {
    return m.point == "/" ? "/" : (root_ / m.point).string();
  }

  // One pass over mounts_ makes the mount point folders, the mountinfo lines and, for block
  // devices, a sysfs branch with the links leading to it. The table is gathered in memory and
  // written once at the end.
  void writeTree() {
    std::string table;
    int id = 30;
    const fs::path sys = root_ / "sys";
    const std::string pci = "devices/pci0000:00/0000:00:14.0";
    // Counts block devices only, giving each its own ATA or USB port: media/good is the second row
    // and becomes USB device 1-2, media/slow becomes 1-7.
    int port = 1;
    for (const auto& m : mounts_) {
      const std::string point = pointPath(m);
      if (m.point != "/") fs::create_directories(point);
      std::string escaped;
      // Fields of mountinfo are separated by spaces, so a space within a path is written as the
      // four characters \040, as the kernel does. Without it, a temporary directory with a space
      // in its name would shift the later fields.
      for (char c : point) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
      // A mount without a block device gets a made-up number with major 0. For media/net, id is 40
      // at this point, which gives "0:100"; nothing in the sysfs tree answers to it.
      const std::string number = m.number.empty() ? "0:" + std::to_string(60 + id) : m.number;
      const std::string source = m.number.empty()
                                     ? "//server/share"
                                     : "/dev/" + (m.partition.empty() ? m.disk : m.partition);
      // For media/good this gives "31 1 8:17 / <tree>/media/good rw - ext4 /dev/sdb1 rw". There
      // are no optional fields before the dash. "ro" appears just in the per-mount options, as the
      // last field is "rw" in all rows, so a read-only mount has to be recognised from the former.
      table += std::to_string(id++) + " 1 " + number + " / " + escaped + " " + m.options + " - " +
               m.type + " " + source + " rw\n";
      // The network share exists in the mount table alone and has no sysfs branch.
      if (m.number.empty()) continue;
      fs::path parent;
      if (m.usbSpeed.empty()) {
        // No folder of this branch has an idVendor or speed file, so a walk upwards from a SATA
        // disk finds no USB device.
        parent = sys / pci / ("ata" + std::to_string(port)) / "host0/target0:0:0/0:0:0:0";
      } else {
        const fs::path device = sys / pci / "usb1" / ("1-" + std::to_string(port));
        put(device / "idVendor", "0781\n");
        put(device / "speed", m.usbSpeed + "\n");
        // The root hub above each device reports 480. A walk that went on past the nearest USB
        // device would read this value and miss that media/slow runs at 12. Later USB rows rewrite
        // the same contents.
        put(device.parent_path() / "idVendor", "1d6b\n");
        put(device.parent_path() / "speed", "480\n");
        // The interface folder, such as "1-7:1.0", has no idVendor or speed of its own, so the
        // walk has to climb through it to reach the device "1-7".
        parent = device / ("1-" + std::to_string(port) + ":1.0") / "host3/target3:0:0/3:0:0:0";
      }
      ++port;
      if (m.disk.rfind("sr", 0) == 0) put(parent / "type", "5\n");
      const fs::path disk = parent / "block" / m.disk;
      put(disk / "removable", m.removable + "\n");
      put(disk / "dev", m.number + "\n");
      // For a disk mounted without a partition, such as sdh or sr0, the mounted node is the disk
      // itself and no partition file is written.
      fs::path mounted = disk;
      if (!m.partition.empty()) {
        mounted = disk / m.partition;
        put(mounted / "partition", "1\n");
        put(mounted / "dev", m.number + "\n");
      }
      fs::create_directories(sys / "dev/block");
      fs::create_directories(sys / "class/block");
      // The link lies two levels below sys, hence "../..". For 8:17 it ends in
      // ".../block/sdb/sdb1": the number leads to the partition, and the disk with its removable
      // file is the folder above.
      fs::create_symlink(fs::path("../..") / fs::relative(mounted, sys),
                         sys / "dev/block" / m.number);
      // The same nodes are also reachable by name, for the disk and, where there is one, the
      // partition.
      fs::create_symlink(fs::path("../..") / fs::relative(disk, sys), sys / "class/block" / m.disk);
      if (!m.partition.empty())
        fs::create_symlink(fs::path("../..") / fs::relative(mounted, sys),
                           sys / "class/block" / m.partition);
      // The device's "device" link, as sysfs has it.
      if (!fs::exists(disk / "device"))
        fs::create_symlink(fs::relative(parent, disk), disk / "device");
    }
    put(root_ / "proc/self/mountinfo", table);
    fs::create_directories(root_ / "dev/disk/by-label");
    // The link name holds literal backslash escapes, as udev writes them: \x20 is a space and
    // \xe2\x98\x85 is the UTF-8 form of U+2605. It points to sdj1, the device of
    // run/media/user/labelled. The tree has no dev/sdj1 node, so a lookup must not depend on the
    // target existing.
    fs::create_symlink("../../sdj1", root_ / "dev/disk/by-label/My\\x20Disk\\xe2\\x98\\x85");
    // A label of a device that is not mounted; it must not turn up as the name of any volume.
    fs::create_symlink("../../sdz1", root_ / "dev/disk/by-label/Other");
  }

  std::string path(const std::string& point) const { return (root_ / point).string(); }

  // Looks up each row of mounts_ by the id of its path and keys the result by the path stored in
  // the entry, so an entry carrying a wrong path shows up as missing. Entries for mounts outside
  // the table are not seen here; comparing volumesCount covers those.
  std::map<std::string, Dictionary> entriesByPath(const MacPDStorageManager& m) const {
    std::map<std::string, Dictionary> out;
    for (uint32_t i = 0; i < mounts_.size(); ++i) {
      Dictionary d;
      if (m.volumeWithVolumeId(MacPDStorageManager::volumeIdOf(pointPath(mounts_[i])), &d) ==
          MacPDStorageManager::kSuccess)
        out[*d.at(kVolumePathKey).asString()] = d;
    }
    return out;
  }

  // Declared first and therefore destroyed last, so the folder outlives the store and the
  // environment that use paths in it.
  test::TempDir root_;
  std::unique_ptr<foundation::SettingsStore> store_;
  std::vector<Mount> mounts_;
  std::optional<ScopedStorageEnvironment> env_;
};

// Compares the static checks, the manager's entries and the separate steps of the USB walk for the
// same mounts, so that a disagreement between them shows.
TEST_F(StorageTree, EntriesChecksAndLowSpeedUsb) {
  auto manager = MacPDStorageManager::create({.watchMounts = false});
  struct Case {
    const char* point;
    const char* type;    // volumeType
    // 0 means recordable, 2 a low-speed USB device and 3 another unfit volume. A 0 alone does not
    // make an entry: srv/outside has it but lies below no volume root.
    uint32_t canRecord;  // canRecordWithPath
    bool lowSpeed;
    bool entry;
  } cases[] = {
      {"/", "ext4", 0, false, true},
      {"media/good", "ext4", 0, false, true},
      {"media/removable", "ext4", 3, false, false},
      {"media/readonly", "ext4", 3, false, false},
      {"media/exfat", "", 3, false, false},
      {"media/vfat", "vfat", 3, false, false},
      {"media/slow", "ext4", 2, true, false},
      {"media/cd", "iso9660", 3, false, false},  // an optical drive on a slow bus is not slow
      {"mnt/xfs", "xfs", 0, false, true},
      {"srv/outside", "ext4", 0, false, false},  // not below a volume root
      {"media/net", "cifs", 3, false, false},
      {"run/media/user/labelled", "btrfs", 0, false, true},
      {"media/lowspeed", "xfs", 2, true, false},
  };
  const auto entries = entriesByPath(*manager);
  size_t expected = 0;
  for (const auto& c : cases) {
    const std::string p = c.point == std::string("/") ? "/" : path(c.point);
    SCOPED_TRACE(p);
    EXPECT_EQ(MacPDStorageManager::volumeType(p), c.type);
    EXPECT_EQ(manager->canRecordWithPath(p), c.canRecord);
    EXPECT_EQ(IsLowSpeedUSB(p), c.lowSpeed);
    EXPECT_EQ(entries.count(p), c.entry ? 1u : 0u);
    expected += c.entry;
  }
  EXPECT_EQ(manager->volumesCount(), expected);
  // A rebuild replaces the entries rather than adding to them, so the count stays the same.
  EXPECT_EQ(manager->updateVolumes(), expected);
  // The entries in table order, with their record folders.
  const auto list = manager->recVolumePathList();
  // Fatal, because the lines below index the list.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (root_ / "home/.local/share/Zeph Mobile/Rec").string());
  EXPECT_EQ(list[1], path("media/good/Zeph Mobile/Rec"));
  EXPECT_EQ(list[2], path("mnt/xfs/Zeph Mobile/Rec"));
  EXPECT_EQ(list[3], path("run/media/user/labelled/Zeph Mobile/Rec"));

  // The steps of the walk on their own.
  bool flag = true;
  // The flag starts as true to show that a failed lookup also resets it. sdz1 has a label link but
  // no sysfs entry.
  EXPECT_FALSE(GetAdditionalVolumeInfo("sdz1", &flag));
  EXPECT_FALSE(flag);
  // The return value says whether the device was found, and the flag whether it is slow: both are
  // true for sdg1 at 12, while sdb1 at 480 is found but not slow.
  EXPECT_TRUE(GetAdditionalVolumeInfo("sdg1", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(GetAdditionalVolumeInfo("sdb1", &flag));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(GetAdditionalVolumeInfo("sr0", &flag));
  EXPECT_FALSE(flag);
  const auto service = storageEnvironment()->volumeService();
  const auto sdg1 = service.blockDeviceEntry("sdg1");
  ASSERT_TRUE(sdg1);
  flag = false;
  EXPECT_FALSE(IsWholeMedia(*sdg1, &flag));  // a partition
  EXPECT_FALSE(flag);
  // The parent is the disk sdg only because blockDeviceEntry gives the resolved device folder; the
  // parent of the link itself would be class/block.
  EXPECT_TRUE(IsWholeMedia(sdg1->parent_path(), &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(listParent(*sdg1));
  const auto cd = service.volumeForPath(path("media/cd"));
  ASSERT_TRUE(cd);
  EXPECT_TRUE(cd->optical);
  // The same speed as media/slow, so it is the optical drive check that keeps this volume from
  // counting as slow.
  EXPECT_EQ(cd->usbSpeedMbps, 12.0);
  EXPECT_FALSE(cd->isLowSpeedUsb());
  EXPECT_FALSE(listParent(*service.blockDeviceEntry("sda2")));  // no USB device above
}

TEST_F(StorageTree, DisplayNamesIdsAndTheVolumeList) {
  auto manager = MacPDStorageManager::create({.watchMounts = false});
  const std::string startup = foundation::localizedString("StartupVolumeName");
  // Makes sure that a translation was found; otherwise the next check could pass by comparing the
  // bare key with itself.
  EXPECT_NE(startup, "StartupVolumeName");
  EXPECT_EQ(MacPDStorageManager::displayName("/"), startup);
  // Without a label link the last component of the mount point is the name.
  EXPECT_EQ(MacPDStorageManager::displayName(path("media/good")), "good");
  EXPECT_EQ(MacPDStorageManager::displayName(path("run/media/user/labelled")), "My Disk\u2605");
  // Ids are FNV-1a of the path: stable across runs.
  EXPECT_EQ(MacPDStorageManager::volumeIdOf(""), 0x811C9DC5u);
  // One round of the 32-bit hash: (0x811C9DC5 xor 0x61) times 0x01000193, modulo 2^32. The empty
  // path above leaves the starting value unchanged.
  EXPECT_EQ(MacPDStorageManager::volumeIdOf("a"), 0xE40C292Cu);

  const auto list = manager->recVolumeList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["partitionId"], Value(MacPDStorageManager::volumeIdOf("/")));
  EXPECT_EQ(list[0]["path"], Value(startup));
  EXPECT_EQ(list[3]["path"], Value("My Disk\u2605"));
  // "/" is measured at its record base.
  const auto base = volume::capacityOf(root_ / "home/.local/share");
  ASSERT_TRUE(base);
  const auto seconds = *list[0]["recordableTime"].asInteger();
  // Other processes may use disk space between the two measurements. Ten seconds of recording are
  // about 21 MiB.
  EXPECT_NEAR(static_cast<double>(seconds), MacPDStorageManager::recordableSeconds(base->freeBytes),
              10.0);

  // 100 GiB are 102400 MiB, which over 48000 seconds makes 32/15 MiB a second. At that rate the
  // 7680 MiB below last 3600 seconds.
  EXPECT_EQ(MacPDStorageManager::recordableSeconds(uint64_t{100} << 30), 48000u);
  EXPECT_EQ(MacPDStorageManager::recordableSeconds(0), 0u);
  EXPECT_EQ(MacPDStorageManager::recordableSeconds((uint64_t{1} << 20) - 1), 0u);
  // 7.5 GiB record an hour.
  EXPECT_EQ(MacPDStorageManager::recordableSeconds(uint64_t{15} << 29), 3600u);
}

// The steps build on one another by changing the folders in place, so their order matters: varlib
// is first empty, then holds the application's folder, then is gone.
TEST_F(StorageTree, RecordFolderLayouts) {
  const auto rec = [&](const std::string& volume) {
    std::string base;
    std::string folder = MacPDStorageManager::recFilePathFor(volume, &base);
    return std::make_pair(folder, base);
  };
  // "/" with a machine-wide folder that lacks the application's: the user's folder.
  EXPECT_EQ(rec("/").second, (root_ / "home/.local/share").string());
  EXPECT_TRUE(fs::is_directory(root_ / "home/.local/share"));
  // ... and with it: the machine-wide folder.
  fs::create_directories(root_ / "varlib/Zeph Mobile");
  EXPECT_EQ(rec("/"), std::make_pair((root_ / "varlib/Zeph Mobile/Rec").string(),
                                     (root_ / "varlib").string()));
  // "/" without a machine-wide folder at all: its root.
  fs::remove_all(root_ / "varlib");
  // Only the path is computed here. Creating it would write to the real root of the machine.
  EXPECT_EQ(rec("/"), std::make_pair(std::string("/Zeph Mobile/Rec"), std::string("/")));
  // Another volume without the support folder: its root; with it: that folder.
  const std::string good = path("media/good");
  EXPECT_EQ(rec(good), std::make_pair(good + "/Zeph Mobile/Rec", good));
  // relative_path drops the leading slash. Joining an absolute path would discard the volume's
  // part and yield the machine-wide folder itself. The varlib folder was just removed, but only
  // its path is needed here.
  const fs::path support = fs::path(good) / (root_ / "varlib").relative_path();
  fs::create_directories(support);
  EXPECT_EQ(rec(good), std::make_pair((support / "Zeph Mobile/Rec").string(), support.string()));

  // Creating: each component in turn, mode 0775 whatever the umask.
  const mode_t old = ::umask(077);
  // A plain mkdir with 0775 would give 0700 under this umask. The check is non-fatal so that the
  // process-wide umask is restored even when it fails.
  EXPECT_TRUE(MacPDStorageManager::createRecFolder(good));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((support / "Zeph Mobile/Rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  EXPECT_TRUE(MacPDStorageManager::createRecFolder(good));  // already there
  // A component that is a file, or a missing base, fails.
  put(root_ / "file-base/Zeph Mobile", "x");
  // The base exists but its "Zeph Mobile" is a regular file; in the second call the base itself is
  // absent and must not be created.
  EXPECT_FALSE(MacPDStorageManager::createDirectoriesWithAttributes((root_ / "file-base").string(),
                                                                    "Zeph Mobile/Rec", 0775));
  EXPECT_FALSE(MacPDStorageManager::createDirectoriesWithAttributes((root_ / "no-base").string(),
                                                                    "Zeph Mobile/Rec", 0775));
}

TEST_F(StorageTree, SelectionChecksKeysAndIcons) {
  auto manager = MacPDStorageManager::create({.watchMounts = false});
  fs::create_directories(root_ / "media/plain");
  fs::create_directories(root_ / "media/Good");
  struct Case {
    std::string path;
    // The expected result of selectVolumeWithPath: 1 for a path that is missing or no folder, 2
    // for slow USB, 3 for an unfit volume, 6 for a usable folder that has no entry.
    uint32_t code;
  } cases[] = {
      {path("media/missing"), 1},    {path("media/good/file"), 1},
      {path("media/slow"), 2},       {path("media/lowspeed"), 2},
      {path("media/removable"), 3},  {path("media/exfat"), 3},
      {path("media/vfat"), 3},       {path("media/readonly"), 3},
      {path("media/plain"), 6},  // a folder that is no mount point
      {path("media/Good"), 6},   // another folder than "good", whatever the case
      {path("media/good") + "/", 6}, {path("srv/outside"), 6},
  };
  // The file has to exist before the loop, so that its code 1 comes from not being a folder rather
  // than from being absent.
  put(root_ / "media/good/file", "x");
  for (const auto& c : cases) {
    EXPECT_EQ(manager->selectVolumeWithPath(c.path), c.code) << c.path;
    // The move target needs no entry in the volume list, so the paths refused with 6 above are
    // accepted here and stored; the other codes are the same for both calls.
    EXPECT_EQ(manager->selectMoveTempVolume(c.path), c.code == 6 ? 0u : c.code) << c.path;
  }
  EXPECT_EQ(manager->selectVolumeWithVolumeId(12345), MacPDStorageManager::kNoVolume);
  // Nothing was stored by the refusals; the move target by the successes only.
  EXPECT_EQ(UDString(keys::RecVolumePath), "/");
  EXPECT_EQ(manager->selectedVolumeId(), MacPDStorageManager::volumeIdOf("/"));
  EXPECT_TRUE(manager->isExistSelectedVolume());

  const std::string good = path("media/good");
  // Selecting by id has the same effects as by path: the record folder is created and the path,
  // display name and icon are stored.
  EXPECT_EQ(manager->selectVolumeWithVolumeId(MacPDStorageManager::volumeIdOf(good)), 0u);
  struct stat st {};
  ASSERT_EQ(::stat((good + "/Zeph Mobile/Rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  EXPECT_EQ(UDString(keys::RecVolumePath), good);
  EXPECT_EQ(UDString(keys::RecVolumeDisplayName), "good");
  EXPECT_EQ(manager->selectedVolumeId(), MacPDStorageManager::volumeIdOf(good));
  // Written out at once: a new store on the same file reads it.
  {
    foundation::SettingsStore reread(store_->path());
    EXPECT_EQ(reread.object(keys::RecVolumePath), Value(good));
  }
  EXPECT_EQ(manager->selectMoveTempVolume(path("mnt/xfs")), 0u);
  EXPECT_EQ(MacPDStorageManager::moveTempVolume(), path("mnt/xfs"));
  EXPECT_EQ(UDString(keys::MoveTempVolumeDisplayName), "xfs");

  // The icons as python3-pil reads them: RGBA of the asked size, our pixels.
  ZEPH_REQUIRE_TOOL("python3");
  // The recording volume's icon is stored at 128 pixels and the move target's at 16. Neither
  // volume is "/", so both are compared with the external drive.
  const auto full = UDData(keys::RecVolumeIcon);
  const auto small = UDData(keys::MoveTempVolumeIcon);
  ASSERT_TRUE(full && small);
  test::write_file(root_ / "full.tiff", *full);
  test::write_file(root_ / "small.tiff", *small);
  // Prints one line per file with the format, mode, size and a hash of the decoded pixels. tobytes
  // gives RGBA rows from top to bottom, the layout drawDriveIcon returns, so the hashes can be
  // compared directly.
  const char* script = R"(
import sys, hashlib
from PIL import Image
for f in sys.argv[1:]:
  im = Image.open(f)
  im.load()
  print(im.format, im.mode, im.size[0], im.size[1], hashlib.sha256(im.tobytes()).hexdigest())
)";
  auto r = test::run(
      {python(), "-c", script, (root_ / "full.tiff").string(), (root_ / "small.tiff").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sha = [](const std::vector<uint8_t>& bytes) {
    test::TempDir d;
    test::write_file(d / "b", bytes);
    auto h = test::run({"sha256sum", (d / "b").string()});
    // sha256sum prints the file name after the digest; the first 64 characters are the digest.
    return h.out.substr(0, 64);
  };
  // Equal hashes show that the encoding loses nothing and that the alpha is read back as straight,
  // not premultiplied.
  const std::string expected =
      "TIFF RGBA 128 128 " + sha(drawDriveIcon(DriveIconKind::External, 128)) + "\n" +
      "TIFF RGBA 16 16 " + sha(drawDriveIcon(DriveIconKind::External, 16)) + "\n";
  EXPECT_EQ(r.out, expected);
  // The start-up volume has the internal drive's icon.
  EXPECT_NE(drawDriveIcon(DriveIconKind::Internal, 16), drawDriveIcon(DriveIconKind::External, 16));

  // A removed selection reads "/" again.
  UDRemoveObject(keys::RecVolumePath);
  UDRemoveObject(keys::MoveTempVolumePath);
  EXPECT_EQ(UDString(keys::RecVolumePath), "/");
  EXPECT_EQ(MacPDStorageManager::moveTempVolume(), "/");
  EXPECT_EQ(manager->selectedVolumeId(), MacPDStorageManager::volumeIdOf("/"));
}

TEST_F(StorageTree, AnUnwritableRecordBaseGivesNoEntry) {
  // Root passes the permission check whatever the mode, so the folder would still count as
  // writable.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere; the mount tests cover it";
  const fs::path good = root_ / "media/good";
  // Read and enter without write. The volume has no support folder, so its root is the record base
  // and the missing permission falls exactly there.
  fs::permissions(good, fs::perms::owner_read | fs::perms::owner_exec);
  auto manager = MacPDStorageManager::create({.watchMounts = false});
  EXPECT_EQ(manager->volumeWithVolumeId(MacPDStorageManager::volumeIdOf(good.string()), nullptr),
            MacPDStorageManager::kNoVolume);
  // The four usual entries without media/good.
  EXPECT_EQ(manager->volumesCount(), 3u);
  // Write permission is given back before the temporary tree is cleaned up.
  fs::permissions(good, fs::perms::owner_all);
}

TEST_F(StorageTree, AMountWithoutDeviceOrTableGivesNothing) {
  // No mount table: not even "/".
  StorageEnvironment e = environment();
  e.roots.proc = root_ / "nothing";
  // Stacked on the fixture's environment and gone before TearDown resets that one. It must be in
  // place before the manager is created.
  ScopedStorageEnvironment scoped(e);
  auto manager = MacPDStorageManager::create({.watchMounts = false});
  EXPECT_EQ(manager->volumesCount(), 0u);
  // The stored selection still reads "/", but without an entry for it the id is 0.
  EXPECT_EQ(manager->selectedVolumeId(), 0u);
  EXPECT_FALSE(manager->isExistSelectedVolume());
  EXPECT_FALSE(IsLowSpeedUSB("/"));
  EXPECT_EQ(MacPDStorageManager::volumeType("/"), "");
  StorageCapacity c;
  EXPECT_EQ(MacPDStorageManager::storageSpaceWithPath((root_ / "none").string(), &c), 1u);
  // Free space can be read for any existing folder; it needs neither an entry nor a mount table.
  EXPECT_EQ(MacPDStorageManager::storageSpaceWithPath(root_.path().string(), &c), 0u);
  EXPECT_GT(c.totalBytes, 0u);
  EXPECT_FALSE(MacPDStorageManager::isAccessibleAtPath(std::nullopt));
  EXPECT_FALSE(MacPDStorageManager::isRecordableAtPath(std::nullopt));
  EXPECT_FALSE(MacPDStorageManager::isRecordableCapacityAtPath(std::nullopt));
}

// Three threads read while the main thread clears and rebuilds the list, to catch a list seen half
// built. Readers count mismatches in an atomic, and the main thread judges the sum after they have
// ended.
TEST_F(StorageTree, RebuildsUnderReadsFromOtherThreads) {
  auto manager = MacPDStorageManager::create({.watchMounts = false});
  const size_t count = manager->volumesCount();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        // The two lists may come from different moments, so each is checked by itself and they are
        // never compared with each other.
        const auto list = manager->recVolumeList();
        const auto paths = manager->recVolumePathList();
        // A reader sees the whole old or the whole new list, or the empty one between a clear
        // and a rebuild.
        if ((!list.empty() && list.size() != count) || (!paths.empty() && paths.size() != count))
          ++bad;
        (void)manager->selectedVolumeId();
        (void)manager->volumeWithVolumeId(MacPDStorageManager::volumeIdOf("/"), nullptr);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    manager->clearVolumes();
    manager->workspaceDidVolumeChanged();
  }
  stop = true;
  // The threads hold references to the manager and to the locals, so they must end before the
  // counter is judged and the test returns.
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(manager->volumesCount(), count);
}

// The doubled backslashes put literal escapes into the input. Bytes are decoded first and the
// result is then judged as UTF-8: \xe3\x83\x87 becomes U+30C7, while \xc0\xaf, a two-byte spelling
// of "/", and \xed\xa0\x80, which would be U+D800, give no label. An incomplete or non-hex escape
// is kept as text and does not cause a refusal.
TEST(LabelDecoding, DecodesUdevEscapesAndRefusesWhatIsNoName) {
  struct Case {
    const char* link;
    std::optional<std::string> label;
  } cases[] = {
      {"DATA", "DATA"},
      {"My\\x20Disk", "My Disk"},
      {"a\\x2fb", "a/b"},
      {"\\xe3\\x83\\x87\\xe3\\x82\\xa3\\xe3\\x82\\xb9\\xe3\\x82\\xaf", "\u30c7\u30a3\u30b9\u30af"},
      {"\\xF0\\x9F\\x93\\xBA", "\U0001F4FA"},
      {"x\\x2", "x\\x2"},  // a cut escape stays as written
      {"\\xzz", "\\xzz"},
      {"", std::nullopt},
      {"\\x00", std::nullopt},            // NUL
      {"\\xff", std::nullopt},            // no UTF-8
      {"\\xc0\\xaf", std::nullopt},       // overlong
      {"\\xed\\xa0\\x80", std::nullopt},  // a surrogate
      {"\\xe3\\x83", std::nullopt},       // cut character
  };
  for (const auto& c : cases) EXPECT_EQ(volume::decodeLabel(c.link), c.label) << c.link;
}

}  // namespace
}  // namespace zeph::app
