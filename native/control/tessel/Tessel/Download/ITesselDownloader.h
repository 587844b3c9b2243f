// Common-data downloads (logos, genre and keyword tables, frequency information).
#pragma once

#include "native/control/tessel/Core/TesselTypes.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"

class CDownloadedModule;
class CDownloadTriggerInfo;
// Signed, so range checks have to cover negative values too.
typedef int32_t TesselDownloadType;

class ITesselDownloader : public ITesselUnknown {
 public:
  // A version of 0xFFFF says the receiver holds none of that data, so any trigger for it is
  // accepted.
  virtual long start(bool download, TesselBroadcastType type, unsigned short bsVersion,
                     unsigned short csVersion, unsigned short commonVersion,
                     unsigned short frequencyVersion, eAreaCode area, bool coreDownload) = 0;
  virtual long stop() = 0;
  virtual long getDownloadedModule(TesselDownloadType type, CDownloadedModule* out,
                                   unsigned short identifier) = 0;
  // On success the caller owns the object placed in *out and has to delete it.
  virtual long getDownloadTriggerInfo(TesselBroadcastType type, bool flag,
                                      CDownloadTriggerInfo** out) = 0;
};
