// The receiver's copies of the recording records, as the application fills and reads them.
#pragma once

#include <cstdint>

typedef uint32_t StorageType;             // 1 main storage, 2 the other
typedef uint32_t RDefs_WriteProtectType;  // 0 or 1
typedef uint32_t RDefs_FSRecContentType;  // 0 or 1
typedef uint32_t RDefs_SdProfile;
typedef uint32_t RDefs_SDRecStartErrorType;  // 0 started, 1 other, 2-5 the recorder's reasons
typedef uint32_t RDefs_FSRecStartErrorType;  // 0 started, 1 other, 2-4 the recorder's reasons

struct RDefs_SdExtInfo {
  uint32_t type;   // text kind
  char text[128];  // UTF-8, NUL-terminated
  uint32_t length;
};

struct RDefs_SdCardLimitedInfo {
  uint8_t state;
  uint64_t values[2];
};

struct RDefs_SdCardInfo {
  uint8_t state;
  uint64_t values[6];
};

struct RDefs_SdProgramInfo {
  uint32_t programIndex;  // low 32 bits of the recording's number
  uint8_t watched;
  uint64_t durationMsec;
  uint64_t resumeMsec;
  RDefs_SdExtInfo title;
  RDefs_SdExtInfo programName;
  RDefs_SdExtInfo serviceName;
  uint64_t recordStartTime;  // seconds since 1970
  uint64_t recordEndTime;
  uint16_t reserved16;
  uint32_t reserved32;
  uint64_t fileSize;
  char path[4096];  // the record folder that holds the recording
  RDefs_SdProfile profile;
  uint8_t locked;
  uint16_t digitalNumber;
  uint8_t branchNumber;
  uint8_t broadcastType;
};

struct RDefs_FSRecProgramInfo {
  RDefs_SdProgramInfo info;
  uint16_t extra[2];
  RDefs_FSRecContentType contentType;
};

struct RDefs_SdRecordStartInfo {
  uint16_t serviceId;
  RDefs_SdExtInfo title;
  RDefs_SdExtInfo programName;
  RDefs_SdExtInfo serviceName;
  uint64_t startTime;           // seconds since 1970
  uint32_t remoteControlKeyId;  // 255 for terrestrial multimedia
  uint32_t targetProfile;
};

struct RDefs_FSRecStartInfo {
  RDefs_SdRecordStartInfo info;
  uint16_t digitalNumber;
  uint8_t branchNumber;
  uint8_t broadcastType;  // 1 terrestrial, 2 BS, 3 CS
  uint32_t transportStreamId;
  uint32_t flag;  // 0 or 1
};

struct RDefs_SdRecordEndInfo {
  uint64_t endTime;
};

struct RDefs_FSRecEndInfo {
  uint64_t endTime;
  uint32_t reserved;  // not passed on
};

struct RDefs_FSRecInitInfo {
  uint8_t bytes[16];  // copied unchanged into the recorder's init record
};
