#include "CSiManagers.h"

#include "SectionResult.h"
#include "native/control/tessel/SectionParser/PsiParser.h"

namespace sec = zeph::section;

namespace {
constexpr unsigned char kBitTableId = 0xC4;
constexpr unsigned short kBitPid = 0x0024;
constexpr unsigned char kSdttTableId = 0xC3;
}  // namespace

uint32_t CBitManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kBitTableId, kBitPid, false);
}

uint32_t CBitManager::getSection(const CBit** out) { return giveSection(shadow_, &bit_, out); }

uint32_t CSdttManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kSdttTableId, pid_, false);
}

uint32_t CSdttManager::getSection(const CSdtt** out) { return giveSection(shadow_, &sdtt_, out); }

uint32_t CSdttManager::update(const IPDSectionFilter* filter, const unsigned char* data,
                              unsigned int length) {
  unsigned short ext = 0;
  if (!isShadow() && (PrivateSection_getTableIdExtension(data, length, &ext) != 0 || ext != key_))
    return sec::kOk;
  return CSectionManager::update(filter, data, length);
}
