// The helper-server client: its answers without a server, the helper's version, and the two
// servers' presence as names owned on a private session bus.
#include <gtest/gtest.h>

#include <fstream>

#include "app/ui/Daemon/DaemonAccess.h"
#include "platform/foundation/resources.h"
#include "private_bus.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

// Checks the helper-server client from three sides. With a bus address that leads nowhere, each
// query must give its fixed fallback answer. The helper version is tested first as plain string
// parsing, then as read from an Info.plist in the bundle folder. On a private bus a mock service
// takes and drops a name, and the presence query must follow. The client gets its bus through the
// constructor, so each test picks the one it talks to.
TEST(DaemonAccess, AnswersAsWithoutAServer) {
  DaemonAccess access(
      foundation::Bus::open(foundation::BusKind::Session, "unix:path=/nonexistent"));
  EXPECT_FALSE(access.startDaemon());
  EXPECT_FALSE(access.isStarted());
  EXPECT_TRUE(access.endDaemon());
  EXPECT_EQ(access.getTunerConnectionState(), 2);
  EXPECT_TRUE(access.isServerReady());
  EXPECT_FALSE(access.powerManagerIsReady());
  EXPECT_EQ(access.serialNumber(), std::nullopt);
  EXPECT_EQ(access.recVolumePath(), std::nullopt);
  EXPECT_FALSE(access.setRecVolumePath("/x"));
  EXPECT_FALSE(access.deleteAllContent());
  // No bus: no server runs.
  EXPECT_FALSE(access.isDaemonExist());
  EXPECT_FALSE(access.isExistVantorServer());
}

// Each part fills one byte from the top and the lowest byte stays zero, so "1.2.3" gives
// 0x01020300 and a fourth part is ignored. Only the low byte of a part counts: 300 is 0x12C and
// leaves 0x2C. Parts such as "x" or "-1" read as zero.
TEST(DaemonAccess, HelperVersionReadsMissingPartsAsZero) {
  struct Case {
    const char* text;
    uint32_t version;
  } cases[] = {
      {"1.2.3", 0x01020300},   {"1.2", 0x01020000},
      {"7", 0x07000000},       {"", 0},
      {"2..5", 0x02000500},    {"1.x.3", 0x01000300},
      {"1.2.3.4", 0x01020300}, {"300.1.1", 0x2C010100},
      {"-1.2", 0x00020000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DaemonAccess::helperVersionFromString(c.text), c.version) << c.text;
}

TEST(DaemonAccess, HelperVersionComesFromTheHelpersInfoInTheBundle) {
  test::TempDir dir;
  foundation::Bundle::setMainFolder(dir.path());
  DaemonAccess access(
      foundation::Bus::open(foundation::BusKind::Session, "unix:path=/nonexistent"));
  EXPECT_EQ(access.getExpectedHelperVersion(), 0u);  // no helper
  const auto contents = dir.path() / "Zeph Helper.app";
  std::filesystem::create_directories(contents);
  std::ofstream(contents / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>2.10</string></dict></plist>\n";
  // The same object answered zero before the file existed, so the first answer must not be cached.
  // The part "10" is a decimal number and becomes the byte 0x0A.
  EXPECT_EQ(access.getExpectedHelperVersion(), 0x020A0000u);
  // The main folder is shared by the whole process, so it is reset before other tests run.
  foundation::Bundle::setMainFolder({});
}

TEST(DaemonAccess, TheServersRunWhileTheirNamesAreOwned) {
  ZEPH_REQUIRE_TOOL("dbus-daemon");
  test::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  DaemonAccess access(foundation::Bus::open(foundation::BusKind::Session, bus.address()));
  EXPECT_FALSE(access.isExistVantorServer());
  const std::string vantor = foundation::busNamePrefix() + ".Vantor-Server";
  ASSERT_TRUE(bus.startMock(vantor, "/", "org.zeph.Test"));
  EXPECT_TRUE(access.isExistVantorServer());
  // Owning one server's name must not make the other look present.
  EXPECT_FALSE(access.isDaemonExist());
  ASSERT_TRUE(bus.stop(vantor));
  EXPECT_FALSE(access.isExistVantorServer());
}

}  // namespace
}  // namespace zeph::app
