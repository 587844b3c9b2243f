// Reference-counted media objects of the stream engine: samples (GUID-keyed attribute
// stores holding one buffer), buffers and the allocators they come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "native/stream/src/MediaSample/MediaResult.h"

// 16-byte identifier of interfaces and attribute keys, compared bytewise (unsigned).
struct GUID {
  unsigned char bytes[16];
  bool operator==(const GUID& o) const { return std::memcmp(bytes, o.bytes, 16) == 0; }
  bool operator!=(const GUID& o) const { return !(*this == o); }
  bool operator<(const GUID& o) const { return std::memcmp(bytes, o.bytes, 16) < 0; }
};

// Interface identifiers.
extern const GUID IID_IAttributes;
extern const GUID IID_IMediaBuffer;
extern const GUID IID_IMediaAllocators;

// Attribute keys exchanged by the stages.
extern const GUID kMediaBuffer;                // base object: the sample's buffer
extern const GUID kSampleTime;                 // 64-bit: presentation time (signed)
extern const GUID kSampleDuration;             // 64-bit
extern const GUID kDiscontinuity;              // 32-bit, 0 or 1
extern const GUID kHasPesHeader;               // 32-bit flag
extern const GUID kHasPesTail;                 // 32-bit flag
extern const GUID kGUIDEndOfElementaryStream;  // 32-bit flag
extern const GUID kPcrTimeStamp;               // 32-bit
extern const GUID kInvalidSampleTime;          // 32-bit flag
extern const GUID kAudioChannel;               // 32-bit
extern const GUID kAudioFrequency;             // 32-bit
extern const GUID kKvlWidth;                   // 32-bit
extern const GUID kKvlHeight;
extern const GUID kKvlOriginalWidth;
extern const GUID kKvlOriginalHeight;
extern const GUID kKvlTextureStride;
extern const GUID kKvlAspectRatio;
extern const GUID kKvlInterlaceInfo;
extern const GUID kBrantDecoderFrameStatus;

// Objects end through Release, not through delete.
class IBaseObject {
 public:
  virtual uint32_t QueryInterface(GUID const& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;   // the new count
  virtual uint32_t Release() = 0;  // the new count; destroys the object at 0
};

class IAttributes : public IBaseObject {
 public:
  virtual uint32_t GetUint32(GUID const& key, uint32_t* value) = 0;
  virtual uint32_t GetUint64(GUID const& key, uint64_t* value) = 0;
  virtual uint32_t GetDouble(GUID const& key, double* value) = 0;
  virtual uint32_t GetGuid(GUID const& key, GUID* value) = 0;
  virtual uint32_t GetStringLength(GUID const& key, uint32_t* length) = 0;
  virtual uint32_t GetString(GUID const& key, char* destination, uint32_t capacity,
                             uint32_t* length) = 0;
  virtual uint32_t GetBaseObject(GUID const& key, IBaseObject** object) = 0;  // referenced
  virtual uint32_t GetBlobSize(GUID const& key, uint32_t* size) = 0;
  virtual uint32_t GetBlob(GUID const& key, uint8_t* destination, uint32_t capacity,
                           uint32_t* size) = 0;
  virtual uint32_t GetPointer(GUID const& key, void** value) = 0;
  virtual uint32_t SetUint32(GUID const& key, uint32_t value) = 0;
  virtual uint32_t SetUint64(GUID const& key, uint64_t value) = 0;
  virtual uint32_t SetDouble(GUID const& key, double value) = 0;
  virtual uint32_t SetGuid(GUID const& key, GUID const& value) = 0;
  virtual uint32_t SetString(GUID const& key, const char* text) = 0;
  virtual uint32_t SetBaseObject(GUID const& key, IBaseObject* object) = 0;  // takes a reference
  virtual uint32_t SetBlob(GUID const& key, const uint8_t* bytes, uint32_t length) = 0;
  virtual uint32_t SetPointer(GUID const& key, void* value) = 0;  // not owned
  virtual uint32_t CopyTo(IAttributes* target) = 0;
};

class IMediaBuffer;

class IMediaSample : public IAttributes {
 public:
  virtual uint32_t GetBuffer(IMediaBuffer** buffer) = 0;  // referenced
  virtual uint32_t SetBuffer(IMediaBuffer* buffer) = 0;
  virtual uint32_t GetSampleTime(long long* time) = 0;
  virtual uint32_t SetSampleTime(long long time) = 0;
  virtual uint32_t GetSampleDuration(long long* duration) = 0;
  virtual uint32_t SetSampleDuration(long long duration) = 0;
  virtual uint32_t GetDiscontinuity(bool* discontinuity) = 0;
  virtual uint32_t SetDiscontinuity(bool discontinuity) = 0;
};

class IMediaBuffer : public IBaseObject {
 public:
  virtual uint32_t Lock(unsigned char** data, unsigned long* max_length,
                        unsigned long* current_length) = 0;
  virtual uint32_t Unlock() = 0;
  virtual uint32_t GetCurrentLength(unsigned long* length) = 0;
  virtual uint32_t SetCurrentLength(unsigned long length) = 0;
  virtual uint32_t GetMaxLength(unsigned long* length) = 0;
  virtual uint32_t Resize(unsigned long length) = 0;
};

class IMediaAllocator : public IBaseObject {
 public:
  virtual uint32_t SetProperties(unsigned long count, unsigned long size,
                                 unsigned long alignment) = 0;
  virtual uint32_t GetProperties(unsigned long* count, unsigned long* size,
                                 unsigned long* alignment) = 0;
  virtual uint32_t Commit() = 0;
  virtual uint32_t Decommit() = 0;
  // With wait, blocks until a block comes back; without, 0xC0010028 when none is free.
  virtual uint32_t GetBuffer(IMediaBuffer** buffer, bool wait) = 0;
  virtual uint32_t ReleaseBuffer(IMediaBuffer* buffer) = 0;
  virtual uint32_t Resize(unsigned char* old_block, unsigned char** new_block,
                          unsigned long length) = 0;
};

uint32_t CreateMediaSample(IMediaSample** sample, IMediaBuffer* buffer);
uint32_t CreateMediaBuffer(IMediaBuffer** buffer, unsigned char* data, unsigned long length,
                           IMediaAllocator* allocator);
uint32_t CreateMediaAllocator(IMediaAllocator** allocator, char const* name);

// Zero-filled memory aligned to a multiple of alignment; free with _aligned_free.
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* pointer);
