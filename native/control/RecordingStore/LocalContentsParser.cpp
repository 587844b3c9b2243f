/*
 * Opens a finished or still growing recording by its index and gives access to its stream, times
 * and meta data. Init checks the index, derives the file names and loads the PCR index; openStream
 * and getRawStream then read the data, while position_ tracks the offset for getCurrentPosMsec.
 * UpdatePcrList runs before the list is used, so that new entries are seen. The edit methods
 * change only the meta file, through editMeta, and deleteFiles needs a successful Init.
 */
#include "LocalContentsParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "LocalContentsCommon.h"

namespace {

// A PCR index larger than this (about 1,100 hours) is not one of ours.
constexpr uint64_t kMaxPcrEntries = uint64_t{8} << 20;
constexpr size_t kPacketSize = 188;

// Starts at the highest byte, the last one stored, so C8 AF and six zeros give 0xAFC8, or 45000.
uint64_t getLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A missing file, a symbolic link or anything but a regular file counts as 0 bytes.
uint64_t regularFileSize(const std::string& path) {
  recstore::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// A file that is already gone counts as removed.
bool removeEntry(const std::string& path) {
  return path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

using Common = LocalContentsCommon;

}  // namespace

// Room for an hour at the writer's shortest entry step: 7200 * 0.5 s.
LocalContentsParser::LocalContentsParser() { pcrList_.reserve(7200); }

LocalContentsParser::~LocalContentsParser() { dealloc(); }

// Closes the files but keeps the names, the PCR list and the position; forget drops those too.
void LocalContentsParser::dealloc() {
  dataFd_.reset();
  pcrFd_.reset();
  ok_ = false;
}

void LocalContentsParser::Term() { dealloc(); }

void LocalContentsParser::forget() {
  dealloc();
  folder_.clear();
  indexPath_.clear();
  dataPath_.clear();
  metaPath_.clear();
  thumbPath_.clear();
  pcrList_.clear();
  pcrEntriesInFile_ = 0;
  position_ = 0;
}

bool LocalContentsParser::getIsOk() { return ok_; }

uint16_t LocalContentsParser::getServiceId() { return serviceId_; }

uint16_t LocalContentsParser::getProfile() { return profile_; }

// Rereads the whole list when the number of complete entries in the file has changed; otherwise
// the call costs one fstat. The argument is ignored.
int LocalContentsParser::UpdatePcrList(bool) {
  if (!pcrFd_.valid()) return -1;
  struct stat st;
  if (::fstat(pcrFd_.get(), &st) != 0) return -1;
  // A partly written last entry is left for the next call.
  const uint64_t count =
      std::min(static_cast<uint64_t>(st.st_size) / sizeof(EachPcrOffset_t), kMaxPcrEntries);
  if (count == pcrEntriesInFile_) return 0;
  pcrList_.clear();
  pcrEntriesInFile_ = count;
  uint8_t buf[16 * 1024];
  uint64_t done = 0;
  while (done < count) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(count - done, sizeof(buf) / 16)) * 16;
    // Reads at a position computed from the entries done, independent of the descriptor's own
    // offset.
    ssize_t got = ::pread(pcrFd_.get(), buf, want, static_cast<off_t>(done * 16));
    if (got < 0 && errno == EINTR) continue;
    if (got < 16) break;
    for (ssize_t i = 0; i + 16 <= got; i += 16) {
      const EachPcrOffset_t e{getLe64(buf + i), getLe64(buf + i + 8)};
      // The list only ever moves forward; a damaged entry ends it.
      if (!pcrList_.empty() &&
          (e.pcrValue < pcrList_.back().pcrValue || e.byteOffset < pcrList_.back().byteOffset)) {
        // The entries before the damaged one stay usable. openStream and entryClock search by
        // halving, which needs times that never go back.
        return 0;
      }
      pcrList_.push_back(e);
    }
    // Only whole entries count: after a read of 40 bytes, two are done and the next read starts at
    // byte 32.
    done += static_cast<uint64_t>(got) / 16;
  }
  return 0;
}

// The same object can be used for another index, since the former recording is dropped first, even
// if the new one is refused.
bool LocalContentsParser::Init(const char* indexPath, size_t length, SdProgramInfo* info) {
  forget();
  if (initRecording(indexPath, length, info)) {
    ok_ = true;
    return true;
  }
  // A refused index leaves nothing of itself behind to read, edit or delete.
  forget();
  return false;
}

// cur moves through the root's elements in the order the writer adds them. An optional element
// moves it on only when its name matches; otherwise the same element is tried against the next
// name.
bool LocalContentsParser::initRecording(const char* indexPath, size_t length, SdProgramInfo* info) {
  if (indexPath == nullptr || length == 0) return false;
  const std::string path(indexPath, strnlen(indexPath, length));
  if (path.empty() || path.size() > recstore::kMaxPath) return false;

  // Every file name comes from the recording number in the index's own name;
  // the names written inside the index are only checked.
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // An index directly under "/" gives an empty folder, which still works because the names
  // appended to it begin with a slash.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  int64_t n = 0;
  if (!recstore::parseIndexName(base, &n)) return false;

  recstore::XmlDocPtr doc = recstore::readXmlFile(path);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return false;

  number_ = n;
  folder_ = folder;
  indexPath_ = path;

  // Holds the hex form of a whole 128-byte text field: 256 characters and a NUL.
  char text[2 * sizeof(SdExtInfo::text) + 1];
  const xmlNode* cur = Common::childrenNodeWithOutOnlyText(root);
  struct PathElement {
    const char* name;
    const char* ext;
    std::string* out;
  };
  for (const PathElement& e : {PathElement{"TsFilePath", recstore::kDataExt, &dataPath_},
                               PathElement{"MetaFilePath", recstore::kMetaExt, &metaPath_},
                               PathElement{"DatFilePath", recstore::kThumbExt, &thumbPath_}}) {
    if (!Common::isNodeNameIs(cur, e.name)) continue;
    const std::string expected = recstore::fileName(n, e.ext);
    // A differing name refuses the whole index, so it cannot lead reads or edits to other files.
    // An element left out only leaves its path empty.
    if (Common::getContent(cur, text, sizeof(text)) != 0 || expected != text) return false;
    *e.out = folder_ + expected;
    cur = Common::nextNodeWithOutOnlyText(cur);
  }

  // Six elements that every index has.
  uint64_t startTime = 0;
  SdExtInfo texts[3]{};
  // Each round uses up one element whatever its name. A wrong name or unreadable value keeps the
  // field's former value, while fewer than six elements refuse the index.
  for (int i = 0; i < 6; ++i) {
    if (cur == nullptr) return false;
    const bool got = Common::getContent(cur, text, sizeof(text)) == 0;
    unsigned short v16 = 0;
    switch (i) {
      case 0:
        if (got && Common::isNodeNameIs(cur, "ServiceId") && std::sscanf(text, "%4hx", &v16) == 1) {
          serviceId_ = v16;
        }
        break;
      case 1:
        if (got && Common::isNodeNameIs(cur, "Profile") && std::sscanf(text, "%4hx", &v16) == 1) {
          profile_ = v16;
        }
        break;
      case 2:
      case 3:
      case 4: {
        static const char* const kNames[] = {"TitleName", "ProgramName", "StationName"};
        if (got && Common::isNodeNameIs(cur, kNames[i - 2])) {
          Common::readHexText(text, &texts[i - 2]);
        }
        break;
      }
      case 5:
        if (got && Common::isNodeNameIs(cur, "RecordStartTime")) {
          std::sscanf(text, "%16" SCNx64, &startTime);
        }
        break;
    }
    cur = Common::nextNodeWithOutOnlyText(cur);
  }

  // A PCR index that cannot be opened does not refuse the recording: the list stays empty and the
  // duration is 0. It must be loaded before getDurationMsec is called below.
  pcrFd_.reset(::open((folder_ + recstore::fileName(n, recstore::kPcrExt)).c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  UpdatePcrList();

  // These values remain when the element is missing or unreadable.
  uint16_t digital = 0xFFFF;
  uint8_t branch = 255, broadcast = 255;
  if (Common::isNodeNameIs(cur, "DigitalNumber")) {
    unsigned short v = 0;
    if (Common::getContent(cur, text, sizeof(text)) == 0 && std::sscanf(text, "%4hx", &v) == 1) {
      digital = v;
    }
    cur = Common::nextNodeWithOutOnlyText(cur);
  }
  for (auto [name, out] : {std::pair{"BranchNumber", &branch}, {"BroadcastType", &broadcast}}) {
    if (!Common::isNodeNameIs(cur, name)) continue;
    int v = 0;
    // Checked before the cast, which would turn 256 into 0.
    if (Common::getContent(cur, text, sizeof(text)) == 0 && std::sscanf(text, "%d", &v) == 1 &&
        v >= 0 && v <= 255) {
      *out = static_cast<uint8_t>(v);
    }
    cur = Common::nextNodeWithOutOnlyText(cur);
  }
  const uint32_t duration = getDurationMsec();
  // Stands in when the index has no end time yet, as during recording: a duration of 90500 ms adds
  // 90 to the start time.
  uint64_t endTime = startTime + duration / 1000;
  if (Common::isNodeNameIs(cur, "RecordEndTime")) {
    uint64_t v = 0;
    if (Common::getContent(cur, text, sizeof(text)) == 0 &&
        std::sscanf(text, "%16" SCNx64, &v) == 1) {
      endTime = v;
    }
  }
  startTime_ = startTime;

  if (info != nullptr) {
    info->profile = profile_;
    info->title = texts[0];
    info->programName = texts[1];
    info->stationName = texts[2];
    info->startTime = startTime;
    info->endTime = endTime;
    info->durationMsec = duration;
    info->digitalNumber = digital;
    info->branchNumber = branch;
    info->broadcastType = broadcast;
  }
  // Comes after info is filled because the meta file holds the title as last edited, while the
  // index keeps the first one. A meta file that is named but cannot be parsed refuses the
  // recording.
  return metaPath_.empty() || Common::loadMetaFile(metaPath_.c_str(), info) == 0;
}

// startPcr is index time in 90 kHz ticks, counted from the start of the recording, not the
// broadcast clock. 0 needs no PCR index; a time past the last entry fails. Any failure leaves no
// stream open.
int LocalContentsParser::openStream(uint64_t startPcr) {
  dataFd_.reset();
  if (dataPath_.empty()) return -1;
  dataFd_.reset(::open(dataPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!dataFd_.valid() || ::fstat(dataFd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    dataFd_.reset();
    return -1;
  }
  if (startPcr == 0) {
    position_ = 0;
    return 0;
  }
  UpdatePcrList();
  if (pcrList_.empty() || pcrList_.back().pcrValue < startPcr) {
    dataFd_.reset();
    return -1;
  }
  // The last entry at or before the wanted time, rounded down to its block.
  auto it = std::upper_bound(pcrList_.begin(), pcrList_.end(), startPcr,
                             [](uint64_t v, const EachPcrOffset_t& e) { return v < e.pcrValue; });
  // upper_bound finds the first later entry, so the one before it is wanted: with entries at 0,
  // 45000 and 90000, a start of 60000 uses 45000.
  const uint64_t offset = it == pcrList_.begin() ? 0 : std::prev(it)->byteOffset;
  const uint64_t block = offset / kBlockSize * kBlockSize;
  if (block > static_cast<uint64_t>(INT64_MAX) ||
      ::lseek(dataFd_.get(), static_cast<off_t>(block), SEEK_SET) < 0) {
    dataFd_.reset();
    return -1;
  }
  position_ = block;
  return 0;
}

// Fills the buffer in block-sized reads and stops when less than a block of room is left. At the
// end of the data it returns 0 with a length of 0.
int LocalContentsParser::getRawStream(uint8_t* buffer, size_t size, size_t* outLength) {
  if (buffer == nullptr || outLength == nullptr || size == 0 || !dataFd_.valid()) return -1;
  *outLength = 0;
  const uint64_t start = position_;
  size_t total = 0;
  for (;;) {
    const size_t want = std::min(kBlockSize, size - total);
    ssize_t got = ::read(dataFd_.get(), buffer + total, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<size_t>(got);
    // A short read means the data ends here for now.
    if (static_cast<size_t>(got) < want || size - total < kBlockSize) break;
  }
  *outLength = total;
  position_ = start + total;
  // Data that starts on a packet boundary must begin with the sync byte. The length and position
  // are already updated when this fails.
  if (total > 0 && start != 0 && start % 188 == 0 && buffer[0] != 0x47) return -1;
  return 0;
}

// position_ is where the next read starts, so the result is the time of the last entry at or
// before the data handed out, not of what is on screen.
uint32_t LocalContentsParser::getCurrentPosMsec() {
  UpdatePcrList();
  uint64_t value = 0;
  for (const EachPcrOffset_t& e : pcrList_) {
    if (position_ < e.byteOffset) break;
    value = e.pcrValue;
  }
  return static_cast<uint32_t>(value / 90);
}

uint32_t LocalContentsParser::getDurationMsec() {
  UpdatePcrList();
  // 90 ticks make a millisecond, so a last entry of 4500000 gives 50000. Data after the last entry
  // is not counted.
  return pcrList_.empty() ? 0 : static_cast<uint32_t>(pcrList_.back().pcrValue / 90);
}

// Finds the broadcast clock that belongs to an index time by reading the PCR packet behind the
// entry. Both results are set only on success.
bool LocalContentsParser::entryClock(uint64_t startPcr, EachPcrOffset_t* entry, uint64_t* clock) {
  if (entry == nullptr || clock == nullptr || dataPath_.empty()) return false;
  UpdatePcrList();
  if (pcrList_.empty()) return false;
  auto it = std::upper_bound(pcrList_.begin(), pcrList_.end(), startPcr,
                             [](uint64_t v, const EachPcrOffset_t& e) { return v < e.pcrValue; });
  // A time before the first entry takes the first one, and a time past the end takes the last,
  // where openStream would fail.
  const EachPcrOffset_t e = it == pcrList_.begin() ? pcrList_.front() : *std::prev(it);
  // The offset is the end of the PCR packet, so anything below 188 would start before the file.
  if (e.byteOffset < kPacketSize || e.byteOffset > static_cast<uint64_t>(INT64_MAX)) return false;
  // A descriptor of its own leaves an open stream's read position alone and works without
  // openStream.
  recstore::UniqueFd fd(::open(dataPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  uint8_t p[kPacketSize];
  ssize_t got;
  do {
    got = ::pread(fd.get(), p, kPacketSize, static_cast<off_t>(e.byteOffset - kPacketSize));
  } while (got < 0 && errno == EINTR);
  // The packet's adaptation field with a PCR (ISO/IEC 13818-1): the 33-bit base.
  if (got != static_cast<ssize_t>(kPacketSize) || p[0] != 0x47 || (p[3] & 0x20) == 0 || p[4] < 7 ||
      (p[5] & 0x10) == 0)
    return false;
  *clock = (uint64_t{p[6]} << 25) | (uint64_t{p[7]} << 17) | (uint64_t{p[8]} << 9) |
           (uint64_t{p[9]} << 1) | (p[10] >> 7);
  *entry = e;
  return true;
}

uint64_t LocalContentsParser::getLength() {
  return regularFileSize(dataPath_) + regularFileSize(indexPath_);
}

// Loads the meta file, lets change alter one part and saves it all, so the other fields keep their
// values. If loading fails, nothing is written. arg is used only during the call, so callers may
// pass the address of a local.
int LocalContentsParser::editMeta(void (*change)(SdProgramInfo*, const void*), const void* arg) {
  if (metaPath_.empty()) return -1;
  SdProgramInfo info{};
  if (Common::loadMetaFile(metaPath_.c_str(), &info) != 0) return -1;
  change(&info, arg);
  return Common::saveMetaFile(metaPath_.c_str(), &info);
}

int LocalContentsParser::setWriteProtect(bool protect) {
  return editMeta([](SdProgramInfo* i,
                     const void* a) { i->writeProtect = *static_cast<const bool*>(a) ? 1 : 0; },
                  &protect);
}

int LocalContentsParser::setResumePosMsec(uint32_t msec) {
  return editMeta(
      [](SdProgramInfo* i, const void* a) {
        i->resumePosMsec = *static_cast<const uint32_t*>(a);
        // Storing any position, even 0, marks the recording as played.
        i->isPlayed = 1;
      },
      &msec);
}

int LocalContentsParser::getResumePosMsec(uint32_t* msec) {
  if (msec == nullptr || metaPath_.empty()) return -1;
  SdProgramInfo info{};
  if (Common::loadMetaFile(metaPath_.c_str(), &info) != 0) return -1;
  *msec = info.resumePosMsec;
  return 0;
}

int LocalContentsParser::setNewTitleName(const SdExtInfo* title) {
  if (title == nullptr) return -1;
  return editMeta(
      [](SdProgramInfo* i, const void* a) {
        const auto* t = static_cast<const SdExtInfo*>(a);
        const size_t n = strnlen(t->text, sizeof(t->text) - 1);
        // Cleared first so that the end of a longer old title does not stay behind the new one.
        std::memset(i->title.text, 0, sizeof(i->title.text));
        std::memcpy(i->title.text, t->text, n);
        i->title.length = static_cast<uint32_t>(n);
      },
      title);
}

// Builds the names from the folder and the number, so files that the index does not mention are
// removed too.
int LocalContentsParser::deleteFiles() {
  if (!ok_) return -1;
  // A protected recording stays, and so does one whose protection cannot be read.
  const std::string meta = folder_ + recstore::fileName(number_, recstore::kMetaExt);
  if (!metaPath_.empty() || recstore::entryExists(meta)) {
    SdProgramInfo info{};
    if (Common::loadMetaFile(meta.c_str(), &info) != 0 || info.writeProtect != 0) return -1;
  }
  // Closed first, because an unlinked file keeps its disk space while a descriptor is open.
  dataFd_.reset();
  pcrFd_.reset();
  bool ok = true;
  for (const char* ext : {recstore::kDataExt, recstore::kIndexExt, recstore::kMetaExt,
                          recstore::kThumbExt, recstore::kPcrExt}) {
    // The call stands before "&& ok" so that the remaining files are still tried after one fails.
    ok = removeEntry(folder_ + recstore::fileName(number_, ext)) && ok;
  }
  // Leftovers of a save that was cut short.
  for (const char* ext : {recstore::kIndexExt, recstore::kMetaExt, recstore::kThumbExt}) {
    removeEntry(folder_ + recstore::fileName(number_, ext) + ".tmp");
  }
  // Clears ok_, so another deleteFiles returns -1 until a new Init succeeds.
  dealloc();
  return ok ? 0 : -1;
}
