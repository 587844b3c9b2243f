/*
 * Connects the PAT, PMT, NIT and TOT managers to their section filters and pairs each with the
 * wrapper that reads its buffer. PAT, NIT and TOT sit on fixed PIDs, so attaching the layer also
 * sets up the filter. The PMT filter waits for setPid, and each further call replaces it. The TOT
 * has its own validity test and its own update.
 */
#include "CPsiManagers.h"

#include <cstring>

#include "SectionResult.h"
#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/SectionParser/SiParser.h"

namespace sec = zeph::section;

namespace {

constexpr unsigned char kPatTableId = 0x00;
constexpr unsigned char kPmtTableId = 0x02;
constexpr unsigned char kNitTableId = 0x40;
constexpr unsigned char kTotTableId = 0x73;
constexpr unsigned short kPatPid = 0x0000;
constexpr unsigned short kNitPid = 0x0010;
constexpr unsigned short kTotPid = 0x0014;

}  // namespace

uint32_t CPatManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kPatTableId, kPatPid, false);
}
uint32_t CNitManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kNitTableId, kNitPid, false);
}
uint32_t CTotManager::setPDLayer(IPDLayer* layer) {
  return attachWithFilter(layer, kTotTableId, kTotPid, false);
}

uint32_t CPatManager::getSection(const CPat** out) { return giveSection(shadow_, &pat_, out); }
uint32_t CPmtManager::getSection(const CPmt** out) { return giveSection(shadow_, &pmt_, out); }
uint32_t CNitManager::getSection(const CNit** out) { return giveSection(shadow_, &nit_, out); }
uint32_t CTotManager::getSection(const CTot** out) { return giveSection(shadow_, &tot_, out); }

uint32_t CPmtManager::setPid(unsigned short pid) {
  // The old PID's filter stops first: a section of it still arriving meanwhile is forgotten
  // with the rest.
  dropFilter();
  forgetSection();
  const uint32_t r = createFilter(this, kPmtTableId, pid, false);
  // Any result that is not an error, whatever its code, is reported as kOk.
  return sec::isError(r) ? r : sec::kOk;
}

bool CTotManager::isAcceptable(const unsigned char* data, unsigned int length) const {
  // The parser's return code and its verdict must both be 0; starting at -1 keeps an unwritten
  // verdict from passing.
  int valid = -1;
  return TOT_checkValidity(data, length, &valid) == 0 && valid == 0;
}

uint32_t CTotManager::update(const IPDSectionFilter*, const unsigned char* data,
                             unsigned int length) {
  if (length == 0 || !data) return sec::kEmptySection;
  // Applies to a shadow as well: with the default capacity, 1024 bytes pass and 1025 are refused.
  if (length > capacity_) return sec::kBadSection;
  if (!isShadow() && !isAcceptable(data, length)) return sec::kBadSection;
  wake_.set();
  takeTimedOut();
  return store(data, length, false);
}
