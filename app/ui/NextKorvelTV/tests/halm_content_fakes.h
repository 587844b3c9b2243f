// Recorded programmes for the bridge's tests, made from the recording store's entry form.
#pragma once

#include <cstring>

#include "app/common/Model/FileContent/FileContent.h"

namespace zeph::bridge::fakes {

// makeContent copies these values into a recording store entry. The defaults describe one
// unlocked, unwatched recording whose span is 3600 seconds but whose measured length is 3599.9, so
// a test can tell which of the two was used.
struct ContentSpec {
  uint32_t index = 1;
  const char* title = "Title";
  const char* serviceName = nullptr;
  uint64_t start = 1700000000;
  uint64_t end = 1700003600;
  uint64_t durationMsec = 3599900;
  uint64_t resumeMsec = 12345;
  bool watched = false;
  bool locked = false;
  uint16_t digitalNumber = 11;
  uint8_t branch = 0;
  uint8_t broadcastType = 1;
  uint32_t profile = 0;
  uint64_t fileSize = 0;
  const char* path = "/rec/1";
};

// Null leaves the entry zeroed, which stands for a text that is absent rather than empty. At most
// one byte less than the buffer is copied, so the caller's zeroed entry supplies the terminator,
// and the length is that of the text as cut.
inline void setText(RDefs_SdExtInfo& info, const char* text) {
  if (!text) return;
  info.type = 1;
  std::strncpy(info.text, text, sizeof info.text - 1);
  info.length = static_cast<uint32_t>(std::strlen(info.text));
}

inline app::FileContentPtr makeContent(const ContentSpec& s) {
  RDefs_SdProgramInfo e{};
  e.programIndex = s.index;
  e.watched = s.watched ? 1 : 0;
  e.durationMsec = s.durationMsec;
  e.resumeMsec = s.resumeMsec;
  setText(e.title, s.title);
  setText(e.serviceName, s.serviceName);
  e.recordStartTime = s.start;
  e.recordEndTime = s.end;
  e.locked = s.locked ? 1 : 0;
  e.digitalNumber = s.digitalNumber;
  e.branchNumber = s.branch;
  e.broadcastType = s.broadcastType;
  e.profile = s.profile;
  e.fileSize = s.fileSize;
  std::strncpy(e.path, s.path, sizeof e.path - 1);
  return app::FileContent::initWithSdProgramInfo(&e);
}

}  // namespace zeph::bridge::fakes
