/*
 * Finds recordings in a set of folders and keeps at most one open for playback. A recording is
 * looked up by position or number, its number is turned into a path by the list of its folder, and
 * a LocalContentsParser on that path reads, renames, protects or deletes it. setFolders fills the
 * lists the lookups need, and open must succeed before read or seek can. Nothing here locks, so
 * the caller has to serialise the calls.
 */
#include "RecordingContents.h"

#include <sys/stat.h>

#include <cstring>

#include "native/control/RecordingStore/RecordingStoreFiles.h"

namespace zeph::stream {

namespace {
constexpr size_t kPathMax = 4096;
// The index counts in 90 kHz ticks: 1500 ms becomes 135000.
constexpr uint64_t kPcrTicksPerMs = 90;
}  // namespace

void RecordingContents::setFolders(const std::vector<std::string>& folders) {
  folders_ = folders;
  rebuild();
}

// Makes new list objects, so a pointer from listWithIndex or listWithNumber is dead after this.
// The open reader is not touched.
void RecordingContents::rebuild() {
  lists_.clear();
  for (const std::string& folder : folders_) {
    auto list = std::make_unique<LocalContentsList>();
    list->setPath(folder.c_str());
    lists_.push_back(std::move(list));
  }
}

int RecordingContents::count() {
  int total = 0;
  for (auto& list : lists_)
    if (list->getSize() > 0) total += list->getSize();
  return total;
}

LocalContentsList* RecordingContents::listWithIndex(uint32_t index, int* local) {
  // Signed 64 bits hold any index and compare correctly with the int sizes. With lists of 3 and 5
  // entries, index 4 passes the first list, leaves 1, and gives local position 1 in the second.
  int64_t remaining = index;
  for (auto& list : lists_) {
    const int size = list->getSize();
    if (size == -1 || size > remaining) {
      if (local != nullptr) *local = static_cast<int>(remaining);
      return list.get();
    }
    remaining -= size;
  }
  return nullptr;
}

// Should two folders hold the same number, the one set first wins.
LocalContentsList* RecordingContents::listWithNumber(int64_t number) {
  for (auto& list : lists_)
    if (list->isContain(number)) return list.get();
  return nullptr;
}

bool RecordingContents::indexPath(int64_t number, std::string* path) {
  LocalContentsList* list = listWithNumber(number);
  if (list == nullptr) return false;
  std::vector<char> buffer(kPathMax, 0);
  size_t length = 0;
  if (list->getUrl(number, buffer.data(), buffer.size(), &length) != 0) return false;
  // The reported length is capped at the buffer size, so the copy cannot run past its end.
  path->assign(buffer.data(), std::min(length, buffer.size()));
  return true;
}

RecordingContents::Outcome RecordingContents::programInfo(uint32_t index, SdProgramInfo* info) {
  int local = 0;
  LocalContentsList* list = listWithIndex(index, &local);
  if (list == nullptr || info == nullptr) return Outcome::kNotFound;
  const int64_t number = list->getProgramNo(local);
  std::string path;
  if (number < 0 || !indexPath(number, &path)) return Outcome::kNotFound;
  LocalContentsParser parser;
  if (!parser.Init(path.c_str(), path.size(), info) || !parser.getIsOk())
    return Outcome::kOpenFailed;
  // Set after the parser was handed the structure, so whatever it wrote to these fields is
  // replaced.
  info->programNo = number;
  const char* folder = list->getPath();
  std::memset(info->path, 0, sizeof info->path);
  // One byte less than the field, which was zeroed before, so a folder name that is cut short
  // still ends in a null.
  if (folder != nullptr) std::strncpy(info->path, folder, sizeof info->path - 1);
  // The size of the recording's stream data, by which the application tells a recording that
  // grew from the copy it listed before (it was always 0).
  info->reserved64 = 0;
  struct stat st {};
  // The file name is appended directly, so the folder must end in a slash. If the file is missing
  // or not a regular one, the size stays 0 and the call still succeeds.
  if (folder != nullptr &&
      ::stat((folder + recstore::fileName(number, recstore::kDataExt)).c_str(), &st) == 0 &&
      S_ISREG(st.st_mode))
    info->reserved64 = static_cast<uint64_t>(st.st_size);
  return Outcome::kOk;
}

RecordingContents::Outcome RecordingContents::deleteProgram(int64_t number) {
  std::string path;
  if (!indexPath(number, &path)) return Outcome::kNotFound;
  // Closes playback before any file is removed. This happens for any open recording, and it stays
  // closed if the deletion then fails.
  reader_.reset();
  LocalContentsParser parser;
  if (!parser.Init(path.c_str(), path.size(), nullptr) || !parser.getIsOk())
    return Outcome::kOpenFailed;
  if (parser.deleteFiles() != 0) return Outcome::kOpenFailed;
  rebuild();
  return Outcome::kOk;
}

RecordingContents::Outcome RecordingContents::setWriteProtect(int64_t number, bool protect) {
  std::string path;
  if (!indexPath(number, &path)) return Outcome::kNotFound;
  if (reader_ != nullptr) return Outcome::kBusy;
  LocalContentsParser parser;
  if (!parser.Init(path.c_str(), path.size(), nullptr) || !parser.getIsOk())
    return Outcome::kOpenFailed;
  return parser.setWriteProtect(protect) == 0 ? Outcome::kOk : Outcome::kWriteFailed;
}

RecordingContents::Outcome RecordingContents::setTitle(int64_t number, const SdExtInfo* title) {
  std::string path;
  // A null title is reported as not found, the same as an unknown number.
  if (title == nullptr || !indexPath(number, &path)) return Outcome::kNotFound;
  LocalContentsParser parser;
  if (!parser.Init(path.c_str(), path.size(), nullptr) || !parser.getIsOk())
    return Outcome::kOpenFailed;
  return parser.setNewTitleName(title) == 0 ? Outcome::kOk : Outcome::kWriteFailed;
}

RecordingContents::Outcome RecordingContents::open(int64_t number, uint16_t* serviceId) {
  if (listWithNumber(number) == nullptr) return Outcome::kNotFound;
  std::string path;
  if (!indexPath(number, &path)) return Outcome::kNoPath;
  // The old reader goes only after the new path is known. From here a failure leaves nothing open.
  reader_.reset();
  auto reader = std::make_unique<LocalContentsParser>();
  if (!reader->Init(path.c_str(), path.size(), nullptr) || !reader->getIsOk() ||
      reader->openStream(0) != 0)
    return Outcome::kOpenFailed;
  if (serviceId != nullptr) *serviceId = reader->getServiceId();
  reader_ = std::move(reader);
  // Without this, the end reached in the previous recording would stop the first read of the new
  // one.
  end_ = false;
  return Outcome::kOk;
}

RecordingContents::Read RecordingContents::read(uint8_t* buffer, uint32_t size, uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (end_) return Read::kEnd;
  if (reader_ == nullptr) return Read::kNoRecording;
  size_t got = 0;
  // A null buffer counts as a read error. Either case sets end_, so kError is given once and kEnd
  // after it, until open or seek clears the flag.
  if (buffer == nullptr || reader_->getRawStream(buffer, size, &got) != 0) {
    end_ = true;
    return Read::kError;
  }
  if (got == 0) {
    end_ = true;
    return Read::kEnd;
  }
  if (length != nullptr) *length = static_cast<uint32_t>(got);
  return Read::kData;
}

bool RecordingContents::entryClock(uint32_t milliseconds, uint64_t* time, uint64_t* clock) {
  EachPcrOffset_t entry{};
  if (reader_ == nullptr || time == nullptr ||
      !reader_->entryClock(uint64_t{milliseconds} * kPcrTicksPerMs, &entry, clock))
    return false;
  *time = entry.pcrValue;
  return true;
}

bool RecordingContents::seek(uint32_t milliseconds) {
  // Widened before multiplying: in 32 bits the ticks would wrap past 47721858 ms, about 13 hours.
  if (reader_ == nullptr || reader_->openStream(uint64_t{milliseconds} * kPcrTicksPerMs) != 0)
    return false;
  // Lets reading go on after the end was reached; a failed seek leaves the flag as it was.
  end_ = false;
  return true;
}

}  // namespace zeph::stream
