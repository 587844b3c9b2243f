// Wrappers of the PAT, PMT, NIT and TOT held by their managers. Accessors take no lock and
// never fail loudly: on failure they give the value documented beside them.
#pragma once

#include <cstdint>

#include "CSection.h"

class CHierarchicalTransmissionDescriptor;
class CTargetRegionDescriptor;
class CDataComponentDescriptor;
class CNetworkNameDescriptor;
class CSystemManagementDescriptor;
class CServiceListDescriptor;
class CTsInformationDescriptor;
class CTerrestrialDeliverySystemDescriptor;
class CSatelliteDeliverySystemDescriptor;

class CPat : public CSection {
 public:
  using CSection::CSection;
  unsigned int getNumberOfLoopEntities() const;                        // 0
  uint32_t getProgramLoopHandle(unsigned int n, LoopHandle* h) const;  // 0xC0020004 beyond
  unsigned short getProgramNumber(LoopHandle const* h) const;          // 0
  unsigned short getPID(LoopHandle const* h) const;                    // 0xFFFF
};

class CPmt : public CSection {
 public:
  using CSection::CSection;
  unsigned int getNumberOfLoopEntities() const;                   // 0
  uint32_t getEsLoopHandle(unsigned int n, LoopHandle* h) const;  // 0xC0020004 beyond
  unsigned short getPCRPID() const;                               // 0xFFFF
  unsigned char getStreamType(LoopHandle const* h) const;         // 0xFF
  unsigned short getElementaryPID(LoopHandle const* h) const;     // 0xFFFF
  unsigned char getComponentTag(LoopHandle const* h) const;       // 0xFF
  // First private data byte of the programme loop's CA descriptor for CA_system_id 0x0005
  // (0x000F for the mobile form); 0 when there is none.
  unsigned char getParentalRate() const;
  unsigned char getMmbiParentalRate() const;
  // First descriptor of the entry with the class's tag; 0xC0020028 when absent.
  uint32_t getDescriptor(LoopHandle const* h, CHierarchicalTransmissionDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle const* h, CTargetRegionDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle const* h, CDataComponentDescriptor* d) const;

 private:
  unsigned char parentalRate(unsigned short caSystemId) const;
  uint32_t esDescriptor(LoopHandle const* h, unsigned char tag, class CDescriptor* d) const;
};

class CNit : public CSection {
 public:
  using CSection::CSection;
  unsigned int getNetworkDescriptorLength() const;                           // 0
  unsigned int getNumberOfNetworkDescriptors() const;                        // 0
  unsigned int getNumberOfLoopEntities() const;                              // 0
  uint32_t getLoopHandle(unsigned int n, LoopHandle* h) const;               // 0xC0020004 beyond
  unsigned short getTransportStreamId(LoopHandle const* h) const;            // 0
  unsigned short getOriginalNetworkId(LoopHandle const* h) const;            // 0
  uint32_t getDescriptor(CNetworkNameDescriptor* d) const;                   // 0xC0020007
  uint32_t getDescriptor(CSystemManagementDescriptor* d) const;              // 0xC0020007
  uint32_t getDescriptor(LoopHandle* h, CServiceListDescriptor* d) const;    // 0xC0020007
  uint32_t getDescriptor(LoopHandle* h, CTsInformationDescriptor* d) const;  // 0xC0020006
  uint32_t getDescriptor(LoopHandle* h, CTerrestrialDeliverySystemDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle* h, CSatelliteDeliverySystemDescriptor* d) const;

 private:
  uint32_t networkDescriptor(unsigned char tag, class CDescriptor* d) const;
  uint32_t tsDescriptor(LoopHandle* h, unsigned char tag, class CDescriptor* d,
                        uint32_t failure) const;
};

class CTot : public CSection {
 public:
  using CSection::CSection;
  // The 5-byte JST_time field (MJD and six BCD digits); null for a section under 8 bytes.
  const unsigned char* getJstTime(unsigned char* length) const;
};
