/*
 * Turns the receiver's raw recording entries into shared content objects and prepares lists of
 * them for display. Entry texts pass through the length-bounded record reader and the path through
 * a NUL-bounded read, both ending in one UTF-8 decoder, so bytes it rejects leave the field absent
 * and the rest of the content intact. Filtering and month grouping build new lists that share the
 * same content objects and skip null entries.
 */
#include "FileContent.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/foundation/localizer.h"
#include "platform/text/japan_time.h"
#include "platform/text/text_codec.h"

namespace zeph::app {

namespace {

constexpr size_t kTextBytes = sizeof(RDefs_SdExtInfo::text);  // 128
constexpr size_t kMaxTextBytes = kTextBytes - 1;              // room for the NUL

std::optional<std::string> utf8(std::string_view bytes) {
  return text::TextCodec::decode(bytes, text::Encoding::Utf8);
}

// An absent text matches nothing, so a recording without a title can still be found by its other
// names.
bool contains(const std::optional<std::string>& text, const std::string& part) {
  return text && text->find(part) != std::string::npos;
}

}  // namespace

FileContentPtr FileContent::initWithSdProgramInfo(const RDefs_SdProgramInfo* info) {
  if (!info) return nullptr;
  auto c = std::make_shared<FileContent>();
  c->programIndex_ = info->programIndex;
  c->watched_ = info->watched != 0;
  // Milliseconds become seconds: 1500 gives 1.5.
  c->duration_ = static_cast<double>(info->durationMsec) * 0.001;
  c->resumeTime_ = static_cast<double>(info->resumeMsec) * 0.001;
  c->title_ = NSStringFromSdExtInfo(&info->title);
  c->programName_ = NSStringFromSdExtInfo(&info->programName);
  c->serviceName_ = NSStringFromSdExtInfo(&info->serviceName);
  c->recordStartTime_ = static_cast<double>(static_cast<int64_t>(info->recordStartTime));
  c->recordEndTime_ = static_cast<double>(static_cast<int64_t>(info->recordEndTime));
  c->fileSize_ = info->fileSize;
  c->profile_ = static_cast<int32_t>(info->profile);
  c->locked_ = info->locked != 0;
  // The path ends at its NUL, or at the end of its field when it has none.
  const size_t pathLength = strnlen(info->path, sizeof info->path);
  c->path_ = utf8(std::string_view(info->path, pathLength));
  c->digitalNumber_ = info->digitalNumber;
  c->branchNumber_ = info->branchNumber;
  c->broadcastType_ = info->broadcastType;
  return c;
}

std::shared_ptr<MutableFileContent> FileContent::mutableCopy() const {
  return std::make_shared<MutableFileContent>(*this);
}

bool FileContent::isEqual(const FileContent& other) const {
  // `hash()` uses the programme index alone, so contents equal here also hash alike.
  return this == &other || (programIndex_ == other.programIndex_ && fileSize_ == other.fileSize_);
}

foundation::Value fileContentValue(const FileContentPtr& content) {
  return content ? foundation::Value::fromObject(content) : foundation::Value();
}

FileContentPtr fileContentFromValue(const foundation::Value& value) {
  // The cast drops const from the pointer type only; the result shares ownership with the value,
  // so edits still belong on a `mutableCopy()`.
  return std::const_pointer_cast<FileContent>(value.object<FileContent>());
}

foundation::Array fileContentValues(const FileContentArray& contents) {
  foundation::Array out;
  out.reserve(contents.size());
  // A null content becomes an empty value, which keeps positions aligned with the input.
  for (const auto& c : contents) out.push_back(fileContentValue(c));
  return out;
}

std::vector<FileContentGroup> FileContentGroup::fileContentsGroupsSeparatedByMonth(
    const FileContentArray& contents) {
  FileContentArray sorted;
  // Nulls go first because the sort's comparison dereferences each entry.
  for (const auto& c : contents)
    if (c) sorted.push_back(c);
  // Stable, so recordings with the same start keep their input order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a->recordStartTime() > b->recordStartTime();
  });
  const std::string year = foundation::localizedString("Year");
  const std::string month = foundation::localizedString("Month");
  std::vector<FileContentGroup> groups;
  int lastYear = 0, lastMonth = 0;
  for (const auto& c : sorted) {
    // The month is Japan's: a start at 15:30 UTC on 31 January falls on 1 February there.
    const auto t = text::JapanTime::fromUnix(static_cast<int64_t>(c->recordStartTime()));
    // Comparing with the last group alone is enough because the list is sorted. The year counts
    // too, or January 2024 followed directly by January 2023 would merge.
    if (groups.empty() || t.year != lastYear || t.month != lastMonth) {
      groups.push_back(
          {std::to_string(t.year) + " " + year + " " + std::to_string(t.month) + " " + month, {}});
      lastYear = t.year;
      lastMonth = t.month;
    }
    groups.back().contents.push_back(c);
  }
  return groups;
}

FileContentArray filteredFileContents(const FileContentArray& contents,
                                      const std::optional<std::string>& searchText,
                                      bool unplayedOnly) {
  FileContentArray out;
  for (const auto& c : contents) {
    if (!c) continue;
    // A partly played recording, with a nonzero resume position, does not count as unplayed.
    if (unplayedOnly && (c->isWatched() || c->resumeTime() != 0)) continue;
    if (searchText && !searchText->empty() && !contains(c->title(), *searchText) &&
        !contains(c->programName(), *searchText) && !contains(c->serviceName(), *searchText))
      continue;
    out.push_back(c);
  }
  return out;
}

void getRDefs_SdExtInfo(const std::string& string, RDefs_SdExtInfo* info) {
  if (!info) return;
  size_t n = std::min(string.find('\0'), string.size());
  if (n > kMaxTextBytes) {
    // Cut before the character the limit falls into.
    n = kMaxTextBytes;
    while (n > 0 && (static_cast<unsigned char>(string[n]) & 0xC0) == 0x80) --n;
  }
  std::memset(info->text, 0, sizeof info->text);
  std::memcpy(info->text, string.data(), n);
  info->length = static_cast<uint32_t>(n);
  info->type = 1;
}

std::optional<std::string> NSStringFromSdExtInfo(const RDefs_SdExtInfo* info) {
  if (!info) return std::nullopt;
  // Caps the read at the field's size whatever length the record claims: 127 reads 127 bytes, 5000
  // reads 128.
  const size_t n = info->length > kMaxTextBytes ? kTextBytes : info->length;
  return utf8(std::string_view(info->text, n));
}

}  // namespace zeph::app
