// File helpers of the recording store: names derived from the recording
// number, whole-file reads that do not follow links, atomic replacement.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace recstore {

// The store's five file kinds.
inline constexpr const char* kIndexExt = ".xml";
inline constexpr const char* kMetaExt = ".mta";
inline constexpr const char* kDataExt = ".bin";
inline constexpr const char* kPcrExt = ".pcr";
inline constexpr const char* kThumbExt = ".dat";

inline constexpr size_t kMaxPath = 4096;
// Index and meta files are a few kilobytes; anything far larger is not ours.
inline constexpr size_t kMaxXmlFileSize = 1 << 20;

// "/rec<n><ext>": the name of one file of recording n, relative to its folder.
std::string fileName(int64_t n, const char* ext);

// True for "rec<digits>.xml" written the way the store writes it (no sign,
// no leading zeros, fits in 64 bits); stores the number.
bool parseIndexName(const std::string& name, int64_t* n);

// Whether anything (a dangling link included) has this name.
bool entryExists(const std::string& path);

// Reads a regular file whole, refusing links and files above maxSize.
bool readRegularFile(const std::string& path, size_t maxSize, std::vector<uint8_t>* out);

// Writes all bytes, retrying after interruptions and partial writes.
bool writeAll(int fd, const void* data, size_t size);

// Replaces path with the given bytes through a temporary file and a rename,
// so a reader or a crash never sees a half-written file.
bool replaceFile(const std::string& path, const void* data, size_t size);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; false when close reported an error.
  bool reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses a store XML file: no network, no entity substitution, size-limited,
// links refused. Null when the file is missing or not well-formed.
XmlDocPtr readXmlFile(const std::string& path);

// Serialises the document formatted in UTF-8 and replaces the file with it.
bool saveXmlFile(xmlDoc* doc, const std::string& path);

// Finds the PCR PID of the recorded service from the PAT and its PMT.
class PcrPidTracker {
 public:
  explicit PcrPidTracker(uint16_t serviceId) : serviceId_(serviceId) {}
  // Looks at one 188-byte packet.
  void feed(const uint8_t* packet);
  // The PCR PID, or -1 while it is not known.
  int pcrPid() const { return pcrPid_; }

 private:
  // Returns the section start inside the packet payload, or null.
  static const uint8_t* sectionStart(const uint8_t* packet, size_t* avail);
  void readPat(const uint8_t* s, size_t avail);
  void readPmt(const uint8_t* s, size_t avail);

  uint16_t serviceId_;
  int pmtPid_ = -1;
  int pmtProgram_ = -1;
  int pcrPid_ = -1;
};

}  // namespace recstore
