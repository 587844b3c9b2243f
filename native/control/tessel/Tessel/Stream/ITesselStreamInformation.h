// What is on air in the running stream: the broadcast standard, the service received, the
// broadcast date and time, the present, next and following events of followed services and
// the service's parental rate.
#pragma once

#include "native/control/tessel/Core/TesselTypes.h"

class CEPGEvent;

class ITesselStreamInformation : public ITesselUnknown {
 public:
  virtual TesselStandard getTesselStandard() const = 0;
  // 0 while the service has no channel (it has one only while tuning or playing).
  virtual unsigned short getCurrentServiceId() const = 0;
  // Copies the five bytes of the latest TOT (MJD high byte first, hours, minutes, seconds in
  // BCD); all 0xFF before the first TOT. 0xC0040004 for null.
  virtual long getDate(unsigned char* out) const = 0;
  // Copies a followed service's present (next) event into *out; 0xC0040003 when the service
  // is not followed, 0xC0040004 for null.
  virtual long getCurrentEventInformation(unsigned short serviceId, CEPGEvent* out) const = 0;
  virtual long getNextEventInformation(unsigned short serviceId, CEPGEvent* out) const = 0;
  // Copies up to `capacity` following events into out[0..] and stores in *count how many the
  // service has (at most 8); *count is 0 and the result 0xC0040003 when it is not followed.
  virtual long getFollowingNextEventInformation(unsigned short serviceId, CEPGEvent* out,
                                                unsigned int capacity,
                                                unsigned int* count) const = 0;
  virtual long setRestrictionRate(unsigned char rate) = 0;
  virtual long getParentalRate(unsigned char* rate) const = 0;
  virtual long suspendParentalControl(bool suspend) = 0;
  virtual long isSuspendedParentalControl(bool* suspended) const = 0;
};
