/*
 * Reads fields of the held PAT, PMT, NIT and TOT by running the section parser over the current
 * bytes on each call; nothing is cached. A plain accessor presets its result to a fallback and
 * ignores the parser's return code, so the fallback stands when the parser writes nothing. For
 * loop entries the caller first gets a handle by entry number, then passes it to the field
 * getters. Descriptor getters locate a descriptor by tag and bind the caller's object to it.
 */
#include "CPsiTables.h"

#include "SectionResult.h"
#include "native/control/tessel/SectionParser/DescriptorParser.h"
#include "native/control/tessel/SectionParser/PsiParser.h"
#include "native/control/tessel/SectionParser/SiParser.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

namespace sec = zeph::section;

// ---- PAT

unsigned int CPat::getNumberOfLoopEntities() const {
  unsigned int n = 0;
  PAT_getNumberOfLoopEntities(bytes(), size(), &n);
  return n;
}

uint32_t CPat::getProgramLoopHandle(unsigned int n, LoopHandle* h) const {
  // A count that could not be read is 0, so every n is then refused. The handle carries only the
  // entry number and is not tied to the section it was made for.
  if (n >= getNumberOfLoopEntities()) return sec::kBadIndex;
  return getLoopHandle(n, h);
}

unsigned short CPat::getProgramNumber(LoopHandle const* h) const {
  // 0 is also a real program_number, the one of the PAT entry that points to the NIT, so it does
  // not prove a failure.
  unsigned short v = 0;
  PAT_getProgramNumber(bytes(), size(), index(h), &v);
  return v;
}

unsigned short CPat::getPID(LoopHandle const* h) const {
  // A PID has 13 bits, at most 0x1FFF, so 0xFFFF cannot be mistaken for a real one.
  unsigned short v = 0xFFFF;
  PAT_getPID(bytes(), size(), index(h), &v);
  return v;
}

// ---- PMT

unsigned int CPmt::getNumberOfLoopEntities() const {
  unsigned int n = 0;
  PMT_getNumberOfESLoopEntities(bytes(), size(), &n);
  return n;
}

uint32_t CPmt::getEsLoopHandle(unsigned int n, LoopHandle* h) const {
  // The base getLoopHandle checks no upper bound, so the count is compared here.
  if (n >= getNumberOfLoopEntities()) return sec::kBadIndex;
  return getLoopHandle(n, h);
}

unsigned short CPmt::getPCRPID() const {
  unsigned short v = 0xFFFF;
  PMT_getPCRPID(bytes(), size(), &v);
  return v;
}

unsigned char CPmt::getStreamType(LoopHandle const* h) const {
  unsigned char v = 0xFF;
  PMT_getStreamType(bytes(), size(), index(h), &v);
  return v;
}

unsigned short CPmt::getElementaryPID(LoopHandle const* h) const {
  unsigned short v = 0xFFFF;
  PMT_getElementaryPID(bytes(), size(), index(h), &v);
  return v;
}

unsigned char CPmt::getComponentTag(LoopHandle const* h) const {
  unsigned char v = 0xFF;
  PMTUtil_getComponentTag(bytes(), size(), index(h), &v);
  return v;
}

// Finds the CA descriptor of the given system, then takes the first byte of its private data. A
// stored byte of 0 gives the same result as a missing descriptor or empty private data.
unsigned char CPmt::parentalRate(unsigned short caSystemId) const {
  const unsigned char* desc = nullptr;
  int descLength = 0;
  if (PMTUtil_getCaDescriptor(bytes(), size(), caSystemId, &desc, &descLength) != 0) return 0;
  const unsigned char* data = nullptr;
  unsigned char dataLength = 0;
  if (CaDescriptor_getPrivateDataByte(desc, static_cast<unsigned>(descLength), &data,
                                      &dataLength) != 0 ||
      dataLength == 0 || !data)
    return 0;
  return data[0];
}

unsigned char CPmt::getParentalRate() const { return parentalRate(0x0005); }
unsigned char CPmt::getMmbiParentalRate() const { return parentalRate(0x000F); }

// A null d, a missing tag, an empty descriptor and a failed bind all end in kNotHeld, so the
// caller cannot tell them apart.
uint32_t CPmt::esDescriptor(LoopHandle const* h, unsigned char tag, CDescriptor* d) const {
  if (!d) return sec::kNotHeld;
  const unsigned char* desc = nullptr;
  int descLength = 0;
  // The length is signed here; refusing 0 and below keeps a value such as -1 from becoming
  // 4294967295 in the cast.
  if (GetDescriptorAtIndexFromPmt(bytes(), size(), index(h), tag, &desc, &descLength) != 0 ||
      descLength <= 0)
    return sec::kNotHeld;
  return d->bind(desc, static_cast<unsigned>(descLength)) == 0 ? sec::kOk : sec::kNotHeld;
}

// The pointer type of d selects the overload and with it the tag, so the tag must match the class
// that parses it.
uint32_t CPmt::getDescriptor(LoopHandle const* h, CHierarchicalTransmissionDescriptor* d) const {
  return esDescriptor(h, 0xC0, d);
}
uint32_t CPmt::getDescriptor(LoopHandle const* h, CTargetRegionDescriptor* d) const {
  return esDescriptor(h, 0xC6, d);
}
uint32_t CPmt::getDescriptor(LoopHandle const* h, CDataComponentDescriptor* d) const {
  return esDescriptor(h, 0xFD, d);
}

// ---- NIT

unsigned int CNit::getNetworkDescriptorLength() const {
  // The result is the size of the loop in bytes, not the number of descriptors.
  const unsigned char* loop = nullptr;
  unsigned int loopLength = 0;
  NIT_getNetworkLoopDescriptors(bytes(), size(), &loop, &loopLength);
  return loopLength;
}

unsigned int CNit::getNumberOfNetworkDescriptors() const {
  unsigned int n = 0;
  NIT_getNumberOfNetworkLoopDescriptors(bytes(), size(), &n);
  return n;
}

unsigned int CNit::getNumberOfLoopEntities() const {
  unsigned int n = 0;
  NIT_getNumberOfTSLoopEntities(bytes(), size(), &n);
  return n;
}

// Hides the base method to add the range check. The call below must stay qualified with CSection,
// or it would call itself.
uint32_t CNit::getLoopHandle(unsigned int n, LoopHandle* h) const {
  if (n >= getNumberOfLoopEntities()) return sec::kBadIndex;
  return CSection::getLoopHandle(n, h);
}

unsigned short CNit::getTransportStreamId(LoopHandle const* h) const {
  unsigned short v = 0;
  NIT_getTransportStreamId(bytes(), size(), index(h), &v);
  return v;
}

unsigned short CNit::getOriginalNetworkId(LoopHandle const* h) const {
  unsigned short v = 0;
  NIT_getOriginalNetworkId(bytes(), size(), index(h), &v);
  return v;
}

uint32_t CNit::networkDescriptor(unsigned char tag, CDescriptor* d) const {
  const unsigned char* loop = nullptr;
  unsigned int loopLength = 0;
  const unsigned char* desc = nullptr;
  unsigned int descLength = 0;
  // The order matters: the tag search works on the loop and length that the first parser call
  // fills in.
  if (!d || NIT_getNetworkLoopDescriptors(bytes(), size(), &loop, &loopLength) != 0 ||
      getDescriptorFromDescriptors(loop, loopLength, tag, 0, &desc, &descLength) != 0)
    return sec::kBadSection;
  return d->bind(desc, descLength) == 0 ? sec::kOk : sec::kBadSection;
}

// Works like networkDescriptor on the loop of one transport stream. The caller picks the failure
// code: the service list getter reports kBadSection, the others kNoDescriptor, and a null d gives
// that same code.
uint32_t CNit::tsDescriptor(LoopHandle* h, unsigned char tag, CDescriptor* d,
                            uint32_t failure) const {
  const unsigned char* loop = nullptr;
  unsigned int loopLength = 0;
  const unsigned char* desc = nullptr;
  unsigned int descLength = 0;
  if (!d || NIT_getTSLoopDescriptors(bytes(), size(), index(h), &loop, &loopLength) != 0 ||
      getDescriptorFromDescriptors(loop, loopLength, tag, 0, &desc, &descLength) != 0)
    return failure;
  return d->bind(desc, descLength) == 0 ? sec::kOk : failure;
}

uint32_t CNit::getDescriptor(CNetworkNameDescriptor* d) const { return networkDescriptor(0x40, d); }
uint32_t CNit::getDescriptor(CSystemManagementDescriptor* d) const {
  return networkDescriptor(0xFE, d);
}
uint32_t CNit::getDescriptor(LoopHandle* h, CServiceListDescriptor* d) const {
  return tsDescriptor(h, 0x41, d, sec::kBadSection);
}
uint32_t CNit::getDescriptor(LoopHandle* h, CTsInformationDescriptor* d) const {
  return tsDescriptor(h, 0xCD, d, sec::kNoDescriptor);
}
uint32_t CNit::getDescriptor(LoopHandle* h, CTerrestrialDeliverySystemDescriptor* d) const {
  return tsDescriptor(h, 0xFA, d, sec::kNoDescriptor);
}
uint32_t CNit::getDescriptor(LoopHandle* h, CSatelliteDeliverySystemDescriptor* d) const {
  return tsDescriptor(h, 0x43, d, sec::kNoDescriptor);
}

// ---- TOT

const unsigned char* CTot::getJstTime(unsigned char* length) const {
  const unsigned char* field = nullptr;
  unsigned int fieldLength = 0;
  // On failure length is left untouched, so the caller must test the returned pointer first. A
  // null length is accepted.
  if (TOT_getJST_Time(bytes(), size(), &field, &fieldLength) != 0) return nullptr;
  if (length) *length = static_cast<unsigned char>(fieldLength);
  return field;
}
