/*
 * Carries the receiver's recorder calls over to the engine's recorders, one client class for
 * one-segment and one for full-segment. A typical call checks that a recorder exists, turns the
 * arguments into engine types, calls recorder_ and passes its status through convert. Results are
 * copied into the caller's record only after success. The PID lists take another path, through
 * setPids to config_. Both classes share the conversion helpers, so they accept the same storage
 * numbers, text kinds and profiles.
 */
#include "native/control/PD/common/SLClient/RecControlClients.h"

#include <cstring>

#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"

namespace zeph::slclient {

namespace {
// Used for statuses that come from the engine; the kNoClient and kBadArgument results made in
// these classes are returned as they are. The cast keeps the bits, so 0x80000001 arrives as a
// negative number.
uint32_t convert(uint32_t status) {
  return SLClientBuilder::GetTesselErrorCode(static_cast<int32_t>(status));
}
}  // namespace

// The two sides number storage differently: 1 stays 1, but 2 becomes 0. Anything else, 0 included,
// is refused and leaves *device unset, so callers must test the result before using it.
uint32_t GetSDTargetDevice(StorageType storage, SDTargetDevice* device) {
  if (!device || (storage != 1 && storage != 2)) return zeph::pd::kBadArgument;
  *device = storage == 1 ? 1 : 0;
  return 0;
}

// The values are the same on both sides, so this is only a range check: 0 and 1 pass, 2 is refused
// without writing to out.
uint32_t GetSDWriteProtect(RDefs_WriteProtectType value, SDWriteProtect* out) {
  if (!out || value > 1) return zeph::pd::kBadArgument;
  *out = value;
  return 0;
}

// The opposite direction to GetSDWriteProtect, with the same range.
uint32_t GetRDefs_WriteProtectType(SDWriteProtect value, RDefs_WriteProtectType* out) {
  if (!out || value > 1) return zeph::pd::kBadArgument;
  *out = value;
  return 0;
}

// Accepts 0 and 1 only, and leaves out unchanged otherwise.
uint32_t GetFSRecContentType(RDefs_FSRecContentType value, FSRecContentType* out) {
  if (!out || value > 1) return zeph::pd::kBadArgument;
  *out = value;
  return 0;
}

uint32_t GetRDefs_FSRecContentType(FSRecContentType value, RDefs_FSRecContentType* out) {
  if (!out || value > 1) return zeph::pd::kBadArgument;
  *out = value;
  return 0;
}

// The gaps matter: 0, 14, 19 to 128 and 133 to 144 are refused. Both directions of the text
// conversion use this test, so a kind added here is accepted for reading and writing alike.
bool isAcceptedTextKind(uint32_t kind) {
  return (kind >= 1 && kind <= 13) || (kind >= 15 && kind <= 18) || (kind >= 129 && kind <= 132) ||
         kind == 145;
}

// Used for texts on their way to the recorder. An unaccepted kind fails before anything is
// written, and callers then give up the whole request.
uint32_t GetSdExtInfo(const RDefs_SdExtInfo& in, SdExtInfo* out) {
  if (!out || !isAcceptedTextKind(in.type)) return zeph::pd::kBadArgument;
  out->type = in.type;
  // Copies the whole buffer, including what follows the NUL, so the source array must be at least
  // as large as the engine's.
  std::memcpy(out->text, in.text, sizeof out->text);
  out->length = in.length;
  return 0;
}

// Used for texts read from the recorder. Unlike GetSdExtInfo it also fills out for an unaccepted
// kind, with kind 1 and an empty text, so a caller that ignores the result still has a defined
// record.
uint32_t GetRDefs_SdExtInfo(const SdExtInfo& in, RDefs_SdExtInfo* out) {
  if (!out) return zeph::pd::kBadArgument;
  if (!isAcceptedTextKind(in.type)) {
    out->type = 1;
    std::memset(out->text, 0, sizeof out->text);
    out->length = 0;
    return zeph::pd::kBadArgument;
  }
  out->type = in.type;
  std::memcpy(out->text, in.text, sizeof out->text);
  out->length = in.length;
  return 0;
}

// Note the gaps: 8, 9 and 18, for example, are not known.
bool isKnownProfile(int32_t p) {
  return (p >= 1 && p <= 7) || p == 10 || p == 17 || p == 19 || p == 20 || p == 4097 || p == 4098;
}

// An unknown profile becomes 3, so 8 gives 3 while 10 stays 10.
RDefs_SdProfile ToRDefs_SdProfile(SdProfile profile) {
  return isKnownProfile(profile) ? static_cast<RDefs_SdProfile>(profile) : 3;
}

// Looks only at the low 16 bits, so the upper half of the code does not matter: 0x80000055 has
// 0x55, which is 85, and gives 2. StartRecord calls it only for failures, so 0 never comes from
// here.
RDefs_SDRecStartErrorType sdStartErrorOf(uint32_t result) {
  switch (result & 0xFFFF) {
    case 85:
      return 2;
    case 86:
      return 3;
    case 87:
      return 4;
    case 88:
      return 5;
    default:
      return 1;
  }
}

// Kept apart from sdStartErrorOf because the numbers differ: 0x80000084 ends in 132 and gives 2,
// while 85 to 87 have no reason of their own here and give 1.
RDefs_FSRecStartErrorType fsStartErrorOf(uint32_t result) {
  switch (result & 0xFFFF) {
    case 88:
      return 3;
    case 131:
      return 4;
    case 132:
      return 2;
    default:
      return 1;
  }
}

namespace {

// Shared by both GetProgramInfo methods. It does not set the profile, so each caller has to do
// that afterwards.
void copyProgramInfo(const SdProgramInfo& in, RDefs_SdProgramInfo* out) {
  // A number of 0x100000005 becomes 5.
  out->programIndex = static_cast<uint32_t>(in.programNo);
  out->watched = in.isPlayed;
  out->durationMsec = in.durationMsec;
  out->resumeMsec = in.resumePosMsec;
  // The results can be ignored, since a refused kind has already been replaced by an empty text.
  GetRDefs_SdExtInfo(in.title, &out->title);
  GetRDefs_SdExtInfo(in.programName, &out->programName);
  GetRDefs_SdExtInfo(in.stationName, &out->serviceName);
  out->recordStartTime = in.startTime;
  out->recordEndTime = in.endTime;
  out->reserved16 = in.reserved16;
  out->reserved32 = in.reserved32;
  // The engine's record has the size under the name reserved64.
  out->fileSize = in.reserved64;
  std::memcpy(out->path, in.path, sizeof out->path);
  // Ends the string even if the engine's path fills all 4096 bytes.
  out->path[sizeof out->path - 1] = '\0';
  out->locked = in.writeProtect;
  out->digitalNumber = in.digitalNumber;
  out->branchNumber = in.branchNumber;
  out->broadcastType = in.broadcastType;
}

// The engine's start record from the receiver's; texts are tested programme name, service
// name, title.
uint32_t toStartInfo(const RDefs_SdRecordStartInfo& in, SdRecordStartInfo* out) {
  *out = SdRecordStartInfo{};
  out->serviceId = in.serviceId;
  // One text of an unaccepted kind refuses the whole start, even if the other two are fine. By
  // then out may be partly filled, so callers use it only when 0 is returned.
  if (GetSdExtInfo(in.programName, &out->programName) != 0) return zeph::pd::kBadArgument;
  if (GetSdExtInfo(in.serviceName, &out->stationName) != 0) return zeph::pd::kBadArgument;
  if (GetSdExtInfo(in.title, &out->title) != 0) return zeph::pd::kBadArgument;
  out->startTime = in.startTime;
  // Keeps the low 16 bits; 255 passes unchanged.
  out->remoteControlKeyId = static_cast<uint16_t>(in.remoteControlKeyId);
  out->profile = in.targetProfile;
  return 0;
}

// Holds the checks for all ten PID setters. op picks the list to set, and Config may be either
// client's configuration type as long as IConfigRecTS members can be called on it. A null pids is
// refused even when count is 0.
template <class Config>
uint32_t setPids(Config* config, uint32_t (IConfigRecTS::*op)(uint32_t, const uint16_t*),
                 uint32_t count, const uint16_t* pids) {
  if (!config) return zeph::pd::kNoClient;
  if (!pids) return zeph::pd::kBadArgument;
  return convert((config->*op)(count, pids));
}

}  // namespace
}  // namespace zeph::slclient

using namespace zeph::slclient;

// ---- one-segment recorder

uint32_t SdControlClient::GetRDefs_SdProfile(SdProfile profile, RDefs_SdProfile* out) {
  // Beyond a null out, this reports an unknown profile but still stores the fallback: 8 writes 3
  // and returns kBadArgument.
  if (!out) return zeph::pd::kBadArgument;
  *out = ToRDefs_SdProfile(profile);
  return isKnownProfile(profile) ? 0 : zeph::pd::kBadArgument;
}

uint32_t SdControlClient::Initialize(const char* path) {
  return recorder_ ? convert(recorder_->Initialize(path)) : zeph::pd::kNoClient;
}

// Having no recorder counts as success here, since there is nothing to shut down, whereas
// Initialize returns kNoClient.
uint32_t SdControlClient::UnInitialize() {
  return recorder_ ? convert(recorder_->UnInitialize()) : 0;
}

uint32_t SdControlClient::GetSDCardLimitedState(RDefs_SdCardLimitedInfo* info,
                                                StorageType storage) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  // The storage is tested before info, though both failures give the same code.
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  if (!info) return zeph::pd::kBadArgument;
  SdCardLimitedInfo engine;
  uint32_t r = convert(recorder_->GetSDCardLimitedState(&engine, device));
  // On failure the caller's record keeps its old contents, and the local engine record is not
  // read.
  if (r == 0) {
    info->state = engine.state;
    for (int i = 0; i < 2; ++i) info->values[i] = engine.values[i];
  }
  return r;
}

// The storage number is translated first, so the recorder is reached only with 1 or 0.
uint32_t SdControlClient::Refresh(StorageType storage) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->Refresh(device));
}

// Takes no storage; the six values are copied in the engine's order.
uint32_t SdControlClient::GetSDCardState(RDefs_SdCardInfo* info) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!info) return zeph::pd::kBadArgument;
  SdCardInfo engine;
  uint32_t r = convert(recorder_->GetSDCardState(&engine));
  if (r == 0) {
    info->state = engine.state;
    for (int i = 0; i < 6; ++i) info->values[i] = engine.values[i];
  }
  return r;
}

uint32_t SdControlClient::GetNumOfProgram(uint32_t* count) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!count) return zeph::pd::kBadArgument;
  // The engine counts in an int, so a local is needed; *count is written only on success.
  int value = 0;
  uint32_t r = convert(recorder_->GetNumOfProgram(&value));
  if (r == 0) *count = static_cast<uint32_t>(value);
  return r;
}

uint32_t SdControlClient::GetProgramInfo(uint32_t index, RDefs_SdProgramInfo* info) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!info) return zeph::pd::kBadArgument;
  SdProgramInfo engine{};
  uint32_t r = convert(recorder_->GetProgramInfo(index, &engine));
  // Returns before any copying, so a failed read leaves the caller's record untouched.
  if (r != 0) return r;
  copyProgramInfo(engine, info);
  // Supplies the field copyProgramInfo leaves out. The result is ignored on purpose of the
  // fallback: an unknown profile reads as 3 and the call still returns 0.
  GetRDefs_SdProfile(engine.profile, &info->profile);
  return 0;
}

// Passes the full 64-bit index on, unlike the other calls here that name a recording with 32 bits.
uint32_t SdControlClient::SetNewTitleName(uint64_t index, RDefs_SdExtInfo* title) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!title) return zeph::pd::kBadArgument;
  SdExtInfo engine{};
  // A title of an unaccepted kind never reaches the recorder, so the old title stays.
  if (GetSdExtInfo(*title, &engine) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->SetNewTitleName(index, &engine));
}

uint32_t SdControlClient::DeleteProgram(uint32_t index, StorageType storage) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->DeleteProgram(index, device));
}

uint32_t SdControlClient::SetWriteProtect(uint32_t index, StorageType storage,
                                          RDefs_WriteProtectType protect) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  SDWriteProtect value;
  // Both conversions come before the recorder call, so storage 3 or protect 2 changes nothing on
  // the card.
  if (GetSDWriteProtect(protect, &value) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->SetWriteProtect(index, device, value));
}

uint32_t SdControlClient::SetProgramNo(uint32_t index, StorageType storage, uint16_t& number) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  // The reference becomes a pointer for the engine, which writes straight into the caller's
  // variable if it writes at all.
  return convert(recorder_->SetProgramNo(index, device, &number));
}

uint32_t SdControlClient::StartRecord(RDefs_SdRecordStartInfo* info, int* result,
                                      StorageType storage, RDefs_SDRecStartErrorType* error) {
  // Set before the first check, so every early return below leaves "other" as the reason instead
  // of an old value.
  if (error) *error = 1;
  if (!recorder_) return zeph::pd::kNoClient;
  if (!info) return zeph::pd::kBadArgument;
  SdRecordStartInfo engine;
  if (toStartInfo(*info, &engine) != 0) return zeph::pd::kBadArgument;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  // The status is kept unconverted because sdStartErrorOf needs the engine's own low 16 bits;
  // convert is applied only to the return value.
  uint32_t r = recorder_->StartRecord(&engine, result, device);
  // Codes up to 0x3FFFFFFF, those with the top two bits clear, count as started. So 0 and 1 give
  // 0, and 0x80000058, ending in 88, gives 5.
  if (error) *error = r <= 0x3FFFFFFF ? 0 : sdStartErrorOf(r);
  return convert(r);
}

// The storage argument is ignored; the engine's call has no place for it.
uint32_t SdControlClient::StopRecord(RDefs_SdRecordEndInfo* info, StorageType) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!info) return zeph::pd::kBadArgument;
  SdRecordEndInfo engine{info->endTime};
  return convert(recorder_->StopRecord(&engine));
}

// This and the four setters after it differ only in the IConfigRecTS member they name. They depend
// on config_, not recorder_, so one kind of call can fail with kNoClient while the other works.
uint32_t SdControlClient::SetRecordVideoPIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordVideoPids, count, pids);
}
uint32_t SdControlClient::SetRecordAudioPIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordAudioPids, count, pids);
}
uint32_t SdControlClient::SetRecordSubtitlePIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordSubtitlePids, count, pids);
}
uint32_t SdControlClient::SetRecordTextSuperPIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordTextSuperPids, count, pids);
}
uint32_t SdControlClient::SetRecordDsmccPIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordDsmccPids, count, pids);
}

uint32_t SdControlClient::SetContentPathList(const ContentPathList& folders) {
  return recorder_ ? convert(recorder_->SetContentPathList(folders)) : zeph::pd::kNoClient;
}

// ---- full-segment recorder

uint32_t FSRecControlClient::Initialize(RDefs_FSRecInitInfo* info) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!info) return zeph::pd::kBadArgument;
  FSRecInitInfo engine;
  // Guards the raw copy below: if the engine's record stops being the size of the 16 bytes held
  // here, the build fails instead of copying the wrong amount.
  static_assert(sizeof engine == sizeof info->bytes);
  std::memcpy(&engine, info->bytes, sizeof engine);
  return convert(recorder_->Initialize(&engine));
}

uint32_t FSRecControlClient::UnInitialize() {
  // As with the one-segment client, no recorder means nothing to do and returns 0.
  return recorder_ ? convert(recorder_->UnInitialize()) : 0;
}

uint32_t FSRecControlClient::GetDeviceLimitedState(RDefs_SdCardLimitedInfo* info,
                                                   StorageType storage) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  if (!info) return zeph::pd::kBadArgument;
  SdCardLimitedInfo engine;
  uint32_t r = convert(recorder_->GetDeviceLimitedState(&engine, device));
  // The caller's record is filled only on success, from both engine values.
  if (r == 0) {
    info->state = engine.state;
    for (int i = 0; i < 2; ++i) info->values[i] = engine.values[i];
  }
  return r;
}

uint32_t FSRecControlClient::Refresh(StorageType storage) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->Refresh(device));
}

uint32_t FSRecControlClient::GetDeviceState(RDefs_SdCardInfo* info) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!info) return zeph::pd::kBadArgument;
  SdCardInfo engine;
  uint32_t r = convert(recorder_->GetDeviceState(&engine));
  if (r == 0) {
    info->state = engine.state;
    for (int i = 0; i < 6; ++i) info->values[i] = engine.values[i];
  }
  return r;
}

uint32_t FSRecControlClient::GetNumOfProgram(uint32_t* count) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!count) return zeph::pd::kBadArgument;
  int value = 0;
  uint32_t r = convert(recorder_->GetNumOfProgram(&value));
  // The engine's int is widened to the caller's unsigned type only after success, so an error
  // leaves *count alone.
  if (r == 0) *count = static_cast<uint32_t>(value);
  return r;
}

uint32_t FSRecControlClient::GetProgramInfo(uint32_t index, RDefs_FSRecProgramInfo* info) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!info) return zeph::pd::kBadArgument;
  FSRecProgramInfo engine{};
  uint32_t r = convert(recorder_->GetProgramInfo(index, &engine));
  if (r != 0) return r;
  // The common part goes through the same copy as the one-segment recorder's, and the profile is
  // again set separately.
  copyProgramInfo(engine.info, &info->info);
  // Calls the mapping directly, with the same effect as the other client: an unknown profile is
  // stored as 3 and the read still succeeds.
  info->info.profile = ToRDefs_SdProfile(engine.info.profile);
  info->extra[0] = engine.extra[0];
  info->extra[1] = engine.extra[1];
  GetRDefs_FSRecContentType(engine.contentType, &info->contentType);
  return 0;
}

// The index is 32 bits here, where the one-segment client takes 64.
uint32_t FSRecControlClient::SetNewTitleName(uint32_t index, RDefs_SdExtInfo* title) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!title) return zeph::pd::kBadArgument;
  SdExtInfo engine{};
  if (GetSdExtInfo(*title, &engine) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->SetNewTitleName(index, &engine));
}

uint32_t FSRecControlClient::DeleteProgram(uint32_t index, StorageType storage) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->DeleteProgram(index, device));
}

uint32_t FSRecControlClient::SetWriteProtect(uint32_t index, StorageType storage,
                                             RDefs_WriteProtectType protect) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  SDWriteProtect value;
  // Checked after the storage and before the recorder, so an unaccepted value has no effect on the
  // recording.
  if (GetSDWriteProtect(protect, &value) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->SetWriteProtect(index, device, value));
}

uint32_t FSRecControlClient::SetProgramNo(uint32_t index, StorageType storage, uint16_t* number) {
  if (!recorder_) return zeph::pd::kNoClient;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  return convert(recorder_->SetProgramNo(index, device, number));
}

uint32_t FSRecControlClient::StartRecord(RDefs_FSRecStartInfo* info, int* result,
                                         StorageType storage, RDefs_FSRecStartErrorType* error) {
  // As in the one-segment StartRecord, an early return must leave a failure reason behind.
  if (error) *error = 1;
  if (!recorder_) return zeph::pd::kNoClient;
  // flag may be 0 or 1; 2 is refused before any text is converted.
  if (!info || info->flag > 1) return zeph::pd::kBadArgument;
  FSRecStartInfo engine;
  // Fills the part the two start records have in common, through a pointer to SdRecordStartInfo.
  // The channel fields exist only in the full-segment record and are set after it.
  if (toStartInfo(info->info, &engine) != 0) return zeph::pd::kBadArgument;
  engine.digitalNumber = info->digitalNumber;
  engine.branchNumber = info->branchNumber;
  engine.broadcastType = info->broadcastType;
  SDTargetDevice device;
  if (GetSDTargetDevice(storage, &device) != 0) return zeph::pd::kBadArgument;
  uint32_t r = recorder_->StartRecord(&engine, result, device);
  // Uses the full-segment table, so a status of 0x80000083, ending in 131, gives 4, and any code
  // up to 0x3FFFFFFF gives 0.
  if (error) *error = r <= 0x3FFFFFFF ? 0 : fsStartErrorOf(r);
  return convert(r);
}

uint32_t FSRecControlClient::StopRecord(RDefs_FSRecEndInfo* info) {
  if (!recorder_) return zeph::pd::kNoClient;
  if (!info) return zeph::pd::kBadArgument;
  // The end time goes on: the transport finishes its recording with it.
  FSRecEndInfo engine{info->endTime};
  return convert(recorder_->StopRecord(&engine));
}

// These five setters also go through setPids, with this client's own config_, so the two
// recorders' PID lists are set separately.
uint32_t FSRecControlClient::SetRecordVideoPIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordVideoPids, count, pids);
}
uint32_t FSRecControlClient::SetRecordAudioPIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordAudioPids, count, pids);
}
uint32_t FSRecControlClient::SetRecordSubtitlePIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordSubtitlePids, count, pids);
}
uint32_t FSRecControlClient::SetRecordTextSuperPIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordTextSuperPids, count, pids);
}
uint32_t FSRecControlClient::SetRecordDsmccPIDs(uint32_t count, const uint16_t* pids) {
  return setPids(config_, &IConfigRecTS::SetRecordDsmccPids, count, pids);
}

// Needs recorder_ rather than config_, and like Initialize returns kNoClient without it.
uint32_t FSRecControlClient::SetContentPathList(const ContentPathList& folders) {
  return recorder_ ? convert(recorder_->SetContentPathList(folders)) : zeph::pd::kNoClient;
}
