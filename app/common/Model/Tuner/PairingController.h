// The pairing record of a tuner, kept in the settings ("PairingInfo"), and the selection of a
// discovered tuner. The USB stick needs neither pairing nor discovery, so both stay idle.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "FunctionController.h"
#include "TunerDevice.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class PairingController : public FunctionController {
 public:
  // Reads the stored record.
  explicit PairingController(Control* control);
  ~PairingController() override;

  // Whether a record is stored (the settings, not the field).
  bool hasBeenDonePairing() const;
  // Stores the field's record and writes the settings out.
  void savePairingInfo();
  // Removes the stored record and clears the field.
  void clearPairingInfo();
  // Nothing to do for the USB stick (called when a device is found).
  void doPairingAsync();
  // The stored "UDN" of the paired tuner.
  std::optional<std::string> getPairedTunerUDN() const;

  std::optional<foundation::Data> pairingInfo() const;
  void setPairingInfo(std::optional<foundation::Data> info);

 private:
  mutable std::mutex mutex_;
  std::optional<foundation::Data> pairingInfo_;
};

class DeviceSearchController : public FunctionController {
 public:
  explicit DeviceSearchController(Control* control) : FunctionController(control) {}

  // Nothing discovers network tuners here.
  void selectTuner(const TunerDevice& device) {}
};

}  // namespace zeph::app
