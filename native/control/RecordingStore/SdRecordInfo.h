// Records that describe a recording: exchanged between the recorders, the
// recording store and the receiver control.
#pragma once

#include <cstdint>

// One text of a recording description: NUL-terminated UTF-8 in a fixed field.
struct SdExtInfo {
  uint32_t type;
  char text[128];
  uint32_t length;
};

// What the recorder knows when a recording starts.
struct SdRecordStartInfo {
  uint16_t serviceId;
  SdExtInfo title;
  SdExtInfo programName;
  SdExtInfo stationName;
  uint64_t startTime;           // seconds since 1970; also the recording's number
  uint16_t remoteControlKeyId;  // 255 makes the store record profile 0x1001
  uint32_t profile;
  uint16_t digitalNumber;  // three-digit service number
  uint8_t branchNumber;
  uint8_t broadcastType;
};

struct SdRecordEndInfo {
  uint64_t endTime;  // seconds since 1970
};
typedef SdRecordEndInfo FSRecEndInfo;

// One recording as listed.
struct SdProgramInfo {
  int64_t programNo;
  uint8_t isPlayed;
  uint32_t durationMsec;
  uint32_t resumePosMsec;
  SdExtInfo title;
  SdExtInfo programName;
  SdExtInfo stationName;
  uint64_t startTime;
  uint64_t endTime;
  uint16_t reserved16;
  uint32_t reserved32;
  uint64_t reserved64;
  char path[4096];  // the record folder that holds the recording
  int32_t profile;
  uint8_t writeProtect;
  uint16_t digitalNumber;
  uint8_t branchNumber;
  uint8_t broadcastType;
};

// One entry of a recording's PCR index, as stored (little-endian on disk).
struct EachPcrOffset_t {
  uint64_t pcrValue;    // 90 kHz ticks since the recording's first PCR
  uint64_t byteOffset;  // offset in the data file just after the PCR packet
};
static_assert(sizeof(EachPcrOffset_t) == 16);

// Text type that the store gives the texts it reads back.
constexpr uint32_t kSdExtInfoTypeStored = 129;
