/*
 * Keeps the pairing record in a mutex-guarded field beside its stored setting: construction loads
 * the field, setPairingInfo changes only the field, and savePairingInfo copies it back to the
 * settings.
 */
#include "PairingController.h"

#include "UserDefaults.h"
#include "UserDefaultsKeys.h"

namespace zeph::app {

PairingController::PairingController(Control* control)
    : FunctionController(control), pairingInfo_(UDData(keys::PairingInfo)) {}

PairingController::~PairingController() = default;

bool PairingController::hasBeenDonePairing() const { return !UDObject(keys::PairingInfo).isNull(); }

void PairingController::savePairingInfo() {
  // The getter returns a copy and releases the mutex, so the settings are written without it held.
  // An empty field is passed on as a null value.
  std::optional<foundation::Data> info = pairingInfo();
  UDSetObject(info ? foundation::Value(*info) : foundation::Value(), keys::PairingInfo);
  UDSynchronize();
}

void PairingController::clearPairingInfo() {
  UDRemoveObject(keys::PairingInfo);
  setPairingInfo(std::nullopt);
}

void PairingController::doPairingAsync() {}

std::optional<std::string> PairingController::getPairedTunerUDN() const {
  return UDString(keys::UDN);
}

std::optional<foundation::Data> PairingController::pairingInfo() const {
  std::lock_guard lock(mutex_);
  return pairingInfo_;
}

void PairingController::setPairingInfo(std::optional<foundation::Data> info) {
  std::lock_guard lock(mutex_);
  pairingInfo_ = std::move(info);
}

}  // namespace zeph::app
