// Recordings for the playback tests, as the receiver lists them.
#pragma once

#include <cstdint>

#include "app/common/Model/FileContent/FileContent.h"

namespace zeph::app {

// A recording of the profile, index, resume point and length (milliseconds) and start (seconds
// since 1970).
inline RDefs_SdProgramInfo recordingEntry(int32_t profile, uint32_t index, uint64_t resumeMs,
                                          uint64_t durationMs = 60000, uint64_t start = 0) {
  RDefs_SdProgramInfo info{};
  info.programIndex = index;
  info.profile = static_cast<RDefs_SdProfile>(profile);
  info.resumeMsec = resumeMs;
  info.durationMsec = durationMs;
  info.recordStartTime = start;
  info.recordEndTime = start + durationMs / 1000;
  info.fileSize = durationMs * 1000;
  return info;
}

inline FileContentPtr recording(int32_t profile, uint32_t index, uint64_t resumeMs,
                                uint64_t durationMs = 60000, uint64_t start = 0) {
  const RDefs_SdProgramInfo info = recordingEntry(profile, index, resumeMs, durationMs, start);
  return FileContent::initWithSdProgramInfo(&info);
}

}  // namespace zeph::app
