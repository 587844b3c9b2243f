/*
 * Holds the raw bytes of a download trigger section and of a downloaded module, and hands out
 * bounds-checked reads of them. A trigger is filled through assign, after which its accessors
 * parse the stored section anew on each call. A module is sized once by initialize and then filled
 * by copy, piece by piece at any offset. The format-specific module readers build on inside,
 * bytesAt and the big-field readers here, which turn a read outside the block into 0 or null.
 */
#include "CDownloadData.h"

#include <cstring>
#include <new>

#include "native/control/tessel/SectionParser/SectionReaderUtil.h"
#include "native/control/tessel/SectionParser/SiParser.h"
#include "native/control/tessel/lib/base/TesselResult.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"
#include "native/control/tessel/lib/reader/ByteReader.h"

namespace tessel = zeph::tessel;

// ---- CDownloadTriggerInfo

uint32_t CDownloadTriggerInfo::alloc(uint32_t size) {
  // The old block goes first, so a failed allocation leaves the record empty. Size 0 still
  // allocates one byte, which keeps data_ non-null for an empty record.
  data_.reset();
  length_ = 0;
  data_.reset(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
  if (!data_) return tessel::kErrorTriggerNoMemory;
  length_ = size;
  return tessel::kResultOk;
}

// The source must not point into this record's own block, since alloc frees that before the copy.
uint32_t CDownloadTriggerInfo::assign(const unsigned char* data, uint32_t length) {
  const uint32_t r = alloc(length);
  if (r != tessel::kResultOk) return r;
  if (length > 0 && data) std::memcpy(data_.get(), data, length);
  return tessel::kResultOk;
}

// The 0 passed to Reader picks the first content of the section. v starts at 0, so a record
// without data reads as 0.
#define ZEPH_TRIGGER_FIELD(Name, Reader, Type)      \
  Type CDownloadTriggerInfo::Name() const {         \
    Type v = 0;                                     \
    if (data_) Reader(data_.get(), length_, 0, &v); \
    return v;                                       \
  }

ZEPH_TRIGGER_FIELD(getTargetVersion, SDTT_getTargetVersion, unsigned short)
ZEPH_TRIGGER_FIELD(getNewVersion, SDTT_getNewVersion, unsigned short)
ZEPH_TRIGGER_FIELD(getDownloadLevel, SDTT_getDownloadLevel, unsigned char)
ZEPH_TRIGGER_FIELD(getVersionIndicator, SDTT_getVersionIndicator, unsigned char)

#undef ZEPH_TRIGGER_FIELD

unsigned short CDownloadTriggerInfo::getServiceId() const {
  unsigned short v = 0;
  if (data_) SDTT_getServiceId(data_.get(), length_, &v);
  return v;
}

uint32_t CDownloadTriggerInfo::getDownloadContentDescriptor(unsigned int index,
                                                            CDownloadContentDescriptor* out) const {
  const unsigned char* loop = nullptr;
  unsigned int loopLength = 0;
  if (!out || !data_ ||
      SDTT_getContentsLoopDescriptors(data_.get(), length_, 0, &loop, &loopLength) != 0)
    return tessel::kErrorDescriptorNull;
  unsigned int seen = 0;
  // n counts all descriptors, seen only those tagged 0xC9. With tags C9, 40, C9, index 1 binds the
  // descriptor at n = 2.
  for (int n = 0;; ++n) {
    const unsigned char* d = nullptr;
    unsigned int dLength = 0;
    if (tessel_sp::nthDescriptor(loop, loopLength, n, &d, &dLength) != 0) break;
    if (d[0] != 0xC9) continue;
    if (seen++ == index) return out->bind(d, dLength);
  }
  return tessel::kErrorDescriptorAbsent;
}

// ---- CDownloadedModule

uint32_t CDownloadedModule::initialize(uint32_t size) {
  // The trailing () zeroes the block, so ranges that copy has not filled read as zero.
  data_.reset();
  size_ = 0;
  data_.reset(new (std::nothrow) unsigned char[size == 0 ? 1 : size]());
  if (!data_) return tessel::kErrorNoMemory;
  size_ = size;
  return tessel::kResultOk;
}

uint32_t CDownloadedModule::copy(const unsigned char* src, uint32_t length, uint32_t offset) {
  if (!inside(offset, length) || (length > 0 && !src)) return tessel::kErrorNoMemory;
  if (length > 0) std::memcpy(data_.get() + offset, src, length);
  return tessel::kResultOk;
}

bool CDownloadedModule::inside(uint64_t offset, uint64_t length) const {
  // Subtracting after the offset test avoids a sum that could wrap. With size_ 10, offset 8 takes
  // length 2 but not 3, and offset 10 takes length 0.
  return data_ && offset <= size_ && length <= size_ - offset;
}

const unsigned char* CDownloadedModule::bytesAt(uint64_t offset, uint64_t length) const {
  return inside(offset, length) ? data_.get() + offset : nullptr;
}

namespace {

unsigned readAt(const unsigned char* data, uint32_t size, uint64_t offset, int width) {
  // This test must come before size - offset, which would wrap for an offset past the end.
  if (!data || offset > size) return 0;
  zeph::bytes::ByteReader r(data + offset, size - offset);
  const unsigned v = width == 1 ? r.u8() : width == 2 ? r.u16() : r.u24();
  return r.ok() ? v : 0;
}

}  // namespace

unsigned CDownloadedModule::u8At(uint64_t offset) const {
  return readAt(data_.get(), size_, offset, 1);
}
unsigned CDownloadedModule::u16At(uint64_t offset) const {
  return readAt(data_.get(), size_, offset, 2);
}
unsigned CDownloadedModule::u24At(uint64_t offset) const {
  return readAt(data_.get(), size_, offset, 3);
}
