/*
 * Turns the command line into a LaunchOptions value and keeps one such value for the whole
 * process. Parsing stores nothing: the caller hands the result to setLaunchOptions(), and
 * launchOptions() and the usesNativeSetUpPages() without arguments read it from there. The mutex
 * covers taking the reference, not the reading done through it afterwards, so the options must be
 * set before other threads use them.
 */
#include "app/ui/Shell/LaunchOptions.h"

#include <charconv>
#include <mutex>
#include <string_view>

namespace zeph::ui {

namespace {

constexpr std::string_view kTunerSimPort = "--tuner-sim-port";
constexpr std::string_view kSystemVersion = "--system-version";
constexpr std::string_view kPagePort = "--page-port";

std::mutex& optionsMutex() {
  static std::mutex m;
  return m;
}

// Built on first use with each option empty, which is what readers get until setLaunchOptions() is
// called.
LaunchOptions& optionsSlot() {
  static LaunchOptions options;
  return options;
}

// The whole text must be digits: "80x" stops short of the end, and "" or "-1" gives an error.
// "65536" parses but fails the range check, which has to come before the narrowing to 16 bits.
std::optional<uint16_t> readPort(std::string_view text, unsigned lowest) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < lowest || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The value of an option NAME given as "NAME VALUE" or "NAME=VALUE" at argv[i] (i moves past a
// separate value); nothing when argv[i] is another argument, an empty view at the end.
std::optional<std::string_view> optionValue(std::string_view name, int argc,
                                            const char* const* argv, int& i) {
  const std::string_view arg = argv[i] ? argv[i] : "";
  // i is the caller's index, so the value is not read again as an option: with the name at 1, i
  // becomes 2 and the loop goes on at 3.
  if (arg == name) return i + 1 < argc && argv[i + 1] ? std::string_view(argv[++i]) : "";
  // Requiring '=' right after the name keeps a longer option that merely begins with it from
  // matching.
  if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
    return arg.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace

std::optional<LaunchOptions> parseLaunchOptions(int argc, const char* const* argv,
                                                std::string* error) {
  // A repeated option overwrites the earlier one, while one bad value discards everything read so
  // far.
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    std::string_view value;
    if (arg == kSystemVersion) {
      if (i + 1 >= argc) {
        if (error) *error = "--system-version needs a version";
        return std::nullopt;
      }
      // Any text is taken as the version, even one that looks like another option.
      options.systemVersion = std::string(argv[++i] ? argv[i] : "");
      continue;
    }
    if (arg.starts_with(kSystemVersion) && arg.size() > kSystemVersion.size() &&
        arg[kSystemVersion.size()] == '=') {
      options.systemVersion = std::string(arg.substr(kSystemVersion.size() + 1));
      continue;
    }
    // Checked ahead of optionValue(), which gives an empty view for a missing value and would lead
    // to the message about a bad port.
    if (arg == kPagePort && i + 1 >= argc) {
      if (error) *error = "--page-port needs a port number";
      return std::nullopt;
    }
    if (const auto page = optionValue(kPagePort, argc, argv, i)) {
      options.pagePort = readPort(*page, 0);
      if (!options.pagePort) {
        if (error)
          *error = "--page-port takes a port from 0 to 65535, not \"" + std::string(*page) + "\"";
        return std::nullopt;
      }
      continue;
    }
    if (arg == kTunerSimPort) {
      if (i + 1 >= argc) {
        if (error) *error = "--tuner-sim-port needs a port number";
        return std::nullopt;
      }
      value = argv[++i];
    } else if (arg.starts_with(kTunerSimPort) && arg.size() > kTunerSimPort.size() &&
               arg[kTunerSimPort.size()] == '=') {
      value = arg.substr(kTunerSimPort.size() + 1);
    } else {
      continue;  // Qt's, or nobody's: left to Qt
    }
    const auto port = readPort(value, 1);
    if (!port) {
      if (error)
        *error =
            "--tuner-sim-port takes a port from 1 to 65535, not \"" + std::string(value) + "\"";
      return std::nullopt;
    }
    options.tunerSimPort = port;
  }
  return options;
}

bool usesNativeSetUpPages(const std::optional<std::string>& systemVersion) {
  return systemVersion && systemVersion->find(kOsVersionToUseCocoaEasySetting) != std::string::npos;
}

bool usesNativeSetUpPages() { return usesNativeSetUpPages(launchOptions().systemVersion); }

const LaunchOptions& launchOptions() {
  std::lock_guard lock(optionsMutex());
  return optionsSlot();
}

void setLaunchOptions(const LaunchOptions& options) {
  std::lock_guard lock(optionsMutex());
  optionsSlot() = options;
}

}  // namespace zeph::ui
