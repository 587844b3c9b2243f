// Wrappers of the data-carousel sections: the DownloadInfoIndication, one DownloadDataBlock
// and the stream descriptor list. They read the DSM-CC message behind the section header and
// never fail loudly: on failure they give the value documented beside them.
#pragma once

#include <cstdint>

#include "CSection.h"

// One module as a DII announces it, handed to the DDB manager.
struct DsmccModule {
  unsigned short module_id = 0;
  unsigned char module_version = 0;
  uint32_t module_size = 0;
};

class CDsmccDii : public CSection {
 public:
  using CSection::CSection;
  // The DSM-CC message (the section body) and its length; null and 0.
  const unsigned char* getUserNetworkMessage(unsigned short* length) const;
  const unsigned char* getDownloadInfoIndication(unsigned short* length) const;
  uint32_t getTransactionId() const;       // 0
  uint32_t getDownloadId() const;          // 0
  uint32_t getTCDownloadScenario() const;  // 0
  // The data event id: bits 28 to 31 of the download id.
  unsigned char getDataEventId() const;
  unsigned short getBlockSize() const;                                                    // 0
  unsigned short getNumberOfModules() const;                                              // 0
  const unsigned char* getCompatibilityDescriptor(uint32_t* length) const;                // null
  unsigned short getModuleId(unsigned short i) const;                                     // 0
  uint32_t getModuleSize(unsigned short i) const;                                         // 0
  unsigned char getModuleVersion(unsigned short i) const;                                 // 0
  unsigned char getModuleInfoLength(unsigned short i) const;                              // 0
  const unsigned char* getModuleInfoByte(unsigned short i, unsigned char* length) const;  // null
  unsigned short getPrivateDataLength() const;                                            // 0
  const unsigned char* getPrivateDataByte(unsigned short* length) const;                  // null
  // Header fields this system does not read: always 0.
  const unsigned char* getDsmccMessageHeader() const { return nullptr; }
  unsigned char getProtocolDiscriminator() const { return 0; }
  unsigned char getDsmccType() const { return 0; }
  unsigned short getMessageId() const { return 0; }
  unsigned char getAdaptationLength() const { return 0; }
  unsigned short getMessageLength() const { return 0; }
  const unsigned char* getDsmccAdaptationHeader() const { return nullptr; }
  unsigned char getWindowSize() const { return 0; }
  unsigned char getAckPeriod() const { return 0; }
  uint32_t getTCDownloadWindow() const { return 0; }

 private:
  const unsigned char* message(unsigned int* length) const;
};

class CDsmccDdb : public CSection {
 public:
  using CSection::CSection;
  unsigned short getModuleId() const;      // 0
  unsigned short getBlockNumber() const;   // 0
  unsigned char getModuleVersion() const;  // 0
  // Message parts this system does not read (the module data is the whole sections): 0.
  const unsigned char* getDownloadDataMessage() const { return nullptr; }
  const unsigned char* getDownloadDataBlock() const { return nullptr; }
  const unsigned char* getDsmccDownloadDataHeader() const { return nullptr; }
  unsigned char getProtocolDiscriminator() const { return 0; }
  unsigned char getDsmccType() const { return 0; }
  unsigned short getMessageId() const { return 0; }
  uint32_t getDownloadId() const { return 0; }
  unsigned char getAdaptationLength() const { return 0; }
  unsigned short getMessageLength() const { return 0; }
  const unsigned char* getDsmccAdaptationHeader() const { return nullptr; }
  const unsigned char* getBlockDataByte() const { return nullptr; }
};

class CDsmccDescriptorList : public CSection {
 public:
  using CSection::CSection;
};
