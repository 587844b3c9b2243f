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
