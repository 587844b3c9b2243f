// Test helpers: where things are, temporary folders, running reference programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zeph::test {

namespace fs = std::filesystem;

fs::path source_dir();    // the repository's top folder
fs::path binary_dir();    // the build folder (bin/, lib/, tests/ below it)
fs::path bin_dir();       // binary_dir() / "bin": drivers and tools
fs::path shared_dir();    // ../shared beside the repository (env ZEPH_SHARED_DIR overrides)
fs::path testdata_dir();  // shared_dir() / "testdata"
fs::path cache_dir();     // $ZEPH_TEST_CACHE or binary_dir() / "testcache": generated streams kept
                          // between tests

bool in_ci();                             // CI=true in the environment
bool have_tool(const std::string& name);  // an executable on PATH

struct RunResult {
  int status = -1;  // exit status, or -1 when the program could not run or was killed
  std::string out;  // standard output
  std::string err;  // standard error
};
// Runs argv[0] (looked up on PATH) with the given arguments; no shell is involved.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {});

// The process's environment with the entries given ("NAME=VALUE") in place of those of the same
// names, and without the variables named in drop.
std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                          const std::vector<std::string>& drop = {});
// Starts argv[0] (looked up on PATH) in the background with the environment given, its standard
// input from /dev/null, its standard output and error to the files named (made anew; empty: the
// test's own; err the same name as out: the same file). Its process id, or -1 when it did not
// start; the caller waits for it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out, const std::string& err);

std::vector<uint8_t> read_file(const fs::path& path);
std::string read_text(const fs::path& path);
void write_file(const fs::path& path, const void* data, size_t size);
void write_file(const fs::path& path, const std::vector<uint8_t>& data);

// UTF-8 encoding of one Unicode code point.
std::string Utf8(uint32_t cp);

// Bytes from hexadecimal digits; anything else between them is skipped.
std::vector<uint8_t> Hex(const std::string& text);

// The caption text the third-party decoder printed in testdata/captions/*.es.txt: markup
// removed, DRCS pattern drawings dropped, each DRCS character turned into U+3013.
std::string ThirdPartyText(const std::string& txt);

// A fresh folder below the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Returns cache_dir()/name, making it once with make(tmp_path) under a lock;
// make writes tmp_path, which is renamed into place (an empty file counts as a failure and
// throws). Safe across parallel tests.
fs::path cached(const std::string& name, const std::function<void(const fs::path&)>& make);

}  // namespace zeph::test

// Skips the test when a reference program is missing, except in CI where it fails.
#define ZEPH_REQUIRE_TOOL(name)                                                     \
  do {                                                                              \
    if (!::zeph::test::have_tool(name)) {                                           \
      if (::zeph::test::in_ci()) FAIL() << "reference program missing: " << (name); \
      GTEST_SKIP() << "reference program missing: " << (name);                      \
    }                                                                               \
  } while (0)
