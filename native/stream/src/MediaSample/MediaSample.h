// A media sample: an attribute store holding one buffer under kMediaBuffer.
#pragma once

#include "AttributesTemplate.h"
#include "MediaSampleInterfaces.h"

// Adds no fields of its own: a time set with SetSampleTime can also be read with GetUint64 under
// kSampleTime, and CopyTo carries it along with the other attributes.
class MediaSample : public AttributesTemplate<IMediaSample> {
 public:
  uint32_t GetBuffer(IMediaBuffer** buffer) override;
  uint32_t SetBuffer(IMediaBuffer* buffer) override;
  uint32_t GetSampleTime(long long* time) override;
  uint32_t SetSampleTime(long long time) override;
  uint32_t GetSampleDuration(long long* duration) override;
  uint32_t SetSampleDuration(long long duration) override;
  uint32_t GetDiscontinuity(bool* discontinuity) override;
  uint32_t SetDiscontinuity(bool discontinuity) override;
};
