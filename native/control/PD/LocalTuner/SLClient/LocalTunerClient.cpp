#include "native/control/PD/LocalTuner/SLClient/LocalTunerClient.h"

#include "native/control/Main/common/Receiver/ChannelFrequency.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/SLClientBuilder.h"

using zeph::pd::kBadArgument;
using zeph::pd::kNoClient;
using zeph::pd::kWrongState;

namespace {
uint32_t convert(uint32_t status) {
  return SLClientBuilder::GetTesselErrorCode(static_cast<int32_t>(status));
}
}  // namespace

LocalTunerClient::LocalTunerClient(ILocalTuner* tuner) : tuner_(tuner) {
  if (tuner_) tuner_->AddRef();
}

LocalTunerClient::~LocalTunerClient() {
  if (tuner_) tuner_->Release();
}

uint32_t LocalTunerClient::Init() { return tuner_ ? convert(tuner_->Init()) : kNoClient; }

uint32_t LocalTunerClient::Terminate() { return tuner_ ? convert(tuner_->Terminate()) : kNoClient; }

uint32_t LocalTunerClient::GetSyncState(bool& locked) {
  if (!tuner_) return kNoClient;
  int32_t state = 0;
  uint32_t r = tuner_->GetSyncState(&state);
  locked = state != 0;
  return convert(r);
}

uint32_t LocalTunerClient::GetSignalLevel(uint32_t& level) {
  return tuner_ ? convert(tuner_->GetSignalLevel(&level)) : kNoClient;
}

uint32_t LocalTunerClient::GetSignalLevel(TunerSignalLevel& level) {
  if (!tuner_) return kNoClient;
  ILocalTunerInfo info;
  uint32_t r = convert(tuner_->GetTunerInfo(&info));
  if (r == 0) {
    level.rawLevel = info.raw_level;
    level.bitErrorRate = static_cast<uint32_t>(info.bit_error_rate);
    level.packetErrorRate = static_cast<uint32_t>(info.packet_error_rate);
    level.signalLevel = static_cast<uint32_t>(info.signal_level);
  }
  return r;
}

uint32_t LocalTunerClient::SetChannel(bool scan, const LocalTunerChannel& channel) {
  if (!tuner_) return kNoClient;
  uint32_t number;
  if (channel.tunerMode == 1) {
    number = getChannelNumber(channel.frequency);
    if (number == 0xFFFFFFFF) return kBadArgument;
  } else if (channel.tunerMode == 8) {
    number = 0;
  } else {
    return kBadArgument;
  }
  ILocalTunerChannelInfo info;
  info.mode = scan ? kTunerChannelScan : kTunerChannelView;
  info.channel = static_cast<int32_t>(number);
  info.frequency = static_cast<int32_t>(channel.frequency);
  info.service_id = channel.serviceId;
  info.flag = 0;
  return convert(tuner_->SetChannel(info));
}

uint32_t LocalTunerClient::GetAntennaLevelDetail(uint32_t size, uint8_t* text, uint32_t* length) {
  return tuner_ ? convert(tuner_->GetReceivingSensitivityInfo(size, text, length)) : kNoClient;
}

uint32_t LocalTunerClient::SetRS(bool on) {
  return tuner_ ? convert(tuner_->SetRS(on)) : kNoClient;
}

uint32_t LocalTunerClient::SetLog(bool on) {
  return tuner_ ? convert(tuner_->SetLog(on)) : kNoClient;
}

uint32_t LocalTunerClient::SetAntenna(RDefs_AntennaType type) {
  if (!tuner_) return kNoClient;
  if (type > 3) return kBadArgument;
  return convert(tuner_->SetAntenna(static_cast<ILocalTunerAntennaType>(type)));
}

uint32_t LocalTunerClient::SetExtLNA(RDefs_LNAMode mode) {
  if (!tuner_) return kNoClient;
  if (mode > 2) return kBadArgument;
  return convert(tuner_->SetExtLNA(static_cast<ILocalTunerLNAMode>(mode)));
}

uint32_t LocalTunerClient::GetAntenna(RDefs_AntennaType* type) {
  if (!tuner_) return kNoClient;
  if (!type) return kBadArgument;
  ILocalTunerAntennaType value = 0;
  uint32_t r = convert(tuner_->GetAntenna(&value));
  if (r != 0) return r;
  if (value < 0 || value > 3) return kWrongState;
  *type = static_cast<RDefs_AntennaType>(value);
  return 0;
}

uint32_t LocalTunerClient::GetExtLNA(RDefs_LNAMode* mode) {
  if (!tuner_) return kNoClient;
  if (!mode) return kBadArgument;
  ILocalTunerLNAMode value = 0;
  uint32_t r = convert(tuner_->GetExtLNA(&value));
  if (r != 0) return r;
  if (value < 0 || value > 2) return kWrongState;
  *mode = static_cast<RDefs_LNAMode>(value);
  return 0;
}

uint32_t LocalTunerClient::GetExternalAntennaExisting(bool* exists) {
  if (!tuner_) return kNoClient;
  if (!exists) return kBadArgument;
  return convert(tuner_->GetExternalAntennaExisting(exists));
}

uint32_t LocalTunerClient::SetTunerOptionalObject(void* object) {
  return tuner_ ? convert(tuner_->SetTunerOptionalObject(object)) : kNoClient;
}
