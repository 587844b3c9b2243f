/*
 * Builds and checks recording file names, reads and replaces whole files, and picks the PCR PID
 * out of transport packets. XML goes through the byte helpers: readXmlFile parses what
 * readRegularFile returned, and saveXmlFile hands its serialised text to replaceFile, which
 * renames a finished temporary file over the target. PcrPidTracker keeps state between packets: a
 * PAT must name the PMT PID before a PMT can supply the PCR PID.
 */
#include "RecordingStoreFiles.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace recstore {

std::string fileName(int64_t n, const char* ext) {
  char name[64];
  std::snprintf(name, sizeof(name), "/rec%" PRId64 "%s", n, ext);
  return name;
}

bool parseIndexName(const std::string& name, int64_t* n) {
  constexpr size_t kPrefix = 3, kSuffix = 4;
  if (name.size() <= kPrefix + kSuffix || name.compare(0, kPrefix, "rec") != 0 ||
      name.compare(name.size() - kSuffix, kSuffix, ".xml") != 0) {
    return false;
  }
  const std::string digits = name.substr(kPrefix, name.size() - kPrefix - kSuffix);
  // Nineteen digits reach at most 9999999999999999999, which uint64_t holds, so the loop cannot
  // wrap and the INT64_MAX test decides. "rec0.xml" gives 0; "rec007.xml" is refused because
  // fileName would not produce it.
  if (digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return false;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > static_cast<uint64_t>(INT64_MAX)) return false;
  *n = static_cast<int64_t>(value);
  return true;
}

bool entryExists(const std::string& path) {
  struct stat st;
  // Failures other than ENOENT, such as a denied search permission, count as existing, so a name
  // is not taken for free by mistake.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool UniqueFd::reset(int fd) {
  bool ok = true;
  if (fd_ >= 0) ok = ::close(fd_) == 0;
  fd_ = fd;
  return ok;
}

bool readRegularFile(const std::string& path, size_t maxSize, std::vector<uint8_t>* out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > maxSize) {
    return false;
  }
  out->clear();
  uint8_t buf[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, sizeof(buf));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    // The file may grow after fstat, so the limit is applied again to the bytes read.
    if (out->size() + static_cast<size_t>(got) > maxSize) return false;
    out->insert(out->end(), buf, buf + got);
  }
  return true;
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t put = ::write(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool replaceFile(const std::string& path, const void* data, size_t size) {
  const std::string tmp = path + ".tmp";
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid() && errno == EEXIST) {
    // Left over from an interrupted save.
    ::unlink(tmp.c_str());
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  }
  if (!fd.valid()) return false;
  // Data is synced before the rename, so the final name does not come to point at contents still
  // unwritten.
  bool ok = writeAll(fd.get(), data, size) && ::fsync(fd.get()) == 0;
  // reset() stands first so that the descriptor is closed even after a failed write; a close error
  // also keeps the old file.
  ok = fd.reset() && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

XmlDocPtr readXmlFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!readRegularFile(path, kMaxXmlFileSize, &bytes) || bytes.empty()) return nullptr;
  return XmlDocPtr(xmlReadMemory(reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<int>(bytes.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

bool saveXmlFile(xmlDoc* doc, const std::string& path) {
  if (doc == nullptr) return false;
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 1);
  if (mem == nullptr || size <= 0) {
    xmlFree(mem);
    return false;
  }
  bool ok = replaceFile(path, mem, static_cast<size_t>(size));
  xmlFree(mem);
  return ok;
}

const uint8_t* PcrPidTracker::sectionStart(const uint8_t* p, size_t* avail) {
  constexpr size_t kPacket = 188;
  // Sync, no transport error, payload unit start.
  if (p[0] != 0x47 || (p[1] & 0x80) != 0 || (p[1] & 0x40) == 0) return nullptr;
  const unsigned afc = (p[3] >> 4) & 3;
  if ((afc & 1) == 0) return nullptr;
  size_t off = 4;
  // With control value 3 the adaptation field precedes the payload: p[4] = 7 moves off from 4 to
  // 12, and a pointer byte of 0 there gives a section at 13 with 175 bytes available.
  if (afc & 2) off += 1 + p[4];
  if (off >= kPacket) return nullptr;
  off += 1 + p[off];  // pointer field
  if (off >= kPacket) return nullptr;
  *avail = kPacket - off;
  return p + off;
}

void PcrPidTracker::feed(const uint8_t* packet) {
  const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
  // pmtPid_ starts at -1, which no 13-bit PID equals, so only PID 0 passes until a PAT is
  // accepted.
  if (pid != 0 && pid != pmtPid_) return;
  size_t avail = 0;
  const uint8_t* s = sectionStart(packet, &avail);
  if (s == nullptr) return;
  if (pid == 0) {
    readPat(s, avail);
  } else {
    readPmt(s, avail);
  }
}

void PcrPidTracker::readPat(const uint8_t* s, size_t avail) {
  if (avail < 12 || s[0] != 0x00 || (s[1] & 0x80) == 0 || (s[5] & 1) == 0) return;
  const size_t length = ((s[1] & 0x0F) << 8) | s[2];
  // The section must end inside this packet, since the loop reads up to its last four bytes, the
  // CRC. A length of 13 leaves one entry: i = 8 passes as 12 <= 12.
  if (length < 9 || 3 + length > avail) return;
  int firstProgram = -1, firstPid = -1;
  for (size_t i = 8; i + 4 <= 3 + length - 4; i += 4) {
    const int program = (s[i] << 8) | s[i + 1];
    const int pid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
    if (program == 0) continue;  // network PID
    if (program == serviceId_) {
      firstProgram = program;
      firstPid = pid;
      break;
    }
    if (firstProgram < 0) {
      firstProgram = program;
      firstPid = pid;
    }
  }
  // The recorded service, or the first one when the stream does not list it.
  if (firstProgram >= 0) {
    pmtProgram_ = firstProgram;
    pmtPid_ = firstPid;
  }
}

void PcrPidTracker::readPmt(const uint8_t* s, size_t avail) {
  if (avail < 12 || s[0] != 0x02 || (s[1] & 0x80) == 0 || (s[5] & 1) == 0) return;
  const size_t length = ((s[1] & 0x0F) << 8) | s[2];
  // Only the first ten bytes are used, so, unlike a PAT, a PMT may run on into further packets.
  if (length < 13) return;
  const int program = (s[3] << 8) | s[4];
  if (program != pmtProgram_) return;
  const int pcr = ((s[8] & 0x1F) << 8) | s[9];
  pcrPid_ = pcr == 0x1FFF ? -1 : pcr;
}

}  // namespace recstore
