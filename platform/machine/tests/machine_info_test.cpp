// Machine facts on a small sysfs and etc tree the test writes, and on this machine against
// what `ip -br link` and the DMI files say.
#include "platform/machine/machine_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "zeph_test.h"

namespace zeph::machine {
namespace {

namespace fs = std::filesystem;

// Creates missing parent directories; the temporary stream closes at the end of its statement, so
// the text is on file before the next query reads it.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Points the process-wide roots at a temporary tree for each test and restores them afterwards, so
// that MachineInfoHere reads the real machine.
class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override { MachineInfo::setRoots(dir / "sys", dir / "etc"); }
  void TearDown() override { MachineInfo::setRoots({}, {}); }
  // Writes the four files ethernetAddress() reads for one interface, each with a line end as sysfs
  // has.
  void link(const std::string& name, int index, int type, const std::string& flags,
            const std::string& address) {
    fs::path p = dir / "sys/class/net" / name;
    put(p / "ifindex", std::to_string(index) + "\n");
    put(p / "type", std::to_string(type) + "\n");
    put(p / "flags", flags + "\n");
    put(p / "address", address + "\n");
  }
  test::TempDir dir;
};

TEST_F(FakeTree, ReadsModelChassisSerialAndVersion) {
  // The tree is still empty: missing files must give empty answers, not errors.
  EXPECT_EQ(MachineInfo::model(), "");
  EXPECT_FALSE(MachineInfo::isNotebook());
  EXPECT_FALSE(MachineInfo::serialNumber());
  EXPECT_EQ(MachineInfo::osVersion(), "");

  // The space before the line end must be trimmed as well.
  put(dir / "sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9 \n");
  put(dir / "sys/class/dmi/id/product_serial", "PF-12345\n");
  put(dir / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
  put(dir / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(MachineInfo::model(), "ThinkPad X1 Carbon Gen 9");
  EXPECT_EQ(MachineInfo::serialNumber().value_or("-"), "PF-12345");
  EXPECT_EQ(MachineInfo::osVersion(), "12");
  EXPECT_EQ(MachineInfo::machineId(), "0123456789abcdef0123456789abcdef");

  // Goes past both ends of the accepted values, so a type wrongly added or left out shows up by
  // number.
  for (int type = 1; type <= 36; ++type) {
    put(dir / "sys/class/dmi/id/chassis_type", std::to_string(type) + "\n");
    bool portable = type == 8 || type == 9 || type == 10 || type == 14 || type == 31 || type == 32;
    EXPECT_EQ(MachineInfo::isNotebook(), portable) << type;
  }
  // A file holding only a line end reads as an empty serial, which counts as none.
  put(dir / "sys/class/dmi/id/product_serial", "\n");
  EXPECT_FALSE(MachineInfo::serialNumber());
}

TEST_F(FakeTree, TheFirstEthernetInterfaceByIndexGivesTheAddress) {
  EXPECT_FALSE(MachineInfo::ethernetAddress());
  link("lo", 1, 772, "0x9", "00:00:00:00:00:00");
  link("wg0", 2, 65534, "0x1", "");
  link("zz-eth", 4, 1, "0x1003", "02:fc:00:00:00:01");
  link("dummy-loop", 3, 1, "0x9", "0a:0b:0c:0d:0e:0f");  // Ethernet type, loopback flag
  link("veth-zero", 5, 1, "0x1003", "00:00:00:00:00:00");
  // By index: lo and wg0 fail on type, dummy-loop on its 0x8 flag, so zz-eth at index 4 wins
  // before veth-zero is looked at.
  auto address = MachineInfo::ethernetAddress();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, (std::array<uint8_t, 6>{0x02, 0xfc, 0, 0, 0, 1}));
  // Index 3 now comes before zz-eth's 4. It ties with dummy-loop, which is skipped whichever sorts
  // first. The upper-case FB checks that hex digits of either case parse.
  link("aa-eth", 3, 1, "0x1003", "3c:22:FB:01:02:03");
  EXPECT_EQ(*MachineInfo::ethernetAddress(), (std::array<uint8_t, 6>{0x3c, 0x22, 0xfb, 1, 2, 3}));
}

TEST(MachineInfoHere, AgreesWithIpAndTheDmiFiles) {
  ZEPH_REQUIRE_TOOL("ip");
  auto r = test::run({"ip", "-br", "link"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line, expected;
  // Stops at the first usable address, to match the lowest-index choice of ethernetAddress().
  while (std::getline(lines, line) && expected.empty()) {
    std::istringstream words(line);
    std::string name, state, address, flags;
    words >> name >> state >> address >> flags;
    if (flags.find("LOOPBACK") != std::string::npos) continue;
    // 17 is the length of six hex pairs with five colons; an interface without an address has
    // another word in this place.
    if (address.size() == 17 && address != "00:00:00:00:00:00") expected = address;
  }
  auto address = MachineInfo::ethernetAddress();
  if (expected.empty()) {
    EXPECT_FALSE(address);
  } else {
    ASSERT_TRUE(address);
    // 17 characters and the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (*address)[0], (*address)[1],
                  (*address)[2], (*address)[3], (*address)[4], (*address)[5]);
    EXPECT_EQ(text, expected);
  }
  std::ifstream dmi("/sys/class/dmi/id/product_name");
  std::string model;
  // An unreadable file leaves model empty, which is also what model() answers then.
  std::getline(dmi, model);
  while (!model.empty() && model.back() == ' ') model.pop_back();
  EXPECT_EQ(MachineInfo::model(), model);
}

}  // namespace
}  // namespace zeph::machine
