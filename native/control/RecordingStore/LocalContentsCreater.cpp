/*
 * Turns a transport stream into the files of one recording. Init builds the file names, creates
 * the files and saves a first index; setRawStream cuts the incoming bytes into packets, and
 * takePacket passes them to the block buffer, the PCR PID tracker and detectPcr, with writeBlock
 * saving full blocks. finishStream completes the data file and adds the end time to the index
 * document in memory, which reaches the disk through WriteXml or Term. totalBytes_ counts stored
 * and buffered bytes and gives the PCR index its offsets. The lock is recursive because public
 * methods call one another while holding it.
 */
#include "LocalContentsCreater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "LocalContentsCommon.h"
#include "platform/log/log.h"

namespace {

constexpr uint64_t kPcrMinStep = 45000;   // 0.5 s of 90 kHz ticks
// Measured between neighbouring clock values, not between index entries. A step of 270000 ticks or
// more counts as a jump.
constexpr uint64_t kPcrMaxStep = 269999;  // about 3 s
// Differences are taken modulo 2^33, so a wrap looks like a normal step: from 2^33 - 100 to 200 is
// 300 ticks. A clock going back by 1 gives 2^33 - 1, far above kPcrMaxStep.
constexpr uint64_t kPcrMask = (uint64_t{1} << 33) - 1;
constexpr uint8_t kSync = 0x47;

const xmlChar* XmlText(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The null packet that pads the last block: PID 0x1FFF, payload only.
void fillNullPacket(uint8_t* p) {
  std::memset(p, 0xFF, LocalContentsCreater::kPacketSize);
  p[0] = kSync;
  p[1] = 0x1F;
  p[2] = 0xFF;
  p[3] = 0x10;
}

// A text field as stored: the text up to its NUL, zeros after it.
SdExtInfo cleanText(const SdExtInfo& in) {
  // hexText writes the whole field, so bytes behind the caller's NUL must not be copied. The
  // length is counted afresh, and the last byte stays NUL even when the input has none.
  SdExtInfo out{};
  out.type = in.type;
  const size_t n = strnlen(in.text, sizeof(in.text) - 1);
  std::memcpy(out.text, in.text, n);
  out.length = static_cast<uint32_t>(n);
  return out;
}

void putLe64(uint8_t* p, uint64_t v) {
  // Shifting gives the same file on any host byte order: 45000 (0xAFC8) is stored as C8 AF and six
  // zeros.
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

LocalContentsCreater::LocalContentsCreater() = default;

// Virtual calls made from here run this class's own versions, so a subclass that overrides them
// has to call Term in its own destructor.
LocalContentsCreater::~LocalContentsCreater() { Term(); }

int64_t LocalContentsCreater::recordNumber() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return number_;
}

uint64_t LocalContentsCreater::droppedBytes() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return droppedBytes_;
}

// dealloc clears this flag, so ask before Term. The record number and the dropped byte count
// outlive dealloc.
bool LocalContentsCreater::hasServiceClock() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return havePcr_;
}

int LocalContentsCreater::ReadPCR(const uint8_t* packet, size_t size, uint64_t* base,
                                  uint16_t* extension) {
  // The size check also covers the reads up to packet[11] below. The adaptation field needs 7
  // bytes: one of flags and six of PCR.
  if (packet == nullptr || size < kPacketSize || packet[0] != kSync) return -1;
  // Adaptation field present, long enough for a PCR, PCR flag set.
  if ((packet[3] & 0x20) == 0 || packet[4] < 7 || (packet[5] & 0x10) == 0) return -1;
  // The 33 bits are four whole bytes and the top bit of packet[10]. With bytes 6 to 10 as 00 00 57
  // E4 00, the base is 0x57 * 512 + 0xE4 * 2 = 45000.
  const uint64_t b = (uint64_t{packet[6]} << 25) | (uint64_t{packet[7]} << 17) |
                     (uint64_t{packet[8]} << 9) | (uint64_t{packet[9]} << 1) | (packet[10] >> 7);
  if (base != nullptr) *base = b;
  if (extension != nullptr)
    *extension = static_cast<uint16_t>(((packet[10] & 1) << 8) | packet[11]);
  return 0;
}

uint64_t LocalContentsCreater::detectPcr(const uint8_t* packet) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
  // The top bit of packet[1] marks a transport error; a clock from such a packet could fake a
  // jump.
  if (pid != pcrPid_.pcrPid() || (packet[1] & 0x80) != 0) return 0;
  uint64_t b = 0;
  uint16_t ext = 0;
  if (ReadPCR(packet, kPacketSize, &b, &ext) != 0) return 0;
  const uint64_t prev = prevPcr_;
  // The first clock value falls through to the entry code, so the index starts at time 0 whatever
  // the broadcast clock shows.
  if (!havePcr_) {
    havePcr_ = true;
    prevPcr_ = lastPcr_ = b;
    pcrValue_ = 0;
  } else {
    // The 33-bit clock wraps; a clock gone back or far ahead has jumped.
    if (((b - lastPcr_) & kPcrMask) > kPcrMaxStep) {
      // A discontinuity: the index's time carries on from the last clock value before it (not
      // from the last entry, which would lose up to an entry's step at each jump), counted
      // from the new clock value.
      pcrValue_ += (lastPcr_ - prevPcr_) & kPcrMask;
      // No entry is written at the jump itself. With the last entry at 100000, the last clock at
      // 130000 and a new clock of 5000000, 30000 ticks are added here; the entry at 5045000 then
      // adds 45000 more.
      prevPcr_ = lastPcr_ = b;
      return b;
    }
    // lastPcr_ follows each clock value while prevPcr_ waits for an entry, so small steps add up:
    // after an entry at 0, clocks of 20000 and 40000 write nothing and 60000 writes one.
    lastPcr_ = b;
    const uint64_t step = (b - prevPcr_) & kPcrMask;
    if (step < kPcrMinStep) return b;
    pcrValue_ += step;
    prevPcr_ = b;
  }
  if (pcrFd_.valid()) {
    if (zeph::log::enabled(zeph::log::Level::Debug)) {
      zeph::log::writef(zeph::log::Level::Debug, "RecordingStore",
                        "detectPcr: byteOffset = %llu, pcrValue = %llu, (pcr90k = %llu, "
                        "mPrevPcr = %llu)",
                        static_cast<unsigned long long>(totalBytes_),
                        static_cast<unsigned long long>(pcrValue_),
                        static_cast<unsigned long long>(b), static_cast<unsigned long long>(prev));
    }
    uint8_t entry[16];
    // Each entry is 16 bytes: index time, then data offset. takePacket has already counted this
    // packet, so the offset is the packet's end; LocalContentsParser::entryClock steps back 188
    // bytes to find it.
    putLe64(entry, pcrValue_);
    putLe64(entry + 8, totalBytes_);
    recstore::writeAll(pcrFd_.get(), entry, sizeof(entry));
  }
  return b;
}

// Saves nothing: a partly filled block and pending bytes are lost here, which is why Term flushes
// first. root_ points into doc_ and must be cleared with it.
void LocalContentsCreater::dealloc() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  dataFd_.reset();
  pcrFd_.reset();
  doc_.reset();
  root_ = nullptr;
  folder_.clear();
  indexPath_.clear();
  metaPath_.clear();
  dataPath_.clear();
  pcrPath_.clear();
  thumbPath_.clear();
  block_.clear();
  pending_.clear();
  synced_ = false;
  havePcr_ = false;
  prevPcr_ = lastPcr_ = pcrValue_ = 0;
  totalBytes_ = 0;
  created_.clear();
  initialized_ = false;
}

int LocalContentsCreater::WriteXml() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!doc_ || indexPath_.empty()) return -1;
  return recstore::saveXmlFile(doc_.get(), indexPath_) ? 0 : -1;
}

void LocalContentsCreater::removeCreatedFiles() {
  for (const std::string& path : created_) ::unlink(path.c_str());
  created_.clear();
}

// A failure at any step leaves no files of this call behind and the object ready for another Init.
// initialized_ is set only once the files exist, so the stream methods refuse data until then.
bool LocalContentsCreater::Init(const char* folder, size_t folderLength,
                                const SdRecordStartInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (initialized_ || folder == nullptr || info == nullptr ||
      info->startTime > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  const size_t n = strnlen(folder, folderLength);
  // Holds back 32 characters for the file names appended to the folder.
  if (n == 0 || n > recstore::kMaxPath - 32) return false;

  doc_.reset(xmlNewDoc(XmlText("1.0")));
  root_ = xmlNewNode(nullptr, XmlText("Content"));
  xmlDocSetRootElement(doc_.get(), root_);
  folder_.assign(folder, n);
  number_ = static_cast<int64_t>(info->startTime);
  const std::string dataName = recstore::fileName(number_, recstore::kDataExt);
  const std::string metaName = recstore::fileName(number_, recstore::kMetaExt);
  const std::string thumbName = recstore::fileName(number_, recstore::kThumbExt);
  LocalContentsCommon::makeLocalContentXmlFullFileName(
      folder_, recstore::fileName(number_, recstore::kIndexExt), &indexPath_);
  LocalContentsCommon::makeLocalContentXmlFullFileName(folder_, metaName, &metaPath_);
  LocalContentsCommon::makeLocalContentXmlFullFileName(folder_, thumbName, &thumbPath_);
  LocalContentsCommon::makeLocalContentXmlFullFileName(folder_, dataName, &dataPath_);
  LocalContentsCommon::makeLocalContentXmlFullFileName(
      folder_, recstore::fileName(number_, recstore::kPcrExt), &pcrPath_);

  // Never overwrite any file of an existing recording.
  for (const std::string* path : {&indexPath_, &metaPath_, &thumbPath_, &dataPath_, &pcrPath_}) {
    // All five names are checked before the first file is created, so a refusal leaves the folder
    // as it was.
    if (recstore::entryExists(*path)) {
      dealloc();
      return false;
    }
  }

  char value[32];
  // The order of these elements is part of the format. LocalContentsParser walks them in sequence
  // and takes the six from ServiceId to RecordStartTime by position, so a new element belongs
  // after them.
  LocalContentsCommon::addNode(root_, "TsFilePath", dataName.c_str());
  LocalContentsCommon::addNode(root_, "MetaFilePath", metaName.c_str());
  LocalContentsCommon::addNode(root_, "DatFilePath", thumbName.c_str());
  std::snprintf(value, sizeof(value), "%04x", info->serviceId);
  LocalContentsCommon::addNode(root_, "ServiceId", value);
  std::snprintf(value, sizeof(value), "%04x",
                info->remoteControlKeyId == 255 ? 0x1001u : info->profile);
  LocalContentsCommon::addNode(root_, "Profile", value);
  const SdExtInfo title = cleanText(info->title);
  LocalContentsCommon::addNode(root_, "TitleName", LocalContentsCommon::hexText(title).c_str());
  LocalContentsCommon::addNode(root_, "ProgramName",
                               LocalContentsCommon::hexText(cleanText(info->programName)).c_str());
  LocalContentsCommon::addNode(root_, "StationName",
                               LocalContentsCommon::hexText(cleanText(info->stationName)).c_str());
  // Padded with blanks, not zeros, to 16 characters. The parser's sscanf skips the blanks before
  // it counts its own 16.
  std::snprintf(value, sizeof(value), "%16" PRIx64, info->startTime);
  LocalContentsCommon::addNode(root_, "RecordStartTime", value);
  std::snprintf(value, sizeof(value), "%04x", info->digitalNumber);
  LocalContentsCommon::addNode(root_, "DigitalNumber", value);
  // The whole number, not only its first digit.
  std::snprintf(value, sizeof(value), "%d", info->branchNumber);
  LocalContentsCommon::addNode(root_, "BranchNumber", value);
  std::snprintf(value, sizeof(value), "%d", info->broadcastType);
  LocalContentsCommon::addNode(root_, "BroadcastType", value);

  // O_EXCL makes the open fail if the file has appeared since the check above.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  pcrFd_.reset(::open(pcrPath_.c_str(), kCreate, 0644));
  if (pcrFd_.valid()) created_.push_back(pcrPath_);
  if (pcrFd_.valid()) dataFd_.reset(::open(dataPath_.c_str(), kCreate, 0644));
  if (dataFd_.valid()) created_.push_back(dataPath_);
  bool ok = pcrFd_.valid() && dataFd_.valid();
  if (ok) {
    ok = WriteXml() == 0;
    if (ok) created_.push_back(indexPath_);
  }
  if (ok) {
    SdProgramInfo meta{};
    meta.title = title;
    ok = LocalContentsCommon::saveMetaFile(metaPath_.c_str(), &meta) == 0;
    if (ok) created_.push_back(metaPath_);
  }
  if (!ok) {
    // Must come before dealloc, which empties the list of created files.
    removeCreatedFiles();
    dealloc();
    return false;
  }
  // From here on the files belong to the recording and must not be removed by a later failure.
  created_.clear();
  pcrPid_ = recstore::PcrPidTracker(info->serviceId);
  // clear() in writeBlock keeps this room, so adding packets does not reallocate.
  block_.reserve(kBlockSize);
  initialized_ = true;
  LocalContentsCommon::setRecInfo(thumbPath_.c_str(), thumbPath_.size());
  return true;
}

// Can be called again without effect. After finishStream the data file is already closed, so only
// the index with its end time is saved; otherwise the index gets no end time.
void LocalContentsCreater::Term() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return;
  // Keep the packets of a recording that was not finished.
  if (dataFd_.valid()) {
    flushLastPacket();
    padAndWriteLastBlock(nullptr);
  }
  WriteXml();
  dealloc();
}

// While locked, setRawStream leaves at most 188 bytes pending, so there is one whole packet to
// save or none. A shorter rest, and bytes held without a lock, are discarded.
void LocalContentsCreater::flushLastPacket() {
  // The final packet has no follower to confirm it.
  if (synced_ && pending_.size() >= kPacketSize && pending_[0] == kSync) {
    uint64_t pcr = 0;
    bool failed = false;
    takePacket(pending_.data(), &pcr, &failed);
  }
  pending_.clear();
  synced_ = false;
}

// A block holds 16 packets: with 5 waiting, 11 null packets are added. An empty block gets no
// padding, so a recording that ends on a block boundary does not grow.
void LocalContentsCreater::padAndWriteLastBlock(int* result) {
  if (block_.empty()) return;
  while (block_.size() < kBlockSize) {
    block_.resize(block_.size() + kPacketSize);
    fillNullPacket(&block_[block_.size() - kPacketSize]);
    totalBytes_ += kPacketSize;
  }
  if (writeBlock() != 0 && result != nullptr) *result = -1;
}

int LocalContentsCreater::writeBlock() {
  // The block's bytes are already in totalBytes_, so the difference is the file length before this
  // write.
  const uint64_t start = totalBytes_ - block_.size();
  const bool ok = recstore::writeAll(dataFd_.get(), block_.data(), block_.size());
  if (!ok) {
    // Keep the file made of whole blocks; the block is lost.
    if (::ftruncate(dataFd_.get(), static_cast<off_t>(start)) == 0) {
      ::lseek(dataFd_.get(), static_cast<off_t>(start), SEEK_SET);
    }
    droppedBytes_ += block_.size();
    // Later offsets must match the shortened file, so the lost bytes are taken out of the count
    // again.
    totalBytes_ = start;
  }
  block_.clear();
  return ok ? 0 : -1;
}

// The order matters: the count must include the packet before detectPcr stores it as an offset,
// and the tracker sees the packet before its PID is compared. Blocks fill in steps of 188, so they
// hit 3008 exactly.
void LocalContentsCreater::takePacket(const uint8_t* packet, uint64_t* lastPcr, bool* failed) {
  block_.insert(block_.end(), packet, packet + kPacketSize);
  totalBytes_ += kPacketSize;
  pcrPid_.feed(packet);
  const uint64_t pcr = detectPcr(packet);
  if (pcr != 0) *lastPcr = pcr;
  if (block_.size() == kBlockSize && writeBlock() != 0) *failed = true;
}

int LocalContentsCreater::setRawStream(const uint8_t* bytes, size_t length, uint64_t* lastPcr) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_ || !dataFd_.valid() || lastPcr == nullptr || (bytes == nullptr && length > 0)) {
    return -1;
  }
  pending_.insert(pending_.end(), bytes, bytes + length);
  // These stay valid through the loop because pending_ is not changed until the erase at the end.
  const uint8_t* p = pending_.data();
  const size_t n = pending_.size();
  size_t pos = 0;
  bool failed = false;
  for (;;) {
    if (synced_) {
      // A packet is taken once the next one is seen to start where it ends,
      // so a packet cut short is dropped instead of swallowing its follower.
      if (n - pos <= kPacketSize) break;
      if (p[pos] == kSync && p[pos + kPacketSize] == kSync) {
        takePacket(p + pos, lastPcr, &failed);
        pos += kPacketSize;
        continue;
      }
      synced_ = false;  // lost the packet grid: search again
      // Only one byte is skipped, so if this packet was cut to 100 bytes, the search can still
      // find its follower at offset 100.
      ++pos;
    }
    // Lock on only where three packet starts in a row hold the sync byte, so
    // a 0x47 inside a payload is not taken for a packet start.
    bool found = false;
    while (pos < n) {
      const void* hit = std::memchr(p + pos, kSync, n - pos);
      if (hit == nullptr) {
        pos = n;
        break;
      }
      pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
      // The third sync byte lies 376 bytes on, so at least 377 bytes are needed. The candidate
      // stays pending until then.
      if (n - pos <= 2 * kPacketSize) break;  // wait for more bytes
      if (p[pos + kPacketSize] == kSync && p[pos + 2 * kPacketSize] == kSync) {
        found = true;
        break;
      }
      ++pos;
    }
    if (!found) break;
    synced_ = true;
  }
  // Keeps what is undecided: at most 188 bytes when locked, 376 when searching.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  // A failed block does not stop the loop; the packets after it are still taken.
  return failed ? -1 : 0;
}

// A failed last write or close gives -1, but the end time is still added. A second call finds the
// file closed and only replaces the end time.
int LocalContentsCreater::finishStream(const SdRecordEndInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_ || info == nullptr) return -1;
  int result = 0;
  if (dataFd_.valid()) {
    flushLastPacket();
    padAndWriteLastBlock(&result);
    if (!dataFd_.reset()) result = -1;
  }
  char value[32];
  std::snprintf(value, sizeof(value), "%16" PRIx64, info->endTime);
  for (xmlNode* node = LocalContentsCommon::childrenNodeWithOutOnlyText(root_); node != nullptr;
       node = LocalContentsCommon::nextNodeWithOutOnlyText(node)) {
    if (LocalContentsCommon::isNodeNameIs(node, "RecordEndTime")) {
      xmlNodeSetContent(node, XmlText(value));
      return result;
    }
  }
  // Goes behind BroadcastType, the place where the parser looks for it.
  LocalContentsCommon::addNode(root_, "RecordEndTime", value);
  return result;
}

int LocalContentsCreater::getUrl(char* buffer, size_t size, size_t* length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_ || buffer == nullptr) return -1;
  const std::string name = recstore::fileName(number_, recstore::kIndexExt);
  // Needs room for the NUL, which the returned length leaves out.
  if (size < name.size() + 1) return -1;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  if (length != nullptr) *length = name.size();
  return 0;
}
