// The platform-device layer's view of the two recorders.
#pragma once

#include <cstdint>

#include "native/control/PD/common/SLClient/RDefs.h"
#include "native/stream/src/Stream/StreamInterfaces.h"

// The client for the one-segment recorder. Storage is given in the receiver's numbering, 1 or 2,
// and any other value is refused with kBadArgument before the recorder is called, except in
// StopRecord, which does not look at it.
class ISdControlClient {
 public:
  // Virtual because CPDLayer owns the client through this type and deletes it that way.
  virtual ~ISdControlClient() {}
  virtual uint32_t Initialize(const char* path) = 0;
  virtual uint32_t UnInitialize() = 0;
  // The record is filled only when the call returns 0, as with the other getters here.
  virtual uint32_t GetSDCardLimitedState(RDefs_SdCardLimitedInfo* info, StorageType storage) = 0;
  virtual uint32_t Refresh(StorageType storage) = 0;
  virtual uint32_t GetSDCardState(RDefs_SdCardInfo* info) = 0;
  virtual uint32_t GetNumOfProgram(uint32_t* count) = 0;
  virtual uint32_t GetProgramInfo(uint32_t index, RDefs_SdProgramInfo* info) = 0;
  // The index is 64 bits wide here, while programIndex holds only the low 32 bits of a recording's
  // number.
  virtual uint32_t SetNewTitleName(uint64_t index, RDefs_SdExtInfo* title) = 0;
  virtual uint32_t DeleteProgram(uint32_t index, StorageType storage) = 0;
  virtual uint32_t SetWriteProtect(uint32_t index, StorageType storage,
                                   RDefs_WriteProtectType protect) = 0;
  // The number goes to the recorder by address, so the recorder can write to it.
  virtual uint32_t SetProgramNo(uint32_t index, StorageType storage, uint16_t& number) = 0;
  // error may be null. Otherwise it is 1 from the start, and becomes 0 only when the recorder
  // itself reports success.
  virtual uint32_t StartRecord(RDefs_SdRecordStartInfo* info, int* result, StorageType storage,
                               RDefs_SDRecStartErrorType* error) = 0;
  virtual uint32_t StopRecord(RDefs_SdRecordEndInfo* info, StorageType storage) = 0;
  // The PID setters go to the recorder's configuration interface rather than to the recorder, so
  // they can return kNoClient on their own account. A null list is refused even with a count of 0.
  virtual uint32_t SetRecordVideoPIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordAudioPIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordSubtitlePIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordTextSuperPIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordDsmccPIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetContentPathList(const ContentPathList& folders) = 0;
};

// The client for the full-segment recorder, close to the one above but with its own start, end,
// init and programme records.
class IFSRecControlClient {
 public:
  virtual ~IFSRecControlClient() {}
  virtual uint32_t Initialize(RDefs_FSRecInitInfo* info) = 0;
  virtual uint32_t UnInitialize() = 0;
  virtual uint32_t GetDeviceLimitedState(RDefs_SdCardLimitedInfo* info, StorageType storage) = 0;
  virtual uint32_t Refresh(StorageType storage) = 0;
  virtual uint32_t GetDeviceState(RDefs_SdCardInfo* info) = 0;
  virtual uint32_t GetNumOfProgram(uint32_t* count) = 0;
  // On top of the shared programme fields this fills two extra values and a content type.
  virtual uint32_t GetProgramInfo(uint32_t index, RDefs_FSRecProgramInfo* info) = 0;
  virtual uint32_t SetNewTitleName(uint32_t index, RDefs_SdExtInfo* title) = 0;
  virtual uint32_t DeleteProgram(uint32_t index, StorageType storage) = 0;
  virtual uint32_t SetWriteProtect(uint32_t index, StorageType storage,
                                   RDefs_WriteProtectType protect) = 0;
  virtual uint32_t SetProgramNo(uint32_t index, StorageType storage, uint16_t* number) = 0;
  // The reason codes are not those of the one-segment recorder: the same engine code 88 is
  // reported as 3 here and as 5 there.
  virtual uint32_t StartRecord(RDefs_FSRecStartInfo* info, int* result, StorageType storage,
                               RDefs_FSRecStartErrorType* error) = 0;
  virtual uint32_t StopRecord(RDefs_FSRecEndInfo* info) = 0;
  virtual uint32_t SetRecordVideoPIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordAudioPIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordSubtitlePIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordTextSuperPIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetRecordDsmccPIDs(uint32_t count, const uint16_t* pids) = 0;
  virtual uint32_t SetContentPathList(const ContentPathList& folders) = 0;
};
