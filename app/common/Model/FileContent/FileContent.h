// One recorded programme as the receiver lists it (`FileContent`), its editable copy
// (`MutableFileContent`), the month groups and the list filter of recordings, and the two
// conversions between strings and the recording store's text record.
//
// A content is shared (`FileContentPtr`) and does not change once listed: edits go to a
// mutable copy, which the library commits. Two contents are equal when their `programIndex`
// and `fileSize` are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/control/PD/common/SLClient/RDefs.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class FileContent;
class MutableFileContent;
using FileContentPtr = std::shared_ptr<FileContent>;
using FileContentArray = std::vector<FileContentPtr>;

class FileContent {
 public:
  // Profiles of recordings.
  static constexpr int32_t kProfileOneseg = 3;
  static constexpr int32_t kProfileTmm = 4097;      // 0x1001, mobile-multimedia one-segment
  static constexpr int32_t kProfileFullseg = 4098;  // 0x1002

  FileContent() = default;
  FileContent(const FileContent&) = default;
  FileContent& operator=(const FileContent&) = delete;
  virtual ~FileContent() = default;

  // A content of the receiver's entry; null without one. Durations and positions are read from
  // milliseconds, texts through `NSStringFromSdExtInfo`, the path as UTF-8 of at most its
  // 4,096 bytes (nothing when it is not UTF-8).
  static FileContentPtr initWithSdProgramInfo(const RDefs_SdProgramInfo* info);

  // A copy to edit, with the same values.
  std::shared_ptr<MutableFileContent> mutableCopy() const;

  bool isWatched() const { return watched_; }
  bool isLocked() const { return locked_; }
  uint16_t digitalNumber() const { return digitalNumber_; }
  uint16_t branchNumber() const { return branchNumber_; }
  uint16_t broadcastType() const { return broadcastType_; }
  int32_t profile() const { return profile_; }
  int64_t programIndex() const { return programIndex_; }
  double duration() const { return duration_; }
  double resumeTime() const { return resumeTime_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& programName() const { return programName_; }
  const std::optional<std::string>& serviceName() const { return serviceName_; }
  double recordStartTime() const { return recordStartTime_; }  // seconds since 1970
  double recordEndTime() const { return recordEndTime_; }
  uint64_t fileSize() const { return fileSize_; }
  const std::optional<std::string>& path() const { return path_; }

  // Same programme index and file size.
  bool isEqual(const FileContent& other) const;
  size_t hash() const { return static_cast<size_t>(programIndex_); }

 protected:
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  void setLocked(bool locked) { locked_ = locked; }

 private:
  bool watched_ = false;
  bool locked_ = false;
  uint16_t digitalNumber_ = 0;
  uint16_t branchNumber_ = 0;
  uint16_t broadcastType_ = 0;
  int32_t profile_ = 0;
  int64_t programIndex_ = 0;
  double duration_ = 0;
  double resumeTime_ = 0;
  std::optional<std::string> title_;
  std::optional<std::string> programName_;
  std::optional<std::string> serviceName_;
  double recordStartTime_ = 0;
  double recordEndTime_ = 0;
  uint64_t fileSize_ = 0;
  std::optional<std::string> path_;
};

class MutableFileContent : public FileContent {
 public:
  explicit MutableFileContent(const FileContent& content) : FileContent(content) {}
  using FileContent::setLocked;
  using FileContent::setTitle;
};

// A content as a notification payload, and back (null for another value).
foundation::Value fileContentValue(const FileContentPtr& content);
FileContentPtr fileContentFromValue(const foundation::Value& value);
foundation::Array fileContentValues(const FileContentArray& contents);

// Recordings of one month of Japan time.
struct FileContentGroup {
  std::string name;  // "<year> <Year> <month> <Month>" with the translated words
  FileContentArray contents;

  // Newest first, one group per month in that order.
  static std::vector<FileContentGroup> fileContentsGroupsSeparatedByMonth(
      const FileContentArray& contents);
};

// The contents, in their order, that are unplayed (when asked) and whose title, programme name
// or service name contains the text (when it is not empty; case-sensitive).
FileContentArray filteredFileContents(const FileContentArray& contents,
                                      const std::optional<std::string>& searchText,
                                      bool unplayedOnly);

// Writes the string into the record: kind 1, the text cut to at most 127 bytes at a character
// boundary (and at a NUL it holds), NUL-terminated and zero-filled, `length` the bytes stored.
// Nothing for a null record.
void getRDefs_SdExtInfo(const std::string& string, RDefs_SdExtInfo* info);
// The record's first `length` bytes (all 128 when it is over 127) as UTF-8; nothing for a null
// record or bytes that are not UTF-8. The kind is not read.
std::optional<std::string> NSStringFromSdExtInfo(const RDefs_SdExtInfo* info);

}  // namespace zeph::app
