// The application's own command-line options. Every argument also goes to Qt unchanged; ours:
//   --tuner-sim-port P   run on a tuner-sim serving the loopback bridge on 127.0.0.1:P
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeph::ui {

struct LaunchOptions {
  std::optional<uint16_t> tunerSimPort;
  friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

// Reads our options ("--tuner-sim-port P" or "--tuner-sim-port=P", P from 1 to 65535) and passes
// over every other argument; nothing, with the reason in error, for a bad or missing value.
std::optional<LaunchOptions> parseLaunchOptions(int argc, const char* const* argv,
                                                std::string* error);

// The options of this run, set once by the framework's entry.
const LaunchOptions& launchOptions();
void setLaunchOptions(const LaunchOptions& options);

}  // namespace zeph::ui
