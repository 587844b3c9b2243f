// Wrappers of the BIT and the SDTT held by their managers. Accessors take no lock and
// never fail loudly: on failure they give the value documented beside them.
#pragma once

#include <cstdint>

#include "CSection.h"

class CDescriptor;
class CSiParameterDescriptor;
class CSiPrimeTsDescriptor;
class CExtendedBroadcasterDescriptor;
class CServiceListDescriptor;
class CDownloadContentDescriptor;

class CBit : public CSection {
 public:
  using CSection::CSection;
  unsigned int getFirstDescriptorsLength() const;                          // 0
  unsigned int getNumberOfFirstDescriptors() const;                        // 0
  unsigned int getNumberOfLoopEntities() const;                            // 0
  uint32_t getLoopHandle(unsigned int n, LoopHandle* h) const;             // 0xC0020004 beyond
  unsigned char getBroadcasterId(LoopHandle const* h) const;               // 0
  uint32_t getDescriptor(CSiParameterDescriptor* d) const;                 // 0xC0020007
  uint32_t getDescriptor(CSiPrimeTsDescriptor* d) const;                   // 0xC0020007
  uint32_t getDescriptor(LoopHandle* h, CSiParameterDescriptor* d) const;  // 0xC0020007
  // 0xC0020007 when the loop is unreadable, 0xC0020006 when the descriptor is absent.
  uint32_t getDescriptor(LoopHandle* h, CExtendedBroadcasterDescriptor* d) const;
  uint32_t getDescriptor(LoopHandle* h, CServiceListDescriptor* d) const;

 private:
  uint32_t firstLoop(unsigned char tag, CDescriptor* d) const;
  uint32_t broadcasterLoop(LoopHandle* h, unsigned char tag, CDescriptor* d, uint32_t absent) const;
};

class CSdtt : public CSection {
 public:
  using CSection::CSection;
  unsigned short getTransportStreamId() const;                               // 0
  unsigned short getOriginalNetworkId() const;                               // 0
  unsigned short getServiceId() const;                                       // 0
  unsigned int getNumberOfLoopEntities() const;                              // 0
  uint32_t getLoopHandle(unsigned int n, LoopHandle* h) const;               // 0xC0020004 beyond
  unsigned char getGroupId(LoopHandle const* h) const;                       // 0
  unsigned short getTargetVersion(LoopHandle const* h) const;                // 0
  unsigned short getNewVersion(LoopHandle const* h) const;                   // 0
  unsigned char getDownloadLevel(LoopHandle const* h) const;                 // 0
  unsigned char getVersionIndicator(LoopHandle const* h) const;              // 0
  unsigned int getNumberOfScheduleEntries(LoopHandle const* h) const;        // 0
  unsigned char getScheduleTimeShiftInformation(LoopHandle const* h) const;  // 0
  // The 5-byte start_time (3-byte BCD duration) of schedule i; null on failure.
  const unsigned char* getStartTime(LoopHandle const* h, unsigned int i,
                                    unsigned int* length) const;
  const unsigned char* getDuration(LoopHandle const* h, unsigned int i, unsigned int* length) const;
  // The n-th download content descriptor of the content; 0xC0020004 for a null descriptor
  // or an unreadable loop, 0xC0020028 when absent.
  uint32_t getDescriptor(LoopHandle* h, CDownloadContentDescriptor* d, unsigned int n) const;
};

class CCdt : public CSection {
 public:
  using CSection::CSection;
  unsigned short getDownloadDataId() const;         // 0
  unsigned short getOriginalNetworkId() const;      // 0
  unsigned char getDataType() const;                // 0
  unsigned short getDescriptorsLoopLength() const;  // 0
  const unsigned char* getDescriptor() const;       // the descriptor loop; null
  const unsigned char* getDataModuleByte(unsigned short* length) const;  // null
  unsigned char getLogoType() const;                                     // 0
  unsigned short getLogoId() const;                                      // 0
  unsigned short getLogoVersion() const;                                 // 0
  const unsigned char* getLogoData(unsigned short* length) const;        // null
};
