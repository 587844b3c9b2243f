// A private folder for one fuzzing process, removed at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace recstore_fuzz {

class FuzzDir {
 public:
  FuzzDir() {
    // Memory-backed where there is such a folder: the store syncs what it saves.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "recstore-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    path_ = tmpl;
  }
  ~FuzzDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::filesystem::path& fuzzDir() {
  static FuzzDir dir;
  return dir.path();
}

}  // namespace recstore_fuzz
