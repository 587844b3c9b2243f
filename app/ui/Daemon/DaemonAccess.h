// The client of the helper application's server. No helper ships on Linux and nothing starts
// the link: every forwarding query answers as without a server (nothing, NO or 0), the tuner
// connection state is 2 and the server counts as ready. Whether the helper server or the
// sibling television server runs is asked of the session bus: a connection owning
// "<prefix>.Zeph-Server" or "<prefix>.Vantor-Server".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/session_bus.h"

namespace zeph::app {

class DaemonAccess {
 public:
  // The bus names of the two servers, after the prefix.
  static constexpr char kHelperServerName[] = "Zeph-Server";
  static constexpr char kVantorServerName[] = "Vantor-Server";
  // The helper application, a folder of the main bundle: its program and its information.
  static constexpr char kHelperResource[] = "Zeph Helper.app";
  static constexpr char kHelperProgram[] = "zeph-helper";
  static constexpr int64_t kNoServerConnectionState = 2;

  static DaemonAccess& sharedInstance();
  // bus: the session bus to ask (null: the process's).
  explicit DaemonAccess(std::shared_ptr<foundation::Bus> bus = nullptr);

  // There is no server to connect to: logged, NO.
  bool startDaemon();
  // YES.
  bool endDaemon();
  bool isStarted() const { return false; }
  bool isDaemonExist() const;
  bool isExistVantorServer() const;
  // 2 without a server.
  int64_t getTunerConnectionState() const { return kNoServerConnectionState; }
  // Logs the connection state; YES.
  bool isServerReady() const;

  // The server's answers without a server.
  bool powerManagerIsReady() const { return false; }
  int32_t setPassword(const std::string& /*password*/, const std::string& /*userName*/) {
    return 0;
  }
  std::optional<std::string> serialNumber() const { return std::nullopt; }
  std::optional<std::string> shareName() const { return std::nullopt; }
  std::optional<std::string> recVolumePath() const { return std::nullopt; }
  bool setRecVolumePath(const std::string& /*path*/) { return false; }
  void setIfName(const std::string& /*name*/) {}
  std::optional<std::string> ifName() const { return std::nullopt; }
  bool deleteAllContent() { return false; }

  // The helper's version (major << 24 | minor << 16 | patch << 8) from the
  // "CFBundleShortVersionString" of its "Info.plist"; 0 without a helper.
  uint32_t getExpectedHelperVersion() const;
  // "major.minor.patch" as above; parts that are missing or not numbers read as 0, each part
  // is cut to 8 bits.
  static uint32_t helperVersionFromString(std::string_view version);
  // The helper's folder in the main bundle, and its program.
  static std::filesystem::path helperPath();
  static std::filesystem::path helperProgramPath();

 private:
  bool owned(const char* name) const;
  std::shared_ptr<foundation::Bus> bus_;
};

}  // namespace zeph::app
