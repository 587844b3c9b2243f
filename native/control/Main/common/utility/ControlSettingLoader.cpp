#include "ControlSettingLoader.h"

#include <cstdio>
#include <cstring>

unsigned int ControlSettingLoader::GetSectionTimeout() {
  Lock lock(mutex_);
  return section_timeout_;
}

bool ControlSettingLoader::Init(char const* path, unsigned int load) {
  if (!path || load == 0) return false;
  Lock lock(mutex_);
  FILE* f = std::fopen(path, "r");
  if (!f) return true;
  char line[256];  // lines are read in pieces of up to 255 characters
  while (std::fgets(line, sizeof line, f)) {
    if (!std::strstr(line, "SECTION_TIMEOUT")) continue;
    char key[256];  // as long as a whole piece, and the scan is bounded to it
    unsigned int value = 0;
    if (std::sscanf(line, "%255s%u", key, &value) == 2) section_timeout_ = value;
  }
  std::fclose(f);
  return true;
}
