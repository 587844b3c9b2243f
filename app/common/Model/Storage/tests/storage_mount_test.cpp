// Recording volumes on real mounts, made in a private mount namespace of the test: an ext4 loop
// volume filled to exactly 1 GiB free, a 100 GiB tmpfs listed as ext4, a read-only record base,
// and the mount watcher's rebuilds and posts for a mount and for the selected volume's unmount.
// Mounting needs root (as CI runs); elsewhere the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "MacPDStorageManager.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/settings_store.h"
#include "platform/sync/clock.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

namespace fs = std::filesystem;
using foundation::Value;

#define ZEPH_REQUIRE_MOUNTS()           \
  do {                                  \
    std::string why = privateMounts();  \
    if (!why.empty()) {                 \
      if (test::in_ci()) FAIL() << why; \
      GTEST_SKIP() << why;              \
    }                                   \
  } while (0)

// Moves this thread (and the children and threads it makes) into a mount namespace of its own,
// so the test's mounts are seen by no one else and go with the process. Empty on success.
std::string privateMounts() {
  if (::geteuid() != 0) return "mounting needs root";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  return "";
}

void run(const std::vector<std::string>& argv) {
  auto r = test::run(argv);
  ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

// An ext4 file system of `bytes` in a sparse image, mounted on `point` through a loop device.
void mountExt4(const fs::path& image, const fs::path& point, uint64_t bytes) {
  {
    std::ofstream(image).close();
    fs::resize_file(image, bytes);
  }
  ASSERT_NO_FATAL_FAILURE(run({"mkfs.ext4", "-q", "-F", "-m", "0", image.string()}));
  fs::create_directories(point);
  ASSERT_NO_FATAL_FAILURE(run({"mount", "-o", "loop", image.string(), point.string()}));
}

uint64_t freeBytes(const fs::path& p) { return volume::capacityOf(p).value().freeBytes; }

// Grows or shrinks one file until the file system has exactly `target` bytes free.
void fillTo(const fs::path& file, const fs::path& volume, uint64_t target) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  for (int round = 0; round < 50; ++round) {
    ::fsync(fd);
    const uint64_t free = freeBytes(volume);
    if (free == target) break;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (free > target) {
      ASSERT_EQ(::fallocate(fd, 0, size, static_cast<off_t>(free - target)), 0);
    } else {
      ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(target - free)), 0);
    }
  }
  ::close(fd);
  ASSERT_EQ(freeBytes(volume), target);
}

class RealMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    store_ = std::make_unique<foundation::SettingsStore>(root_ / "settings.json");
    setUserDefaultsStore(store_.get());
    StorageEnvironment e;
    e.volumeRoots = {root_ / "media"};
    e.machineSupportDirectory = root_ / "varlib";
    e.userSupportDirectory = root_ / "home";
    env_.emplace(e);
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
      ::umount2(it->c_str(), MNT_DETACH);
    env_.reset();
    setUserDefaultsStore(nullptr);
  }

  test::TempDir root_;
  std::unique_ptr<foundation::SettingsStore> store_;
  std::optional<ScopedStorageEnvironment> env_;
  std::vector<fs::path> mounted_;
};

TEST_F(RealMounts, ExactlyOneGibibyteFreePassesAndABlockLessIsRefused) {
  ZEPH_REQUIRE_MOUNTS();
  ZEPH_REQUIRE_TOOL("mkfs.ext4");
  const fs::path point = root_ / "media/disk";
  ASSERT_NO_FATAL_FAILURE(mountExt4(root_ / "disk.img", point, uint64_t{1300} << 20));
  mounted_.push_back(point);
  const std::string p = point.string();
  EXPECT_EQ(MacPDStorageManager::volumeType(p), "ext4");
  // The record folder, made by the selection, takes blocks: made first, then the space filled.
  fs::create_directories(point / "Zeph Mobile/Rec");
  ASSERT_NO_FATAL_FAILURE(fillTo(point / "fill", point, MacPDStorageManager::kMinimumFreeBytes));

  auto manager = MacPDStorageManager::create({.watchMounts = false});
  ASSERT_EQ(manager->volumeWithVolumeId(MacPDStorageManager::volumeIdOf(p), nullptr), 0u);
  EXPECT_TRUE(MacPDStorageManager::isRecordableCapacityAtPath(p));
  EXPECT_EQ(manager->selectVolumeWithPath(p), 0u);
  EXPECT_EQ(UDString(keys::RecVolumePath), p);

  struct statvfs st {};
  ASSERT_EQ(::statvfs(point.c_str(), &st), 0);
  const uint64_t block = st.f_frsize;
  ASSERT_NO_FATAL_FAILURE(
      fillTo(point / "fill", point, MacPDStorageManager::kMinimumFreeBytes - block));
  EXPECT_FALSE(MacPDStorageManager::isRecordableCapacityAtPath(p));
  EXPECT_EQ(manager->selectVolumeWithPath(p), MacPDStorageManager::kNoCapacity);
}

TEST_F(RealMounts, HundredGibibytesFreeRecordFortyEightThousandSeconds) {
  ZEPH_REQUIRE_MOUNTS();
  // A tmpfs of 100 GiB, which the table the manager reads lists as an ext4 disk.
  const fs::path point = root_ / "media/big";
  fs::create_directories(point);
  ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=100G"), 0) << std::strerror(errno);
  mounted_.push_back(point);
  const fs::path fake = root_ / "fake";
  fs::create_directories(fake / "proc/self");
  std::ofstream(fake / "proc/self/mountinfo")
      << "40 1 8:17 / " << point.string() << " rw - ext4 /dev/sdb1 rw\n";
  const fs::path disk = fake / "sys/devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sdb";
  fs::create_directories(disk / "sdb1");
  std::ofstream(disk / "removable") << "0\n";
  std::ofstream(disk / "sdb1/partition") << "1\n";
  fs::create_directories(fake / "sys/dev/block");
  fs::create_symlink("../../devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sdb/sdb1",
                     fake / "sys/dev/block/8:17");
  StorageEnvironment e = *storageEnvironment();
  e.roots = {fake / "proc", fake / "sys", fake / "dev"};
  ScopedStorageEnvironment scoped(e);

  auto manager = MacPDStorageManager::create({.watchMounts = false});
  const auto list = manager->recVolumeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["path"], Value("big"));
  EXPECT_EQ(list[0]["recordableTime"], Value(48000));
}

TEST_F(RealMounts, AReadOnlyRecordBaseGivesNoEntry) {
  ZEPH_REQUIRE_MOUNTS();
  ZEPH_REQUIRE_TOOL("mkfs.ext4");
  const fs::path point = root_ / "media/disk";
  ASSERT_NO_FATAL_FAILURE(mountExt4(root_ / "disk.img", point, uint64_t{64} << 20));
  mounted_.push_back(point);
  // The volume's support folder (its record base) on a read-only bind of itself.
  const fs::path support = point / (root_ / "varlib").relative_path();
  fs::create_directories(support);
  auto manager = MacPDStorageManager::create({.watchMounts = false});
  const auto list = manager->recVolumePathList();  // with "/" where it is recordable
  EXPECT_EQ(std::count(list.begin(), list.end(), (support / "Zeph Mobile/Rec").string()), 1);
  ASSERT_EQ(::mount(support.c_str(), support.c_str(), nullptr, MS_BIND, nullptr), 0);
  mounted_.push_back(support);
  ASSERT_EQ(::mount(nullptr, support.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
            0)
      << std::strerror(errno);
  EXPECT_EQ(manager->updateVolumes(), list.size() - 1);
  EXPECT_EQ(manager->volumeWithVolumeId(MacPDStorageManager::volumeIdOf(point.string()), nullptr),
            MacPDStorageManager::kNoVolume);
}

// Pumps the main executor until `done` or the time is up (real time: the kernel reports).
template <class F>
bool pumpUntil(foundation::ManualExecutor& main, F done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 10) {
    main.runPending();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  main.runPending();
  return done();
}

TEST_F(RealMounts, TheWatcherRebuildsOnceAMountAndPostsTheUnmountOfTheSelection) {
  ZEPH_REQUIRE_MOUNTS();
  ZEPH_REQUIRE_TOOL("mkfs.ext4");
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scopedMain(main);
  foundation::NotificationCenter center;
  std::vector<std::string> posts;
  std::vector<Value> lists;
  auto t1 = center.addObserver(RecVolumeUpdateNotification, [&](const auto& n) {
    posts.push_back(n.name);
    lists.push_back(n.userInfo.at(kRecVolumeListKey));
  });
  auto t2 = center.addObserver(SelectedRecVolumeIsUnmount,
                               [&](const auto& n) { posts.push_back(n.name); });
  auto manager = MacPDStorageManager::create({.watchMounts = true, .center = &center});
  const size_t before = manager->volumesCount();

  const fs::path point = root_ / "media/stick";
  ASSERT_NO_FATAL_FAILURE(mountExt4(root_ / "stick.img", point, uint64_t{1200} << 20));
  mounted_.push_back(point);
  ASSERT_TRUE(pumpUntil(main, [&] { return !posts.empty(); }));
  // Changes that came together were rebuilt once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  main.runPending();
  EXPECT_EQ(posts, std::vector<std::string>{RecVolumeUpdateNotification});
  EXPECT_EQ(manager->volumesCount(), before + 1);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].asArray()->size(), before + 1);

  ASSERT_EQ(manager->selectVolumeWithPath(point.string()), 0u);
  EXPECT_TRUE(manager->isExistSelectedVolume());
  posts.clear();
  ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
  mounted_.clear();
  ASSERT_TRUE(pumpUntil(main, [&] { return posts.size() >= 2; }));
  EXPECT_EQ(posts,
            (std::vector<std::string>{SelectedRecVolumeIsUnmount, RecVolumeUpdateNotification}));
  EXPECT_EQ(manager->volumesCount(), before);
  EXPECT_EQ(manager->selectedVolumeId(), 0u);
  EXPECT_FALSE(manager->isExistSelectedVolume());
  // The manager's end stops the watcher; a later change reaches nobody.
  manager.reset();
  ASSERT_NO_FATAL_FAILURE(mountExt4(root_ / "stick.img", point, uint64_t{1200} << 20));
  mounted_.push_back(point);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  main.runPending();
  EXPECT_EQ(posts.size(), 2u);
}

}  // namespace
}  // namespace zeph::app

#undef ZEPH_REQUIRE_MOUNTS
