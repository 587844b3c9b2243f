// The run state of the whole engine layer: only one activity (a stream run or a scan) may be
// started at a time.
#pragma once

#include <atomic>

#include "native/control/tessel/lib/base/CLMutex.h"

enum eTesselStatus : int32_t {
  eTesselStatus_Started = 0,
  eTesselStatus_Idle = 1,
};

class CTesselStatus {
 public:
  CTesselStatus() = default;
  virtual ~CTesselStatus() {}
  CTesselStatus(const CTesselStatus&) = delete;
  CTesselStatus& operator=(const CTesselStatus&) = delete;

  // Idle to started under the lock; 0xC0040023 when an activity runs already.
  virtual long setTesselStatusToStart();
  virtual long setTesselStatusToStop();
  virtual long getTesselStatus(eTesselStatus* out);
  // Takes the status lock, so that a caller checks the status and acts on it atomically.
  virtual long lock();
  virtual long unlock();
  virtual long setTesselStatus(eTesselStatus status);

 private:
  // Read and written without the lock by getTesselStatus and setTesselStatus.
  std::atomic<eTesselStatus> status_{eTesselStatus_Idle};
  CLMutex lock_;
};
