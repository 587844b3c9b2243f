// Volumes of a small proc and sysfs tree the test writes, and of this machine against
// findmnt, lsblk and python3's os.statvfs.
#include "platform/volume/volume_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "zeph_test.h"

namespace zeph::volume {
namespace {

namespace fs = std::filesystem;

TEST(MountInfoTest, ReadsTheKernelsLinesAndSkipsMalformedOnes) {
  const std::string text =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 shared:7 - ext3 /dev/root "
      "rw,errors=continue\n"
      "40 27 8:17 / /media/My\\040Disk\\134x ro,nosuid - vfat /dev/sdb1 rw,fmask=0022\n"
      "41 27 0:45 / /srv rw - btrfs  rw\n"  // an empty source
      "42 27 0:46 / /ro-super rw - ext4 /dev/sdc1 ro\n"
      "43 27 8:1 / /no-dash rw ext4 /dev/sda1 rw\n"
      "44 27 8:1 / /short rw - ext4 /dev/sda1\n"
      "45 27 8:x / /bad-dev rw - ext4 /dev/sda1 rw\n"
      "46 -1 8:1 / /bad-parent rw - ext4 /dev/sda1 rw\n"
      "47 27 8:1 / /double  rw - ext4 /dev/sda1 rw\n"
      "\n"
      "48 27 8:1 / /tail\\04 rw - ext4 /dev/sda1 rw";  // no newline; a short escape stays
  auto entries = parseMountInfo(text);
  ASSERT_EQ(entries.size(), 5u);

  const auto& a = entries[0];
  EXPECT_EQ(a.mountId, 36u);
  EXPECT_EQ(a.parentId, 35u);
  EXPECT_EQ(a.major, 98u);
  EXPECT_EQ(a.minor, 0u);
  EXPECT_EQ(a.root, "/mnt1");
  EXPECT_EQ(a.mountPoint, "/mnt/parent");
  EXPECT_EQ(a.mountOptions, "rw,noatime");
  EXPECT_EQ(a.optionalFields, (std::vector<std::string>{"master:1", "shared:7"}));
  EXPECT_EQ(a.fsType, "ext3");
  EXPECT_EQ(a.source, "/dev/root");
  EXPECT_EQ(a.superOptions, "rw,errors=continue");
  EXPECT_FALSE(a.readOnly());

  // "\040" is 4 * 8 = 32, a blank, and "\134" is 64 + 3 * 8 + 4 = 92, a backslash.
  EXPECT_EQ(entries[1].mountPoint, "/media/My Disk\\x");
  EXPECT_TRUE(entries[1].readOnly());
  // The two blanks after "btrfs" enclose the empty field that is the source.
  EXPECT_EQ(entries[2].source, "");
  EXPECT_TRUE(entries[3].readOnly());  // read-only file system under a read-write mount
  // "\04" has one digit too few for an escape and is kept as it stands. The entry also shows that
  // a last line without a newline is still read.
  EXPECT_EQ(entries[4].mountPoint, "/tail\\04");
}

// An ofstream does not create folders, so the parents come first. A file that exists is replaced,
// and the temporary stream has closed it by the time put returns.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A proc and sysfs tree: a SATA root disk, USB sticks at full, low and super speed, a USB disk
// without partitions, a btrfs volume found by its source, and mounts without a device.
class VolumeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device numbers here are the key to the tree below: disk() makes a link of the same
    // number for 8:2, 8:17, 8:33, 8:48 and 7:0. The numbers with major 0 have no such link.
    put(root_.path() / "proc/self/mountinfo",
        "27 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "50 27 8:17 / /media/usb\\040stick ro,nosuid - vfat /dev/sdb1 rw\n"
        "51 27 8:33 / /media/fast rw - exfat /dev/sdc1 rw\n"
        "52 27 8:48 / /media/old rw - ext2 /dev/sdd rw\n"
        "53 27 0:45 / /data rw - btrfs /dev/sde2 rw\n"
        "54 27 0:46 / /media/net rw - cifs //server/share rw\n"
        "55 27 7:0 / /media/usb\\040stick/inner rw - squashfs /dev/loop0 ro\n");
    const fs::path sys = root_.path() / "sys";
    const std::string pci = "devices/pci0000:00/0000:00:14.0";
    disk(sys / pci / "ata1/host0/target0:0:0/0:0:0:0/block/sda", "0", "8:2", "sda2");
    // The device folder "1-1" is an ancestor of the disk made next, which is how the climb from
    // the disk meets 12 before the 480 of the hub "usb1".
    usb(sys / pci / "usb1/1-1", "12");
    disk(sys / pci / "usb1/1-1/1-1:1.0/host3/target3:0:0/3:0:0:0/block/sdb", "1", "8:17", "sdb1");
    usb(sys / pci / "usb2/2-1", "5000");
    // This disk is on USB but reports "0" for removable, so the two properties are seen to be read
    // independently.
    disk(sys / pci / "usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdc", "0", "8:33", "sdc1");
    usb(sys / pci / "usb1/1-2", "1.5");
    disk(sys / pci / "usb1/1-2/1-2:1.0/host5/target5:0:0/5:0:0:0/block/sdd", "1", "8:48", "");
    // The empty number leaves sde2 without a link in dev/block. It can be found only by the name
    // in the mount's source, through the class/block link made below.
    disk(sys / pci / "ata2/host1/target1:0:0/1:0:0:0/block/sde", "0", "", "sde2");
    fs::create_directories(sys / "class/block");
    // The target is relative to the folder of the link, sys/class/block, so "../../" leads back to
    // sys.
    fs::create_symlink("../../" + pci + "/ata2/host1/target1:0:0/1:0:0:0/block/sde/sde2",
                       sys / "class/block/sde2");
    disk(sys / "devices/virtual/block/loop0", "0", "7:0", "");
    // Only proc and sys are redirected; dev keeps its default, "/dev".
    service_ = VolumeService({root_.path() / "proc", sys});
  }

  // A USB device (not an interface) at a bus speed in Mbit/s; its hub has a speed of its own.
  void usb(const fs::path& dir, const std::string& speed) {
    put(dir / "idVendor", "0781\n");
    put(dir / "speed", speed + "\n");
    // Two devices below the same hub write these files twice with the same text, which does no
    // harm.
    put(dir.parent_path() / "idVendor", "1d6b\n");
    put(dir.parent_path() / "speed", "480\n");
  }
  // A disk and, unless `partition` is empty, one partition; `number` ("8:17") names the one
  // mounted in /sys/dev/block.
  void disk(const fs::path& dir, const std::string& removable, const std::string& number,
            const std::string& partition) {
    // The attribute goes to the disk even when a partition is mounted, as the service looks for it
    // in the partition's parent.
    put(dir / "removable", removable + "\n");
    fs::path mounted = dir;
    if (!partition.empty()) {
      mounted = dir / partition;
      // The presence of this file is what marks the folder as a partition; its content is not
      // read.
      put(mounted / "partition", "1\n");
    }
    if (number.empty()) return;
    const fs::path link = root_.path() / "sys/dev/block" / number;
    fs::create_directories(link.parent_path());
    // The link lies two levels below sys, in dev/block, so "../.." followed by the path from sys
    // to the device reaches the folder and stays inside the tree.
    fs::create_symlink(fs::path("../..") / fs::relative(mounted, root_.path() / "sys"), link);
  }

  test::TempDir root_;
  VolumeService service_;
};

// The rows stand in the order of the table written by SetUp, because volumes() keeps that order
// and the two lists are compared index by index.
TEST_F(VolumeTree, DescribesEveryMountWithItsDeviceRemovabilityAndUsbSpeed) {
  struct Expected {
    const char* mountPoint;
    const char* fsType;
    bool readOnly;
    const char* blockDevice;
    bool removable;
    double speed;  // 0: not on USB
    bool low;
  } expected[] = {
      {"/", "ext4", false, "sda2", false, 0, false},
      {"/proc", "proc", false, "", false, 0, false},
      {"/media/usb stick", "vfat", true, "sdb1", true, 12, true},
      {"/media/fast", "exfat", false, "sdc1", false, 5000, false},
      {"/media/old", "ext2", false, "sdd", true, 1.5, true},
      {"/data", "btrfs", false, "sde2", false, 0, false},
      {"/media/net", "cifs", false, "", false, 0, false},
      {"/media/usb stick/inner", "squashfs", true, "loop0", false, 0, false},
  };
  auto volumes = service_.volumes();
  // The sizes must match before the loop, which uses the index of one list in the other.
  ASSERT_EQ(volumes.size(), std::size(expected));
  for (size_t i = 0; i < volumes.size(); ++i) {
    const auto& v = volumes[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.mountPoint);
    EXPECT_EQ(v.mountPoint, e.mountPoint);
    EXPECT_EQ(v.fsType, e.fsType);
    EXPECT_EQ(v.readOnly, e.readOnly);
    EXPECT_EQ(v.blockDevice, e.blockDevice);
    EXPECT_EQ(v.removable, e.removable);
    // An absent speed is compared as 0. The equality is exact because 1.5, 12 and 5000 have exact
    // binary forms.
    EXPECT_EQ(v.usbSpeedMbps.value_or(0), e.speed);
    EXPECT_EQ(v.isLowSpeedUsb(), e.low);
  }
}

// Several mount points can contain one path and the longest wins: "/media/usb stick/inner/x" lies
// below "/", below a mount point of 16 characters and below one of 22. The last is a loop device,
// so the file is not on low-speed USB although the stick around it is.
TEST_F(VolumeTree, FindsTheVolumeHoldingAPath) {
  struct Case {
    const char* path;
    const char* mountPoint;
    bool low;
  } cases[] = {
      {"/media/usb stick/Rec/a.ts", "/media/usb stick", true},
      {"/media/usb stick", "/media/usb stick", true},
      {"/media/usb stick/", "/media/usb stick", true},
      {"/media/usb stick/inner/x", "/media/usb stick/inner", false},
      {"/media/usb stickers", "/", false},  // a longer name is not below the mount point
      {"/media/old/../usb stick/y", "/media/usb stick", true},
      {"/media/fast", "/media/fast", false},
      {"/", "/", false},
  };
  for (const auto& c : cases) {
    auto v = service_.volumeForPath(c.path);
    ASSERT_TRUE(v) << c.path;
    EXPECT_EQ(v->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(service_.isLowSpeedUsb(c.path), c.low) << c.path;
  }
}

TEST_F(VolumeTree, AMissingTableOrSysfsLeavesVolumesBare) {
  // Without a table there are no entries, so the list is empty and not even "/" has a volume.
  EXPECT_TRUE(VolumeService({root_.path() / "nothing", root_.path() / "sys"}).volumes().empty());
  EXPECT_FALSE(VolumeService({root_.path() / "nothing", root_.path() / "sys"}).volumeForPath("/"));
  // Without sysfs each of the eight mounts is still listed from the table alone. Only what the
  // device tree would add stays at its default.
  auto bare = VolumeService({root_.path() / "proc", root_.path() / "nothing"}).volumes();
  ASSERT_EQ(bare.size(), 8u);
  for (const auto& v : bare) {
    EXPECT_EQ(v.blockDevice, "") << v.mountPoint;
    EXPECT_FALSE(v.usbSpeedMbps) << v.mountPoint;
  }
  // A link that leads out of the sysfs tree is not followed.
  fs::remove(root_.path() / "sys/dev/block/8:2");
  // The folder lies beside sys and looks like a removable disk with a partition. Had the link been
  // followed, the volume would show "sda2" and removable, which the last two checks rule out.
  fs::create_directories(root_.path() / "outside/sda2");
  put(root_.path() / "outside/removable", "1\n");
  put(root_.path() / "outside/sda2/partition", "1\n");
  fs::create_symlink(root_.path() / "outside/sda2", root_.path() / "sys/dev/block/8:2");
  // No nearer mount contains "/etc", so this is the entry 8:2. Its source "/dev/sda2" is not used
  // instead, since that is done only for major 0.
  auto root = service_.volumeForPath("/etc");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->blockDevice, "");
  EXPECT_FALSE(root->removable);
}

// findmnt's raw output writes unsafe bytes as "\xHH".
std::string unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs three characters after the backslash: "\x20" becomes a blank. The index then
    // moves by three here and by one in the loop.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Lines are split at blanks first and unescaped afterwards, so an escaped blank stays within its
// field. An empty line gives an empty row, which keeps row numbers equal to line numbers.
std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(unhex(f));
    out.push_back(row);
  }
  return out;
}

TEST(VolumesHere, AgreeWithFindmntAndLsblk) {
  ZEPH_REQUIRE_TOOL("findmnt");
  // The default roots are those of the running system.
  VolumeService service;
  auto volumes = service.volumes();
  auto r = test::run({"findmnt", "-rn", "-o", "TARGET,FSTYPE,VFS-OPTIONS,MAJ:MIN"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both sides are brought to the same text, such as "/ ext4 rw 8:2", so that whole lists can be
  // compared.
  std::vector<std::string> ours, theirs;
  for (const auto& v : volumes) {
    ours.push_back(v.mountPoint + " " + v.fsType + " " + (v.readOnly ? "ro" : "rw") + " " +
                   std::to_string(v.major) + ":" + std::to_string(v.minor));
  }
  for (const auto& row : rows(r.out)) {
    ASSERT_EQ(row.size(), 4u);
    // "ro" counts only as a complete first option: "ro" and "ro,nosuid" match, while a longer word
    // beginning with these letters does not.
    bool ro = row[2].rfind("ro", 0) == 0 && (row[2].size() == 2 || row[2][2] == ',');
    theirs.push_back(row[0] + " " + row[1] + " " + (ro ? "ro" : "rw") + " " + row[3]);
  }
  // findmnt orders by the mount tree; the table's order may differ.
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);

  ZEPH_REQUIRE_TOOL("lsblk");
  auto l = test::run({"lsblk", "-rn", "-o", "MAJ:MIN,RM"});
  if (l.status != 0) return;  // a container without block devices in its sysfs
  // The key is "major:minor". A volume found by its source has an anonymous number that is no
  // block device's, so it is not found here and is passed over.
  std::map<std::string, bool> removable;
  for (const auto& row : rows(l.out))
    if (row.size() == 2) removable[row[0]] = row[1] == "1";
  for (const auto& v : volumes) {
    if (v.blockDevice.empty()) continue;
    auto found = removable.find(std::to_string(v.major) + ":" + std::to_string(v.minor));
    if (found != removable.end()) {
      EXPECT_EQ(v.removable, found->second) << v.mountPoint;
    }
  }
}

TEST(VolumesHere, SizesAgreeWithPythonsStatvfs) {
  ZEPH_REQUIRE_TOOL("python3");
  VolumeService service;
  std::vector<std::string> points;
  for (const auto& v : service.volumes())
    if (v.fsType != "autofs") points.push_back(v.mountPoint);  // reading one would mount it
  ASSERT_FALSE(points.empty());
  std::string input;
  for (const auto& p : points) input += p + "\n";
  // The script answers each path with one line: total bytes, available bytes and block size, or a
  // single "-" when statvfs fails. The text ends in a newline, so the empty last piece of the
  // split is cut off.
  const char* script = R"(
import os, sys
for p in sys.stdin.read().split('\n')[:-1]:
  try:
    s = os.statvfs(p)
    print(s.f_blocks * s.f_frsize, s.f_bavail * s.f_frsize, s.f_frsize)
  except OSError:
    print('-')
)";
  // Other programs write to these file systems meanwhile: free space is read before and after
  // python3 and must lie within a block of that span, in one of a few rounds.
  std::vector<bool> agreed(points.size(), false);
  // A mount that has agreed once stays agreed, and the rounds end early when none is left.
  for (int round = 0; round < 5 && std::count(agreed.begin(), agreed.end(), false); ++round) {
    std::vector<std::optional<Capacity>> before, after;
    for (const auto& p : points) before.push_back(capacityOf(p));
    auto r = test::run({"python3", "-c", script}, input);
    for (const auto& p : points) after.push_back(capacityOf(p));
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = rows(r.out);
    // One answer per path is what lets index i name the same mount in all the lists.
    ASSERT_EQ(lines.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(points[i]);
      // A lone "-" means python3 could not read the file system, and then capacityOf must have
      // failed too.
      if (lines[i].size() != 3) {
        EXPECT_FALSE(before[i]);
        agreed[i] = true;
        continue;
      }
      ASSERT_TRUE(before[i] && after[i]);
      uint64_t total = std::stoull(lines[i][0]), free = std::stoull(lines[i][1]),
               block = std::stoull(lines[i][2]);
      EXPECT_EQ(before[i]->totalBytes, total);
      uint64_t low = std::min(before[i]->freeBytes, after[i]->freeBytes);
      uint64_t high = std::max(before[i]->freeBytes, after[i]->freeBytes);
      // The block is added on both sides because subtracting from an unsigned number could wrap.
      // With readings of 81920 and 73728 and a block of 4096, values from 69632 to 86016 are
      // accepted.
      if (free + block >= low && free <= high + block) agreed[i] = true;
    }
  }
  // A mount fails only if it agreed in none of the rounds.
  for (size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(agreed[i]) << points[i];
  EXPECT_FALSE(capacityOf("/no/such/folder"));
}

// The limit applies after truncation to whole MiB, so one byte less than 1024 MiB counts as 1023
// and is refused.
TEST(Recordability, NeedsAWholeGibibyteFree) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const std::pair<uint64_t, bool> cases[] = {{1024 * kMiB, true},
                                             {1024 * kMiB - 1, false},
                                             {1023 * kMiB, false},
                                             {0, false},
                                             {uint64_t{1} << 40, true}};
  for (const auto& [bytes, recordable] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(recordabilityOfFreeBytes(bytes), recordable);
  }
  EXPECT_EQ(freeMegabytesOf(1024 * kMiB - 1), 1023u);
  // No path, an empty one or a missing folder (0 MiB) cannot record.
  EXPECT_FALSE(recordabilityAt(std::nullopt));
  // An empty path is a value, unlike nullopt, and is refused by a check of its own.
  EXPECT_FALSE(recordabilityAt(std::filesystem::path()));
  EXPECT_FALSE(recordabilityAt(std::filesystem::path("/no/such/folder")));
  EXPECT_EQ(getDiskFreeMegabytesAt("/no/such/folder"), 0u);
  const auto here = capacityOf("/");
  ASSERT_TRUE(here);
  // The number of MiB is already truncated, so multiplying it by kMiB and shifting it back loses
  // nothing and both sides apply the limit to the same kind of value.
  EXPECT_EQ(recordabilityAt(std::filesystem::path("/")),
            recordabilityOfFreeBytes(getDiskFreeMegabytesAt("/") * kMiB));
}

}  // namespace
}  // namespace zeph::volume
