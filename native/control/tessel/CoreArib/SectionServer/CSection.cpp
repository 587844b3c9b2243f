/*
 * Gives access to the header fields and payload of a section held elsewhere, and makes and reads
 * the loop handles used by the table wrappers. Header getters return a preset fallback when the
 * parser writes nothing. A handle has 1 in its upper 16 bits and the entry number in the lower 16.
 */
#include "CSection.h"

#include "SectionResult.h"
#include "native/control/tessel/SectionParser/PsiParser.h"

namespace sec = zeph::section;

unsigned char CSection::getTableId() const {
  unsigned char v = 0xFF;
  PrivateSection_getTableId(bytes(), size(), &v);
  return v;
}

unsigned short CSection::getTableIdExtension() const {
  unsigned short v = 0;
  PrivateSection_getTableIdExtension(bytes(), size(), &v);
  return v;
}

unsigned char CSection::getVersionNumber() const {
  unsigned char v = 0;
  PrivateSection_getVersionNumber(bytes(), size(), &v);
  return v;
}

unsigned char CSection::getSectionNumber() const {
  unsigned char v = 0xFF;
  PrivateSection_getSectionNumber(bytes(), size(), &v);
  return v;
}

unsigned char CSection::getLastSectionNumber() const {
  unsigned char v = 0xFF;
  PrivateSection_getLastSectionNumber(bytes(), size(), &v);
  return v;
}

unsigned short CSection::getPrivateSectionLength() const {
  unsigned short v = 0xFFFF;
  PrivateSection_getPrivateSectionLength(bytes(), size(), &v);
  return v;
}

uint32_t CSection::getPrivateData(const unsigned char** data, unsigned int* length) const {
  if (!data || !length) return sec::kNullArgument;
  return PrivateSection_getPrivateData(bytes(), size(), data, length) == 0 ? sec::kOk
                                                                           : sec::kBadSection;
}

uint32_t CSection::getSectionData(const unsigned char** data, unsigned int* length) const {
  if (!data || !length) return sec::kNullArgument;
  unsigned short sl = 0;
  // The buffer may be longer than the section but not shorter: a section_length of 100 needs at
  // least 103 bytes.
  if (PrivateSection_getPrivateSectionLength(bytes(), size(), &sl) != 0 || sl + 3u > size())
    return sec::kBadSection;
  *data = bytes();
  *length = sl + 3u;
  return sec::kOk;
}

uint32_t CSection::getLoopHandle(unsigned int n, LoopHandle* h) const {
  if (!h) return sec::kNullArgument;
  // The handle must come in fresh or already made here, so entry 5 can turn 0x10002 into 0x10005.
  // The entry number is not checked against any loop.
  if (*h != kFreshLoopHandle && (*h >> 16) != 1) return sec::kNullArgument;
  *h = (n & 0xFFFF) | 0x10000u;
  return sec::kOk;
}

unsigned int CSection::getIndex(const LoopHandle* h) const {
  // Null and values from 0xFFFF0000 up give index 0, the same as the first entry.
  if (!h || *h > 0xFFFEFFFFu) return 0;
  return *h & 0xFFFF;
}
