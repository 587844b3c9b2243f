// The data-broadcast hand-off: the service's data PMT and the DSM-CC carousel data, asked for
// by size and then copied into the caller's buffer.
#pragma once

#include "native/control/tessel/Core/TesselTypes.h"

class ITesselBrowser : public ITesselUnknown {
 public:
  // Between start and stop the browser forwards the carousel's notifications (30 to 33).
  virtual long start() = 0;
  virtual long stop() = 0;
  virtual long startCollect() = 0;
  virtual long stopCollect() = 0;
  virtual long subscribe(unsigned short pid) = 0;
  virtual long unsubscribe(unsigned short pid) = 0;
  virtual long getPmtSize(unsigned int* size, unsigned short programNumber) const = 0;
  virtual long getDsmccDiiSize(unsigned int* size, unsigned short pid) const = 0;
  virtual long getDsmccDdbSize(unsigned int* size, unsigned short pid,
                               unsigned short moduleId) const = 0;
  virtual long getDsmccDescriptorListSize(unsigned int* size, unsigned short pid) const = 0;
  virtual long copyPmtData(unsigned char* buffer, unsigned int* length,
                           unsigned short programNumber) const = 0;
  virtual long copyDsmccDiiData(unsigned char* buffer, unsigned int* length,
                                unsigned short pid) const = 0;
  virtual long copyDsmccDdbData(unsigned char* buffer, unsigned int* length, unsigned short pid,
                                unsigned short moduleId) const = 0;
  virtual long copyDsmccDescriptorListData(unsigned char* buffer, unsigned int* length,
                                           unsigned short pid) const = 0;
};
