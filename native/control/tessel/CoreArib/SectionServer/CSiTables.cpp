/*
 * Each accessor of the BIT, SDTT and CDT wrappers hands the section's current bytes and size to a
 * parser function and returns what that function wrote. Nothing is cached here, so an answer is
 * only as current as the bytes behind the wrapper. Entries of the BIT and SDTT loops are named by
 * a LoopHandle, whose number getLoopHandle checks and index() later gives back to the parser. The
 * descriptor getters first find the loop, then let bindFrom search it for a tag and bind the
 * caller's object.
 */
#include "CSiTables.h"

#include "SectionResult.h"
#include "native/control/tessel/SectionParser/DescriptorParser.h"
#include "native/control/tessel/SectionParser/SiParser.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace sec = zeph::section;

namespace {
// The n-th descriptor with `tag` of a loop, bound to d.
bool bindFrom(const unsigned char* loop, unsigned int loopLength, unsigned char tag, int n,
              CDescriptor* d) {
  const unsigned char* desc = nullptr;
  unsigned int descLength = 0;
  // bind runs only once the lookup has succeeded, so it is not handed the null desc starts with.
  // An absent tag and a descriptor that bind rejects both give false.
  return getDescriptorFromDescriptors(loop, loopLength, tag, n, &desc, &descLength) == 0 &&
         d->bind(desc, descLength) == 0;
}
}  // namespace

// ---- BIT

unsigned int CBit::getFirstDescriptorsLength() const {
  const unsigned char* loop = nullptr;
  unsigned int n = 0;
  // n is the loop's length in bytes, not a number of descriptors. The reader's result is dropped
  // because the starting 0 is already the documented failure value.
  BIT_getFirstLoopDescriptors(bytes(), size(), &loop, &n);
  return n;
}

unsigned int CBit::getNumberOfFirstDescriptors() const {
  unsigned int n = 0;
  BIT_getNumberOfFirstLoopDescriptors(bytes(), size(), &n);
  return n;
}

unsigned int CBit::getNumberOfLoopEntities() const {
  unsigned int n = 0;
  BIT_getNumberOfBroadcasterLoopEntities(bytes(), size(), &n);
  return n;
}

uint32_t CBit::getLoopHandle(unsigned int n, LoopHandle* h) const {
  // With three broadcasters, n of 0 to 2 passes and 3 gives kBadIndex. A section whose count reads
  // as 0 refuses every n.
  if (n >= getNumberOfLoopEntities()) return sec::kBadIndex;
  return CSection::getLoopHandle(n, h);
}

unsigned char CBit::getBroadcasterId(LoopHandle const* h) const {
  unsigned char v = 0;
  BIT_getBroadcasterId(bytes(), size(), index(h), &v);
  return v;
}

uint32_t CBit::firstLoop(unsigned char tag, CDescriptor* d) const {
  const unsigned char* loop = nullptr;
  unsigned int n = 0;
  // d is tested first, so a null d never reaches the reader or bindFrom. A null d, an unreadable
  // loop and a missing tag all end in kBadSection here; broadcasterLoop keeps the last case apart.
  if (!d || BIT_getFirstLoopDescriptors(bytes(), size(), &loop, &n) != 0 ||
      !bindFrom(loop, n, tag, 0, d))
    return sec::kBadSection;
  return sec::kOk;
}

uint32_t CBit::broadcasterLoop(LoopHandle* h, unsigned char tag, CDescriptor* d,
                               uint32_t absent) const {
  const unsigned char* loop = nullptr;
  unsigned int n = 0;
  if (!d || BIT_getBroadcasterLoopDescriptors(bytes(), size(), index(h), &loop, &n) != 0)
    return sec::kBadSection;
  // The caller picks the code for a failed bindFrom: tag 0xD7 answers kBadSection, while 0xCE and
  // 0x41 answer kNoDescriptor.
  return bindFrom(loop, n, tag, 0, d) ? sec::kOk : absent;
}

// The type of the argument selects the overload and with it the tag, so tag and descriptor class
// must be changed together.
uint32_t CBit::getDescriptor(CSiParameterDescriptor* d) const { return firstLoop(0xD7, d); }
uint32_t CBit::getDescriptor(CSiPrimeTsDescriptor* d) const { return firstLoop(0xDA, d); }
uint32_t CBit::getDescriptor(LoopHandle* h, CSiParameterDescriptor* d) const {
  return broadcasterLoop(h, 0xD7, d, sec::kBadSection);
}
uint32_t CBit::getDescriptor(LoopHandle* h, CExtendedBroadcasterDescriptor* d) const {
  return broadcasterLoop(h, 0xCE, d, sec::kNoDescriptor);
}
uint32_t CBit::getDescriptor(LoopHandle* h, CServiceListDescriptor* d) const {
  return broadcasterLoop(h, 0x41, d, sec::kNoDescriptor);
}

// ---- SDTT

#define ZEPH_SDTT_HEADER(Name, Reader, Type) \
  Type CSdtt::Name() const {                 \
    Type v = 0;                              \
    Reader(bytes(), size(), &v);             \
    return v;                                \
  }
// Like the header macro, but index(h) adds the number of the content to read. v starts at 0 so
// that a failed read has a defined answer.
#define ZEPH_SDTT_CONTENT(Name, Reader, Type)   \
  Type CSdtt::Name(LoopHandle const* h) const { \
    Type v = 0;                                 \
    Reader(bytes(), size(), index(h), &v);      \
    return v;                                   \
  }

ZEPH_SDTT_HEADER(getTransportStreamId, SDTT_getTransportStreamId, unsigned short)
ZEPH_SDTT_HEADER(getOriginalNetworkId, SDTT_getOriginalNetworkId, unsigned short)
ZEPH_SDTT_HEADER(getServiceId, SDTT_getServiceId, unsigned short)
ZEPH_SDTT_HEADER(getNumberOfLoopEntities, SDTT_getNumberOfContents, unsigned int)
ZEPH_SDTT_CONTENT(getGroupId, SDTT_getGroup, unsigned char)
ZEPH_SDTT_CONTENT(getTargetVersion, SDTT_getTargetVersion, unsigned short)
ZEPH_SDTT_CONTENT(getNewVersion, SDTT_getNewVersion, unsigned short)
ZEPH_SDTT_CONTENT(getDownloadLevel, SDTT_getDownloadLevel, unsigned char)
ZEPH_SDTT_CONTENT(getVersionIndicator, SDTT_getVersionIndicator, unsigned char)
ZEPH_SDTT_CONTENT(getNumberOfScheduleEntries, SDTT_getNumberOfSchedules, unsigned int)
ZEPH_SDTT_CONTENT(getScheduleTimeShiftInformation, SDTT_getScheduleTimeShiftInformation,
                  unsigned char)

#undef ZEPH_SDTT_HEADER
#undef ZEPH_SDTT_CONTENT

uint32_t CSdtt::getLoopHandle(unsigned int n, LoopHandle* h) const {
  // The limit is the number of contents, read again from the section on each call.
  if (n >= getNumberOfLoopEntities()) return sec::kBadIndex;
  return CSection::getLoopHandle(n, h);
}

const unsigned char* CSdtt::getStartTime(LoopHandle const* h, unsigned int i,
                                         unsigned int* length) const {
  const unsigned char* field = nullptr;
  // length is the reader's output, so a null one must be caught before the call.
  if (!length ||
      SDTT_getStartTime(bytes(), size(), index(h), static_cast<int>(i), &field, length) != 0)
    return nullptr;
  return field;
}

const unsigned char* CSdtt::getDuration(LoopHandle const* h, unsigned int i,
                                        unsigned int* length) const {
  const unsigned char* field = nullptr;
  if (!length ||
      SDTT_getDuration(bytes(), size(), index(h), static_cast<int>(i), &field, length) != 0)
    return nullptr;
  return field;
}

uint32_t CSdtt::getDescriptor(LoopHandle* h, CDownloadContentDescriptor* d, unsigned int n) const {
  const unsigned char* loop = nullptr;
  unsigned int loopLength = 0;
  // The codes differ from those of CBit: a null d or an unreadable loop is kBadIndex, and a failed
  // bindFrom is kNotHeld. A caller counting n up from 0 can thus take kNotHeld as the end.
  if (!d || SDTT_getContentsLoopDescriptors(bytes(), size(), index(h), &loop, &loopLength) != 0)
    return sec::kBadIndex;
  return bindFrom(loop, loopLength, 0xC9, static_cast<int>(n), d) ? sec::kOk : sec::kNotHeld;
}

// ---- CDT

#define ZEPH_CDT_FIELD(Name, Reader, Type) \
  Type CCdt::Name() const {                \
    Type v = 0;                            \
    Reader(bytes(), size(), &v);           \
    return v;                              \
  }

// These take no handle, since each value is read from the section as a whole.
ZEPH_CDT_FIELD(getDownloadDataId, CDT_getDownloadDataId, unsigned short)
ZEPH_CDT_FIELD(getOriginalNetworkId, CDT_getOriginalNetworkId, unsigned short)
ZEPH_CDT_FIELD(getDataType, CDT_getDataType, unsigned char)
ZEPH_CDT_FIELD(getDescriptorsLoopLength, CDT_getDescriptorsLoopLength, unsigned short)
ZEPH_CDT_FIELD(getLogoType, CDT_getLogoType, unsigned char)
ZEPH_CDT_FIELD(getLogoId, CDT_getLogoId, unsigned short)
ZEPH_CDT_FIELD(getLogoVersion, CDT_getLogoVersion, unsigned short)

#undef ZEPH_CDT_FIELD

const unsigned char* CCdt::getDescriptor() const {
  const unsigned char* loop = nullptr;
  unsigned int n = 0;
  // The length n is only there for the reader; callers get the loop's length from
  // getDescriptorsLoopLength.
  return CDT_getDescriptor(bytes(), size(), &loop, &n) == 0 ? loop : nullptr;
}

const unsigned char* CCdt::getDataModuleByte(unsigned short* length) const {
  const unsigned char* module = nullptr;
  if (!length || CDT_getDataModuleByte(bytes(), size(), &module, length) != 0) return nullptr;
  return module;
}

const unsigned char* CCdt::getLogoData(unsigned short* length) const {
  const unsigned char* data = nullptr;
  if (!length || CDT_getLogoData(bytes(), size(), &data, length) != 0) return nullptr;
  return data;
}
