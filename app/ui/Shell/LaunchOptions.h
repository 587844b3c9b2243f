// The application's own command-line options. Every argument also goes to Qt unchanged; ours:
//   --tuner-sim-port P   run on a tuner-sim serving the loopback bridge on 127.0.0.1:P
//   --page-port P        serve the HTML pages' WebSocket on 127.0.0.1:P (0: a free port the
//                        system picks) instead of 51000
//   --system-version V   the system version the set-up windows choose their pages by (Linux has
//                        none, which chooses the HTML pages; "10.10" brings the native ones)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeph::ui {

struct LaunchOptions {
  std::optional<uint16_t> tunerSimPort;
  std::optional<std::string> systemVersion;
  std::optional<uint16_t> pagePort;
  friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

// Reads our options ("--tuner-sim-port P" or "--tuner-sim-port=P", P from 1 to 65535; the same
// forms of --page-port, P from 0) and passes over every other argument; nothing, with the reason in
// error, for a bad or missing value.
std::optional<LaunchOptions> parseLaunchOptions(int argc, const char* const* argv,
                                                std::string* error);

// The text sought in the system version by the first-run wizard and the settings window.
inline constexpr char kOsVersionToUseCocoaEasySetting[] = "10.10";
// Whether a system version brings the native set-up pages: it contains "10.10" ("10.10.5" does,
// "10.11.6" and none do not). The one test both windows make.
bool usesNativeSetUpPages(const std::optional<std::string>& systemVersion);
// The same for this run's --system-version.
bool usesNativeSetUpPages();

// The options of this run, set once by the framework's entry.
const LaunchOptions& launchOptions();
void setLaunchOptions(const LaunchOptions& options);

}  // namespace zeph::ui
