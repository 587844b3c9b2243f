// Entry of the framework that holds the whole system.
#include "framework_main.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int TvSystemMelkMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf(
      "Zeph Mobile: receiver for Japanese digital terrestrial television (ISDB-T).\n"
      "The application window is not built yet. Programs that can be run now:\n");
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 0;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(self.parent_path(), ec)) {
    if (entry.is_regular_file() && ::access(entry.path().c_str(), X_OK) == 0 &&
        entry.path() != self)
      names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) std::printf("  %s\n", n.c_str());
  return 0;
}
