/*
 * Builds argument lists and checks what parseLaunchOptions makes of them: the two ports, the
 * system version, or an error that names the refused option. It then checks which versions choose
 * the native set-up pages, first with the version passed in, then through the options stored by
 * setLaunchOptions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/ui/Shell/LaunchOptions.h"

namespace zeph::ui {
namespace {

// The stick's port (1 to 65535) and the pages' port (0, a free one, to 65535); every other
// argument is left to Qt. A bad value names its option.
TEST(LaunchOptions, PortsAndEverythingElseLeftToQt) {
  // Two kinds of row are easy to miss. A repeated option keeps its last value, so 5000 followed by
  // 5001 gives 5001, and a longer name such as --tuner-sim-portable must not match by its
  // beginning.
  struct Case {
    std::vector<const char*> args;
    std::optional<uint16_t> tunerSimPort, pagePort;
    const char* refused;  // the option a refusal names; null: accepted
  } cases[] = {
      {{}, std::nullopt, std::nullopt, nullptr},
      {{"--tuner-sim-port", "12345"}, 12345, std::nullopt, nullptr},
      {{"--tuner-sim-port=1"}, 1, std::nullopt, nullptr},
      {{"-platform", "offscreen", "--tuner-sim-port", "65535", "file.ts"},
       65535,
       std::nullopt,
       nullptr},
      {{"--tuner-sim-port", "5000", "--tuner-sim-port", "5001"}, 5001, std::nullopt, nullptr},
      {{"--tuner-sim-portable", "--page-portable"}, std::nullopt, std::nullopt, nullptr},
      {{"--page-port", "0"}, std::nullopt, 0, nullptr},
      {{"--page-port=51001", "--tuner-sim-port", "5000", "-style", "fusion"}, 5000, 51001, nullptr},
      {{"--page-port", "65535"}, std::nullopt, 65535, nullptr},
      {{"--tuner-sim-port"}, std::nullopt, std::nullopt, "--tuner-sim-port"},
      {{"--tuner-sim-port", "0"}, std::nullopt, std::nullopt, "--tuner-sim-port"},
      {{"--tuner-sim-port", "65536"}, std::nullopt, std::nullopt, "--tuner-sim-port"},
      {{"--tuner-sim-port", "12a"}, std::nullopt, std::nullopt, "--tuner-sim-port"},
      {{"--tuner-sim-port", "-5"}, std::nullopt, std::nullopt, "--tuner-sim-port"},
      {{"--tuner-sim-port="}, std::nullopt, std::nullopt, "--tuner-sim-port"},
      {{"--page-port"}, std::nullopt, std::nullopt, "--page-port"},
      {{"--page-port", "65536"}, std::nullopt, std::nullopt, "--page-port"},
      {{"--page-port="}, std::nullopt, std::nullopt, "--page-port"},
      {{"--page-port", "x1"}, std::nullopt, std::nullopt, "--page-port"},
  };
  for (const auto& c : cases) {
    // A program name goes first, so the row's own arguments begin at index 1. No null closes the
    // array; the count alone marks its end.
    std::vector<const char*> argv = {"zeph-mobile"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error;
    const auto options = parseLaunchOptions(int(argv.size()), argv.data(), &error);
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    ASSERT_EQ(options.has_value(), c.refused == nullptr) << shown;
    if (options) {
      EXPECT_EQ(options->tunerSimPort, c.tunerSimPort) << shown;
      EXPECT_EQ(options->pagePort, c.pagePort) << shown;
    } else {
      // Only the option's name is looked for, so the rest of the message may be reworded freely.
      EXPECT_NE(error.find(c.refused), std::string::npos) << shown << error;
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

  // 10.10 and its point release 10.10.5 choose the native pages; the neighbours 10.9.5 and 10.11.6
  // do not, nor does having no version.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"10.10", true},   {"10.10.5", true},     {"10.11.6", false},
      {"10.9.5", false}, {std::nullopt, false}, {"", false}};
  for (const auto& [version, native] : cases)
    EXPECT_EQ(usesNativeSetUpPages(version), native) << version.value_or("(none)");
  // The stored options outlive this test, so the earlier ones are kept and put back. The last
  // check relies on those not naming a 10.10 version.
  LaunchOptions saved = launchOptions();
  setLaunchOptions(LaunchOptions{std::nullopt, std::string("10.10"), std::nullopt});
  EXPECT_TRUE(usesNativeSetUpPages());
  setLaunchOptions(saved);
  EXPECT_FALSE(usesNativeSetUpPages());
}

}  // namespace
}  // namespace zeph::ui
