// Maps tuner requests onto the graph's live tuner.
#pragma once

#include "native/control/PD/LocalTuner/SLClient/ILocalTunerClient.h"

// Non-copyable, because the wrapped tuner is held through a counted reference and a copied pointer
// would carry no count of its own.
class LocalTunerClient : public ILocalTunerClient {
 public:
  explicit LocalTunerClient(ILocalTuner* tuner);  // takes a reference
  ~LocalTunerClient() override;
  LocalTunerClient(const LocalTunerClient&) = delete;
  LocalTunerClient& operator=(const LocalTunerClient&) = delete;

  uint32_t Init() override;
  uint32_t Terminate() override;
  uint32_t GetSyncState(bool& locked) override;
  // CPDTuner::getIntensity calls this overload with a uint32_t local; the argument's type alone
  // picks between the two.
  uint32_t GetSignalLevel(uint32_t& level) override;
  uint32_t GetSignalLevel(TunerSignalLevel& level) override;
  // CPDTuner::setChannel passes 1, 8, 2 or 4 as the channel's first field, for broadcast types 0,
  // 1, 2 and 3.
  uint32_t SetChannel(bool scan, const LocalTunerChannel& channel) override;
  uint32_t GetAntennaLevelDetail(uint32_t size, uint8_t* text, uint32_t* length) override;
  uint32_t SetRS(bool on) override;
  uint32_t SetLog(bool on) override;
  uint32_t SetAntenna(RDefs_AntennaType type) override;
  uint32_t SetExtLNA(RDefs_LNAMode mode) override;
  uint32_t GetAntenna(RDefs_AntennaType* type) override;
  uint32_t GetExtLNA(RDefs_LNAMode* mode) override;
  uint32_t GetExternalAntennaExisting(bool* exists) override;
  uint32_t SetTunerOptionalObject(void* object) override;

 private:
  ILocalTuner* tuner_;
};
