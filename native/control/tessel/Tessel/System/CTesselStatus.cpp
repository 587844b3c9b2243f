/*
 * Guards the engine's single activity slot: a start claims it from idle alone, while a stop frees
 * it whatever its state. Checking and claiming happen under one lock, so two threads cannot both
 * start.
 */
#include "native/control/tessel/Tessel/System/CTesselStatus.h"

#include "native/control/tessel/Tessel/System/TesselLayerResult.h"

namespace layer = zeph::layer;

long CTesselStatus::setTesselStatusToStart() {
  CLLocker g(&lock_);
  if (status_.load() != eTesselStatus_Idle) return layer::kAlreadyStarted;
  status_ = eTesselStatus_Started;
  return layer::kOk;
}

long CTesselStatus::setTesselStatusToStop() {
  CLLocker g(&lock_);
  status_ = eTesselStatus_Idle;
  return layer::kOk;
}

long CTesselStatus::getTesselStatus(eTesselStatus* out) {
  if (!out) return layer::kNullArgument;
  *out = status_.load();
  return layer::kOk;
}

// Start and stop take this same lock, so they wait while another thread holds it.
long CTesselStatus::lock() { return lock_.lock() ? layer::kOk : layer::kLockFailed; }

long CTesselStatus::unlock() {
  lock_.unlock();
  return layer::kOk;
}

long CTesselStatus::setTesselStatus(eTesselStatus status) {
  status_ = status;
  return layer::kOk;
}
