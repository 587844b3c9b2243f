#include <gtest/gtest.h>

#include <vector>

#include "app/ui/Shell/LaunchOptions.h"

namespace zeph::ui {
namespace {

TEST(LaunchOptions, TunerSimPortAndEverythingElseLeftToQt) {
  struct Case {
    std::vector<const char*> args;
    std::optional<uint16_t> port;
    bool ok;
  } cases[] = {
      {{}, std::nullopt, true},
      {{"--tuner-sim-port", "12345"}, 12345, true},
      {{"--tuner-sim-port=1"}, 1, true},
      {{"-platform", "offscreen", "--tuner-sim-port", "65535", "file.ts"}, 65535, true},
      {{"--tuner-sim-port", "5000", "--tuner-sim-port", "5001"}, 5001, true},
      {{"--tuner-sim-portable"}, std::nullopt, true},  // not ours
      {{"--tuner-sim-port"}, std::nullopt, false},
      {{"--tuner-sim-port", "0"}, std::nullopt, false},
      {{"--tuner-sim-port", "65536"}, std::nullopt, false},
      {{"--tuner-sim-port", "12a"}, std::nullopt, false},
      {{"--tuner-sim-port", "-5"}, std::nullopt, false},
      {{"--tuner-sim-port="}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"zeph-mobile"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error;
    const auto options = parseLaunchOptions(int(argv.size()), argv.data(), &error);
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    ASSERT_EQ(options.has_value(), c.ok) << shown;
    if (c.ok) {
      EXPECT_EQ(options->tunerSimPort, c.port) << shown;
    } else {
      EXPECT_NE(error.find("--tuner-sim-port"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace zeph::ui

namespace zeph::ui {
namespace {

TEST(LaunchOptions, SystemVersionChoosesTheSetUpPages) {
  const char* argv[] = {"zeph-mobile", "--system-version", "10.10.5", "-platform", "offscreen"};
  std::string error;
  const auto options = parseLaunchOptions(5, argv, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->systemVersion, "10.10.5");
  const char* joined[] = {"zeph-mobile", "--system-version=10.11.6"};
  EXPECT_EQ(parseLaunchOptions(2, joined, &error)->systemVersion, "10.11.6");
  const char* missing[] = {"zeph-mobile", "--system-version"};
  EXPECT_FALSE(parseLaunchOptions(2, missing, &error));

  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"10.10", true},   {"10.10.5", true},     {"10.11.6", false},
      {"10.9.5", false}, {std::nullopt, false}, {"", false}};
  for (const auto& [version, native] : cases)
    EXPECT_EQ(usesNativeSetUpPages(version), native) << version.value_or("(none)");
  LaunchOptions saved = launchOptions();
  setLaunchOptions(LaunchOptions{std::nullopt, std::string("10.10")});
  EXPECT_TRUE(usesNativeSetUpPages());
  setLaunchOptions(saved);
  EXPECT_FALSE(usesNativeSetUpPages());
}

}  // namespace
}  // namespace zeph::ui
