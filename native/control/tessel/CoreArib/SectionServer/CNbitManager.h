// The NBIT managers (reference and message): the sections of one table assembled into one
// buffer, read through CNbit once complete. Each has a filter of its own.
#pragma once

#include <cstdint>

#include "CSection.h"
#include "CSectionManager.h"

class CBoardInformationDescriptor;

// Reads the assembled table: the header of section 0, then the information entries of every
// section up to the assembled length (which section 0's 12-bit section_length cannot give).
class CNbit : public CSection {
 public:
  using CSection::CSection;
  unsigned char getSectionSyntaxIndicator() const;                      // 0
  unsigned short getSectionLength() const;                              // 0
  unsigned short getOriginalNetworkID() const;                          // 0
  unsigned char getCurrentNextIndicator() const;                        // 0
  unsigned int getNumberOfLoopEntities() const;                         // 0
  uint32_t getLoopHandle(unsigned int n, LoopHandle* h) const;          // 0xC0020004 beyond
  unsigned short getInformationID(LoopHandle const* h) const;           // 0
  unsigned char getInformationType(LoopHandle const* h) const;          // 0
  unsigned char getDescriptionBodyLocation(LoopHandle const* h) const;  // 0
  unsigned char getNumberOfKeys(LoopHandle const* h) const;             // 0
  // Points key at key n of the entry; 0xC0020004 when n is not below the number of keys.
  uint32_t getKeyLoopHandle(LoopHandle const* entry, unsigned int n, LoopHandle* key) const;
  unsigned short getKeyID(LoopHandle const* entry, LoopHandle const* key) const;  // 0
  // The n-th board information descriptor of the entry; 0xC0020004 for a null descriptor or
  // an unreadable loop, 0xC0020028 when absent.
  uint32_t getDescriptor(LoopHandle* h, CBoardInformationDescriptor* d, int n) const;

 private:
  // Offset of entry n and its length; false when it is not wholly there.
  bool entry(unsigned int n, unsigned int* offset, unsigned int* length) const;
};

class CNbitManager : public CSectionManagerT<CNbitManager> {
 public:
  static constexpr uint32_t kCapacity = 0;  // the assembly buffer is its own
  CNbitManager(CEventDispatcher* dispatcher, uint32_t capacity = kCapacity,
               TesselSectionType type = TesselSectionType_NBIT_MESSAGE, unsigned short key = 0);
  ~CNbitManager() override;
  uint32_t initialize(bool shadow) override;
  uint32_t finalize() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Copies the assembled table and its completeness into the shadow.
  uint32_t flush(unsigned short tableIdExtension, unsigned char sectionNumber) override;
  // The wrapper of a complete table with result 4; 0xC0020005 before it is complete.
  uint32_t getSection(const CNbit** out) override;
  using CSectionManager::getSection;
  uint32_t addObserver(IEventObserver* observer) override;
  uint32_t update(const IPDSectionFilter* filter, const unsigned char* data,
                  unsigned int length) override;
  unsigned char getTableID() const { return kind_ == 0 ? 0xC6 : 0xC5; }

 private:
  int kind_;  // 0 reference, 1 message
  unsigned char* assembly_ = nullptr;
  unsigned int assembly_capacity_;
  unsigned int assembly_length_ = 0;
  CNbit* nbit_ = nullptr;
  unsigned char version_ = 0xFF;
  unsigned short network_ = 0;
  unsigned char next_ = 0;
  unsigned char last_ = 0;
  bool complete_ = false;
};
