/*
 * Takes a snapshot of the recordings in one folder, by looking for index files. setPath fills the
 * list, and the other methods answer from it without reading the folder again, so later changes
 * show only after another setPath.
 */
#include "LocalContentsList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "RecordingStoreFiles.h"

int GetContentsListWithFilePath(const char* folder, std::vector<int64_t>* list) {
  if (list == nullptr) return 0;
  if (folder == nullptr) return static_cast<int>(list->size());
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder), ::closedir);
  if (!dir) return static_cast<int>(list->size());
  while (const dirent* entry = ::readdir(dir.get())) {
    int64_t n = 0;
    // Only index names count, so a recording's other files do not list it again.
    if (!recstore::parseIndexName(entry->d_name, &n)) continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report the type. lstat does not follow links, so a symbolic link is
    // left out either way.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      const std::string path = std::string(folder) + "/" + entry->d_name;
      regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) list->push_back(n);
  }
  return static_cast<int>(list->size());
}

void LocalContentsList::dealloc() {
  numbers_.clear();
  folder_.clear();
  ready_ = false;
}

// A folder that cannot be opened still succeeds, with a size of 0. A refused path drops the former
// list, and getSize then gives -1.
bool LocalContentsList::setPath(const char* folder) {
  dealloc();
  if (folder == nullptr || strnlen(folder, recstore::kMaxPath + 1) > recstore::kMaxPath) {
    return false;
  }
  folder_ = folder;
  GetContentsListWithFilePath(folder, &numbers_);
  ready_ = true;
  return true;
}

// The pointer holds only until the next setPath or dealloc.
const char* LocalContentsList::getPath() { return folder_.c_str(); }

int LocalContentsList::getSize() { return ready_ ? static_cast<int>(numbers_.size()) : -1; }

int64_t LocalContentsList::getProgramNo(int index) {
  if (!ready_ || index < 0 || static_cast<size_t>(index) >= numbers_.size()) return -1;
  return numbers_[static_cast<size_t>(index)];
}

// Builds the path for any number, listed or not; isContain tells whether it is in the list.
int LocalContentsList::getUrl(int64_t number, char* buffer, size_t size, size_t* length) {
  if (length == nullptr || !ready_ || folder_.empty() || buffer == nullptr) return -1;
  const std::string url = folder_ + recstore::fileName(number, recstore::kIndexExt);
  if (url.size() + 1 > size) return -1;
  std::memcpy(buffer, url.c_str(), url.size() + 1);
  *length = url.size();
  return 0;
}

bool LocalContentsList::isContain(int64_t number) {
  return ready_ && std::find(numbers_.begin(), numbers_.end(), number) != numbers_.end();
}
