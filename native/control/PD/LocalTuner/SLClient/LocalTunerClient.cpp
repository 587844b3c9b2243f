/*
 * Forwards tuner operations to a reference-counted ILocalTuner and translates its status codes
 * through SLClientBuilder. Without a tuner, each operation returns kNoClient before doing anything
 * else. Arguments checked here fail with a local code that is returned untranslated, and the tuner
 * is not called.
 */
#include "native/control/PD/LocalTuner/SLClient/LocalTunerClient.h"

#include "native/control/Main/common/Receiver/ChannelFrequency.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"

namespace {
// The status is unsigned here but the lookup takes a signed value, so 0xFFFFFFFF is passed as -1.
uint32_t convertTunerResult(uint32_t status) {
  return SLClientBuilder::GetTesselErrorCode(static_cast<int32_t>(status));
}
}  // namespace

// Takes its own reference, which the destructor gives back, so the caller may release its own. A
// null tuner is accepted.
LocalTunerClient::LocalTunerClient(ILocalTuner* tuner) : tuner_(tuner) {
  if (tuner_) tuner_->AddRef();
}

LocalTunerClient::~LocalTunerClient() {
  if (tuner_) tuner_->Release();
}

uint32_t LocalTunerClient::Init() {
  return tuner_ ? convertTunerResult(tuner_->Init()) : zeph::pd::kNoClient;
}

uint32_t LocalTunerClient::Terminate() {
  return tuner_ ? convertTunerResult(tuner_->Terminate()) : zeph::pd::kNoClient;
}

uint32_t LocalTunerClient::GetSyncState(bool& locked) {
  if (!tuner_) return zeph::pd::kNoClient;
  int32_t state = 0;
  uint32_t r = tuner_->GetSyncState(&state);
  // Any nonzero state counts as locked. The output is written even when the call fails, so check
  // the status before using it.
  locked = state != 0;
  return convertTunerResult(r);
}

uint32_t LocalTunerClient::GetSignalLevel(uint32_t& level) {
  return tuner_ ? convertTunerResult(tuner_->GetSignalLevel(&level)) : zeph::pd::kNoClient;
}

uint32_t LocalTunerClient::GetSignalLevel(TunerSignalLevel& level) {
  if (!tuner_) return zeph::pd::kNoClient;
  ILocalTunerInfo info;
  uint32_t r = convertTunerResult(tuner_->GetTunerInfo(&info));
  // The caller's structure is filled only on success and stays unchanged otherwise.
  if (r == 0) {
    level.rawLevel = info.raw_level;
    level.bitErrorRate = static_cast<uint32_t>(info.bit_error_rate);
    level.packetErrorRate = static_cast<uint32_t>(info.packet_error_rate);
    level.signalLevel = static_cast<uint32_t>(info.signal_level);
  }
  return r;
}

// Mode 1 derives the channel number from the frequency, and mode 8 sends number 0 and leaves the
// frequency to identify the channel. Other modes are refused.
uint32_t LocalTunerClient::SetChannel(bool scan, const LocalTunerChannel& channel) {
  if (!tuner_) return zeph::pd::kNoClient;
  uint32_t number;
  if (channel.tunerMode == 1) {
    number = getChannelNumber(channel.frequency);
    // 0xFFFFFFFF is the lookup's answer for a frequency without a channel number, so it must not
    // reach the tuner.
    if (number == 0xFFFFFFFF) return zeph::pd::kBadArgument;
  } else if (channel.tunerMode == 8) {
    number = 0;
  } else {
    return zeph::pd::kBadArgument;
  }
  ILocalTunerChannelInfo info;
  info.mode = scan ? kTunerChannelScan : kTunerChannelView;
  info.channel = static_cast<int32_t>(number);
  info.frequency = static_cast<int32_t>(channel.frequency);
  info.service_id = channel.serviceId;
  info.flag = 0;
  return convertTunerResult(tuner_->SetChannel(info));
}

uint32_t LocalTunerClient::GetAntennaLevelDetail(uint32_t size, uint8_t* text, uint32_t* length) {
  return tuner_ ? convertTunerResult(tuner_->GetReceivingSensitivityInfo(size, text, length))
                : zeph::pd::kNoClient;
}

uint32_t LocalTunerClient::SetRS(bool on) {
  return tuner_ ? convertTunerResult(tuner_->SetRS(on)) : zeph::pd::kNoClient;
}

uint32_t LocalTunerClient::SetLog(bool on) {
  return tuner_ ? convertTunerResult(tuner_->SetLog(on)) : zeph::pd::kNoClient;
}

uint32_t LocalTunerClient::SetAntenna(RDefs_AntennaType type) {
  if (!tuner_) return zeph::pd::kNoClient;
  // Only 0 to 3 are passed on; the check comes before the cast to the tuner's own type.
  if (type > 3) return zeph::pd::kBadArgument;
  return convertTunerResult(tuner_->SetAntenna(static_cast<ILocalTunerAntennaType>(type)));
}

uint32_t LocalTunerClient::SetExtLNA(RDefs_LNAMode mode) {
  if (!tuner_) return zeph::pd::kNoClient;
  // Accepts 0 to 2, one value fewer than the antenna type.
  if (mode > 2) return zeph::pd::kBadArgument;
  return convertTunerResult(tuner_->SetExtLNA(static_cast<ILocalTunerLNAMode>(mode)));
}

uint32_t LocalTunerClient::GetAntenna(RDefs_AntennaType* type) {
  if (!tuner_) return zeph::pd::kNoClient;
  if (!type) return zeph::pd::kBadArgument;
  // Reads into a local first, so the caller's variable changes only after both the status and the
  // range check pass.
  ILocalTunerAntennaType value = 0;
  uint32_t r = convertTunerResult(tuner_->GetAntenna(&value));
  if (r != 0) return r;
  // A successful call may still yield a value outside 0 to 3, such as 4, which is reported as
  // kWrongState instead of being cast.
  if (value < 0 || value > 3) return zeph::pd::kWrongState;
  *type = static_cast<RDefs_AntennaType>(value);
  return 0;
}

// Follows the same steps as GetAntenna, with 0 to 2 as the valid range.
uint32_t LocalTunerClient::GetExtLNA(RDefs_LNAMode* mode) {
  if (!tuner_) return zeph::pd::kNoClient;
  if (!mode) return zeph::pd::kBadArgument;
  ILocalTunerLNAMode value = 0;
  uint32_t r = convertTunerResult(tuner_->GetExtLNA(&value));
  if (r != 0) return r;
  if (value < 0 || value > 2) return zeph::pd::kWrongState;
  *mode = static_cast<RDefs_LNAMode>(value);
  return 0;
}

uint32_t LocalTunerClient::GetExternalAntennaExisting(bool* exists) {
  if (!tuner_) return zeph::pd::kNoClient;
  if (!exists) return zeph::pd::kBadArgument;
  // The caller's pointer goes straight to the tuner, with no local copy or range check in between.
  return convertTunerResult(tuner_->GetExternalAntennaExisting(exists));
}

// The pointer is handed on unchecked, so a null object also reaches the tuner.
uint32_t LocalTunerClient::SetTunerOptionalObject(void* object) {
  return tuner_ ? convertTunerResult(tuner_->SetTunerOptionalObject(object)) : zeph::pd::kNoClient;
}
