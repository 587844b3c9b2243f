#include "platform/browser/browser_opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zeph::browser {
namespace {

namespace fs = std::filesystem;

// The real xdg-open, with BROWSER a script that records its arguments one per line.
class BrowserOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v xdg-open >/dev/null 2>&1") != 0) FAIL() << "xdg-open is not installed";
    dir_ = fs::temp_directory_path() / ("zeph_browser_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    script_ = dir_ / "browser";
    record_ = dir_ / "record";
    std::ofstream(script_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                           << record_.string() << "'; done\nprintf 'done\\n' >> '"
                           << record_.string() << "'\n";
    fs::permissions(script_, fs::perms::owner_all);
    setenv("BROWSER", script_.c_str(), 1);
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION"})
      unsetenv(name);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Waits up to 20 s for the script to finish and answers the lines it recorded.
  std::string recorded() {
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(record_);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("done\n") != std::string::npos) return text.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "<nothing>";
  }
  fs::path dir_, script_, record_;
};

TEST_F(BrowserOpenerTest, UrlArrivesAsOneArgumentAndNothingRuns) {
  const fs::path marker = dir_ / "ran";
  const std::string m = marker.string();
  const std::string url =
      "http://example.invalid/a?b=$(id>" + m + ")&c=`id>" + m + "`;id>" + m + "&d='\"";
  ASSERT_TRUE(BrowserOpener().open(url));
  EXPECT_EQ(recorded(), url + "\ndone\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(BrowserOpenerTest, OnlyHttpAndHttpsAreOpened) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.invalid/", true},
      {"HTTP://example.invalid/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.invalid/", false},
      {"http://a b", false},
      {"http://a\nb", false},
      {"-http://x", false},
      {"", false},
  };
  for (const auto& [url, openable] : cases)
    EXPECT_EQ(BrowserOpener::isOpenable(url), openable) << url;
  // Refused URLs start nothing.
  EXPECT_FALSE(BrowserOpener().open("file:///etc/passwd"));
  EXPECT_FALSE(BrowserOpener(script_.string()).open("javascript:alert(1)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(BrowserOpener((dir_ / "missing").string()).open("http://example.invalid/"));
}

TEST_F(BrowserOpenerTest, OnlyAbsolutePathsOfFilesAreOpenedAsOneArgument) {
  const fs::path manual = dir_ / "manual $(id).html";
  std::ofstream(manual) << "<p>help</p>\n";
  ASSERT_TRUE(BrowserOpener(script_.string()).openFile(manual));
  EXPECT_EQ(recorded(), manual.string() + "\ndone\n");
  fs::remove(record_);
  std::ofstream(dir_ / "a\nb.html") << "x";
  for (const fs::path& refused :
       {fs::path("manual.html"), dir_ / "missing.html", dir_, dir_ / "a\nb.html", fs::path()})
    EXPECT_FALSE(BrowserOpener(script_.string()).openFile(refused)) << refused;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace zeph::browser
