// The recorder clients: the receiver's recording records converted into the recorders' records
// and back, every enumerated value checked against the values the recorders know.
#pragma once

#include "native/control/PD/common/SLClient/IRecControlClient.h"

// Conversions shared by both clients; 0 or 0xC0010004.
namespace zeph::slclient {
// The return value is the status and the converted value goes through the pointer, so a caller has
// to check the status before it uses the output.
uint32_t GetSDTargetDevice(StorageType storage, SDTargetDevice* device);
uint32_t GetSDWriteProtect(RDefs_WriteProtectType value, SDWriteProtect* out);
uint32_t GetRDefs_WriteProtectType(SDWriteProtect value, RDefs_WriteProtectType* out);
uint32_t GetFSRecContentType(RDefs_FSRecContentType value, FSRecContentType* out);
uint32_t GetRDefs_FSRecContentType(FSRecContentType value, RDefs_FSRecContentType* out);
bool isAcceptedTextKind(uint32_t kind);
uint32_t GetSdExtInfo(const RDefs_SdExtInfo& in, SdExtInfo* out);
uint32_t GetRDefs_SdExtInfo(const SdExtInfo& in, RDefs_SdExtInfo* out);
bool isKnownProfile(int32_t profile);
// Returns the converted value itself, with no status beside it. A caller that must tell a refused
// profile from a converted one needs GetRDefs_SdProfile, which answers with a code.
RDefs_SdProfile ToRDefs_SdProfile(SdProfile profile);
// Turns a result code into the type that StartRecord hands back through its `error` argument;
// fsStartErrorOf is the counterpart for the other recorder client.
RDefs_SDRecStartErrorType sdStartErrorOf(uint32_t result);
RDefs_FSRecStartErrorType fsStartErrorOf(uint32_t result);
}  // namespace zeph::slclient

// Built by SLClientBuilder::CreateSdControlClient, which drops its own references to both objects
// right after construction. The client therefore relies on the graph to keep them alive and must
// not be used once the last share of the builder is gone.
class SdControlClient : public ISdControlClient {
 public:
  // Copies the two pointers without adding a reference, so a client that is deleted has none of
  // its own to give back here.
  SdControlClient(ISdControl* recorder, IConfigRecTS* config)
      : recorder_(recorder), config_(config) {}

  uint32_t Initialize(const char* path) override;
  uint32_t UnInitialize() override;
  uint32_t GetSDCardLimitedState(RDefs_SdCardLimitedInfo* info, StorageType storage) override;
  uint32_t Refresh(StorageType storage) override;
  uint32_t GetSDCardState(RDefs_SdCardInfo* info) override;
  uint32_t GetNumOfProgram(uint32_t* count) override;
  uint32_t GetProgramInfo(uint32_t index, RDefs_SdProgramInfo* info) override;
  // The index is 64 bits wide here, while the other calls of this class and the same call of
  // FSRecControlClient take 32 bits.
  uint32_t SetNewTitleName(uint64_t index, RDefs_SdExtInfo* title) override;
  uint32_t DeleteProgram(uint32_t index, StorageType storage) override;
  uint32_t SetWriteProtect(uint32_t index, StorageType storage,
                           RDefs_WriteProtectType protect) override;
  // The number is passed by reference, so it cannot be null; FSRecControlClient takes a pointer
  // for the same argument.
  uint32_t SetProgramNo(uint32_t index, StorageType storage, uint16_t& number) override;
  uint32_t StartRecord(RDefs_SdRecordStartInfo* info, int* result, StorageType storage,
                       RDefs_SDRecStartErrorType* error) override;
  uint32_t StopRecord(RDefs_SdRecordEndInfo* info, StorageType storage) override;
  uint32_t SetRecordVideoPIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordAudioPIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordSubtitlePIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordTextSuperPIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordDsmccPIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetContentPathList(const ContentPathList& folders) override;

  // Writes 3 and answers 0xC0010004 for a profile the receiver does not know.
  static uint32_t GetRDefs_SdProfile(SdProfile profile, RDefs_SdProfile* out);

 private:
  ISdControl* recorder_;  // lives as long as the graph
  // Null when the receiver's player could not be had or does not offer the interface; the builder
  // creates the client all the same, so each use has to allow for that.
  IConfigRecTS* config_;
};

// The counterpart of SdControlClient over IFSRecControl, with the same borrowed pointers and
// lifetime rule. Its configuration object is queried from the graph itself and not from a player,
// so it does not depend on the receiver half.
class FSRecControlClient : public IFSRecControlClient {
 public:
  FSRecControlClient(IFSRecControl* recorder, IConfigRecTS* config)
      : recorder_(recorder), config_(config) {}

  uint32_t Initialize(RDefs_FSRecInitInfo* info) override;
  uint32_t UnInitialize() override;
  uint32_t GetDeviceLimitedState(RDefs_SdCardLimitedInfo* info, StorageType storage) override;
  uint32_t Refresh(StorageType storage) override;
  uint32_t GetDeviceState(RDefs_SdCardInfo* info) override;
  uint32_t GetNumOfProgram(uint32_t* count) override;
  uint32_t GetProgramInfo(uint32_t index, RDefs_FSRecProgramInfo* info) override;
  uint32_t SetNewTitleName(uint32_t index, RDefs_SdExtInfo* title) override;
  uint32_t DeleteProgram(uint32_t index, StorageType storage) override;
  uint32_t SetWriteProtect(uint32_t index, StorageType storage,
                           RDefs_WriteProtectType protect) override;
  uint32_t SetProgramNo(uint32_t index, StorageType storage, uint16_t* number) override;
  uint32_t StartRecord(RDefs_FSRecStartInfo* info, int* result, StorageType storage,
                       RDefs_FSRecStartErrorType* error) override;
  uint32_t StopRecord(RDefs_FSRecEndInfo* info) override;
  uint32_t SetRecordVideoPIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordAudioPIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordSubtitlePIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordTextSuperPIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetRecordDsmccPIDs(uint32_t count, const uint16_t* pids) override;
  uint32_t SetContentPathList(const ContentPathList& folders) override;

 private:
  IFSRecControl* recorder_;
  // Null when the graph does not offer the interface; the client is created even then.
  IConfigRecTS* config_;
};
