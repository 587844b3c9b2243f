/*
 * Gives typed access to a sample's buffer, times and discontinuity flag, which are kept as
 * attributes under fixed keys. Getters write their result only on success and otherwise pass on
 * the store's error code.
 */
#include "MediaSample.h"

#include <new>

uint32_t MediaSample::GetBuffer(IMediaBuffer** buffer) {
  if (!buffer) return MEDIA_E_INVALID_ARGUMENT;
  IBaseObject* object = nullptr;
  const uint32_t r = GetBaseObject(kMediaBuffer, &object);
  if (!MediaSucceeded(r)) return r;
  // A sample created without a buffer stores a null object, which the store returns with success.
  if (!object) return MEDIA_E_NOT_FOUND;
  const uint32_t q = object->QueryInterface(IID_IMediaBuffer, reinterpret_cast<void**>(buffer));
  object->Release();  // the caller keeps only the reference from QueryInterface
  return q;
}

uint32_t MediaSample::SetBuffer(IMediaBuffer* buffer) {
  return SetBaseObject(kMediaBuffer, buffer);
}

uint32_t MediaSample::GetSampleTime(long long* time) {
  if (!time) return MEDIA_E_INVALID_ARGUMENT;
  uint64_t v = 0;
  const uint32_t r = GetUint64(kSampleTime, &v);
  // The cast restores the sign: -90000 is stored as 18446744073709461616 and comes back as -90000.
  if (MediaSucceeded(r)) *time = static_cast<long long>(v);
  return r;
}

uint32_t MediaSample::SetSampleTime(long long time) {
  return SetUint64(kSampleTime, static_cast<uint64_t>(time));
}

uint32_t MediaSample::GetSampleDuration(long long* duration) {
  if (!duration) return MEDIA_E_INVALID_ARGUMENT;
  uint64_t v = 0;
  const uint32_t r = GetUint64(kSampleDuration, &v);
  if (MediaSucceeded(r)) *duration = static_cast<long long>(v);
  return r;
}

uint32_t MediaSample::SetSampleDuration(long long duration) {
  return SetUint64(kSampleDuration, static_cast<uint64_t>(duration));
}

uint32_t MediaSample::GetDiscontinuity(bool* discontinuity) {
  if (!discontinuity) return MEDIA_E_INVALID_ARGUMENT;
  uint32_t v = 0;
  const uint32_t r = GetUint32(kDiscontinuity, &v);
  // Any nonzero value counts as true, since the attribute can also be set directly through
  // SetUint32.
  if (MediaSucceeded(r)) *discontinuity = v != 0;
  return r;
}

uint32_t MediaSample::SetDiscontinuity(bool discontinuity) {
  return SetUint32(kDiscontinuity, discontinuity ? 1 : 0);
}

uint32_t CreateMediaSample(IMediaSample** sample, IMediaBuffer* buffer) {
  if (!sample) return MEDIA_E_INVALID_ARGUMENT;
  auto* s = new (std::nothrow) MediaSample;
  if (!s) return MEDIA_E_OUT_OF_MEMORY;
  // The sample takes its own reference; the caller still has to release the one it holds.
  s->SetBuffer(buffer);
  *sample = s;
  return MEDIA_S_OK;
}
